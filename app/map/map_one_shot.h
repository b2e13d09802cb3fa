#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrovan {

// A result that is set once and awaited by any number of coroutines on the UI thread; copies share
// it. Waiters resume inside `complete`/`fail`, in the order they started waiting.
template <typename T>
class MapOneShot {
    // Declared before the awaiter that names it (clang looks the name up there, not at the class's end).
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    MapOneShot() : state_(std::make_shared<State>()) {}

    bool isDone() const { return state_->value.has_value() || state_->error; }

    void complete(T value) {
        if (isDone()) return;
        state_->value.emplace(std::move(value));
        resumeAll();
    }
    void fail(std::exception_ptr error) {
        if (isDone()) return;
        state_->error = std::move(error);
        resumeAll();
    }

    struct Awaiter {
        std::shared_ptr<typename MapOneShot::State> state;
        bool await_ready() const noexcept { return state->value.has_value() || state->error; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        T await_resume() {
            if (state->error) std::rethrow_exception(state->error);
            return *state->value;
        }
    };
    Awaiter operator co_await() const { return Awaiter{state_}; }

    bool operator==(const MapOneShot& other) const { return state_ == other.state_; }

private:
    void resumeAll() {
        // The state stays alive while its waiters run, even when they drop their copies.
        const std::shared_ptr<State> keep = state_;
        const std::vector<std::coroutine_handle<>> waiters = std::exchange(keep->waiters, {});
        for (std::coroutine_handle<> handle : waiters) handle.resume();
    }

    std::shared_ptr<State> state_;
};

}  // namespace kestrovan
