#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace kestrovan::testkit {

// Runs the event loop until `done` holds; false when `timeoutMs` passes first. The default ceiling is
// generous: it only matters when the awaited event never comes, and a loaded machine may take seconds.
template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs = 30'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace kestrovan::testkit
