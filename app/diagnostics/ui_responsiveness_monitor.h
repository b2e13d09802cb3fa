#pragma once

#include "app/diagnostics/responsiveness_detector.h"

#include <nlohmann/json.hpp>

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

namespace kestrovan {

class ResponsivenessWatcherThread;

// The failure captured when the UI thread answered a ping 10 s or more late.
class UiUnresponsive : public std::exception {
public:
    const char* what() const noexcept override { return "UiUnresponsive"; }
};

// The watchdog's times. Tests shorten them; the application keeps these.
struct UiWatchdogTiming {
    int tickMs = 1'000;
    ResponsivenessThresholds thresholds;
};

// The UI hang watchdog's owner on the UI thread. A watcher on a thread of its own pings the UI thread
// once a second; the UI thread answers from its ordinary event loop. An answer 10 s late is reported
// back here as a stall; 30 s without an answer makes the watcher write an unrecovered-hang event into
// the diagnostic queue itself, since the UI thread may never run again. The two sides share nothing
// but queued messages (bools, integers, text maps and lists of these) and the queue folder.
class UiResponsivenessMonitor : public QObject {
    Q_OBJECT
public:
    using Timing = UiWatchdogTiming;
    enum class State { created, starting, running, stopped };

    using UnresponsiveHandler = std::function<void(qint64 durationMs)>;
    using ContextProvider = std::function<QMap<QString, QString>()>;

    // `hangTemplate` is the filtered event the watcher completes for a hang (none: no hang files);
    // `queueDirectory` the diagnostic queue's folder (empty: no hang files).
    UiResponsivenessMonitor(UnresponsiveHandler onUnresponsive, ContextProvider contextProvider, nlohmann::ordered_json hangTemplate,
                            QString queueDirectory, Timing timing = {}, QObject* parent = nullptr);
    ~UiResponsivenessMonitor() override;

    // Starts the watcher; does nothing when already started. Completes once the thread runs.
    QCoro::Task<void> start();
    // Ends the watcher and waits for its thread (a hang write under way finishes first).
    QCoro::Task<void> stop();

    void setBackgrounded(bool backgrounded);
    bool isBackgrounded() const { return backgrounded_; }
    // The activity tags, passed on to the watcher for hang events.
    void updateContextTags(const nlohmann::ordered_json& tags);
    // The context tags of the last stall report.
    const QMap<QString, QString>& lastStallTags() const { return lastStallTags_; }

    State state() const { return state_; }
    // Moves on with every start and stop; messages of an earlier one are ignored.
    int generation() const { return generation_; }
    bool hasWorker() const { return thread_ != nullptr; }
    // Tests make the next spawn fail.
    void setSpawnFailureForTesting(bool fail) { failSpawn_ = fail; }

    // Handles one message of the watcher started by the `start` of `generation` (UI thread).
    void receive(int generation, const QVariant& message);

private:
    void answerPing(qint64 sequence);
    void sendToWatcher(const QVariant& message);
    void endThread();

    UnresponsiveHandler onUnresponsive_;
    ContextProvider contextProvider_;
    nlohmann::ordered_json hangTemplate_;
    QString queueDirectory_;
    Timing timing_;
    State state_ = State::created;
    bool backgrounded_ = true;
    nlohmann::ordered_json contextTags_ = nlohmann::ordered_json::object();
    QMap<QString, QString> lastStallTags_;
    int generation_ = 0;
    ResponsivenessWatcherThread* thread_ = nullptr;
    QObject* workerPort_ = nullptr;
    bool failSpawn_ = false;
};

// Tag maps travel as maps of text; these convert the filtered JSON form.
QVariantMap contextTagsMessage(const nlohmann::ordered_json& tags);
QMap<QString, QString> contextTagsFromMessage(const QVariant& message);

}  // namespace kestrovan
