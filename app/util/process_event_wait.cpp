/*
 * Turns process signals and an optional timer into one awaitable future, and builds a bounded wait
 * for the process's end by awaiting one event at a time and checking the state again.
 */
#include "app/util/process_event_wait.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QPromise>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <utility>

namespace kestrovan {

QCoro::Task<void> nextProcessEvent(QProcess* process, bool writeProgress, std::optional<std::chrono::milliseconds> timeout) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Several signals may arrive before the coroutine resumes; the shared flag lets only the first
    // finish the promise.
    auto settle = [promise, settled = std::make_shared<bool>(false)] {
        if (std::exchange(*settled, true)) return;
        promise->finish();
    };
    // Lives in the coroutine's frame, so the connections made with it end when the call does.
    QObject context;
    if (writeProgress) QObject::connect(process, &QIODevice::bytesWritten, &context, settle);
    QObject::connect(process, &QProcess::stateChanged, &context, settle);
    QTimer timer;
    if (timeout) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &context, settle);
        timer.start(*timeout);
    }
    co_await promise->future();
}

QCoro::Task<bool> waitUntilNotRunning(QProcess* process, std::chrono::milliseconds limit) {
    QElapsedTimer waited;
    waited.start();
    while (process->state() != QProcess::NotRunning && waited.elapsed() < limit.count()) {
        // Starting is a state change too, so one event may not be the end. With a limit of 5000 ms
        // and an event after 200 ms, the next wait gets at most 4800.
        co_await nextProcessEvent(process, false, std::chrono::milliseconds(limit.count() - waited.elapsed()));
    }
    co_return process->state() == QProcess::NotRunning;
}

}  // namespace kestrovan
