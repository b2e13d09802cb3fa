#pragma once

// Helpers shared by the benchmarks: each prints its headline figure last, as "NAME: <figure> <unit>".

#include <chrono>
#include <cstdio>
#include <string>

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

}  // namespace kestrovan::bench
