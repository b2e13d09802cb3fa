/*
 * Exercises work that is started without being awaited: how its failures are reported, how an
 * owner counts, settles and cancels it, and how the failure hook is swapped and put back. Small
 * coroutines end after a delay, at once, or when a gate opens, and a recorder collects what
 * reaches the hook and the warning log meanwhile. The hook and the Qt message handler are global
 * to the process, so each test that replaces them has to restore them. The tasks progress on the
 * event loop, so the tests keep turning it while they wait.
 */
#include "app/util/background_task.h"

#include "app/util/work_cancellation.h"

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kestrovan {
namespace {

// What reaches the background failure hook and the log while it lives.
struct BackgroundFailures {
    QStringList reported;  // the failure's text
    QStringList logged;
    int reports = 0;

    BackgroundFailures() {
        // The previous hook is ignored rather than chained, so failures provoked here do not reach
        // it.
        replaced_ = backgroundFailureHook().replace([this](const ErrorHookSlot::Hook&) {
            return [this](std::exception_ptr error, const QString& stackTrace) {
                ++reports;
                reported.append(exceptionText(error));
                EXPECT_FALSE(stackTrace.isEmpty());
            };
        });
        // Qt takes a plain function pointer as message handler, which cannot capture, so the
        // handler finds the recorder through this static. That allows one live recorder at a time.
        current_ = this;
        previousHandler_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            // Nothing is forwarded to the earlier handler, so messages of every type stay silent
            // while the recorder lives.
            if (type == QtWarningMsg && current_) current_->logged.append(text);
        });
    }
    ~BackgroundFailures() {
        // The handler goes first, while the recorder it points to is still alive.
        qInstallMessageHandler(previousHandler_);
        current_ = nullptr;
        backgroundFailureHook().putBack(replaced_);
    }

private:
    static inline BackgroundFailures* current_ = nullptr;
    ErrorHookSlot::Replaced replaced_;
    QtMessageHandler previousHandler_ = nullptr;
};

// The function is taken by value, so the coroutine keeps its own copy across the wait, after the
// caller's has gone.
QCoro::Task<void> failingLater(std::function<void()> fail) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    fail();
}

QCoro::Task<void> failingAtOnce(std::function<void()> fail) {
    fail();
    // This makes the function a coroutine, so an exception from the call above is stored in the
    // task instead of leaving the call that creates it.
    co_return;
}

QCoro::Task<int> countingLater(std::function<void()> fail) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    fail();
    co_return 3;
}

TEST(BackgroundTask, AFailureIsLoggedAndReportedWhateverWasThrown) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        // A thrown number carries no message, so a fixed text stands in for it.
        const char* text;
    } cases[] = {
        {"std::exception", [] { throw std::runtime_error("disk gone"); }, "disk gone"},
        {"a thrown number", [] { throw 7; }, "unknown error"},
    };
    using Start = std::function<void(std::function<void()>)>;
    const std::pair<const char*, Start> starts[] = {
        {"after a wait", [](std::function<void()> fail) { runInBackground(failingLater(fail), "Saving"); }},
        {"at once", [](std::function<void()> fail) { runInBackground(failingAtOnce(fail), "Saving"); }},
        {"with a value", [](std::function<void()> fail) { runInBackground(countingLater(fail), "Saving"); }},
    };
    for (const Case& c : cases) {
        for (const auto& [when, start] : starts) {
            SCOPED_TRACE(std::string(c.name) + ", " + when);
            // A new recorder for each combination starts with empty lists, so the exact
            // comparisons below also prove that one failure gives one report and one log line.
            BackgroundFailures seen;
            start(c.fail);
            // The task outlives the call that started it; its failure still arrives.
            ASSERT_TRUE(testkit::waitUntil([&] { return seen.reports > 0; }, 5000));
            QCoreApplication::processEvents();
            EXPECT_EQ(seen.reported, QStringList{c.text});
            EXPECT_EQ(seen.logged, QStringList{QStringLiteral("Saving failed: ") + c.text});
        }
    }
}

