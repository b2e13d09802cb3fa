#pragma once

#include "app/diagnostics/crash_reporting.h"
#include "app/diagnostics/diagnostic_queue.h"
#include "app/diagnostics/ui_responsiveness_monitor.h"
#include "app/util/background_task.h"
#include "app/util/error_hook_slot.h"

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kestrovan {

class DiagnosticClient;
class DiagnosticHttpSender;
class DurableDiagnosticTransport;

// The crash and failure reporting service: the user's opt-in, the client with its before-send
// filter and durable transport, and the error hooks. Off until the preference starts it; its own
// failures never reach its callers.
class CrashReportingService final : public CrashReporting {
public:
    struct Options {
        // Where "crash-reporting.json" and its neighbours live; asked at each use.
        std::function<QString()> supportDirectory;
        QString dsn;
        // Tests shorten the watchdog's times and name another program's crash records.
        UiResponsivenessMonitor::Timing watchdogTiming = {};
        QString crashRecordsProgramPath;
    };
    // The application's service: the support directory and the DSN of the build.
    CrashReportingService();
    explicit CrashReportingService(Options options);
    ~CrashReportingService() override;

    void captureFailure(std::exception_ptr error, const QString& stackTrace, FailureOperation operation,
                        const FailureDetails& details = {}) override;
    std::function<void()> beginActivity(DiagnosticActivity activity) override;

    bool enabled() const override { return enabled_; }
    bool busy() const override { return busy_; }
    bool started() const override { return started_; }
    std::optional<QString> statusMessage() const override { return statusMessage_; }

    void setEnabled(bool value) override;
    QCoro::Task<void> changeEnabled(bool value);
    void sendTestReport() override;
    QCoro::Task<void> sendTestReportNow();

    void start() override;
    void startResponsivenessMonitor() override;
    void applicationBackgrounded(bool backgrounded) override;
    void setObservingLifecycle(bool resumedNow) override;
    // Ends the service; queued reports stay for the next run.
    void dispose();

    // "active_activity" and "last_activity" of the running and the last ended activity.
    nlohmann::ordered_json activityTags() const;
    // The event to send, or none to drop it.
    std::optional<nlohmann::ordered_json> beforeSendFilter(nlohmann::ordered_json event);

    QString preferenceFile() const;
    DiagnosticQueue diagnosticQueue() const;
    QString nativeCrashCheckpointFile() const;
    QString nativeDiagnosticsDirectory() const;
    void deleteNativeDiagnostics();
    // Reads the crash records written since the last run into the queue (or, when none converts,
    // captures their evidence). Runs while reporting runs with `runGeneration`; never fails.
    QCoro::Task<void> ingestNativeCrashes(int runGeneration);
    UiResponsivenessMonitor* monitor() const { return monitor_.get(); }

    int generation() const { return generation_; }
    const nlohmann::ordered_json& hangTemplate() const { return hangTemplate_; }
    DurableDiagnosticTransport* transport() const { return transport_; }
    // Captures handed to the client that have not reached the queue yet.
    int pendingCaptures() const;

protected:
    void preferenceRead(bool enabled) override { enabled_ = enabled; }
    QString preferenceDirectory() const override { return options_.supportDirectory(); }

private:
    struct ActivityTracker {
        std::map<int, DiagnosticActivity> running;  // ids grow, so the last entry began last
        int lastId = 0;
        std::optional<DiagnosticActivity> lastEnded;
    };
    // Identifies an exception object already reported without keeping it alive.
    struct ReportedError {
        const void* object;
        const std::type_info* type;
        std::string text;
        bool operator==(const ReportedError&) const = default;
    };

    QString release() const;
    void captureWithScope(std::exception_ptr error, const QString& stackTrace, FailureOperation operation,
                          std::optional<int64_t> exitCode, std::optional<int64_t> durationMs, nlohmann::ordered_json tags);
    void captureToolkitError(std::exception_ptr error, const QString& stackTrace);
    void installErrorHooks();
    void removeErrorHooks();
    void removeCrashHandler();
    bool ingestionRunCurrent(int runGeneration) const { return enabled_ && started_ && generation_ == runGeneration; }
    static void onTerminate();
    void writeUncaughtNow(std::exception_ptr error);
    void notifyListeners() { notifyChanged(); }

    Options options_;
    bool enabled_ = false;
    bool busy_ = false;
    bool started_ = false;
    std::optional<QString> statusMessage_;
    std::map<std::string, int> duplicateCounts_;
    int sentEventCount_ = 0;
    std::deque<ReportedError> reportedErrors_;
    std::unique_ptr<UiResponsivenessMonitor> monitor_;
    int generation_ = 0;
    QPointer<DurableDiagnosticTransport> transportGuard_;
    DurableDiagnosticTransport* transport_ = nullptr;
    std::shared_ptr<DiagnosticHttpSender> sender_;
    std::shared_ptr<DiagnosticClient> client_;
    nlohmann::ordered_json hangTemplate_;
    ActivityTracker activities_;
    bool hooksInstalled_ = false;
    bool crashHandlerInstalled_ = false;
    bool observingLifecycle_ = false;
    std::optional<bool> lifecycleResumed_;
    // The two error hooks while installed, with what they replaced.
    ErrorHookSlot::Replaced escapedErrorHook_;
    ErrorHookSlot::Replaced backgroundFailureHook_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Captures, ingestion runs, preference changes and the queue's close in flight.
    BackgroundWork work_{QStringLiteral("Crash reporting")};
};

}  // namespace kestrovan
