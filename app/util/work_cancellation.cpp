#include "app/util/work_cancellation.h"

#include "app/util/stack_trace.h"

#include <QPromise>
#include <QRunnable>
#include <QThreadPool>

#include <mutex>
#include <vector>

namespace kestrovan {

struct WorkCancellation::State {
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::pair<quint64, std::function<void()>>> listeners;
    quint64 nextListenerId = 1;
};

WorkCancellation::WorkCancellation() : state_(std::make_shared<State>()) {}

void WorkCancellation::cancel() {
    if (state_->cancelled->exchange(true, std::memory_order_acq_rel)) return;
    // A listener may add or remove listeners; the snapshot keeps the walk stable.
    const auto snapshot = std::move(state_->listeners);
    state_->listeners.clear();
    for (const auto& entry : snapshot) entry.second();
}

bool WorkCancellation::isCancelled() const { return state_->cancelled->load(std::memory_order_acquire); }

void WorkCancellation::throwIfCancelled() const {
    if (isCancelled()) throw WorkCancelled();
}

std::function<void()> WorkCancellation::onCancel(std::function<void()> listener) {
    if (isCancelled()) {
        listener();
        return [] {};
    }
    const quint64 id = state_->nextListenerId++;
    state_->listeners.emplace_back(id, std::move(listener));
    return [weak = std::weak_ptr<State>(state_), id] {
        const auto state = weak.lock();
        if (!state) return;
        std::erase_if(state->listeners, [id](const auto& entry) { return entry.first == id; });
    };
}

CancellationView WorkCancellation::view() const {
    CancellationView view;
    view.flag_ = state_->cancelled;
    return view;
}

namespace detail {
namespace {

// The reply channel of one isolated run: the first message settles the pending result.
class IsolateChannel {
public:
    IsolateChannel() { promise_.start(); }

    QFuture<std::shared_ptr<void>> future() { return promise_.future(); }

    void settleValue(std::shared_ptr<void> value) {
        std::lock_guard lock(mutex_);
        if (settled_) return;
        settled_ = true;
        promise_.addResult(std::move(value));
        promise_.finish();
    }

    void settleFailure(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        if (settled_) return;
        settled_ = true;
        promise_.setException(error);
        promise_.finish();
    }

private:
    std::mutex mutex_;
    bool settled_ = false;
    QPromise<std::shared_ptr<void>> promise_;
};

class IsolateWorker final : public QRunnable {
public:
    IsolateWorker(std::shared_ptr<IsolateChannel> channel, IsolateBody body, CancellationView view)
        : channel_(std::move(channel)), body_(std::move(body)), view_(std::move(view)) {
        setAutoDelete(true);
    }

    // Runs after the function, or instead of it when the pool drops the job: a worker that
    // ends without having replied leaves this as the answer.
    ~IsolateWorker() override {
        channel_->settleFailure(std::make_exception_ptr(std::logic_error("Background work exited without a result")));
    }

    void run() override {
        try {
            view_.throwIfCancelled();
            channel_->settleValue(body_(view_));
        } catch (const WorkCancelled&) {
            channel_->settleFailure(std::make_exception_ptr(WorkCancelled()));
        } catch (const std::exception& error) {
            channel_->settleFailure(std::make_exception_ptr(IsolateError(QString::fromUtf8(error.what()), currentStackTrace())));
        } catch (...) {
            channel_->settleFailure(std::make_exception_ptr(IsolateError(QStringLiteral("Unknown error"), currentStackTrace())));
        }
        // The function and its copied argument die with the worker, on its own thread.
        body_ = nullptr;
    }

private:
    std::shared_ptr<IsolateChannel> channel_;
    IsolateBody body_;
    CancellationView view_;
};

QThreadPool& isolatePool() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;  // lives until exit; abandoned workers may still run
        created->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        return created;
    }();
    return *pool;
}

}  // namespace

QCoro::Task<std::shared_ptr<void>> runIsolateBody(WorkCancellation token, IsolateBody body, QThreadPool* pool) {
    token.throwIfCancelled();
    auto channel = std::make_shared<IsolateChannel>();
    const auto unregister = token.onCancel([channel] { channel->settleFailure(std::make_exception_ptr(WorkCancelled())); });
    // Threads cannot be killed: a cancelled worker is abandoned, sees the cancellation through
    // its view, and whatever it answers later is dropped by the settled channel.
    (pool ? *pool : isolatePool()).start(new IsolateWorker(channel, std::move(body), token.view()));
    QFuture<std::shared_ptr<void>> future = channel->future();
    try {
        std::shared_ptr<void> value = co_await future;
        unregister();
        co_return value;
    } catch (...) {
        unregister();
        throw;
    }
}

}  // namespace detail
}  // namespace kestrovan