TEST(BackgroundTask, FinishedAndCancelledWorkReportsNothing) {
    BackgroundFailures seen;
    bool finished = false;
    runInBackground(failingLater([&] { finished = true; }), "Finishing");
    runInBackground(countingLater([] {}), "Counting");
    runInBackground(failingLater([] { throw WorkCancelled(); }), "Cancelling");
    // Cancelled through a token, as long work is.
    WorkCancellation token;
    runInBackground(WorkCancellation::runInIsolate(token, 0, [](int, const CancellationView& view) {
                        while (!view.isCancelled()) QThread::msleep(1);
                        // The loop ends once the token is cancelled, and this turns that into the
                        // exception that marks a cancellation, so the 0 below is not returned.
                        view.throwIfCancelled();
                        return 0;
                    }),
                    "Isolated work");
    token.cancel();
    ASSERT_TRUE(testkit::waitUntil([&] { return finished; }, 5000));
    // Later turns of the loop would carry a report that is still on its way.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    EXPECT_EQ(seen.reports, 0);
    EXPECT_TRUE(seen.logged.isEmpty()) << seen.logged.join("; ").toStdString();
}

TEST(BackgroundTask, AFailureWithoutAHookIsStillLogged) {
    // An empty function is installed as the hook, leaving the log as the one place where the
    // failure can show.
    const ErrorHookSlot::Replaced cleared = backgroundFailureHook().replace([](const ErrorHookSlot::Hook&) { return ErrorHookSlot::Hook(); });
    QStringList logged;
    static QStringList* sink = nullptr;
    sink = &logged;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg && sink) sink->append(text);
    });
    // This task fails without suspending and the loop is not turned before the handler is
    // restored, so the line must be logged before the call returns.
    runInBackground(failingAtOnce([] { throw std::logic_error("bad state"); }), "Loading");
    qInstallMessageHandler(previous);
    sink = nullptr;
    backgroundFailureHook().restore(cleared.hook, cleared.token);
    EXPECT_EQ(logged, QStringList{"Loading failed: bad state"});
}

// Work that waits until the test opens its gate, then runs `then`.
struct Gate {
    QTimer opened;
    Gate() { opened.setSingleShot(true); }
    // A zero timeout fires from the event loop, not inside this call, so the waiting task resumes
    // on a later turn.
    void open() { opened.start(0); }
};

// The gate is held by reference and must outlive the task. It must also be opened after this call,
// since a timeout that fired earlier would be missed.
QCoro::Task<void> behind(Gate& gate, std::function<void()> then = {}) {
    co_await qCoro(&gate.opened, &QTimer::timeout);
    if (then) then();
}

void turnTheLoop() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(BackgroundWork, CountsWhatItStartedUntilItEndsHoweverItEnds) {
    BackgroundFailures seen;
    BackgroundWork work(QStringLiteral("The test owner"));
    Gate first, second;
    work.run(behind(first), "Waiting");
    work.run(behind(second, [] { throw std::runtime_error("disk gone"); }), "Saving");
    work.run(countingLater([] {}), "Counting");  // a task with a value
    work.run(failingAtOnce([] {}), "Done at once");
    // Four were started, but the last ended inside run(). The counting one is still in its delay,
    // as the loop has not turned yet.
    EXPECT_EQ(work.running(), 3);

    first.open();
    // The first gate and the delay account for two endings, which leaves the task behind the
    // second gate.
    ASSERT_TRUE(testkit::waitUntil([&] { return work.running() == 1; }, 5000));
    second.open();
    ASSERT_TRUE(testkit::waitUntil([&] { return work.running() == 0; }, 5000));
    // A counted task's failure is reported as runInBackground reports it.
    ASSERT_TRUE(testkit::waitUntil([&] { return seen.reports > 0; }, 5000));
    EXPECT_EQ(seen.reported, QStringList{"disk gone"});
    EXPECT_EQ(seen.logged, QStringList{"Saving failed: disk gone"});
}

