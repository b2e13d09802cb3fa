/*
 * Checks a cancellation token and the background calls that take one. Listeners are registered on
 * the token, cancelling goes through the token or a copy of it, and a view reads the outcome. The
 * later tests hand a function and its argument to another thread, then read either the value or
 * the failure from the returned task. Where timing matters, semaphores hold the worker at a known
 * point, so the order of events does not depend on how fast a thread starts.
 */
#include "app/util/work_cancellation.h"
#include "tests/support/wait_for_task.h"

#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>

using namespace kestrovan;

using testkit::failureOfTask;
using testkit::waitForTask;

TEST(WorkCancellation, CancelsOnceAndRunsLateListenersAtOnce) {
    WorkCancellation token;
    QStringList calls;
    token.onCancel([&] { calls << "first"; });
    const auto removeSecond = token.onCancel([&] { calls << "removed"; });
    token.onCancel([&] { calls << "third"; });
    // Removal comes before the cancel, so "removed" must be missing from the list compared below
    // while its neighbours keep their order.
    removeSecond();
    removeSecond();  // harmless twice

    EXPECT_NO_THROW(token.throwIfCancelled());
    token.cancel();
    token.cancel();
    EXPECT_EQ(calls, (QStringList{"first", "third"}));
    EXPECT_THROW(token.throwIfCancelled(), WorkCancelled);

    // The token is already cancelled, so the listener runs inside onCancel itself. The list has
    // its third entry before the returned function is even used.
    const auto unregisterLate = token.onCancel([&] { calls << "late"; });
    EXPECT_EQ(calls, (QStringList{"first", "third", "late"}));
    unregisterLate();
    token.cancel();
    EXPECT_EQ(calls.size(), 3);
}

TEST(WorkCancellation, CopiesShareOneTokenAndViewsSeeTheCancel) {
    WorkCancellation token;
    WorkCancellation copy = token;
    const CancellationView view = token.view();
    EXPECT_FALSE(view.isCancelled());
    copy.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_TRUE(view.isCancelled());
    EXPECT_THROW(view.throwIfCancelled(), WorkCancelled);
}

TEST(WorkCancellation, UnregisterAfterTheTokenIsGoneIsHarmless) {
    std::function<void()> unregister;
    {
        // The inner scope destroys the token while the unregister function lives on, so that
        // function must not need a living token.
        WorkCancellation token;
        unregister = token.onCancel([] {});
    }
    unregister();
}

TEST(RunInIsolate, GivesTheValueComputedOnAnotherThreadFromACopy) {
    WorkCancellation token;
    std::vector<int> input{1, 2, 3};
    const auto callerThread = std::this_thread::get_id();
    auto task = WorkCancellation::runInIsolate(token, input, [callerThread](std::vector<int> values, const CancellationView&) {
        if (std::this_thread::get_id() == callerThread) throw std::runtime_error("ran on the caller's thread");
        values.push_back(4);  // changes the worker's copy only
        return QString::number(values.size());
    });
    // Emptying the caller's vector cannot change the result: the worker's copy holds three values,
    // push_back makes it four, and the size comes back as "4".
    input.clear();
    EXPECT_EQ(waitForTask(std::move(task)), "4");

    // A function handing back a future is waited for on the worker.
    auto futureTask = WorkCancellation::runInIsolate(token, 20, [](int value) {
        return QtFuture::makeReadyFuture(value + 1);
    });
    EXPECT_EQ(waitForTask(std::move(futureTask)), 21);
}

TEST(RunInIsolate, ACancelledTokenStartsNothing) {
    WorkCancellation token;
    token.cancel();
    std::atomic<bool> ran = false;
    const auto failure = failureOfTask(WorkCancellation::runInIsolate(token, 0, [&ran](int) { ran = true; return 0; }));
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), WorkCancelled);
    EXPECT_FALSE(ran);
}

TEST(RunInIsolate, CancellingWhileRunningFailsAtOnceAndDropsTheLateValue) {
    WorkCancellation token;
    std::binary_semaphore started(0), release(0);
    std::atomic<bool> sawCancel = false;
    auto task = WorkCancellation::runInIsolate(token, 0, [&](int, const CancellationView& view) {
        started.release();
        release.acquire();
        sawCancel = view.isCancelled();
        return 42;
    });
    // Cancelling before the function has started could keep it from running at all, and then
    // sawCancel would stay false.
    started.acquire();
    token.cancel();
    const auto failure = failureOfTask(std::move(task));  // returns while the worker is still blocked
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), WorkCancelled);
    // The worker is let go after the failure has been read. If the failure had to wait for the
    // worker, the line that reads it would never return.
    release.release();
    // The task is finished by now and cannot tell when the worker reads the view, so the flag is
    // polled for up to 200 × 5 ms, about one second.
    for (int i = 0; i < 200 && !sawCancel; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(sawCancel);
}

TEST(RunInIsolate, AThrowingFunctionGivesARemoteErrorWithItsTextAndStack) {
    WorkCancellation token;
    const auto failure = failureOfTask(WorkCancellation::runInIsolate(token, QString("bad.json"), [](const QString& name) -> int {
        throw std::runtime_error(("cannot parse " + name).toStdString());
    }));
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const IsolateError& error) {
        EXPECT_EQ(error.description(), "cannot parse bad.json");
        EXPECT_FALSE(error.stackText().isEmpty());
    } catch (...) {
        ADD_FAILURE() << "not a remote error";
    }
}

TEST(RunInIsolate, AWorkerDroppedByItsPoolExitsWithoutAResult) {
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    std::binary_semaphore release(0);
    pool.start([&release] { release.acquire(); });  // occupies the only thread
    WorkCancellation token;
    auto task = WorkCancellation::runInIsolate(token, 0, [](int) { return 1; }, &pool);
    // clear() removes work that is queued but not started, so it must come while the only thread
    // is still blocked. After the release the worker could start and deliver 1.
    pool.clear();
    release.release();
    const auto failure = failureOfTask(std::move(task));
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Background work exited without a result");
    } catch (...) {
        ADD_FAILURE() << "not a state error";
    }
    // The blocking job uses the semaphore by reference, and locals are destroyed in reverse order,
    // the semaphore before the pool. Waiting here lets the job finish with it first.
    pool.waitForDone();
}
