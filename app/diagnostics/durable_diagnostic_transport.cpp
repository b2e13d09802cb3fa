/*
 * Takes envelopes from the crash-reporting client, stores their event on disk first and uploads
 * stored events in separate passes. An event is filtered before it is queued and again before it
 * is sent. Writes take turns by ticket, and a finished turn triggers a flush, as do the timer and
 * its start. One pass runs at a time, sends files one after another and stops at the first answer
 * that asks for a pause or is neither a delivery nor a final refusal. Closing sets a flag that
 * writers and the pass check after their waits, so they wind down before the folder may be purged.
 */
#include "app/diagnostics/durable_diagnostic_transport.h"

#include "app/diagnostics/diagnostic_privacy_filter.h"
#include "app/util/bounded_json.h"
#include "app/util/durable_files.h"
#include "app/util/iso8601_date.h"
#include "app/util/settings_file.h"

#include <QPointer>
#include <QStringDecoder>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kDiagnosticFlushInterval = std::chrono::seconds(30);
constexpr qint64 kRetryUntilMaxBytes = 99;
// A stored pause reaching a day or more ahead is ignored, so a clock that was wrong when it was
// saved cannot block uploads for long.
constexpr qint64 kRetryUntilHorizonSecs = 86'400;

QString retryUntilText(const QDateTime& time) {
    const QDateTime utc = time.toUTC();
    return utc.toString(Qt::ISODateWithMs);
}

}  // namespace

// The first attempt time starts at the epoch, so nothing is deferred until a pass reads a stored
// pause or an upload asks for one. The timer is only configured here; startFlushTimer starts it.
DurableDiagnosticTransport::DurableDiagnosticTransport(DiagnosticQueue queue, SendFunction send, SanitizeFunction sanitize, QObject* parent)
    : QObject(parent),
      queue_(std::move(queue)),
      send_(std::move(send)),
      sanitize_(sanitize ? std::move(sanitize) : SanitizeFunction([](const Json& event) { return sanitizeDiagnosticEvent(event); })),
      now_([] { return QDateTime::currentDateTimeUtc(); }),
      nextAttemptAt_(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)) {
    flushTimer_.setInterval(kDiagnosticFlushInterval);
    connect(&flushTimer_, &QTimer::timeout, this, [this] { flushes_.run(flush(), QStringLiteral("Uploading diagnostics")); });
}

DurableDiagnosticTransport::~DurableDiagnosticTransport() = default;