TEST(BackgroundWork, SettlingEndsWithTheLastTaskOrGivesUpAtItsBound) {
    using Settle = std::function<bool(BackgroundWork&, std::chrono::milliseconds)>;
    const std::pair<const char*, Settle> ways[] = {
        {"awaited", [](BackgroundWork& work, std::chrono::milliseconds bound) { return QCoro::waitFor(work.settle(bound)); }},
        {"from code that cannot await", [](BackgroundWork& work, std::chrono::milliseconds bound) { return work.settleNow(bound); }},
    };
    for (const auto& [how, settle] : ways) {
        SCOPED_TRACE(how);
        BackgroundWork work(QStringLiteral("The test owner"));
        EXPECT_TRUE(settle(work, std::chrono::milliseconds(0)));  // nothing runs

        // The last task's end ends the wait, long before the bound.
        Gate gate;
        bool ended = false;
        work.run(behind(gate, [&] { ended = true; }), "Waiting");
        // Settling blocks this function, so the gate has to be opened by an event that the wait
        // itself processes.
        QTimer::singleShot(20, [&] { gate.open(); });
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(settle(work, std::chrono::minutes(2)));
        EXPECT_TRUE(ended);
        // Half the bound of two minutes: a wait that ran to its bound would fail here.
        EXPECT_LT(clock.elapsed(), 60'000);

        // Work that does not end is given up on at the bound, and still counted.
        Gate never;
        work.run(behind(never), "Hanging");
        EXPECT_FALSE(settle(work, std::chrono::milliseconds(30)));
        EXPECT_EQ(work.running(), 1);
        // Giving up leaves the task suspended on the gate, so it is let through and ended before
        // the gate and the tracker are destroyed.
        never.open();
        ASSERT_TRUE(testkit::waitUntil([&] { return work.running() == 0; }, 5000));
    }
}

TEST(BackgroundWork, AnOwnerGoingCancelsItsWorkAndWhatStillRunsEndsUnharmed) {
    BackgroundFailures seen;
    auto work = std::make_unique<BackgroundWork>(QStringLiteral("The test owner"));
    const WorkCancellation token = work->cancellation();
    EXPECT_FALSE(token.isCancelled());
    work->cancel();
    EXPECT_TRUE(work->isCancelled());

    // A cancelled tracker is of no use for the next part, so a fresh one takes its place, with a
    // token of its own.
    work = std::make_unique<BackgroundWork>(QStringLiteral("The test owner"));
    const WorkCancellation second = work->cancellation();
    Gate gate, other;
    bool stopped = false;
    // Watching the token, as long work does: cancelled work ends quietly.
    work->run(behind(gate, [second, &stopped] {
                  // The lambda holds its own copy of the token, which still answers after the
                  // tracker is destroyed.
                  stopped = second.isCancelled();
                  second.throwIfCancelled();
              }),
              "Watching");
    work->run(behind(other, [] { throw std::runtime_error("late failure"); }), "Failing late");
    // Both tasks are suspended at their gates here, so they resume with no tracker left.
    work.reset();
    EXPECT_TRUE(second.isCancelled());
    gate.open();
    other.open();
    // The tasks end after their tracker went; a failure still reaches the hook, a cancellation does not.
    ASSERT_TRUE(testkit::waitUntil([&] { return stopped && seen.reports > 0; }, 5000));
    // Gives a wrongly reported cancellation time to arrive before the list is compared.
    turnTheLoop();
    EXPECT_EQ(seen.reported, QStringList{"late failure"});
}

TEST(ErrorHookSlot, PutsBackOnlyWhileItsOwnHookIsInPlace) {
    ErrorHookSlot slot;
    QStringList calls;
    const int first = slot.set([&](std::exception_ptr, const QString&) { calls << "first"; });
    const ErrorHookSlot::Replaced mine = slot.replace([&](const ErrorHookSlot::Hook& previous) {
        // The wrapper keeps a copy of the hook it replaced and calls it after itself, hence the
        // order "mine", "first".
        return [&calls, previous](std::exception_ptr error, const QString& stack) {
            calls << "mine";
            previous(error, stack);
        };
    });
    slot.current()(nullptr, {});
    EXPECT_EQ(calls, (QStringList{"mine", "first"}));
    slot.putBack(mine);
    // Putting back restores the earlier token along with the hook, so the slot looks as if nothing
    // had been replaced.
    EXPECT_EQ(slot.token(), first);

    // A hook somebody installed over it stays.
    const ErrorHookSlot::Replaced again = slot.replace([](const ErrorHookSlot::Hook& previous) { return previous; });
    const int other = slot.set([](std::exception_ptr, const QString&) {});
    // The slot now carries the token of the later hook, not the one from this replacement, so the
    // call changes nothing.
    slot.putBack(again);
    EXPECT_EQ(slot.token(), other);
}

}  // namespace
}  // namespace kestrovan
