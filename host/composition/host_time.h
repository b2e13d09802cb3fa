#pragma once

// Host time: a steady clock in seconds since an arbitrary start. Every rate limit, back-off and
// presentation interval of the composition preview compares host times; the pieces that keep such
// limits take the clock as a function, so that tests can move time by hand.

#include <functional>

namespace kestrovan {

using HostTimeSource = std::function<double()>;

// The process's steady clock, in seconds.
double steadyHostSeconds();

// `source` when set, else the steady clock.
HostTimeSource hostTimeSourceOr(HostTimeSource source);

}  // namespace kestrovan
