#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>

class QProcess;

namespace kestrovan {

// What a short child run left behind.
struct UntrackedChildResult {
    int exitCode = -1;
    bool timedOut = false;
    QByteArray standardOutput;
    QString errorOutput;  // decoded as UTF-8 with replacement, whole
};

// Makes the child the leader of a process group of its own (set in the child before exec), so a
// time-out can end it together with anything it started.
void placeInOwnProcessGroup(QProcess& process);

// Asks the child (and its group) to stop with SIGTERM, unless it has already exited and been reaped.
void terminateProcess(QProcess& process);

// Runs a short probe directly, not through the registry of export children. A program that cannot
// start throws std::runtime_error with the platform's process error. When `limit` runs out the child
// is terminated, `timedOut` is set and the result comes back without an exit code.
QCoro::Task<UntrackedChildResult> runUntrackedChild(QString program, QStringList arguments, std::chrono::milliseconds limit);

}  // namespace kestrovan
