#pragma once

#include <csignal>
#include <sys/resource.h>

namespace kestrovan::testkit {

// Limits every file this process (and each child it starts meanwhile) writes to `bytes`, as a shell's
// `ulimit -f` does, with the limit's signal ignored so a write past it fails with EFBIG instead of
// ending the program. Both are put back as they were when the scope ends.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limited{bytes, old_.rlim_max};
        applied_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~ScopedFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
    bool applied() const { return applied_; }

private:
    rlimit old_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool applied_ = false;
};

}  // namespace kestrovan::testkit
