#include "app/util/usable_cores.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>
#include <vector>

using namespace kestrovan;

namespace {

// The cores the test itself may use, lowest first.
std::vector<int> allowedCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) cores.push_back(cpu);
    }
    return cores;
}

}  // namespace

TEST(UsableCores, CountsTheCoresTheAffinityMaskAllowsNotTheMachines) {
    const std::vector<int> cores = allowedCores();
    ASSERT_FALSE(cores.empty());
    EXPECT_EQ(usableCoreCount(), int(cores.size()));

    // A thread narrowed to one and then two cores (as taskset narrows a process) sees one and two.
    for (const size_t narrowed : {size_t(1), size_t(2)}) {
        if (cores.size() < narrowed) continue;
        int seen = 0;
        std::thread probe([&] {
            cpu_set_t mask;
            CPU_ZERO(&mask);
            for (size_t i = 0; i < narrowed; ++i) CPU_SET(cores[i], &mask);
            if (sched_setaffinity(0, sizeof mask, &mask) != 0) return;
            seen = usableCoreCount();
        });
        probe.join();
        EXPECT_EQ(seen, int(narrowed)) << narrowed << " allowed cores";
    }
}
