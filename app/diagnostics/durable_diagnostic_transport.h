#pragma once

#include "app/diagnostics/diagnostic_http_sender.h"
#include "app/diagnostics/diagnostic_queue.h"
#include "app/util/background_task.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <vector>

namespace kestrovan {

// The id answered for an envelope whose event was not queued.
inline const QString kEmptyDiagnosticEventId = QString(32, QLatin1Char('0'));

// What the crash-reporting client hands its transport: an event id and items, each with its kind
// and a way to obtain its payload.
struct DiagnosticEnvelope {
    struct Item {
        QString type;
        std::function<QByteArray()> payload;
    };
    QString eventId;
    std::vector<Item> items;
};

// Filters every event, writes it to the disk queue and uploads the queue in the background with
// back-off, so reports survive crashes, quits and missing networks. Lives on the UI thread.
class DurableDiagnosticTransport : public QObject {
    Q_OBJECT
public:
    using SendFunction = std::function<QCoro::Task<DiagnosticResponse>(nlohmann::ordered_json)>;
    using SanitizeFunction = std::function<nlohmann::ordered_json(const nlohmann::ordered_json&)>;

    DurableDiagnosticTransport(DiagnosticQueue queue, SendFunction send, SanitizeFunction sanitize = {}, QObject* parent = nullptr);
    ~DurableDiagnosticTransport() override;

    // The envelope's id once its event item is queued, else the empty id. Throws only for a payload
    // that is not UTF-8 JSON.
    QCoro::Task<QString> send(DiagnosticEnvelope envelope);
    // Writes one event after the writes before it; true when it is now in the queue.
    QCoro::Task<bool> enqueueEvent(nlohmann::ordered_json event);
    // One upload pass; never fails.
    QCoro::Task<void> flush();
    // Uploads every 30 s from now on, and once at once.
    void startFlushTimer();
    // Stops for good after the pending writes and the running pass; `purge` then deletes the queue.
    QCoro::Task<void> close(bool purge = false);

    DiagnosticQueue& queue() { return queue_; }
    int failures() const { return failures_; }
    const QDateTime& nextAttemptAt() const { return nextAttemptAt_; }

    // Tests move time and shorten the 15 s send limit.
    void setClockForTesting(std::function<QDateTime()> clock) { now_ = std::move(clock); }
    void setSendTimeoutForTesting(std::chrono::milliseconds timeout) { sendTimeout_ = timeout; }

signals:
    void writeTurnChanged();
    void flushFinished();

private:
    QCoro::Task<void> runPass();
    QCoro::Task<DiagnosticResponse> sendWithinLimit(nlohmann::ordered_json event);
    void deferAfter(std::chrono::seconds delay);
    QString retryUntilPath() const;

    DiagnosticQueue queue_;
    SendFunction send_;
    SanitizeFunction sanitize_;
    std::function<QDateTime()> now_;
    bool closed_ = false;
    bool flushing_ = false;
    QTimer flushTimer_;
    int failures_ = 0;
    QDateTime nextAttemptAt_;
    quint64 nextWriteTicket_ = 0;
    quint64 servingWriteTicket_ = 0;
    bool retryFileChecked_ = false;
    std::chrono::milliseconds sendTimeout_{15'000};
    // The upload passes and their sends in flight; close() waits for them.
    BackgroundWork flushes_{QStringLiteral("The diagnostic transport")};
};

}  // namespace kestrovan
