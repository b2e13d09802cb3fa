#include "app/export/export_run.h"

#include "app/analytics/desktop_analytics.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/export/export_canceled.h"
#include "app/export/export_controller.h"
#include "app/export/export_environment.h"
#include "app/export/export_failure_message.h"
#include "app/export/export_output.h"
#include "app/models/export_status_sink.h"
#include "app/util/stack_trace.h"

#include <QDebug>

namespace kestrovan {

bool passesAccountGuards(const ExportServices& s, const QString& exportMode) {
    const ExportFeatureGate gate = s.environment->compositeExportGate();
    if (gate.blocked) {
        ExportEnvironment* environment = s.environment;
        s.environment->showMessage(
            gate.reason.value_or(QStringLiteral("Composite export is disabled for this app version. Please update Kestrovan.")),
            QStringLiteral("Install now"), [environment] { environment->installUpdate(); });
        s.controller->trackExportBlocked(QStringLiteral("feature_gate"), exportMode);
        return false;
    }
    if (!s.environment->signedIn()) {
        s.environment->showMessage(QStringLiteral("Create a free account to start exporting."));
        s.controller->trackExportBlocked(QStringLiteral("not_logged_in"), exportMode);
        return false;
    }
    return true;
}

QCoro::Task<EncodeAttempt> encodeWithFallbacks(
    ExportServices s, std::vector<CompositeCodecPlan> plans, QString workVideo, QString sourcesText, double firstFraction,
    std::function<QCoro::Task<CompositeEncodeResult>(CompositeCodecPlan plan, bool hardwareDecode)> encode) {
    std::exception_ptr lastFailure;
    for (const CompositeCodecPlan& plan : plans) {
        const std::vector<bool> decodeChoices = plan.hardware ? std::vector<bool>{true, false} : std::vector<bool>{false};
        for (const bool hardwareDecode : decodeChoices) {
            std::exception_ptr failure;
            QString failureText;
            try {
                CompositeEncodeResult result = co_await encode(plan, hardwareDecode);
                co_return EncodeAttempt{result, plan, hardwareDecode};
            } catch (const std::exception& error) {
                failure = std::current_exception();
                failureText = QString::fromUtf8(error.what());
            } catch (...) {
                failure = std::current_exception();
            }
            if (s.controller->cancelRequested() || !plan.hardware) std::rethrow_exception(failure);
            lastFailure = failure;
            // A failed hardware attempt leaves no partial video behind.
            deleteFiles({workVideo});
            if (hardwareDecode) {
                qInfo().noquote() << QStringLiteral("Export compatibility: hardware decode failed for \"") + sourcesText +
                                         QStringLiteral("\"; continuing with ") + plan.codec +
                                         QStringLiteral(" hardware encode + software decode.");
                s.status->setExportStage(QStringLiteral("Hardware decoder unavailable. Retrying hardware encode..."), firstFraction);
            } else {
                qInfo().noquote() << QStringLiteral("Hardware encoder ") + plan.codec +
                                         QStringLiteral(" failed with software decode; retrying software encoder fallback. ") +
                                         failureText;
                s.status->setExportStage(QStringLiteral("Hardware encoder unavailable. Retrying export..."), firstFraction);
            }
        }
    }
    // The list always ends with the software plan, whose failure was passed on above.
    std::rethrow_exception(lastFailure);
}

void endUnfinishedRun(const ExportServices& s, const ExportAnalyticsContext& analytics, std::exception_ptr failure,
                      const QStringList& temporaryFiles, const std::function<void(std::exception_ptr)>& onFailure) {
    bool canceled = false;
    try {
        std::rethrow_exception(failure);
    } catch (const ExportCanceled&) {
        canceled = true;
    } catch (...) {
    }
    deleteFiles(temporaryFiles);
    if (canceled) {
        s.status->setExportCanceled();
        trackExportEvent(s, QStringLiteral("export_cancelled"), exportEventProperties(analytics));
        if (s.environment->mounted()) s.environment->showMessage(QStringLiteral("Export canceled."));
        return;
    }
    CrashReporting::instance().captureFailure(failure, currentStackTrace(), FailureOperation::exportVideo);
    if (onFailure) onFailure(failure);
    const QString message = exportFailureMessage(failure);
    s.status->setExportFailed(message);
    const QVariantMap extra{{QStringLiteral("error_type"), failureCategory(failure)}, {QStringLiteral("recoverable"), true}};
    trackExportEvent(s, QStringLiteral("export_failed"), exportEventProperties(analytics, extra));
    if (s.environment->mounted()) s.environment->showMessage(QStringLiteral("Export failed: ") + message);
}

void reportCompletedRun(const ExportServices& s, const ExportAnalyticsContext& analytics, const CompletedRun& run) {
    const CompositeEncodeResult& encoded = run.attempt.result;
    const double coverage = overlayRegionCoverage(run.region, run.width, run.height);
    QString share;
    if (run.logRenderShare) {
        share = QStringLiteral(" (%1% of total)")
                    .arg(run.encodeWallMs >= 1 ? QString::number(encoded.overlayRenderMs * 100.0 / run.encodeWallMs, 'f', 0)
                                               : QStringLiteral("0"));
    }
    qDebug().noquote() << run.logLabel +
                              QStringLiteral(" export timing \u2014 total(loop+encode)=%1ms, overlay_render=%2ms")
                                  .arg(run.encodeWallMs)
                                  .arg(encoded.overlayRenderMs) +
                              share +
                              QStringLiteral(", pipe_write=%1ms, snapshot_build=%2ms, frames=%3 @ %4fps, codec=%5, decode=%6, "
                                             "segments=%7, region=%8x%9 (coverage=%10% of %11x%12)")
                                  .arg(encoded.pipeWriteMs)
                                  .arg(run.snapshotMs)
                                  .arg(run.frameCount)
                                  .arg(run.fps)
                                  .arg(run.attempt.plan.codec)
                                  .arg(run.attempt.hardwareDecode ? QStringLiteral("hw") : QStringLiteral("sw"))
                                  .arg(encoded.segmentCount)
                                  .arg(run.region.width)
                                  .arg(run.region.height)
                                  .arg(QString::number(coverage * 100, 'f', 1))
                                  .arg(run.width)
                                  .arg(run.height);
    s.status->setExportComplete({run.destination}, run.folder);
    QVariantMap extra =
        encodeTimingProperties(encoded, run.attempt, run.snapshotMs, run.encodeWallMs, run.region, run.width, run.height);
    extra.insert(QStringLiteral("output_file_count"), 1);
    extra.insert(QStringLiteral("export_duration_bucket"), exportDurationBucket(std::chrono::milliseconds(run.runMs)));
    extra.insert(run.extra);
    trackExportEvent(s, QStringLiteral("export_completed"), exportEventProperties(analytics, extra, run.resolutionName));
    if (s.environment->mounted()) s.environment->showMessage(run.message);
}

QString exportResolutionName(const ExportJob& job, std::optional<int> height) {
    if (!job.studio.exportResolution) return QStringLiteral("original");
    return QString::number(height.value_or(*job.studio.exportResolution)) + QLatin1Char('p');
}

void trackExportEvent(const ExportServices& s, const QString& event, const OrderedProperties& properties) {
    if (s.analytics) s.analytics->track(event, toVariantMap(properties));
}

double overlayRegionCoverage(const OverlayRegion& region, int width, int height) {
    return width * height >= 1 ? double(region.width) * region.height / (double(width) * height) : 0;
}

QVariantMap encodeTimingProperties(const CompositeEncodeResult& encoded, const EncodeAttempt& attempt, qint64 snapshotMs,
                                   qint64 encodeWallMs, const OverlayRegion& region, int width, int height) {
    return {{QStringLiteral("snapshot_build_ms"), snapshotMs},
            {QStringLiteral("overlay_render_ms"), encoded.overlayRenderMs},
            {QStringLiteral("pipe_write_ms"), encoded.pipeWriteMs},
            {QStringLiteral("encode_wall_ms"), encodeWallMs},
            {QStringLiteral("segment_count"), encoded.segmentCount},
            {QStringLiteral("codec"), attempt.plan.codec},
            {QStringLiteral("overlay_region_coverage"),
             width * height >= 1 ? QVariant(overlayRegionCoverage(region, width, height)) : QVariant()}};
}

}  // namespace kestrovan
