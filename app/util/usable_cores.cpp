/*
 * Counts the cores open to the caller, at least 1.
 */
#include "app/util/usable_cores.h"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace kestrovan {

int usableCoreCount() {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return count;
    }
#endif
    // hardware_concurrency() may return 0 when the count is unknown.
    return std::max(1, int(std::thread::hardware_concurrency()));
}

}  // namespace kestrovan
