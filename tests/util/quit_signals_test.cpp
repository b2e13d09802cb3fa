/*
 * Checks that SIGINT and SIGTERM end the program in an orderly way: flush saves, stop child
 * processes, then exit with status 0. The first test records the order of the steps through
 * callbacks, the second uses the real shutdown on a real child, and the third sends the signal to
 * the built program. In the first two, exit is a callback that stores the status, so the test
 * process lives on.
 */
#include "app/util/quit_signals.h"

#include "app/diagnostics/subprocess_registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace kestrovan;

namespace {

using testkit::waitUntil;

// The timer lives in the coroutine's frame until the wait ends, and it fires only while the event
// loop runs.
QCoro::Task<void> pause(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

}  // namespace

// A signal quits in order: saves are flushed first, then the children are killed, then the process
// exits with status 0. A second signal meanwhile starts nothing new.
TEST(QuitSignals, SignalsQuitInOrderOnce) {
    for (int signalNumber : {SIGINT, SIGTERM}) {
        QStringList steps;
        // The callbacks hold references to these locals, so they are declared before quit and
        // outlive it.
        std::optional<int> status;
        QuitSignals quit({
            .flushSaves = [&steps]() -> QCoro::Task<void> {
                steps << "flush started";
                QCoro::Task<void> waiting = pause(50);
                co_await waiting;
                steps << "flushed";
            },
            .shutdown = [&steps]() -> QCoro::Task<void> {
                // The co_return is what makes this lambda a coroutine and so gives it a task to
                // return.
                steps << "killed";
                co_return;
            },
            .exit = [&status](int code) { status = code; },
        });
        // Must succeed before the raise: by default either signal would end the test process.
        ASSERT_TRUE(quit.install());
        std::raise(signalNumber);
        // Once the flush has started it sits in its 50 ms pause, so the next signal arrives in the
        // middle of the quit.
        ASSERT_TRUE(waitUntil([&] { return !steps.isEmpty(); }));
        std::raise(signalNumber);  // during the quit
        ASSERT_TRUE(waitUntil([&] { return status.has_value(); }));
        EXPECT_EQ(steps, (QStringList{"flush started", "flushed", "killed"}));
        EXPECT_EQ(status, 0);
        // The second signal is counted even though it added no steps.
        EXPECT_EQ(quit.signalsReceived(), 2);
        EXPECT_TRUE(quit.isQuitting());
    }
}

TEST(QuitSignals, InterruptKillsTheTrackedChildrenBeforeExiting) {
    SubprocessRegistry processes;
    // The child sleeps longer than the 20 s wait below, so within the test it ends only by being
    // killed.
    std::shared_ptr<QProcess> child =
        processes.start("sh", {"-c", "sleep 30"}, SubprocessTag::telemetry, {.reportFailure = false});
    ASSERT_TRUE(child->waitForStarted(5000));
    // Starts as true, so the check below fails unless the exit callback has seen the child gone.
    bool childRunningAtExit = true;
    std::optional<int> status;
    QuitSignals quit({
        .flushSaves = {},
        .shutdown = [&processes]() { return shutdownApp({}, processes); },
        .exit =
            [&](int code) {
                // Signal 0 only asks whether the process exists. The state is tested first because
                // processId() is 0 once the child has ended, and kill(0, 0) addresses the caller's
                // own group and would succeed.
                childRunningAtExit = child->state() != QProcess::NotRunning && ::kill(child->processId(), 0) == 0;
                status = code;
            },
    });
    ASSERT_TRUE(quit.install());
    std::raise(SIGINT);
    ASSERT_TRUE(waitUntil([&] { return status.has_value(); }, 20000));
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(childRunningAtExit);
    EXPECT_TRUE(processes.isShuttingDown());
}

// The built program runs offscreen and quits cleanly on SIGTERM.
TEST(QuitSignals, TheBuiltProgramExitsCleanlyOnTerminate) {
    const QString program = QStringLiteral(KESTROVAN_BINARY_DIR "/bin/kestrovan");
    if (!QFile::exists(program)) GTEST_SKIP() << "kestrovan is not built";
    testkit::ScopedSupportDir support;
    QProcess kestrovan;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    kestrovan.setProcessEnvironment(environment);
    kestrovan.setProcessChannelMode(QProcess::MergedChannels);
    kestrovan.start(program, {});
    ASSERT_TRUE(kestrovan.waitForStarted(10000));
    QByteArray output;
    ASSERT_TRUE(waitUntil(
        [&] {
            // readAll() empties the buffer, so the pieces are joined before the search. An early
            // death also ends the wait, and the check after it then reports the output.
            output += kestrovan.readAll();
            return output.contains("Kestrovan started") || kestrovan.state() == QProcess::NotRunning;
        },
        30000))
        << output.toStdString();
    // The signal is sent only after the start message.
    ASSERT_EQ(kestrovan.state(), QProcess::Running) << output.toStdString();
    ::kill(kestrovan.processId(), SIGTERM);
    ASSERT_TRUE(kestrovan.waitForFinished(20000));
    // A process ended by an unhandled signal would be reported as CrashExit.
    EXPECT_EQ(kestrovan.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kestrovan.exitCode(), 0) << (output + kestrovan.readAll()).toStdString();
}
