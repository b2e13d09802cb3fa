#pragma once

// One export run from the press to its ending, whichever road it takes: the guards, the folder, the
// analytics, ffmpeg and its encoders, the audio plan, the encode with its hardware fallbacks, the
// mux, the publishing and the three endings. A road supplies only what is its own: its guards, what
// it exports (`describe`), the plan of its picture (`prepare`), and one encode attempt (`encode`).

#include "app/export/composite_audio_mix.h"
#include "app/export/composite_codec_plan.h"
#include "app/export/export_analytics.h"
#include "app/export/export_services.h"
#include "app/export/overlay_frame_pipe.h"
#include "app/export/overlay_region.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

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

// The first of the paths (empty ones left out) that is no plain file or cannot be opened for reading.
std::optional<QString> firstUnreadableSource(const QStringList& paths);

// The sources' file names for log lines: each once, at most three, then " +N more".
QString describeExportSources(const QStringList& paths);

// The texts that tell one road from the other in status, analytics and log lines.
struct ExportRoadTexts {
    QString mode;                 // "export_mode" of every event of the run
    QString preparingStatus;      // shown when the run starts
    QString startingStatus;       // shown at the encode's first fraction, before it starts
    QString encodingStatus;       // shown with the encode's progress
    QString timingLogLabel;       // starts the timing log line
    bool timingLogRenderShare = false;   // the log line gives the overlay render's share of the total
    bool mixStageWithoutSound = false;   // "Mixing timeline audio..." shows even when there is no sound
};

// What a run exports, as its analytics describe it.
struct ExportRunDescription {
    std::optional<TelemetryDataset> dataset;  // the dataset the source durations and rates come from
    QStringList exportedOverlayIds;
    QVariantMap extra;  // the road's own fields of "export_started" and "export_completed"
};

// What a road settles before its picture is encoded.
struct ExportRunPlan {
    int fps = 1;
    int frameCount = 0;
    int width = 0;
    int height = 0;
    OverlayRegion region;
    QString outputStem;          // the output's name before it is made unique in the folder
    CompositeAudioMixPlan audio;  // checked by the run before the encode
};

// Where one encode attempt writes, as the run hands it to the road.
struct ExportEncodeTarget {
    QString ffmpegPath;
    QString workVideo;
    bool soundMixedApart = false;           // the sound is mixed on its own and muxed afterwards
    std::function<void(double)> onProgress;  // the encode's own fraction, 0..1
};

// What a completed run reports, whichever road made it. The run fills everything but the road's own
// part (`describeCompletion`).
struct CompletedRun {
    EncodeAttempt attempt;
    qint64 encodeWallMs = 0;
    qint64 runMs = 0;
    int frameCount = 0;
    int fps = 0;
    int width = 0;
    int height = 0;
    OverlayRegion region;
    QString destination;
    QString folder;
    // The road's part.
    qint64 snapshotMs = 0;
    QString resolutionName;
    QString message;  // the message bar's text
};

// One road of the export. Lives for one run; the run calls it in the order its members are listed.
class ExportRoad {
public:
    ExportRoad(ExportServices services, std::shared_ptr<const ExportJob> job, ExportRoadTexts texts);
    virtual ~ExportRoad();

    const ExportServices& services() const { return services_; }
    const ExportJob& job() const { return *job_; }
    const std::shared_ptr<const ExportJob>& sharedJob() const { return job_; }
    const ExportRoadTexts& texts() const { return texts_; }

    // The road's own guards, before the update and account guards: false (after its message and
    // "export_blocked") when the road must not run.
    virtual bool passesGuards() const = 0;
    virtual ExportRunDescription describe() const = 0;
    // Frame rate, frames, size, overlays and sound; may show its own stages.
    virtual QCoro::Task<ExportRunPlan> prepare() = 0;
    // What has to happen once the sound is checked and before the picture is encoded; answers the
    // encode's first fraction of the whole progress.
    virtual QCoro::Task<double> prepareEncode(const ExportRunPlan& plan);
    // The sources named in log lines.
    virtual QStringList sourcePaths() const = 0;
    virtual QCoro::Task<CompositeEncodeResult> encode(CompositeCodecPlan plan, bool hardwareDecode, ExportEncodeTarget target) = 0;
    virtual void describeCompletion(CompletedRun& run) const = 0;
    // A failed run, before its failure is shown.
    virtual void noteFailure(std::exception_ptr failure) const;
    // Files of the run outside its work folders, deleted when it does not complete.
    virtual QStringList temporaryFiles() const;

private:
    ExportServices services_;
    std::shared_ptr<const ExportJob> job_;
    ExportRoadTexts texts_;
};

// Runs the road from its guards to one of the three endings: completed, canceled or failed. Guards
// that stop it and a folder chooser closed without a folder change nothing.
QCoro::Task<void> runExport(ExportRoad& road);

// "original" without a chosen height, else "<height>p".
QString exportResolutionName(const ExportJob& job, std::optional<int> height = std::nullopt);

// The share of a width x height output frame that the overlay region covers; 0 for an empty frame.
double overlayRegionCoverage(const OverlayRegion& region, int width, int height);

}  // namespace kestrovan
