#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

class QSocketNotifier;

namespace kestrovan {

// Turns SIGINT and SIGTERM into an orderly quit on the UI thread: queued project saves are flushed,
// every tracked child tree is killed, then the process exits with status 0. The handler only writes
// the signal number to a pipe; a second signal during the quit starts nothing new.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    struct Steps {
        std::function<QCoro::Task<void>()> flushSaves;  // may be empty
        std::function<QCoro::Task<void>()> shutdown;    // kills the tracked children
        std::function<void(int status)> exit;
    };

    explicit QuitSignals(Steps steps, QObject* parent = nullptr);
    ~QuitSignals() override;

    // Starts watching SIGINT and SIGTERM; false when the pipe or the handlers could not be set up.
    bool install();
    bool isQuitting() const { return quitting_; }
    // The same orderly quit for the editor's own reasons (an update handed off), ending with `status`.
    // Does nothing while a quit is already under way.
    void quitWithStatus(int status);
    int signalsReceived() const { return received_; }

signals:
    void quitStarted(int signalNumber);

private:
    void readSignals();
    QCoro::Task<void> quit(int status);

    Steps steps_;
    QSocketNotifier* notifier_ = nullptr;
    bool quitting_ = false;
    int received_ = 0;
};

}  // namespace kestrovan
