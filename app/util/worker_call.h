#pragma once

// Runs a synchronous function on Qt's worker pool and awaits its value on the calling thread. A
// failure arrives as the very exception the function threw (QtConcurrent alone would wrap it).
// Callers keep temporaries out of co_return expressions: GCC 12 destroys those twice.

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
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
    auto guarded = [function = std::move(function)]() mutable {
        Outcome out;
        try {
            out.value.emplace(function());
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    };
    QFuture<Outcome> future = QtConcurrent::run(std::move(guarded));
    Outcome outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    Value value = std::move(*outcome.value);
    co_return value;
}

}  // namespace kestrovan
