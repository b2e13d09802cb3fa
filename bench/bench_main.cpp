// The benchmark program's entry: runs the benchmark named by the first argument with the rest.

#include "bench/bench_main.h"

#include <cstdio>
#include <map>
#include <string>

namespace kestrovan::bench {
namespace {

std::map<std::string, BenchEntry>& benchEntries() {
    static std::map<std::string, BenchEntry> entries;
    return entries;
}

}  // namespace

bool registerBench(const char* sourceFile, BenchEntry entry) {
    std::string name = sourceFile;
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    benchEntries()[name] = entry;
    return true;
}

}  // namespace kestrovan::bench

int main(int argc, char** argv) {
    const auto& entries = kestrovan::bench::benchEntries();
    const auto found = argc >= 2 ? entries.find(argv[1]) : entries.end();
    if (found == entries.end()) {
        std::fprintf(stderr, argc >= 2 ? "unknown benchmark: %s\n" : "usage: kestrovan_bench NAME [arguments]\n",
                     argc >= 2 ? argv[1] : "");
        std::fprintf(stderr, "benchmarks:\n");
        for (const auto& [name, entry] : entries) std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    // The benchmark sees its own name where a program sees its path.
    return found->second(argc - 1, argv + 1);
}
