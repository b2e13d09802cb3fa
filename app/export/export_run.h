#pragma once

// What both export roads share around their own work: the account and update guards, the codec
// attempts with their hardware fallbacks, and the three endings of a run.

#include "app/export/composite_codec_plan.h"
#include "app/export/export_analytics.h"
#include "app/export/export_services.h"
#include "app/export/overlay_frame_pipe.h"
#include "app/export/overlay_region.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <vector>

namespace kestrovan {

// The update gate and the account; false (with the message and an "export_blocked") when the road
// must not run.
bool passesAccountGuards(const ExportServices& services, const QString& exportMode);

// The encode that succeeded: its result, its plan and whether it decoded in hardware.
struct EncodeAttempt {
    CompositeEncodeResult result;
    CompositeCodecPlan plan;
    bool hardwareDecode = false;
};

// Tries each plan in order (a hardware plan with hardware decoding, then without; libx264 last).
// A failed hardware attempt deletes the work video, logs, shows the retry text at `firstFraction`
// and goes on; a canceled run or a failed software plan passes its error on.
QCoro::Task<EncodeAttempt> encodeWithFallbacks(
    ExportServices services, std::vector<CompositeCodecPlan> plans, QString workVideo, QString sourcesText,
    double firstFraction, std::function<QCoro::Task<CompositeEncodeResult>(CompositeCodecPlan plan, bool hardwareDecode)> encode);

// Every ending of a run that did not complete: canceled (ExportCanceled) or failed (anything else,
// reported to crash reporting). `onFailure` runs for a failure before the status is set. The run's
// temporary files are deleted in both cases.
void endUnfinishedRun(const ExportServices& services, const ExportAnalyticsContext& analytics, std::exception_ptr failure,
                      const QStringList& temporaryFiles, const std::function<void(std::exception_ptr)>& onFailure = {});

// What a completed run reports, whichever road made it.
struct CompletedRun {
    QString logLabel;             // starts the timing log line: "Composite", "Timeline composite"
    bool logRenderShare = false;  // the log line gives the overlay render's share of the total
    EncodeAttempt attempt;
    qint64 snapshotMs = 0;
    qint64 encodeWallMs = 0;
    qint64 runMs = 0;
    int frameCount = 0;
    int fps = 0;
    int width = 0;
    int height = 0;
    OverlayRegion region;
    QString destination;
    QString folder;
    QString resolutionName;
    QVariantMap extra;  // the road's own "export_completed" fields
    QString message;    // the message bar's text
};

// The ending of a completed run: the timing log line, the completed status with its file, the
// "export_completed" event with the encode figures, and the message bar while the view is there.
void reportCompletedRun(const ExportServices& services, const ExportAnalyticsContext& analytics, const CompletedRun& run);

// "original" without a chosen height, else "<height>p".
QString exportResolutionName(const ExportJob& job, std::optional<int> height = std::nullopt);

void trackExportEvent(const ExportServices& services, const QString& event, const OrderedProperties& properties);

// The share of a width x height output frame that the overlay region covers; 0 for an empty frame.
double overlayRegionCoverage(const OverlayRegion& region, int width, int height);

// The encode figures every completed run reports with "export_completed" (the coverage is null for an
// empty frame).
QVariantMap encodeTimingProperties(const CompositeEncodeResult& encoded, const EncodeAttempt& attempt, qint64 snapshotMs,
                                   qint64 encodeWallMs, const OverlayRegion& region, int width, int height);

}  // namespace kestrovan
