/*
 * Runs coroutines that nobody awaits, counts them per owner and reports what they throw.
 * BackgroundWork::run wraps a task so that its end is counted, then hands it to runInBackground,
 * whose wrapper catches the failure and passes it to reportBackgroundFailure. The count, the
 * cancellation and the waiting callbacks sit in a State shared with the running wrappers, so they
 * outlive the owner. The count has no lock or atomic.
 */
#include "app/util/background_task.h"

#include "app/util/stack_trace.h"
#include "app/util/work_cancellation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <functional>
#include <set>
#include <vector>

namespace kestrovan {
namespace {

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const WorkCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Both parameters are taken by value so that they live in the coroutine's frame; references could
// dangle after the first suspension.
QCoro::Task<void> awaitInBackground(QCoro::Task<void> task, QString what) {
    try {
        co_await std::move(task);
    } catch (...) {
        reportBackgroundFailure(std::current_exception(), what);
    }
}

}  // namespace

struct BackgroundWork::State {
    QString owner;
    int running = 0;
    // What each running task does, for the line logged when work outlives its owner.
    std::multiset<QString> runningWhat;
    WorkCancellation cancellation;
    // Called once nothing runs any more.
    std::vector<std::function<void()>> onSettled;

    void finishOne(const QString& what) {
        if (const auto it = runningWhat.find(what); it != runningWhat.end()) runningWhat.erase(it);
        if (--running > 0) return;
        std::vector<std::function<void()>> settled;
        // The list is emptied before the callbacks run, so each is called at most once and one
        // that registers a new wait does not disturb the loop.
        settled.swap(onSettled);
        for (const auto& wake : settled) wake();
    }
};

BackgroundWork::BackgroundWork(QString owner) : state_(std::make_shared<State>()) { state_->owner = std::move(owner); }

// Asks the work to stop but does not wait for it; a caller that needs it finished must settle
// first.
BackgroundWork::~BackgroundWork() {
    state_->cancellation.cancel();
    if (state_->running > 0)
        qInfo().noquote() << state_->owner << "goes while work it started still runs:"
                          << QStringList(state_->runningWhat.begin(), state_->runningWhat.end()).join(QStringLiteral(", "));
}

void BackgroundWork::run(QCoro::Task<void> task, QString what) {
    // Counted before the start because a QCoro task runs at once up to its first suspension and
    // may already finish inside runInBackground.
    ++state_->running;
    state_->runningWhat.insert(what);
    // The state is a parameter and not a capture: captures belong to the lambda object, which is
    // gone after this statement, while parameters are kept in the coroutine's frame.
    runInBackground([](std::shared_ptr<State> state, QCoro::Task<void> counted, QString what) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            co_await std::move(counted);
        } catch (...) {
            failure = std::current_exception();
        }
        // Failed tasks are counted off too, before the failure travels on to be reported.
        state->finishOne(what);
        if (failure) std::rethrow_exception(failure);
    }(state_, std::move(task), what), what);
}

int BackgroundWork::running() const { return state_->running; }

WorkCancellation BackgroundWork::cancellation() const { return state_->cancellation; }

void BackgroundWork::cancel() { state_->cancellation.cancel(); }

bool BackgroundWork::isCancelled() const { return state_->cancellation.isCancelled(); }

QCoro::Task<bool> BackgroundWork::settle(std::chrono::milliseconds bound) {
    // A copy of the pointer keeps the state alive if the owner is destroyed during the wait.
    const std::shared_ptr<State> state = state_;
    if (state->running == 0) co_return true;
    // One timer wakes the wait: at the bound, or at once when the last task ends.
    auto wake = std::make_shared<QTimer>();
    wake->setSingleShot(true);
    // A wait that ended at its bound leaves this callback behind, and the weak pointer then makes
    // it do nothing. Restarting the timer at 0 resumes the waiter from the event loop instead of
    // from inside finishOne.
    state->onSettled.push_back([weak = std::weak_ptr<QTimer>(wake)] {
        if (const auto timer = weak.lock()) timer->start(0);
    });
    wake->start(bound);
    co_await qCoro(wake.get(), &QTimer::timeout);
    // The timer fires the same way for both causes, so the count is what tells them apart.
    co_return state->running == 0;
}

bool BackgroundWork::settleNow(std::chrono::milliseconds bound) {
    const std::shared_ptr<State> state = state_;
    if (state->running == 0) return true;
    // The nested loop runs only on the application's thread; elsewhere the answer is false without
    // waiting.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()) return false;
    QEventLoop loop;
    // Becomes null when the loop goes out of scope, since the callback may still be called after
    // the bound has passed.
    QPointer<QEventLoop> guarded(&loop);
    state->onSettled.push_back([guarded] {
        if (guarded) guarded->quit();
    });
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    // Other events are still handled during the wait, so tasks can resume and finish, but key and
    // mouse input is held back.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return state->running == 0;
}

void runInBackground(QCoro::Task<void> task, QString what) {
    // The one place a task is let go: it catches and reports whatever escapes the work it awaits, and
    // runs on after its handle goes.
    [[maybe_unused]] QCoro::Task<void> detached = awaitInBackground(std::move(task), std::move(what));
}

ErrorHookSlot& backgroundFailureHook() {
    static ErrorHookSlot slot;
    return slot;
}

void reportBackgroundFailure(const std::exception_ptr& error, const QString& what) {
    // The null test comes first because isCancellation rethrows the error. Cancelled work is an
    // expected end and is not reported.
    if (!error || isCancellation(error)) return;
    // The hook and its reporting live on the application's thread.
    QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() != application->thread()) {
        // The queued call holds its own copy of the pointer, which keeps the exception alive until
        // the application's thread handles it.
        QMetaObject::invokeMethod(application, [error, what] { reportBackgroundFailure(error, what); }, Qt::QueuedConnection);
        return;
    }
    qWarning().noquote() << what << "failed:" << exceptionText(error);
    if (const ErrorHookSlot::Hook hook = backgroundFailureHook().current()) {
        try {
            hook(error, currentStackTrace());
        } catch (...) {
            // A failing reporter must not take the application down with the failure it reports.
        }
    }
}

QString exceptionText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace kestrovan
