/*
 * Runs one child program to its end and collects its exit code, output and error text. The
 * coroutine installs the output handlers before the start, waits for the start to settle, then
 * waits for the exit within the limit. On a time-out it goes from SIGTERM to SIGKILL, giving each
 * two seconds.
 */
#include "app/util/untracked_child_run.h"

#include "app/util/child_error_output.h"
#include "app/util/process_start_failure.h"
#include "app/util/process_event_wait.h"

#include <QProcess>

#include <csignal>
#include <stdexcept>
#include <sys/types.h>
#include <unistd.h>

namespace kestrovan {

void placeInOwnProcessGroup(QProcess& process) {
    // Zeros mean the calling child, so its group id equals its pid. That lets terminateProcess
    // reach the group as -pid.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void terminateProcess(QProcess& process) {
    // A child Qt has reaped reads NotRunning; its pid may belong to someone else by now.
    if (process.state() == QProcess::NotRunning) return;
    const qint64 pid = process.processId();
    // A pid of 0 would make the calls below signal this process's own group. The second call still
    // reaches the child if it leads no group.
    if (pid <= 0) return;
    ::kill(static_cast<pid_t>(-pid), SIGTERM);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
}

QCoro::Task<UntrackedChildResult> runUntrackedChild(QString program, QStringList arguments, std::chrono::milliseconds limit) {
    QProcess process;
    placeInOwnProcessGroup(process);
    UntrackedChildResult result;
    ChildErrorOutput errors(true);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [&] { result.standardOutput += process.readAllStandardOutput(); });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&] { errors.drain(process); });

    process.start(program, arguments);
    // A failed exec leaves Starting through errorOccurred, never through started().
    while (process.state() == QProcess::Starting) co_await nextProcessEvent(&process, false, std::chrono::milliseconds(30000));
    // A quick child may already have exited here, so not Running alone doesn't prove a failed
    // start.
    if (process.state() != QProcess::Running && process.error() == QProcess::FailedToStart) {
        throw ProcessStartFailure(QStringLiteral("Could not start %1: %2").arg(program, process.errorString()),
                                  processStartErrorCode(process));
    }
    // A child that reads standard input gets end of file now instead of waiting until the limit.
    process.closeWriteChannel();
    if (!co_await waitUntilNotRunning(&process, limit)) {
        result.timedOut = true;
        terminateProcess(process);
        if (!co_await waitUntilNotRunning(&process, std::chrono::milliseconds(2000))) {
            ::kill(static_cast<pid_t>(-process.processId()), SIGKILL);
            process.kill();
            co_await waitUntilNotRunning(&process, std::chrono::milliseconds(2000));
        }
    }
    result.standardOutput += process.readAllStandardOutput();
    errors.drain(process);
    errors.finish();
    result.errorOutput = errors.wholeText();
    // A child ended by a signal gives -1, and a timed-out one keeps the default -1, so timedOut
    // tells them apart.
    if (!result.timedOut) result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // The handlers hold references to result and errors, which are destroyed before process, so no
    // signal may reach them after this.
    QObject::disconnect(&process, nullptr, nullptr, nullptr);
    co_return result;
}

}  // namespace kestrovan
