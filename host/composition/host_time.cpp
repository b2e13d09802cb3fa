/*
 * Reads the monotonic steady clock as fractional seconds and supplies it wherever a caller passes
 * an empty time function.
 */
#include "host/composition/host_time.h"

#include <chrono>

namespace kestrovan {

double steadyHostSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

HostTimeSource hostTimeSourceOr(HostTimeSource source) {
    if (source) return source;
    return [] { return steadyHostSeconds(); };
}

}  // namespace kestrovan
