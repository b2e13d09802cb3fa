#pragma once

#include "app/export/composite_audio_mix.h"
#include "app/util/background_task.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace kestrovan {

class DesktopAnalytics;
class ExportOutput;
class ExportStatusSink;
class NativeBaseVideoExporter;
class SubprocessRegistry;

// An audio mix running while the picture encodes: the two do not depend on each other.
struct AudioMixRun {
    QString path;  // the mixed sound, a temporary file
    std::shared_ptr<QProcess> process;
    QCoro::Task<void> finished;  // ends as `runFfmpegStage` does
};

// The last timeline export that failed because ffmpeg could not read a source.
struct RelinkableExportFailure {
    QString path;
    QString projectId;
    int projectRevision = 0;

    bool operator==(const RelinkableExportFailure&) const = default;
};

// Runs exports: cancellation, progress, the export's ffmpeg children and its last stage (audio
// mix, mux and publishing). One instance for the application, living on the UI thread.
class OverlayExportController : public QObject {
    Q_OBJECT
public:
    // Starts the background ffmpeg probe unless `probeAtStart` is false.
    explicit OverlayExportController(DesktopAnalytics* analytics, SubprocessRegistry* registry = nullptr,
                                     bool probeAtStart = true, QObject* parent = nullptr);
    ~OverlayExportController() override;

    bool cancelRequested() const { return cancelRequested_; }
    bool probingFfmpeg() const { return probingFfmpeg_; }
    bool exporting() const { return exporting_; }
    bool relinking() const { return relinking_; }
    bool recoveringMedia() const { return recoveringMedia_; }
    // An export, a relink or a media recovery is under way: a new press does nothing.
    bool busy() const { return exporting_ || relinking_ || recoveringMedia_; }
    const std::optional<RelinkableExportFailure>& lastRelinkableFailure() const { return lastRelinkableFailure_; }

    void setExporting(bool value);
    void setRelinking(bool value);
    void setRecoveringMedia(bool value);
    void setLastRelinkableFailure(std::optional<RelinkableExportFailure> failure);

    // A run clears the cancel flag when it begins and when it ends, so a cancel pressed while idle
    // is forgotten.
    void beginRun();
    void endRun();

    // Asks the running export to stop: flags it, kills the export's children and asks the host to
    // stop the base video it is rendering.
    void requestCancel();

    // The host's renderer of reframed base videos, when the program has one; the roads read it.
    void setNativeExporter(NativeBaseVideoExporter* exporter) { nativeExporter_ = exporter; }
    NativeBaseVideoExporter* nativeExporter() const { return nativeExporter_; }

    // The host's base video being rendered now (none with a null exporter).
    void setNativeBaseVideoInFlight(NativeBaseVideoExporter* exporter, const QString& outputPath);
    // Throws ExportCanceled once a cancel was requested.
    void throwIfCanceled() const;
    std::function<void()> cancelCheck() const;

    // Maps a stage's own fraction into the overall progress; never shows 100 %.
    static void stageProgress(ExportStatusSink& sink, const QString& status, double fraction, double end, double start);

    void trackExportBlocked(const QString& blockedReason, const QString& exportMode);

    // Starts ffmpeg tracked under the export tag (failures reported), so a cancel kills it.
    std::shared_ptr<QProcess> startExportProcess(const QString& ffmpegPath, const QStringList& arguments);

    // How long an export's ffmpeg may show no progress before the run fails (kFfmpegStallDeadline).
    std::chrono::milliseconds ffmpegStallDeadline() const { return ffmpegStallDeadline_; }
    void setFfmpegStallDeadlineForTesting(std::chrono::milliseconds deadline) { ffmpegStallDeadline_ = deadline; }

    // Resolves ffmpeg and probes its encoders once, reporting a failure to crash reporting.
    QCoro::Task<void> probeFfmpeg();

    // Runs one audio stage of ffmpeg to its end; throws FfmpegFailure (audioMix for "audio mix",
    // else audioMux) on a non-zero exit and ExportCanceled around it.
    QCoro::Task<void> runFfmpegStage(QString ffmpegPath, QStringList arguments, QString label);

    // The last stage of every export: mix and mux the sound when the plan has layers, then publish.
    // The mix file is deleted whatever happens.
    QCoro::Task<void> mixMuxAndPublish(ExportOutput& output, QString ffmpegPath, std::function<void()> saving,
                                       QString destinationPath, CompositeAudioMixPlan plan, QString videoPath);

    // Starts mixing the plan's sound and answers at once; none for a plan without layers. Hand the
    // run to `muxAndPublish`, or to `abandonAudioMix` when the export ends before its last stage.
    std::shared_ptr<AudioMixRun> startAudioMix(const QString& ffmpegPath, const CompositeAudioMixPlan& plan);
    // `mixMuxAndPublish` for a mix started earlier: waits for it, muxes and publishes.
    QCoro::Task<void> muxAndPublish(ExportOutput& output, QString ffmpegPath, std::function<void()> saving,
                                    QString destinationPath, std::shared_ptr<AudioMixRun> mix, QString videoPath);
    // Kills a mix no longer needed, waits for its end and deletes its file.
    QCoro::Task<void> abandonAudioMix(std::shared_ptr<AudioMixRun> mix);

signals:
    void changed();

private:
    // Waits for a started audio stage; see `runFfmpegStage`.
    QCoro::Task<void> finishFfmpegStage(std::shared_ptr<QProcess> process, QString label);

    DesktopAnalytics* analytics_;
    SubprocessRegistry* registry_;
    bool cancelRequested_ = false;
    bool probingFfmpeg_ = false;
    std::optional<RelinkableExportFailure> lastRelinkableFailure_;
    bool relinking_ = false;
    bool exporting_ = false;
    bool recoveringMedia_ = false;
    NativeBaseVideoExporter* nativeExporter_ = nullptr;
    NativeBaseVideoExporter* nativeInFlight_ = nullptr;
    QString nativeInFlightPath_;
    std::chrono::milliseconds ffmpegStallDeadline_;
    // The ffmpeg probe and the kills of a cancel in flight; the controller waits for them as it goes.
    BackgroundWork work_{QStringLiteral("The export controller")};
};

}  // namespace kestrovan
