#pragma once

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>

class QThreadPool;

namespace kestrovan {

// Raised by cancelled work. Callers treat it as the user's choice, never as an error, and crash
// reporting never reports it.
class WorkCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "Work was cancelled"; }
};

// A failure raised inside background work, carried back with its text and the worker's stack.
class IsolateError : public std::runtime_error {
public:
    IsolateError(const QString& description, const QString& stackText)
        : std::runtime_error(description.toStdString()), stackText_(stackText) {}
    QString description() const { return QString::fromStdString(what()); }
    QString stackText() const { return stackText_; }

private:
    QString stackText_;
};

// What background work sees of its token: whether it was cancelled. Safe on any thread.
class CancellationView {
public:
    bool isCancelled() const { return flag_ && flag_->load(std::memory_order_acquire); }
    void throwIfCancelled() const {
        if (isCancelled()) throw WorkCancelled();
    }

private:
    friend class WorkCancellation;
    std::shared_ptr<const std::atomic<bool>> flag_;
};

// The cancellation token of one long task. Copies share one token. Cancelling, listening and
// running isolated work happen on the UI thread; only `view()` may travel to other threads.
class WorkCancellation {
public:
    WorkCancellation();

    // Cancels once: every listener runs in registration order, later calls do nothing.
    void cancel();
    bool isCancelled() const;
    void throwIfCancelled() const;

    // Adds a listener, or runs it at once when already cancelled. The returned function removes
    // it; calling that function again, or after cancellation, does nothing.
    std::function<void()> onCancel(std::function<void()> listener);

    CancellationView view() const;

    // Runs `function(argument, view)` (or `function(argument)`) on a pool thread with its own copy of
    // `argument`, and gives its value back on the calling thread. Fails with WorkCancelled when
    // the token is cancelled before or during the run (a late value is dropped), with
    // IsolateError when the function throws, and with std::logic_error "Background work exited
    // without a result" when the worker ends without a value (for instance, its pool was cleared).
    // A function returning a QFuture is waited for on the worker.
    template <typename Argument, typename Function>
    static auto runInIsolate(WorkCancellation token, Argument argument, Function function, QThreadPool* pool = nullptr);

private:
    struct State;
    std::shared_ptr<State> state_;
};

namespace detail {

template <typename T> struct UnwrapFuture { using type = T; };
template <typename T> struct UnwrapFuture<QFuture<T>> { using type = T; };

using IsolateBody = std::function<std::shared_ptr<void>(const CancellationView&)>;
QCoro::Task<std::shared_ptr<void>> runIsolateBody(WorkCancellation token, IsolateBody body, QThreadPool* pool);

template <typename Argument, typename Function>
decltype(auto) invokeIsolated(Function& function, const Argument& argument, const CancellationView& view) {
    if constexpr (std::is_invocable_v<Function&, const Argument&, const CancellationView&>) return function(argument, view);
    else return function(argument);
}

}  // namespace detail

template <typename Argument, typename Function>
auto WorkCancellation::runInIsolate(WorkCancellation token, Argument argument, Function function, QThreadPool* pool) {
    using Returned = std::decay_t<decltype(detail::invokeIsolated<Argument>(function, argument, CancellationView{}))>;
    using Value = typename detail::UnwrapFuture<Returned>::type;
    detail::IsolateBody body = [argument = std::move(argument), function = std::move(function)](
                                   const CancellationView& view) mutable -> std::shared_ptr<void> {
        if constexpr (std::is_void_v<Value>) {
            if constexpr (std::is_same_v<Returned, QFuture<void>>) detail::invokeIsolated<Argument>(function, argument, view).waitForFinished();
            else detail::invokeIsolated<Argument>(function, argument, view);
            return std::make_shared<bool>(true);
        } else if constexpr (std::is_same_v<Returned, QFuture<Value>>) {
            return std::make_shared<Value>(detail::invokeIsolated<Argument>(function, argument, view).result());
        } else {
            return std::make_shared<Value>(detail::invokeIsolated<Argument>(function, argument, view));
        }
    };
    return [](WorkCancellation token, detail::IsolateBody body, QThreadPool* pool) -> QCoro::Task<Value> {
        std::shared_ptr<void> value = co_await detail::runIsolateBody(std::move(token), std::move(body), pool);
        if constexpr (!std::is_void_v<Value>) co_return std::move(*std::static_pointer_cast<Value>(value));
    }(std::move(token), std::move(body), pool);
}

}  // namespace kestrovan
