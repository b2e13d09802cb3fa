#pragma once

#include "app/util/background_task.h"

#include <qcoro/qcorotask.h>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace kestrovan::testkit {

namespace detail {

template <typename T>
struct TaskOutcome {
    QEventLoop* loop = nullptr;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
};

template <typename T>
QCoro::Task<void> settleOutcome(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) co_await task;
        else outcome->value = co_await task;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop) outcome->loop->quit();
}

}  // namespace detail

// Runs the event loop until `task` finishes and returns its value or rethrows its failure
// (QCoro::waitFor loses failures). A task still running after `timeout` fails the test's call
// with std::runtime_error instead of hanging it.
template <typename T>
T waitForTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    runInBackground(detail::settleOutcome<T>(std::move(task), outcome), "The awaited task");  // it keeps its own failure
    if (!outcome->done) {
        QEventLoop loop;
        outcome->loop = &loop;
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
        outcome->loop = nullptr;
    }
    if (!outcome->done) throw std::runtime_error("task did not finish in time");
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

// The failure of `task`, or null when it succeeded.
template <typename T>
std::exception_ptr failureOfTask(QCoro::Task<T> task) {
    try {
        waitForTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace kestrovan::testkit
