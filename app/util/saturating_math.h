#pragma once

#include <cstdint>
#include <limits>

namespace kestrovan {

// Sums and differences of times and sizes read from files and plans: an extreme value gives the
// nearest representable result instead of wrapping.
constexpr int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

constexpr int64_t saturatingSub(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Where `value` lies between `from` and `to` (which differ), as a fraction, taken in floating point so
// that a span between extreme times neither wraps nor saturates to a wrong middle.
constexpr double fractionBetween(int64_t value, int64_t from, int64_t to) {
    return (double(value) - double(from)) / (double(to) - double(from));
}

}  // namespace kestrovan
