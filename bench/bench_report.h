#pragma once

// Helpers shared by the benchmarks: each prints its headline figure last, as "NAME: <figure> <unit>".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace kestrovan::bench {

inline void printFigure(const std::string& name, double figure, const std::string& unit) {
    std::printf("%s: %.3f %s\n", name.c_str(), figure, unit.c_str());
    std::fflush(stdout);
}

// Wall time of `work` in nanoseconds.
template <typename F>
double timeNs(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// Mean wall time in ms of `calls` runs of `work(i)`, i counting from 0.
template <typename F>
double msPerCall(int calls, F&& work) {
    double total = 0;
    for (int i = 0; i < calls; ++i) total += timeNs([&] { work(i); });
    return total / calls / 1e6;
}

// CPU time of the whole process (Qt may paint or scale on pool threads) in ms: the machine this runs
// on is shared, and wall time would mostly measure the neighbours.
template <typename F>
double cpuMs(F&& work) {
    timespec start{}, end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    work();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    return (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
}

// The process's resident and peak resident memory in MiB, from /proc/self/status.
struct ResidentMemory {
    double residentMiB = 0;
    double peakMiB = 0;
};

inline ResidentMemory residentMemory() {
    ResidentMemory memory;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) memory.residentMiB = std::stod(line.substr(6)) / 1024;
        if (line.rfind("VmHWM:", 0) == 0) memory.peakMiB = std::stod(line.substr(6)) / 1024;
    }
    return memory;
}

// Starts the process's peak resident memory again from what it holds now (Linux's clear_refs "5").
inline bool resetPeakResidentMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace kestrovan::bench
