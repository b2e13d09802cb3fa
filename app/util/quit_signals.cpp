/*
 * Carries signals from the handler to the event loop through a pipe, then runs the quit steps in
 * order: flush, shutdown, exit. A notifier wakes the reader, which empties the pipe and starts the
 * quit. Signals and direct requests share one flag, so whichever comes first decides the exit
 * status and later ones start nothing.
 */
#include "app/util/quit_signals.h"

#include "app/util/background_task.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kestrovan {
namespace {

// Shared by the whole process because a signal handler gets no object; the destructor leaves it
// open, and a later install reuses it.
int pipeFds[2] = {-1, -1};

void onSignal(int signalNumber) {
    // Only async-signal-safe calls here.
    const int savedErrno = errno;
    // A signal may interrupt code that is about to look at errno, so the write must not leave its
    // own value there.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

bool openPipe() {
    if (pipeFds[0] >= 0) return true;
    // Non-blocking on both ends: a full pipe cannot hang the handler, and the reader's loop stops
    // once the pipe is empty.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    return true;
}

}  // namespace

QuitSignals::QuitSignals(Steps steps, QObject* parent) : QObject(parent), steps_(std::move(steps)) {}

QuitSignals::~QuitSignals() {
    if (notifier_) {
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        ::sigaction(SIGINT, &defaults, nullptr);
        ::sigaction(SIGTERM, &defaults, nullptr);
    }
}

bool QuitSignals::install() {
    if (notifier_) return true;
    if (!openPipe()) return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0) return false;
    // A signal that came after the handlers were set waits in the pipe, so this notifier still
    // reports it.
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
    return true;
}

void QuitSignals::readSignals() {
    unsigned char byte = 0;
    int last = 0;
    // Each signal is counted but only the last is reported: SIGINT (2) followed by SIGTERM (15)
    // before this runs adds 2 and emits 15.
    while (::read(pipeFds[0], &byte, 1) == 1) {
        ++received_;
        last = byte;
    }
    if (last == 0 || quitting_) return;
    // Set before the emit, so a slot that calls quitWithStatus does not start a second quit.
    quitting_ = true;
    emit quitStarted(last);
    runInBackground(quit(0), QStringLiteral("Quitting"));
}

void QuitSignals::quitWithStatus(int status) {
    if (quitting_) return;
    quitting_ = true;
    runInBackground(quit(status), QStringLiteral("Quitting"));
}

// Reads steps_ again after each wait, so this object must outlive the quit.
QCoro::Task<void> QuitSignals::quit(int status) {
    if (steps_.flushSaves) {
        try {
            QCoro::Task<void> flushing = steps_.flushSaves();
            co_await flushing;
        } catch (...) {
            // The kills and the exit still follow.
        }
    }
    if (steps_.shutdown) {
        QCoro::Task<void> shutting = steps_.shutdown();
        co_await shutting;
    }
    if (steps_.exit) steps_.exit(status);
}

}  // namespace kestrovan
