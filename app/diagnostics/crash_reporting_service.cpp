/*
 * Turns failures, UI stalls and leftover native crash records into diagnostic events and passes
 * them to a durable queue for delivery. start() wires sender, transport, client and error hooks
 * together; startResponsivenessMonitor() then adds the watchdog and the reading of crash records,
 * once the application's lifecycle is observed. Captures pass the enabled_ and started_ flags, get
 * tags from the running activities, and go through the client, whose before-send callback is
 * beforeSendFilter. changeEnabled(false) undoes the wiring and deletes stored data, while
 * dispose() keeps the queue. Callbacks and coroutines that may outlive the service hold a weak
 * reference to alive_ and test it before they touch members, and generation_ ends ingestion runs
 * that a newer state has replaced.
 */
#include "app/diagnostics/crash_reporting_service.h"

#include "app/diagnostics/crash_reporting_preference.h"
#include "app/diagnostics/diagnostic_client.h"
#include "app/diagnostics/diagnostic_http_sender.h"
#include "app/diagnostics/diagnostic_privacy_filter.h"
#include "app/diagnostics/diagnostic_text_rules.h"
#include "app/diagnostics/durable_diagnostic_transport.h"
#include "app/diagnostics/native_crash_event.h"
#include "app/diagnostics/native_crash_handler.h"
#include "app/diagnostics/native_crash_records.h"
#include "app/diagnostics/escaped_error_hook.h"
#include "app/diagnostics/ui_responsiveness_monitor.h"
#include "app/util/app_support_paths.h"
#include "app/util/background_task.h"
#include "app/util/bounded_json.h"
#include "app/util/durable_files.h"
#include "app/util/server_settings.h"
#include "app/util/settings_file.h"
#include "app/util/stack_trace.h"
#include "app/util/work_cancellation.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

// Counted in beforeSendFilter over the life of the service object; turning reporting off and on
// again does not reset the count.
constexpr int kMaxEventsPerRun = 50;
constexpr int kMaxEventsPerDuplicateKey = 5;
// The oldest entry is forgotten first, so after 256 newer errors an exception object seen long ago
// would be reported again.
constexpr size_t kMaxReportedErrorsRemembered = 256;
const char* const kCouldNotStartMessage = "Error reporting could not start. Editing is still available.";
const char* const kPreferenceNotSavedMessage = "Could not save the reporting preference. Please try again.";
const char* const kTestReportNotSentMessage = "Report was not sent. Check your connection or try after restarting.";
const char* const kTestReportFailedMessage = "Report could not be sent. Editing is still available.";

// Whole mebibytes of resident memory, or none when the proc file system does not tell.
std::optional<long long> residentMebibytes() {
    // The first two numbers in statm are the total and the resident size, counted in pages and not
    // in bytes, hence the page size below.
    std::ifstream statm("/proc/self/statm");
    long long sizePages = 0, residentPages = 0;
    if (!(statm >> sizePages >> residentPages)) return std::nullopt;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return std::nullopt;
    // The division drops the fraction: 25,700 pages of 4,096 bytes are 105,267,200 bytes, which
    // gives 100. The clamp keeps an odd reading between 0 and 1,048,576.
    return std::clamp<long long>(residentPages * pageSize / 1'048'576, 0, 1'048'576);
}

// A free coroutine that takes the sender by value, so its frame keeps the sender alive while
// suspended. A capturing lambda written as a coroutine would lose its captures once the lambda
// object is gone.
QCoro::Task<DiagnosticResponse> sendThroughSender(std::shared_ptr<DiagnosticHttpSender> sender, Json event) {
    co_return co_await sender->send(std::move(event));
}

// The QPointer turns null when the transport object is deleted, so an envelope that arrives
// afterwards gets the empty event id instead of reaching a dangling pointer.
QCoro::Task<QString> sendThroughTransport(QPointer<DurableDiagnosticTransport> transport, DiagnosticEnvelope envelope) {
    if (!transport) co_return kEmptyDiagnosticEventId;
    co_return co_await transport->send(std::move(envelope));
}

