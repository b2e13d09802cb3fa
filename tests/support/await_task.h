#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace kestrovan::testkit {

// Runs a task to its end on a nested event loop and answers its value, rethrowing its failure.
// (QCoro's own waitFor never returns when the task throws.)
template <typename T>
T awaitTask(QCoro::Task<T> task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        auto wrapper = [&]() -> QCoro::Task<void> {
            try {
                co_await std::move(task);
            } catch (...) {
                error = std::current_exception();
            }
        };
        QCoro::waitFor(wrapper());
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        auto wrapper = [&]() -> QCoro::Task<void> {
            try {
                value.emplace(co_await std::move(task));
            } catch (...) {
                error = std::current_exception();
            }
        };
        QCoro::waitFor(wrapper());
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
}

}  // namespace kestrovan::testkit
