#pragma once

// Work nobody waits for (the timeline's filmstrip stills) shares the cores with playback. On a machine
// whose cores playback fills, it must take what playback leaves rather than half of it: it runs on a
// thread of its own below the normal scheduling priority, and the threads it starts (the decoder's
// frame threads, a second lens's reader) inherit that priority.

#include <functional>

namespace kestrovan {

// How much lower than normal background work runs (a nice value: the kernel gives a thread at 10
// about a tenth of the time of one at 0 when both want a core; idle cores it still gets in full).
constexpr int kBackgroundNice = 10;

// Runs `work` on a new thread at background priority and returns when it has finished. Where the
// priority cannot be lowered the work runs all the same.
void runAtBackgroundPriority(const std::function<void()>& work);

// The calling thread's nice value (0 for normal priority).
int currentThreadNice();

}  // namespace kestrovan