// On equal keys the value from the second object wins, so the order of merges decides precedence.
// A null or other non-object source changes nothing.
void mergeDiagnosticTags(Json& into, const Json& from) {
    if (!from.is_object()) return;
    for (const auto& [key, value] : from.items()) into[key] = value;
}

// The checkpoint's "since", or none when the file is missing, 1,024 bytes or more, or not
// {"version": 1, "since": <date and time>}.
std::optional<qint64> readNativeCrashCheckpoint(const QString& path) {
    const SettingsFileRead file = readSettingsFile(path, 1'023);
    if (file.outcome != SettingsFileRead::Outcome::read) return std::nullopt;
    const Json checkpoint = parseBoundedJsonOrDiscarded(std::string_view(file.bytes.constData(), size_t(file.bytes.size())));
    if (!checkpoint.is_object()) return std::nullopt;
    const auto version = checkpoint.find("version");
    const auto since = checkpoint.find("since");
    // Compared as a double, so both 1 and 1.0 are accepted, while the text "1" is not a number and
    // is refused.
    if (version == checkpoint.end() || !version->is_number() || version->get<double>() != 1.0) return std::nullopt;
    if (since == checkpoint.end() || !since->is_string()) return std::nullopt;
    const QDateTime time = QDateTime::fromString(QString::fromStdString(since->get<std::string>()), Qt::ISODateWithMs);
    if (!time.isValid()) return std::nullopt;
    return time.toMSecsSinceEpoch();
}

void writeNativeCrashCheckpoint(const QString& path, const QDateTime& now) {
    Json checkpoint = Json::object();
    checkpoint["version"] = 1;
    checkpoint["since"] = now.toUTC().toString(Qt::ISODateWithMs).toStdString();
    // The text goes to a neighbouring file first and is then renamed over the old one, so an
    // interrupted write leaves the previous checkpoint readable rather than a half-written one.
    writeFileDurably(path + QStringLiteral(".tmp"), QByteArray::fromStdString(checkpoint.dump()));
    renameReplacing(path + QStringLiteral(".tmp"), path);
}

// The small event captured for a crash record that gave no full event.
Json nativeCrashEvidenceEvent(const Json& evidenceTags) {
    Json tags = evidenceTags.is_object() ? evidenceTags : Json::object();
    // Set after the copy, so it replaces a "failure_operation" the evidence may carry.
    tags["failure_operation"] = "nativeCrash";
    const auto version = tags.find("native_app_version");
    Json event = Json::object();
    event["event_id"] = diagnostic_rules::newEventId().toStdString();
    event["timestamp"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    event["platform"] = "native";
    event["release"] = "kestrovan-native@" + (version != tags.end() && version->is_string() ? version->get<std::string>() : std::string("unknown"));
    event["tags"] = std::move(tags);
    event["contexts"] = Json::object();
    event["exception"] = Json{{"values", Json::array({Json{{"type", "NativeProcessFailure"},
                                                           {"value", "OS-reported application crash"},
                                                           {"mechanism", Json{{"type", "os_crash_record"}, {"handled", false}}}}})}};
    return event;
}

// A terminate handler is a plain function without a context argument, so the service it reports to
// and the handler it replaced are kept at file level.
CrashReportingService* terminateReportingService = nullptr;
std::terminate_handler previousTerminateHandler = nullptr;

}  // namespace

CrashReportingService::CrashReportingService()
    : CrashReportingService(Options{[] { return appSupportDirectoryPath(); }, crashReportingDsn(), {}, {}}) {}

CrashReportingService::CrashReportingService(Options options) : options_(std::move(options)) {}

// The monitor and the hooks go first, because their callbacks lead back into this object and its
// client. The transport is a QObject released with deleteLater, so it is deleted by the event loop
// and not within this destructor.
CrashReportingService::~CrashReportingService() {
    *alive_ = false;
    monitor_.reset();
    removeErrorHooks();
    removeCrashHandler();
    if (client_) client_->close();
    if (sender_) sender_->close();
    if (transport_) transport_->deleteLater();
}

QString CrashReportingService::preferenceFile() const { return options_.supportDirectory() + QStringLiteral("/crash-reporting.json"); }
DiagnosticQueue CrashReportingService::diagnosticQueue() const { return DiagnosticQueue(options_.supportDirectory() + QStringLiteral("/diagnostic-queue")); }
QString CrashReportingService::nativeCrashCheckpointFile() const { return options_.supportDirectory() + QStringLiteral("/native-crash-checkpoint.json"); }
QString CrashReportingService::nativeDiagnosticsDirectory() const { return options_.supportDirectory() + QStringLiteral("/native-diagnostics"); }

// Without a client, before the first start or after reporting was turned off, the count is zero.
int CrashReportingService::pendingCaptures() const { return client_ ? client_->pendingCaptures() : 0; }

void CrashReportingService::deleteNativeDiagnostics() { CrashReportingPreference::removeFolderOrLink(nativeDiagnosticsDirectory()); }

QString CrashReportingService::release() const {
    return QStringLiteral("kestrovan@") + appVersionSetting() + QLatin1Char('+') + appBuildNumberSetting();
}

// Builds the sender, transport and client in the order in which each needs the one before. An
// exception on the way does not reach the caller: it becomes a status message and leaves started_
// false, which keeps captures out even if some parts were already built.
void CrashReportingService::start() {
    try {
        const QString dist = appBuildNumberSetting();
        auto sender = std::make_shared<DiagnosticHttpSender>(options_.dsn);
        sender_ = sender;
        if (transport_) transport_->deleteLater();
        // The callback holds its own reference to the sender, so resetting sender_ elsewhere does
        // not free it while the transport can still call it.
        transport_ = new DurableDiagnosticTransport(diagnosticQueue(),
                                                    [sender](Json event) { return sendThroughSender(sender, std::move(event)); });
        transportGuard_ = transport_;

        // A ready-made event for a stall that does not end. It is built here and later handed to
        // the monitor together with the queue's directory.
        Json hang = Json::object();
        hang["platform"] = kUiPlatform;
        hang["level"] = "error";
        hang["release"] = release().toStdString();
        hang["dist"] = dist.toStdString();
        hang["environment"] = "prod";
        hang["tags"] = Json{{"failure_operation", "uiUnresponsive"}, {"hang_state", "unrecovered"}};
        hang["exception"] = Json{{"values", Json::array({Json{{"type", "UiUnresponsive"},
                                                               {"mechanism", Json{{"type", "watchdog"}, {"handled", false}}}}})}};
        // The monitor receives this template directly and not by way of the client, so it is
        // sanitized here rather than in beforeSendFilter.
        hangTemplate_ = sanitizeDiagnosticEvent(hang);

        DiagnosticClient::Options client;
        client.release = release();
        client.dist = dist;
        client.environment = QStringLiteral("prod");
        // The client is shared with captures in flight and can outlive the service. The weak
        // reference lets the callback drop the event then, instead of calling through a dangling
        // this.
        std::weak_ptr<bool> alive = alive_;
        client.beforeSend = [this, alive](Json event) -> std::optional<Json> {
            if (alive.expired()) return std::nullopt;
            return beforeSendFilter(std::move(event));
        };
        QPointer<DurableDiagnosticTransport> transport = transport_;
        client.transport = [transport](DiagnosticEnvelope envelope) { return sendThroughTransport(transport, std::move(envelope)); };
        // On a second start the earlier client is closed before it is replaced; captures that
        // still share it keep the object alive until they finish.
        if (client_) client_->close();
        client_ = std::make_shared<DiagnosticClient>(std::move(client));

        installErrorHooks();
        try {
            NativeCrashHandler::install({nativeCrashRecordsDirectory(options_.supportDirectory()), appVersionSetting(), dist});
            crashHandlerInstalled_ = true;
        } catch (const std::exception& error) {
            // Reporting still runs; only crashes of native code go unrecorded.
            qWarning("Crash records are not written: %s", error.what());
        }
        // Must be set before the monitor call below, which returns at once while started_ is
        // false.
        started_ = true;
        transport_->startFlushTimer();
        startResponsivenessMonitor();
    } catch (...) {
        started_ = false;
        statusMessage_ = QString::fromLatin1(kCouldNotStartMessage);
    }
}

void CrashReportingService::startResponsivenessMonitor() {
    // start() and the lifecycle code may come in either order: the call that finds all conditions
    // met creates the monitor, and the earlier one does nothing. An existing monitor is kept, so
    // repeated calls start no second watchdog or ingestion run.
    if (!observingLifecycle_ || !started_ || !enabled_ || monitor_) return;
    // Libraries loaded during start-up are named in crash records from now on.
    if (crashHandlerInstalled_) NativeCrashHandler::refreshImages();
    std::weak_ptr<bool> alive = alive_;
    auto onUnresponsive = [this, alive](qint64 durationMs) {
        // The stall's tags are read from the monitor, so a report that arrives after monitor_ was
        // reset is dropped.
        if (alive.expired() || !monitor_) return;
        FailureDetails details;
        details.contextTags = monitor_->lastStallTags();
        details.durationMs = durationMs;
        captureFailure(std::make_exception_ptr(UiUnresponsive()), QString(), FailureOperation::uiUnresponsive, details);
    };
    auto contextProvider = [this, alive]() -> QMap<QString, QString> { return alive.expired() ? QMap<QString, QString>{} : contextTags(); };
    monitor_ = std::make_unique<UiResponsivenessMonitor>(std::move(onUnresponsive), std::move(contextProvider), hangTemplate_,
                                                         diagnosticQueue().directory(), options_.watchdogTiming);
    monitor_->updateContextTags(activityTags());
    // An unknown lifecycle state counts as backgrounded.
    monitor_->setBackgrounded(!lifecycleResumed_.value_or(false));
    work_.run(monitor_->start(), QStringLiteral("Starting the responsiveness watchdog"));
    // Raised before the run starts, so an older run that is still suspended finds its number
    // outdated at its next check and stops.
    ++generation_;
    work_.run(ingestNativeCrashes(generation_), QStringLiteral("Reading native crash records"));
}

void CrashReportingService::applicationBackgrounded(bool backgrounded) {
    // Remembered even without a monitor, so one created later starts in the right state.
    lifecycleResumed_ = !backgrounded;
    if (monitor_) monitor_->setBackgrounded(backgrounded);
}

// Records the state but creates no monitor; startResponsivenessMonitor() has to be called
// afterwards for the watchdog to run.
void CrashReportingService::setObservingLifecycle(bool resumedNow) {
    observingLifecycle_ = true;
    lifecycleResumed_ = resumedNow;
}

// Moves the checkpoint forward, scans for full events, falls back to bare evidence, and removes
// the records it read at the end. The run checks that it is still current after suspensions,
// because reporting may be turned off or the service destroyed while it waits.
QCoro::Task<void> CrashReportingService::ingestNativeCrashes(int runGeneration) {
    std::weak_ptr<bool> alive = alive_;
    // Liveness is tested first, since the second half reads members of the service.
    const auto current = [this, alive, runGeneration] { return !alive.expired() && ingestionRunCurrent(runGeneration); };
    try {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString checkpoint = nativeCrashCheckpointFile();
        std::optional<qint64> since = readNativeCrashCheckpoint(checkpoint);
        if (!current()) co_return;
        createFolders(options_.supportDirectory());
        if (!current()) co_return;
        // Written before any record is read, so each record is looked at by one run only.
        writeNativeCrashCheckpoint(checkpoint, now);
        if (!current()) {
            // When reporting has been turned off meanwhile, the checkpoint just written is deleted
            // again, as changeEnabled(false) does, so a later opt-in counts as a first run and
            // reads no old records.
            if (!alive.expired() && !enabled_) ::unlink(QFile::encodeName(checkpoint).constData());
            co_return;
        }
        // Records older than the first run are never read.
        if (!since || *since > now.toMSecsSinceEpoch()) co_return;
        NativeCrashScanInput input;
        // The later of the two times wins. With a checkpoint at 1,000, now at 10,000 and a
        // look-back of 4,000 ms, the scan begins at 6,000 and not at 1,000.
        input.sinceEpochMs = std::max(*since, now.toMSecsSinceEpoch() - kNativeCrashLookBackMs);
        input.supportDirectory = options_.supportDirectory;
        input.executablePath = options_.crashRecordsProgramPath;

        NativeCrashScanResult full = co_await scanNativeCrashEvents(input);
        QStringList recordsRead = full.recordsRead;
        if (!current()) co_return;
        for (Json& event : full.results) {
            if (!current()) co_return;
            // Converted events go straight to the transport and not through client_, so they do
            // not use up the limits counted in beforeSendFilter.
            if (QPointer<DurableDiagnosticTransport> transport = transport_) co_await transport->enqueueEvent(std::move(event));
        }
        // Evidence is the fallback for a scan without one full event; running both would risk
        // reporting the same crash twice.
        if (full.results.empty()) {
            const NativeCrashScanResult evidence = co_await NativeCrashEvidence::scan(input);
            recordsRead += evidence.recordsRead;
            for (size_t i = 0; i < evidence.results.size() && i < kMaxNativeCrashResults; ++i) {
                if (!current()) co_return;
                // The local copy keeps the client alive across the wait, during which
                // changeEnabled(false) may reset client_.
                if (std::shared_ptr<DiagnosticClient> client = client_)
                    co_await DiagnosticClient::captureEvent(client, nativeCrashEvidenceEvent(evidence.results[i]));
            }
        }
        if (!current()) co_return;
        // Comes last, after the events were handed over. A run that stops earlier leaves the
        // records on disk.
        co_await removeSpentNativeCrashRecords(options_.supportDirectory, recordsRead, now.toMSecsSinceEpoch());
    } catch (...) {
        // Best effort: the next start looks again from the checkpoint.
    }
}

// Drops events over the run limit, the duplicate limit or the size limit, and otherwise returns
// the sanitized copy. Both counters rise at the very end, so a dropped event uses up no allowance.
std::optional<Json> CrashReportingService::beforeSendFilter(Json event) {
    // The 50th event still passes, because the count is 49 when it is tested; the 51st is dropped.
    if (!enabled_ || sentEventCount_ >= kMaxEventsPerRun) return std::nullopt;
    // Sanitizing comes first, so the duplicate key and the size are taken from what would really
    // be sent.
    Json map = sanitizeDiagnosticEvent(event);
    Json& tags = map["tags"];
    if (tags.is_object() && tags.value("capture_layer", Json()) == Json(kUiCaptureLayer))
        if (const auto mebibytes = residentMebibytes()) tags["process_rss_mb"] = std::to_string(*mebibytes);

    // The key works on a copy of the tags without the two measured values. Two stalls of 5,200 and
    // 7,900 ms with otherwise equal tags and exception therefore share one key, while the sent
    // event keeps its numbers.
    Json keyTags = tags.is_object() ? tags : Json::object();
    keyTags.erase("process_rss_mb");
    keyTags.erase("stall_duration_ms");
    // An exception takes precedence over a message. Looking up a missing "message" inserts one,
    // and an insertion into an ordered_json object can move its members, so the tags reference
    // must not be used from here on.
    const Json& body = map.contains("exception") ? map["exception"] : map["message"];
    const std::string key = Json::array({std::move(keyTags), body}).dump();
    int& count = duplicateCounts_[key];
    // The map starts a new key at zero, so five events with one key pass and the sixth is dropped.
    if (count >= kMaxEventsPerDuplicateKey) return std::nullopt;
    if (map.dump().size() > size_t(DiagnosticQueue::kMaxEventBytes)) return std::nullopt;
    ++count;
    ++sentEventCount_;
    return map;
}

void CrashReportingService::captureFailure(std::exception_ptr error, const QString& stackTrace, FailureOperation operation,
                                           const FailureDetails& details) {
    if (!enabled_ || !started_ || !error) return;
    try {
        // Throwing the error again is the way to learn its type from an exception_ptr. Exceptions
        // not derived from std::exception skip the duplicate check and are still reported.
        std::rethrow_exception(error);
    } catch (const WorkCancelled&) {
        return;  // the user's choice, never a failure
    } catch (const std::exception& failure) {
        // One exception object reported by several handlers counts once; texts and numbers count
        // each time. The record keeps the object's identity, never the object.
        const ReportedError reported{&failure, &typeid(failure), failure.what()};
        if (std::find(reportedErrors_.begin(), reportedErrors_.end(), reported) != reportedErrors_.end()) return;
        reportedErrors_.push_back(reported);
        if (reportedErrors_.size() > kMaxReportedErrorsRemembered) reportedErrors_.pop_front();
    } catch (...) {
    }
    // Activity tags go in first, so a context tag of the same name from the caller replaces them.
    Json tags = activityTags();
    mergeDiagnosticTags(tags, sanitizeContextTags(details.contextTags));
    captureWithScope(std::move(error), stackTrace, operation, details.exitCode, details.durationMs, std::move(tags));
}

void CrashReportingService::captureWithScope(std::exception_ptr error, const QString& stackTrace, FailureOperation operation,
                                             std::optional<int64_t> exitCode, std::optional<int64_t> durationMs, Json tags) {
    if (!client_) return;
    // Everything is captured by value, because the client may call this after captureWithScope has
    // returned. Later entries win: operation name, then the error's own details, then the passed
    // tags, then exit code and duration, both written as text, so 5200 becomes "5200".
    auto scope = [error, operation, exitCode, durationMs, tags = std::move(tags)] {
        Json scoped = Json::object();
        scoped["failure_operation"] = toName(operation).toStdString();
        mergeDiagnosticTags(scoped, failureDetailTags(error));
        mergeDiagnosticTags(scoped, tags);
        if (exitCode) scoped["child_exit_code"] = std::to_string(*exitCode);
        if (durationMs) scoped["stall_duration_ms"] = std::to_string(*durationMs);
        return scoped;
    };
    work_.run(DiagnosticClient::captureException(client_, std::move(error), stackTrace, {QStringLiteral("operation"), true}, std::move(scope)),
              QStringLiteral("Reporting a failure"));
}

// Shared by both error hooks. Unlike captureFailure, it neither checks for repeated exception
// objects nor adds activity tags.
void CrashReportingService::captureToolkitError(std::exception_ptr error, const QString& stackTrace) {
    if (!enabled_ || !started_ || !client_) return;
    work_.run(DiagnosticClient::captureException(client_, error, stackTrace, {QString::fromLatin1(kToolkitMechanism), false},
                                                 [error] { return failureDetailTags(error); }),
              QStringLiteral("Reporting a toolkit error"));
}

// Does its work without a coroutine, since a terminating process returns to no event loop that
// could resume one. The event is written to the queue directly and sanitized here first.
void CrashReportingService::writeUncaughtNow(std::exception_ptr error) {
    if (!enabled_ || !started_ || !client_ || !transport_) return;
    try {
        const std::optional<Json> event =
            client_->buildEventNow(error, currentStackTrace(), {QString::fromLatin1(kToolkitMechanism), false}, failureDetailTags(error));
        if (event) transport_->queue().writeNow(sanitizeDiagnosticEvent(*event));
    } catch (...) {
        // The process is ending either way.
    }
}

void CrashReportingService::onTerminate() {
    // Terminate can also be called with no exception in flight, for example when a joinable
    // std::thread is destroyed. Nothing is written then, and the crash handler stays installed for
    // the abort.
    if (CrashReportingService* service = terminateReportingService)
        if (const std::exception_ptr error = std::current_exception()) {
            service->writeUncaughtNow(error);
            // The exception is reported with its own stack; the abort below is no second crash.
            service->removeCrashHandler();
        }
    // A terminate handler is not supposed to return; the abort covers one that does.
    if (previousTerminateHandler) previousTerminateHandler();
    std::abort();
}

void CrashReportingService::installErrorHooks() {
    // Installing twice would store onTerminate as its own predecessor, and it would then call
    // itself without end.
    if (hooksInstalled_) return;
    std::weak_ptr<bool> alive = alive_;
    // An exception that escaped an event handler: captured, then presented as before.
    escapedErrorHook_ = EscapedErrorHook::slot().replace([this, alive](const ErrorHookSlot::Hook& previous) {
        return [this, alive, previous](std::exception_ptr error, const QString& stackTrace) {
            // A caller without a stack trace gets the one of the place where the hook runs.
            if (!alive.expired()) captureToolkitError(error, stackTrace.isEmpty() ? currentStackTrace() : stackTrace);
            // With no earlier hook the error is presented here, so replacing the slot does not
            // swallow it.
            if (previous) previous(error, stackTrace);
            else EscapedErrorHook::present(error);
        };
    });
    // A failure that escaped background work nobody waits for: captured and passed on; its log line
    // follows in any case.
    backgroundFailureHook_ = backgroundFailureHook().replace([this, alive](const ErrorHookSlot::Hook& previous) {
        return [this, alive, previous](std::exception_ptr error, const QString& stackTrace) {
            if (!alive.expired()) captureToolkitError(error, stackTrace.isEmpty() ? currentStackTrace() : stackTrace);
            if (previous) previous(error, stackTrace);
        };
    });
    previousTerminateHandler = std::set_terminate(&CrashReportingService::onTerminate);
    terminateReportingService = this;
    hooksInstalled_ = true;
}

void CrashReportingService::removeErrorHooks() {
    if (!hooksInstalled_) return;
    // A hook somebody else installed since stays in place.
    EscapedErrorHook::slot().putBack(escapedErrorHook_);
    backgroundFailureHook().putBack(backgroundFailureHook_);
    // Restored only while this handler is still the current one, so a handler set later by other
    // code is not thrown out.
    if (std::get_terminate() == &CrashReportingService::onTerminate) std::set_terminate(previousTerminateHandler);
    // If later code still chains to onTerminate, the null pointer makes it skip the report and go
    // on to the previous handler.
    if (terminateReportingService == this) terminateReportingService = nullptr;
    escapedErrorHook_ = {};
    backgroundFailureHook_ = {};
    hooksInstalled_ = false;
}

// Does nothing when no handler is installed, so onTerminate, changeEnabled and the destructor can
// call it without coordinating.
void CrashReportingService::removeCrashHandler() {
    if (!crashHandlerInstalled_) return;
    NativeCrashHandler::uninstall();
    crashHandlerInstalled_ = false;
}

Json CrashReportingService::activityTags() const {
    Json tags = Json::object();
    // The map is sorted by id, so its last entry is the activity begun most recently. With 1 and 2
    // running, ending 2 makes 1 the active activity and 2 the last one.
    if (!activities_.running.empty()) tags["active_activity"] = toName(activities_.running.rbegin()->second).toStdString();
    if (activities_.lastEnded) tags["last_activity"] = toName(*activities_.lastEnded).toStdString();
    return tags;
}

// Registers the activity and returns the callback that ends it. Activities may overlap and end in
// any order, because the callback finds its own by id.
std::function<void()> CrashReportingService::beginActivity(DiagnosticActivity activity) {
    const int id = ++activities_.lastId;
    activities_.running.emplace(id, activity);
    if (monitor_) monitor_->updateContextTags(activityTags());
    std::weak_ptr<bool> alive = alive_;
    // Shared, so copies of the returned function agree on whether the activity has ended, and a
    // second call has no effect.
    auto ended = std::make_shared<bool>(false);
    return [this, alive, ended, id] {
        if (*ended || alive.expired()) return;
        *ended = true;
        const auto found = activities_.running.find(id);
        if (found == activities_.running.end()) return;
        activities_.lastEnded = found->second;
        activities_.running.erase(found);
        if (monitor_) monitor_->updateContextTags(activityTags());
        // Opening media or exporting may have loaded libraries a crash record should name.
        if (crashHandlerInstalled_) NativeCrashHandler::refreshImages();
    };
}

void CrashReportingService::setEnabled(bool value) { work_.run(changeEnabled(value), QStringLiteral("Changing the crash reporting preference")); }

// Turning off stops captures, deletes stored data and then saves the preference; turning on saves
// first and then starts.
QCoro::Task<void> CrashReportingService::changeEnabled(bool value) {
    // A request that arrives while a change or a test report is running is dropped, not queued.
    if (busy_) co_return;
    std::weak_ptr<bool> alive = alive_;
    busy_ = true;
    statusMessage_.reset();
    notifyListeners();
    try {
        if (!value) {
            // Both flags fall before the first wait, so hooks, the filter and ingestion refuse new
            // work while the transport closes.
            enabled_ = false;
            started_ = false;
            monitor_.reset();
            ++generation_;
            deleteNativeDiagnostics();
            if (sender_) sender_->close();
            if (DurableDiagnosticTransport* transport = transport_) {
                // Cleared before the wait, so code that runs during the suspension finds no
                // transport; the local pointer carries it to its deletion.
                transport_ = nullptr;
                // True is passed here, where nothing queued is to remain; dispose(), which keeps
                // queued reports, passes false.
                co_await transport->close(true);
                transport->deleteLater();
                if (alive.expired()) co_return;
            } else {
                // Reports from an earlier run can lie in the folder even when no transport was
                // ever created, so the queue is cleared directly.
                diagnosticQueue().clear();
            }
            ::unlink(QFile::encodeName(nativeCrashCheckpointFile()).constData());
            removeErrorHooks();
            removeCrashHandler();
            if (client_) client_->close();
            client_.reset();
            sender_.reset();
        }
        // Saved before start(), so a failed write while turning on leaves reporting stopped and
        // shows the message. A failure inside start() is handled there and does not undo the saved
        // preference.
        CrashReportingPreference::write(options_.supportDirectory(), value);
        enabled_ = value;
        if (value) start();
    } catch (...) {
        statusMessage_ = QString::fromLatin1(kPreferenceNotSavedMessage);
    }
    busy_ = false;
    notifyListeners();
}

void CrashReportingService::sendTestReport() { work_.run(sendTestReportNow(), QStringLiteral("Sending a test report")); }

QCoro::Task<void> CrashReportingService::sendTestReportNow() {
    if (!started_ || busy_) co_return;
    std::weak_ptr<bool> alive = alive_;
    busy_ = true;
    statusMessage_.reset();
    notifyListeners();
    try {
        // Captures through the client directly rather than through captureFailure, because the
        // event id is needed for the status message.
        const QString id = co_await DiagnosticClient::captureException(
            client_, std::make_exception_ptr(std::logic_error("Kestrovan integration test")), currentStackTrace(),
            {QStringLiteral("generic"), true}, {});
        if (alive.expired()) co_return;
        // The empty id is also what sendThroughTransport returns when the transport is gone, so it
        // is shown as not sent.
        if (id == kEmptyDiagnosticEventId) statusMessage_ = QString::fromLatin1(kTestReportNotSentMessage);
        else
            statusMessage_ = QStringLiteral("Report ID: ") + id + QStringLiteral(". Saved for delivery; check ") +
                             crashReportingServiceName() + QStringLiteral(" to confirm receipt.");
    } catch (...) {
        if (alive.expired()) co_return;
        statusMessage_ = QString::fromLatin1(kTestReportFailedMessage);
    }
    busy_ = false;
    notifyListeners();
}

// The raised generation ends a running ingestion at its next check. The queue closes as background
// work and is not waited for here; hooks and client stay until the destructor.
void CrashReportingService::dispose() {
    ++generation_;
    monitor_.reset();
    if (sender_) sender_->close();
    if (transport_) work_.run(transport_->close(false), QStringLiteral("Closing the diagnostic queue"));
}

}  // namespace kestrovan
