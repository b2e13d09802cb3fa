#pragma once

// The video workspace's media import: the video picker, desktop drops, the video and audio imports
// with their probes, the refresh of the stored facts of the project's assets, and the telemetry load
// of an imported video with its GPS match prompts. It reads the whole workspace through its hub and
// reaches the preview and the project session only through the hooks the workspace hands it.
// Everything runs on the UI thread; every asynchronous step stops quietly after a wait once the
// workspace or this part is gone, or the project it started for is no longer the one open.

#include "app/models/project_assets.h"
#include "app/state/gps_telemetry_match.h"
#include "app/state/preview_services.h"
#include "app/state/project_state.h"
#include "app/widgets/workspace/workspace_parts.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

class WorkspaceHub;
struct MediaAsset;
struct VideoClip;

class WorkspaceMediaImport final : public MediaImportService, public ImportWorld {
public:
    // Asks the player world (playing, the open file, thumbnails, reloads), the composition world (the
    // playlist rebuild) and the session (the save with telemetry) through the parts.
    WorkspaceMediaImport(WorkspaceHub& hub, const WorkspaceParts& parts);
    ~WorkspaceMediaImport() override;
    WorkspaceMediaImport(const WorkspaceMediaImport&) = delete;
    WorkspaceMediaImport& operator=(const WorkspaceMediaImport&) = delete;

    // --- Picker and drops. ---
    QCoro::Task<void> openVideoPickerNow();
    QCoro::Task<void> handleDroppedFiles(QStringList paths);

    // --- Video and audio import. ---
    QCoro::Task<> addVideoPaths(QStringList paths, std::optional<VideoImportPlacement> placement) override;
    QCoro::Task<> addAudioPaths(QStringList paths) override;
    QCoro::Task<std::optional<QString>> importVideoFile(QString path, std::optional<VideoImportPlacement> placement);
    // Without a placement.
    QCoro::Task<std::optional<QString>> importVideoFile(QString path) override;
    // The import of a camera path already resolved, with the ffmpeg report read for it, if any.
    QCoro::Task<std::optional<QString>> importCameraFile(QString path, std::optional<VideoImportPlacement> placement,
                                                         std::optional<QString> ffmpegReport);
    QCoro::Task<void> addVideoToOpenMedia(QString path, std::optional<VideoImportPlacement>& placement,
                                          std::optional<QString> ffmpegReport = std::nullopt);
    static bool isImportableAudioPath(const QString& path);

    // --- Probes. ---
    struct VideoProbe {
        double durationMs = 0;
        int height = 0;
        std::optional<int64_t> recordingStartEpochMs;
        int rotation = 0;
        int width = 0;
        bool ffmpegSkipped = false;
    };
    // With a report the import already read, ffmpeg does not run again.
    QCoro::Task<VideoProbe> probeVideoFile(QString path, std::optional<QString> ffmpegReport = std::nullopt);
    // Reads the "-i" report: creation time, rotation (when 0), duration, size.
    static void applyFfmpegReport(VideoProbe& probe, const QString& report);
    // ffmpeg's report on the file; none when it could not run.
    QCoro::Task<std::optional<QString>> readFfmpegReport(QString path);
    // Once playback has stopped, the imports that skipped ffmpeg get their recording start.
    void runDeferredProbes() override;
    QCoro::Task<void> probeCreationTimeLater(QString assetId, QString path);

    // --- The stored facts of the project's assets. ---
    // The container probe of a stored asset, at most once per asset and file; returns the asset as
    // the project holds it now.
    QCoro::Task<MediaAsset> refreshAssetFacts(MediaAsset asset);
    // Resolves the camera paths and refreshes the facts of the clips' assets not handled yet; false
    // when the workspace or the project object went away meanwhile.
    QCoro::Task<bool> refreshProjectAssets(ProjectState* project) override;
    bool assetFactsCurrent(const MediaAsset& asset) const;
    void noteAssetFactsCurrent(const MediaAsset& asset);

    // --- Telemetry of an imported video and its GPS prompts. ---
    // The import still belongs to the open project and mounted workspace, and the asset still points at the file.
    bool importIsCurrent(ProjectState* project, const QString& projectId, const QString& assetId, const QString& path,
                         const std::function<bool()>& stillWanted) const;
    QCoro::Task<void> loadImportedVideoTelemetry(QString assetId, QString path, MediaAsset asset,
                                                 std::optional<std::vector<GpsTelemetryMatch>> existingMatches);
    // The clip (as it is now) has a binding of the same GPS asset whose range lies within 1 ms.
    static bool gpsMatchAlreadyBound(const GpsTelemetryMatch& match, const VideoClip& clip);
    static QString gpsSourcesQuestion(int gpsAssetCount);
    static QString gpsVideosQuestion(const QString& name, int videoCount);
    QCoro::Task<void> offerMatchingGpsForVideo(MediaAsset asset, std::function<bool()> isCurrent,
                                               std::vector<GpsTelemetryMatch> matches);
    QCoro::Task<void> offerVideoGpsToMatchingVideos(GpsAsset gpsAsset, QString videoAssetId, std::function<bool()> isCurrent);

    // --- Reads for tests. ---
    // Placements asked of addVideoAsset.
    const std::vector<std::optional<VideoImportPlacement>>& placementsAsked() const { return placementsAsked_; }
    // Container probes run so far (new files and stored assets).
    int containerProbeRuns() const { return containerProbeRuns_; }
    // Assets whose creation-time probe waits for playback to stop.
    const QSet<QString>& deferredProbeAssetIds() const { return deferredProbeAssetIds_; }

private:
    // Read after each wait: both the workspace and this part still exist.
    struct Life {
        std::shared_ptr<bool> workspace, part;
        bool operator*() const { return *workspace && *part; }
    };
    Life lifeToken() const;
    // The import still works on the project it started with: the workspace holds the same project
    // object, and no other project was opened in it meanwhile.
    bool onProject(const QPointer<ProjectState>& project, const QString& projectId) const;

    WorkspaceHub& hub_;
    const WorkspaceParts& parts_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::vector<std::optional<VideoImportPlacement>> placementsAsked_;
    QSet<QString> deferredProbeAssetIds_;
    QSet<QString> probedLaterAssetIds_;
    // The assets whose path and container facts are settled, by project and asset id, with the file
    // they were settled for: a file changed on disk is looked at again.
    struct AssetFileStamp {
        QString path;
        int64_t sizeBytes = 0;
        int64_t mtimeMs = 0;
        static AssetFileStamp of(const QString& path);
        bool operator==(const AssetFileStamp&) const = default;
    };
    std::map<QString, AssetFileStamp> factsCheckedAssets_;
    int containerProbeRuns_ = 0;
};

}  // namespace kestrovan
