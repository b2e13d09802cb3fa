#pragma once

#include "app/analytics/analytics_properties.h"
#include "app/util/utc_timestamp.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVariantMap>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace kestrovan {

// One event as a test double records it: its name and its properties (order in `keys`).
struct AnalyticsEvent {
    QString name;
    QVariantMap properties;
    QStringList keys;
};


// prefix + a version-4 UUID from the system's secure random source.
QString newAnalyticsId(const QString& prefix);

// The usage analytics service: a bounded queue of event envelopes that survives restarts in
// "analytics_state.json" and is uploaded in batches to the web server. Best effort: nothing here
// reports a failure to its caller.
//
// The state file has one writer: a write asked for while another runs is folded into one more write
// of the state as it is then, and every write goes to a ".tmp" sibling that is synced and renamed into
// place, so a crash leaves the old or the new file and never an older state after a newer one.
// Each queued envelope is also kept as its JSON text in an implicitly shared list, so asking for a
// write only copies that list; the state file is put together on the writer's thread.
class DesktopAnalytics : public QObject {
    Q_OBJECT
public:
    static constexpr int maxQueuedEvents = 500;

    struct Options {
        QString stateDirectory;                 // empty: the application support directory
        std::function<QString()> serverBaseUrl;  // empty: the server in effect
        // Writes the whole state file; the default writes a synced ".tmp" sibling and renames it.
        std::function<void(const QString& path, const QByteArray& bytes)> writeState;
        std::chrono::milliseconds flushDelay{2000};
        std::chrono::milliseconds phaseTimeout{5000};
        QString appVersion;   // empty: the build's version
        QString buildNumber;  // empty: the build's number
    };

    explicit DesktopAnalytics(QObject* parent = nullptr);
    explicit DesktopAnalytics(Options options, QObject* parent = nullptr);
    ~DesktopAnalytics() override;

    // Restores the stored state, writes it back and opens the session. The state is on disk when it
    // returns. A second call does nothing.
    virtual void init();

    // Queues one event (trimmed name; properties in the caller's order, none and "" dropped, then
    // "session_age_seconds"). Dropped before init, while switched off, and for a blank name.
    virtual void track(const QString& name, const AnalyticsProperties& properties = {});

    // Tracks "session_ended" with the reason and the session's length and starts an upload.
    virtual void endSession(const QString& reason);

    // The signed-in user's id for later envelopes; none or blank clears it.
    void setAccountId(const std::optional<QString>& id);
    std::optional<QString> accountId() const { return accountId_; }

    // Switching off empties the queue, stops the pending upload and stores the choice; when it has
    // finished no older state can reach the file. Switching on tracks "analytics_preference_changed".
    QCoro::Task<void> setEnabled(bool enabled);

    // Uploads the whole queue once; a 2xx answer removes the uploaded events.
    QCoro::Task<void> flush();

    // Finishes when every asked-for write of the state file has landed.
    QCoro::Task<void> waitForStateWrites();

    bool isInitialized() const { return initialized_; }
    bool isEnabled() const { return enabled_; }
    bool isFlushing() const { return flushing_; }
    bool hasPendingFlush() const { return flushTimer_.isActive(); }
    // Milliseconds until the pending upload starts; -1 without one.
    int msUntilFlush() const { return flushTimer_.isActive() ? flushTimer_.remainingTime() : -1; }
    QString installId() const { return installId_; }
    QString sessionId() const { return sessionId_; }
    QString appVersion() const { return appVersion_; }
    QString buildNumber() const { return buildNumber_; }
    QString stateFilePath() const;

    // Event envelopes not yet accepted by the server, oldest first.
    const std::vector<nlohmann::ordered_json>& queue() const { return queue_; }
    QStringList queuedEventNames() const;

signals:
    void changed();
    void stateWritesDone();

private:
    // The state as one write stores it. Copying it shares the events' texts.
    struct StateSnapshot {
        QString installId;
        bool enabled = true;
        QList<QByteArray> events;  // each envelope's JSON text, oldest first
    };
    static QByteArray encodeState(const StateSnapshot& state);

    void loadState();
    StateSnapshot snapshot() const;
    void appendToQueue(nlohmann::ordered_json envelope);
    void clearQueue();
    void persistLater();
    QCoro::Task<void> runStateWriter();
    void scheduleFlush();
    qint64 sessionAgeSeconds() const;

    Options options_;
    bool initialized_ = false;
    bool enabled_ = true;
    bool flushing_ = false;
    bool firstOpen_ = false;
    QString installId_;
    QString sessionId_;
    std::optional<QString> accountId_;
    QString appVersion_ = QStringLiteral("0.0.0");
    QString buildNumber_;
    QString osVersion_;
    std::chrono::system_clock::time_point sessionStartedAt_;
    std::vector<nlohmann::ordered_json> queue_;
    QList<QByteArray> encodedQueue_;  // queue_[i].dump(), kept in step with queue_
    QTimer flushTimer_;

    std::optional<StateSnapshot> pendingState_;
    bool writerRunning_ = false;
    QThreadPool writerPool_;
};

}  // namespace kestrovan
