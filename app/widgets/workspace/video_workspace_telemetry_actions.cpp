// The workspace's actions around the loaded video's telemetry: the sensors dialog, the capture tips
// page, the repair (behind the update server's gate) and the export of the raw or repaired telemetry.

#include "app/widgets/workspace/video_workspace_state.h"

#include "app/analytics/desktop_analytics.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_help_actions.h"
#include "app/state/telemetry_state.h"
#include "app/util/background_task.h"
#include "app/util/stack_trace.h"
#include "app/widgets/dialogs/workspace_dialogs.h"

#include <QFileInfo>
#include <QSaveFile>

namespace kestrovan {
namespace {

// Implements the telemetry actions of the video workspace as coroutines: opening the tips page,
// showing the sensors dialog, repairing the active dataset and exporting it. Free wrapper
// coroutines take a guarded pointer and call the matching method, and the same wrappers serve both
// the published help actions and the sensors dialog. The methods reach application state through
// held_ and the outside world through optional callbacks in services_, testing a callback before
// calling it. Because the workspace can be destroyed while a dialog or repair is pending, methods
// check a local copy of alive_ after a suspension before touching members again. Results reach the
// user through showMessage.
const QString kTipsPath = QStringLiteral("/docs/gopro-telemetry-capture-tips");

// Starting from an explicit array makes an empty sample list come out as [] rather than null. Each
// pushed value becomes an object because its initializer is a list of pairs that begin with a
// string.
nlohmann::ordered_json samplesJson(const SharedList<TelemetryRawSample>& samples) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const TelemetryRawSample& sample : samples) out.push_back({{"cts", sample.cts}, {"value", sample.value}});
    return out;
}

}  // namespace

// The stack trace is taken here, so it shows the handler that reports the failure, while the
// exception pointer carries the error itself.
void VideoWorkspaceState::reportCapturedFailure(std::exception_ptr error, FailureOperation operation) {
    CrashReporting::instance().captureFailure(error, currentStackTrace(), operation);
}

namespace {

// The actions hold only a guarded pointer: a panel may keep them after the workspace went.
QCoro::Task<> tipsAction(QPointer<VideoWorkspaceState> self, QWidget* context) {
    // The guard matters only for the entry: once the method runs, it protects itself with its own
    // copy of alive_. The pointer is a by-value parameter, so the coroutine frame owns it even if
    // the lambda that started it is gone.
    if (!self) co_return;
    QCoro::Task<void> opening = self->openTelemetryTips(context);
    co_await std::move(opening);
}

QCoro::Task<> sensorsAction(QPointer<VideoWorkspaceState> self, QWidget* context) {
    if (!self) co_return;
    QCoro::Task<void> opening = self->openTelemetrySensorsDialog(context);
    co_await std::move(opening);
}

QCoro::Task<> repairAction(QPointer<VideoWorkspaceState> self, QWidget* context) {
    if (!self) co_return;
    QCoro::Task<void> repairing = self->repairTelemetry(context);
    co_await std::move(repairing);
}

QCoro::Task<> exportAction(QPointer<VideoWorkspaceState> self, QWidget* context) {
    if (!self) co_return;
    QCoro::Task<void> exporting = self->exportTelemetry(context);
    co_await std::move(exporting);
}

}  // namespace

void VideoWorkspaceState::publishHelpActions() {
    auto actions = std::make_shared<TelemetryHelpActions>();
    QPointer<VideoWorkspaceState> self(this);
    // These lambdas are plain functions that start a coroutine, not coroutines themselves. A
    // coroutine lambda would read self through its closure after suspending, and the closure may
    // already be destroyed by then.
    actions->openTips = [self](QWidget* context) { return tipsAction(self, context); };
    actions->openSensorsDialog = [self](QWidget* context) { return sensorsAction(self, context); };
    actions->repair = [self](QWidget* context) { return repairAction(self, context); };
    helpActions_ = actions;
    // Without a telemetry state the actions are still kept in helpActions_, but nothing is
    // published.
    if (TelemetryState* telemetry = held_.telemetry) telemetry->helpActions.setValue(helpActions_);
}

