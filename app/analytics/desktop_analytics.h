#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace kestrovan {

// One queued analytics event: its trimmed name and its properties (text keys; text, number or
// boolean values).
struct AnalyticsEvent {
    QString name;
    QVariantMap properties;
};

// The analytics service. For now it keeps the queued events in memory; storing the state and
// uploading the queue build on top of this. Calls never fail towards the caller.
class DesktopAnalytics : public QObject {
    Q_OBJECT
public:
    explicit DesktopAnalytics(QObject* parent = nullptr);
    ~DesktopAnalytics() override;

    // Marks the service initialised and opens a session. Does nothing when already initialised.
    virtual void init();

    // Queues one event when initialised and enabled; an empty name, and properties whose value is
    // null or an empty text, are dropped.
    virtual void track(const QString& name, const QVariantMap& properties = {});

    // Records "session_ended" with the reason and the session length in whole seconds.
    virtual void endSession(const QString& reason);

    bool isInitialized() const { return initialized_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);

    QString installId() const { return installId_; }
    QString sessionId() const { return sessionId_; }
    QString appVersion() const { return appVersion_; }
    QDateTime sessionStart() const { return sessionStart_; }

    // Events waiting for upload, oldest first.
    const QList<AnalyticsEvent>& queuedEvents() const { return queue_; }

signals:
    void changed();

protected:
    void enqueue(const QString& name, const QVariantMap& properties);

private:
    bool initialized_ = false;
    bool enabled_ = true;
    QString installId_;
    QString sessionId_;
    QString appVersion_ = QStringLiteral("0.0.0");
    QString buildNumber_;
    QDateTime sessionStart_;
    QList<AnalyticsEvent> queue_;
};

}  // namespace kestrovan
