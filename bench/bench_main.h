#pragma once

// Every benchmark lives in the one program `kestrovan_bench` and is run by its file's name
// (`kestrovan_bench NAME [arguments]`, which ./scripts/bench.sh NAME builds and calls). A benchmark
// file opens its entry point with KESTROVAN_BENCH_MAIN(int argc, char** argv) where a program would
// have main(); the name is taken from the file's name.

namespace kestrovan::bench {

using BenchEntry = int (*)(int argc, char** argv);

// Records `entry` under the base name of `sourceFile`; returns true so it can seed a static.
bool registerBench(const char* sourceFile, BenchEntry entry);

}  // namespace kestrovan::bench

#define KESTROVAN_BENCH_CONCAT_(a, b) a##b
#define KESTROVAN_BENCH_ENTRY_(id)                                                                         \
    static int KESTROVAN_BENCH_CONCAT_(kestrovanBenchEntry, id)(int, char**);                              \
    [[maybe_unused]] static const bool KESTROVAN_BENCH_CONCAT_(kestrovanBenchRegistered, id) =             \
        ::kestrovan::bench::registerBench(__FILE__, &KESTROVAN_BENCH_CONCAT_(kestrovanBenchEntry, id));    \
    static int KESTROVAN_BENCH_CONCAT_(kestrovanBenchEntry, id)
#define KESTROVAN_BENCH_ENTRY_ID_(id) KESTROVAN_BENCH_ENTRY_(id)
#define KESTROVAN_BENCH_MAIN KESTROVAN_BENCH_ENTRY_ID_(__COUNTER__)