QCoro::Task<void> VideoWorkspaceState::openTelemetryTips(QWidget*) {
    auto alive = alive_;
    // The click is counted before the opener is tested, so it is recorded even when no page can be
    // opened.
    track(QStringLiteral("tips_link_clicked"), {{QStringLiteral("tips_path"), kTipsPath}});
    if (!services_.account.openWebPath) co_return;
    bool opened = false;
    try {
        QCoro::Task<bool> opening = services_.account.openWebPath(kTipsPath);
        opened = co_await std::move(opening);
    } catch (...) {
        const QString error = exceptionText(std::current_exception());
        // The order of the test matters: *alive reads the copy in the coroutine frame, while
        // mounted_ is a member and may be read only if the workspace still exists.
        if (*alive && mounted_) showMessage(QStringLiteral("Could not open telemetry tips: ") + error);
        co_return;
    }
    // A false result without an exception is also a failure, and falls through to the account's
    // own error text when there is one.
    if (!*alive || opened || !mounted_) co_return;
    const std::optional<QString> error = services_.account.errorMessage ? services_.account.errorMessage() : std::nullopt;
    showMessage(error && !error->isEmpty() ? *error : QStringLiteral("Could not open telemetry tips."));
}

QCoro::Task<void> VideoWorkspaceState::openTelemetrySensorsDialog(QWidget* context) {
    auto alive = alive_;
    TelemetryState* telemetry = held_.telemetry;
    if (!telemetry) co_return;
    const std::optional<TelemetryDataset>& dataset = telemetry->activeDataset();
    track(QStringLiteral("telemetry_dialog_opened"),
          {{QStringLiteral("telemetry_mode"), telemetry->dataMode() == TelemetryDataMode::repaired ? QStringLiteral("repaired")
                                                                                                  : QStringLiteral("original")},
           {QStringLiteral("has_telemetry"), dataset.has_value() && dataset->hasAnySensorData()}});
    if (!services_.showTelemetryDialog) co_return;
    // The three dialog actions below capture this resolved widget, not the original context, so it
    // becomes their own context when they run.
    QWidget* where = dialogContext(context);
    QPointer<VideoWorkspaceState> self(this);
    // The dialog may outlive the workspace: each action holds only a guarded pointer.
    QCoro::Task<void> showing = services_.showTelemetryDialog(
        where, dataset, *telemetry, [self, where] { return exportAction(self, where); },
        [self, where] { return tipsAction(self, where); }, [self, where] { return repairAction(self, where); });
    co_await std::move(showing);
}

QCoro::Task<void> VideoWorkspaceState::repairTelemetry(QWidget*) {
    auto alive = alive_;
    TelemetryState* telemetry = held_.telemetry;
    if (!telemetry) co_return;
    // The gate applies only when an update state is present; without one the repair goes ahead.
    if (UpdateState* updates = held_.updates) {
        const UpdateFeatureGate gate = updates->featureGate(UpdateFeature::telemetryRepair);
        if (gate.blocked) {
            const QString text = gate.reason && !gate.reason->isEmpty() ? *gate.reason
                                                                        : QStringLiteral("Telemetry repair requires a newer app version.");
            // The button can be pressed long after this coroutine has returned, so its handler
            // needs its own guarded pointer to the update state.
            QPointer<UpdateState> guarded(updates);
            if (services_.showActionMessage)
                services_.showActionMessage(text, QStringLiteral("Install now"), [guarded] {
                    // This lambda captures nothing and receives the pointer as a parameter, which
                    // is copied into the coroutine frame and so outlives the temporary lambda.
                    if (guarded) runInBackground([](QPointer<UpdateState> u) -> QCoro::Task<void> {
                        QCoro::Task<bool> installing = u->installUpdate();
                        co_await std::move(installing);
                    }(guarded), "Installing the update");
                });
            co_return;
        }
    }
    // The telemetry state may disappear during the repair independently of the workspace, so it
    // gets its own guard besides alive.
    QPointer<TelemetryState> guarded(telemetry);
    QCoro::Task<void> repairing = telemetry->repairActiveDataset();
    co_await std::move(repairing);
    if (!*alive || !mounted_ || !guarded) co_return;
    if (const std::optional<QString>& error = guarded->repairError()) {
        showMessage(QStringLiteral("Could not repair telemetry: ") + *error);
        co_return;
    }
    // No error alone does not prove a repair: unless the mode has switched to repaired, nothing is
    // saved and no success is announced.
    if (guarded->dataMode() != TelemetryDataMode::repaired) co_return;
    QCoro::Task<void> saving = autosave(true);
    co_await std::move(saving);
    // The save suspended again, so the earlier check no longer holds and is repeated before the
    // message.
    if (*alive && mounted_) showMessage(QStringLiteral("Telemetry repaired. Repaired mode is enabled."));
}

