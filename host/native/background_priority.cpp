#include "host/native/background_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace kestrovan {

int currentThreadNice() {
    // On Linux the nice value belongs to the thread: PRIO_PROCESS with a thread id reads that thread's.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(gettid()));
    return errno == 0 ? nice : 0;
}

void runAtBackgroundPriority(const std::function<void()>& work) {
    // A thread of its own: a thread's priority cannot be raised again without privileges, so a pool's
    // thread that ran lowered work would stay lowered for whatever it runs next.
    std::thread worker([&work] {
        const int nice = currentThreadNice();
        if (nice < kBackgroundNice) setpriority(PRIO_PROCESS, id_t(gettid()), kBackgroundNice);
        work();
    });
    worker.join();
}

}  // namespace kestrovan
