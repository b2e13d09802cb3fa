#pragma once

namespace kestrovan {

// How many cores this process may run on: its affinity mask (taskset, a container's cpuset), or the
// machine's count where the mask cannot be read. Never below 1. Thread pools and decoders size
// themselves by this rather than by the machine, so a process pinned to four cores starts four
// workers, not fifteen that fight over them.
int usableCoreCount();

}  // namespace kestrovan
