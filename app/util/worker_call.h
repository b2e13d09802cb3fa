#pragma once

// Runs a synchronous function on Qt's worker pool and awaits its value on the calling thread. A
// failure arrives as the very exception the function threw (QtConcurrent alone would wrap it).

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrovan {

template <typename Function>
auto runOnWorker(Function function) -> QCoro::Task<std::invoke_result_t<Function>> {
    using Value = std::invoke_result_t<Function>;
    struct Outcome {
        std::optional<Value> value;
        std::exception_ptr error;
    };
    Outcome outcome = co_await QtConcurrent::run([function = std::move(function)]() mutable {
        Outcome out;
        try {
            out.value.emplace(function());
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

}  // namespace kestrovan