// Turns the video path into the stem of the suggested export name. Backslashes count as separators
// on every platform, and only the last extension is dropped: "C:\clips\ride.final.mp4" gives
// "ride.final". A leading dot is not an extension, so ".clip" stays whole, and a path ending in a
// separator gives "video".
QString VideoWorkspaceState::telemetryExportBaseName(const QString& videoPath) {
    QString normalized = videoPath;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString name = normalized.section(QLatin1Char('/'), -1);
    if (name.isEmpty()) return QStringLiteral("video");
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// Builds the repaired export in memory without touching files. The ordered JSON type keeps keys in
// insertion order, so the order of the assignments here is the order in the written file.
nlohmann::ordered_json VideoWorkspaceState::repairedTelemetryDocument(const TelemetryDataset& dataset) {
    const TelemetryDataMode repaired = TelemetryDataMode::repaired;
    nlohmann::ordered_json document;
    document["schemaVersion"] = 1;
    document["mode"] = "repaired";
    document["video"] = {{"duration", dataset.durationSeconds}, {"frameRate", dataset.frameRate}};
    nlohmann::ordered_json streams;
    // Of the streams only GPS is selected by mode; the other four are written as the dataset holds
    // them.
    streams["gps"] = samplesJson(dataset.gpsSamplesFor(repaired));
    streams["accl"] = samplesJson(dataset.accl);
    streams["gyro"] = samplesJson(dataset.gyro);
    streams["grav"] = samplesJson(dataset.grav);
    streams["magn"] = samplesJson(dataset.magn);
    document["streams"] = streams;
    nlohmann::ordered_json track = nlohmann::ordered_json::array();
    for (const TelemetryTrackPoint& p : dataset.trackPointsFor(repaired))
        track.push_back({{"ctsMs", p.ctsMs}, {"xMeters", p.xMeters}, {"yMeters", p.yMeters}, {"speedMps", p.speedMps},
                         {"speedNorm", p.speedNorm}, {"odometerMiles", p.odometerMiles}});
    nlohmann::ordered_json heading = nlohmann::ordered_json::array();
    for (const SmoothedHeadingSample& h : dataset.headingSeriesFor(repaired)) heading.push_back({{"ctsMs", h.ctsMs}, {"headingDeg", h.headingDeg}});
    nlohmann::ordered_json altitude = nlohmann::ordered_json::array();
    for (const TelemetryAltitudePoint& a : dataset.altitudeProfileFor(repaired)) altitude.push_back({{"ctsMs", a.ctsMs}, {"altitudeFt", a.altitudeFt}});
    document["derived"] = {{"track", track}, {"headingSeries", heading}, {"altitudeProfile", altitude}};
    if (!dataset.repairSummary) {
        // The key is written as null when there is no summary, so readers find it in every
        // document.
        document["repairSummary"] = nullptr;
    } else {
        const TelemetryRepairSummary& s = *dataset.repairSummary;
        nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
        // The JSON library has no conversion for QString, so each warning becomes a UTF-8
        // std::string first.
        for (const QString& w : s.warnings) warnings.push_back(w.toStdString());
        document["repairSummary"] = {{"totalSamples", s.totalSamples},
                                     {"malformedSamplesRemoved", s.malformedSamplesRemoved},
                                     {"startupSamplesExcluded", s.startupSamplesExcluded},
                                     {"hardOutlierSamplesRemoved", s.hardOutlierSamplesRemoved},
                                     {"interpolatedSamples", s.interpolatedSamples},
                                     {"heldSamples", s.heldSamples},
                                     {"repairedCoverageRatio", s.repairedCoverageRatio},
                                     {"confidenceScore", s.confidenceScore},
                                     {"warnings", warnings}};
    }
    return document;
}

QCoro::Task<void> VideoWorkspaceState::exportTelemetry(QWidget* context) {
    auto alive = alive_;
    StudioState* studio = held_.studio;
    TelemetryState* telemetry = held_.telemetry;
    if (!studio || !telemetry || !studio->videoPath() || telemetry->status() != TelemetryLoadStatus::ready) {
        if (mounted_) showMessage(QStringLiteral("Load telemetry before exporting raw data."));
        co_return;
    }
    // Copied before the first suspension, so the suggested name and the raw export refer to the
    // same video even if another is loaded while a dialog is open.
    const QString videoPath = *studio->videoPath();
    const QString base = telemetryExportBaseName(videoPath);
    QWidget* where = dialogContext(context);
    // The user is asked only in repaired mode; otherwise the original data is exported without a
    // question. Dismissing the question ends the export silently.
    TelemetryExportMode mode = TelemetryExportMode::originalRaw;
    if (telemetry->dataMode() == TelemetryDataMode::repaired) {
        if (!services_.askTelemetryExportMode) co_return;
        QCoro::Task<std::optional<TelemetryExportMode>> asking = services_.askTelemetryExportMode(where);
        const std::optional<TelemetryExportMode> chosen = co_await std::move(asking);
        if (!*alive || !chosen) co_return;
        mode = *chosen;
    }
    if (!services_.pickSaveFile || !held_.telemetry) co_return;
    // Read again because the question may have suspended this coroutine, and the pointer taken
    // before it could be stale.
    telemetry = held_.telemetry;
    try {
        if (mode == TelemetryExportMode::repairedJson) {
            // Held by value so that the content written later stays the one checked here, whatever
            // happens to the telemetry state while the file picker is open.
            const std::optional<TelemetryDataset> dataset = telemetry->activeDataset();
            // The mode is checked again because it can change while the user is choosing.
            if (!dataset || telemetry->dataMode() != TelemetryDataMode::repaired) {
                if (mounted_) showMessage(QStringLiteral("Run Repair Telemetry before exporting repaired telemetry."));
                co_return;
            }
            QCoro::Task<std::optional<QString>> picking = services_.pickSaveFile(
                where, {QStringLiteral("Repaired Telemetry"), {QStringLiteral("json")}, QStringLiteral("Export Repaired Telemetry"),
                        base + QStringLiteral("-telemetry-repaired.json")});
            const std::optional<QString> path = co_await std::move(picking);
            if (!*alive || !path) co_return;
            QSaveFile file(*path);
            const QByteArray text = QByteArray::fromStdString(repairedTelemetryDocument(*dataset).dump(2));
            // QSaveFile writes to a temporary file and replaces the target only on commit, so a
            // failed or short write leaves an existing file intact. The short-circuit order
            // ensures that commit runs only after a complete write.
            if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
                throw std::runtime_error(("could not write " + *path + ": " + file.errorString()).toStdString());
            track(QStringLiteral("raw_telemetry_exported"), {{QStringLiteral("telemetry_export_mode"), QStringLiteral("repaired_json")}});
            if (mounted_) showMessage(QStringLiteral("Repaired telemetry exported: ") + QFileInfo(*path).fileName());
        } else {
            QCoro::Task<std::optional<QString>> picking = services_.pickSaveFile(
                where, {QStringLiteral("Raw Telemetry"), {QStringLiteral("gpmf"), QStringLiteral("bin")},
                        QStringLiteral("Export Original Telemetry"), base + QStringLiteral("-telemetry.gpmf")});
            const std::optional<QString> path = co_await std::move(picking);
            if (!*alive || !path) co_return;
            // Thrown inside the try block so that a missing exporter is reported and shown like
            // any other export failure.
            if (!services_.exportRawTelemetry) throw std::runtime_error("the telemetry tool is not available");
            QCoro::Task<void> exporting = services_.exportRawTelemetry(*path, videoPath);
            co_await std::move(exporting);
            // Checked before tracking, since that and the message both use the workspace.
            if (!*alive) co_return;
            track(QStringLiteral("raw_telemetry_exported"), {{QStringLiteral("telemetry_export_mode"), QStringLiteral("original_raw")}});
            if (mounted_) showMessage(QStringLiteral("Original telemetry exported: ") + QFileInfo(*path).fileName());
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // If the workspace is gone, the failure is dropped without a report or message.
        if (!*alive) co_return;
        reportCapturedFailure(error, FailureOperation::exportVideo);
        qDebug("Telemetry export failed: %s", qPrintable(exceptionText(error)));
        if (mounted_) showMessage(QStringLiteral("Could not export telemetry: ") + exceptionText(error));
    }
}

}  // namespace kestrovan
