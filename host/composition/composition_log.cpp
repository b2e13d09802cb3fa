/*
 * Passes each log line to the installed sink or, when none is set, to qInfo, with one mutex
 * guarding the sink.
 */
#include "host/composition/composition_log.h"

#include <QDebug>

#include <mutex>

namespace kestrovan {
namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> current;
    return current;
}

}  // namespace

void compositionLog(const QString& line) {
    {
        std::lock_guard lock(sinkMutex());
        if (sink()) {
            // Runs with the mutex held, so a sink must not log or replace itself from here.
            sink()(line);
            return;
        }
    }
    qInfo().noquote() << "[composition]" << line;
}

void setCompositionLogSinkForTesting(std::function<void(const QString&)> newSink) {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(newSink);
}

}  // namespace kestrovan