// Returns the envelope's id once one event is queued and ignores the items after it. Items of
// other types, too large or not JSON objects are skipped.
QCoro::Task<QString> DurableDiagnosticTransport::send(DiagnosticEnvelope envelope) {
    if (closed_) co_return kEmptyDiagnosticEventId;
    QPointer<DurableDiagnosticTransport> self(this);
    for (const DiagnosticEnvelope::Item& item : envelope.items) {
        if (item.type != QLatin1String("event") || !item.payload) continue;
        const QByteArray bytes = item.payload();
        if (bytes.size() > DiagnosticQueue::kMaxEventBytes) continue;
        // The decoded text is not used, only the error state. Stateless makes a sequence cut off
        // at the end an error too, instead of waiting for more bytes.
        QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = strict.decode(bytes);
        if (strict.hasError()) throw std::invalid_argument("The diagnostic payload is not UTF-8.");
        const Json event = parseBoundedJson(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (!event.is_object()) continue;
        const bool queued = co_await enqueueEvent(sanitize_(event));
        if (!self) co_return kEmptyDiagnosticEventId;
        if (queued) co_return envelope.eventId;
    }
    co_return kEmptyDiagnosticEventId;
}

// Writes run in order of call. With tickets 0 and 1 taken, the second caller waits until the first
// raises the serving number to 1.
QCoro::Task<bool> DurableDiagnosticTransport::enqueueEvent(Json event) {
    QPointer<DurableDiagnosticTransport> self(this);
    const quint64 ticket = nextWriteTicket_++;
    while (servingWriteTicket_ != ticket) {
        co_await qCoro(this, &DurableDiagnosticTransport::writeTurnChanged);
        if (!self) co_return false;
    }
    bool written = false;
    if (!closed_) {
        // An exception must not skip the hand-over below, or later writers and close would wait
        // for this ticket forever.
        try {
            written = co_await queue_.write(std::move(event));
        } catch (...) {
            written = false;
        }
    }
    if (!self) co_return written;
    // Raised before the signal, because woken writers compare it with their ticket. A closed
    // transport passes the turn on as well, without writing.
    ++servingWriteTicket_;
    emit writeTurnChanged();
    if (!closed_) flushes_.run(flush(), QStringLiteral("Uploading diagnostics"));
    co_return written;
}

void DurableDiagnosticTransport::startFlushTimer() {
    if (closed_) return;
    // Starting an active timer again would restart its 30 seconds.
    if (!flushTimer_.isActive()) flushTimer_.start();
    flushes_.run(flush(), QStringLiteral("Uploading diagnostics"));
}

QCoro::Task<void> DurableDiagnosticTransport::flush() {
    // The flag is tested and set with no suspension in between, so two triggers cannot both start
    // a pass.
    if (closed_ || flushing_ || now_() < nextAttemptAt_) co_return;
    QPointer<DurableDiagnosticTransport> self(this);
    flushing_ = true;
    try {
        co_await runPass();
    } catch (...) {
        // A pass never fails; the next trigger tries again.
    }
    if (!self) co_return;
    flushing_ = false;
    emit flushFinished();
}

QString DurableDiagnosticTransport::retryUntilPath() const { return queue_.directory() + QStringLiteral("/retry-until"); }

// Holds back flushes in this run through the member and, through the file, those of a later run,
// which reads it in its first pass.
void DurableDiagnosticTransport::deferAfter(std::chrono::seconds delay) {
    nextAttemptAt_ = now_().addSecs(delay.count());
    try {
        writeFileDurably(retryUntilPath(), retryUntilText(nextAttemptAt_).toLatin1());
    } catch (const std::exception&) {
        // The deferral still holds for this run.
    }
}

QCoro::Task<void> DurableDiagnosticTransport::runPass() {
    QPointer<DurableDiagnosticTransport> self(this);
    createFolders(queue_.directory());
    // Kept across the awaits below and released on every way out. It is a different file from
    // "write.lock", so events can still be queued during a slow upload.
    const auto lock = std::make_unique<DiagnosticQueueLock>(queue_.directory() + QStringLiteral("/upload.lock"));
    if (!lock->held()) co_return;  // another process is uploading

    if (!retryFileChecked_) {
        // Set only once the upload lock is held, so a pass turned away above leaves the check to
        // the next one. Later pauses are tracked in memory.
        retryFileChecked_ = true;
        const SettingsFileRead retry = readSettingsFile(retryUntilPath(), kRetryUntilMaxBytes);
        if (retry.outcome == SettingsFileRead::Outcome::read) {
            if (const auto epochMs = parseIso8601EpochMs(QString::fromLatin1(retry.bytes))) {
                const QDateTime until = QDateTime::fromMSecsSinceEpoch(qint64(*epochMs), Qt::UTC);
                const QDateTime now = now_();
                if (until > now && until < now.addSecs(kRetryUntilHorizonSecs)) {
                    nextAttemptAt_ = until;
                    co_return;
                }
            }
        }
    }

    // The list is taken once, so an event queued during the pass waits for a later trigger.
    for (const QString& file : queue_.list()) {
        if (closed_) co_return;
        std::optional<Json> event = queue_.read(file);
        if (!event) {
            removeFileIfPresent(file);
            continue;
        }
        const Json filtered = sanitize_(*event);
        if (closed_) co_return;
        const DiagnosticResponse response = co_await sendWithinLimit(filtered);
        if (!self || closed_) co_return;
        const int status = response.statusCode;
        const bool delivered = status >= 200 && status <= 299;
        // The service refused the event itself, so sending it again would not help and its file
        // goes as if delivered.
        const bool rejected = status == 400 || status == 413 || status == 422;
        if (delivered || rejected) {
            removeFileIfPresent(file);
            failures_ = 0;
        }
        // A delivered event can also carry a delay: its file is removed, then the pass still stops
        // for the requested time.
        if ((!delivered && !rejected) || response.retryDelay) {
            failures_ = std::clamp(failures_ + 1, 1, 8);
            // Doubles from 30 s for the first failure to 60, 120 and so on, up to 3840 s (64
            // minutes) from the eighth. A delay named by the service takes precedence.
            const auto backOff = std::chrono::seconds(30LL << (failures_ - 1));
            deferAfter(response.retryDelay.value_or(backOff));
            co_return;
        }
    }
}

// Waits for the answer or the time limit, whichever comes first. The state is shared, so a send
// that outlasts the limit can still store its answer after this call has returned.
QCoro::Task<DiagnosticResponse> DurableDiagnosticTransport::sendWithinLimit(Json event) {
    struct PendingSend {
        std::optional<DiagnosticResponse> response;
        QTimer wake;
    };
    auto pending = std::make_shared<PendingSend>();
    pending->wake.setSingleShot(true);
    // The send function may throw before it returns a task; that is turned into a task with an
    // empty response.
    QCoro::Task<DiagnosticResponse> sending = [&]() -> QCoro::Task<DiagnosticResponse> {
        try {
            return send_(std::move(event));
        } catch (...) {
            return []() -> QCoro::Task<DiagnosticResponse> { co_return DiagnosticResponse{}; }();
        }
    }();
    // State and task are passed as parameters, which live in the coroutine's frame. Captures would
    // die with the temporary lambda at the first suspension.
    flushes_.run([](std::shared_ptr<PendingSend> state, QCoro::Task<DiagnosticResponse> task) -> QCoro::Task<void> {
        try {
            state->response = co_await std::move(task);
        } catch (...) {
            state->response = DiagnosticResponse{};  // no answer
        }
        state->wake.start(0);
    }(pending, std::move(sending)), QStringLiteral("Sending a diagnostic event"));
    // A send that finished without suspending has already stored its response, so there is nothing
    // to wait for.
    if (!pending->response) {
        // An answer that never comes counts as none.
        pending->wake.start(sendTimeout_);
        co_await qCoro(&pending->wake, &QTimer::timeout);
    }
    co_return pending->response.value_or(DiagnosticResponse{});
}

// The order matters: the flag stops new work, waiting writers then pass their turns on, and the
// running pass ends after its current send. The purge comes last, since an earlier one could be
// undone by a write that creates the folder again.
QCoro::Task<void> DurableDiagnosticTransport::close(bool purge) {
    QPointer<DurableDiagnosticTransport> self(this);
    closed_ = true;
    flushTimer_.stop();
    while (servingWriteTicket_ != nextWriteTicket_) {
        co_await qCoro(this, &DurableDiagnosticTransport::writeTurnChanged);
        if (!self) co_return;
    }
    while (flushing_) {
        co_await qCoro(this, &DurableDiagnosticTransport::flushFinished);
        if (!self) co_return;
    }
    // A send the pass stopped waiting for gets a moment to end; its answer no longer counts.
    co_await flushes_.settle(std::chrono::seconds(1));
    if (!self) co_return;
    if (purge) queue_.clear();
}

}  // namespace kestrovan
