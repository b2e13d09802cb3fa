#pragma once

// The one observable object through which every edit of the open project passes: the assets, the
// timeline, the canvas, the playhead, the selections and the undo history, with one commit pipeline.
//
// How a commit flows. An edit operation builds the next Timeline as a value from the present one and
// hands it to applyTimeline(). That first snapshots the present (captureEditSnapshot: shared pointers
// to the immutable timeline and asset lists plus the selection, so a snapshot costs no list copy) onto
// the undo stack unless history is being restored or an edit transaction is open (the transaction's
// baseline becomes the single step when it ends); equal snapshots are stored once, the stack keeps
// 100, and the redo stack is cleared. Then the timeline is normalised (dense rows, transitions
// pruned), the selection is checked against it, and it is installed with a new resolver. A persistent
// edit bumps `editRevision` (autosave and "is this still the exported project" read it), and last
// changed() announces the new state to every listener. Undo and redo swap whole snapshots; there is no
// inverse code. Readers that outlive one frame (an export) hold document(), never the state itself.

#include "app/audio/audio_probe.h"
#include "app/audio/audio_track_placement.h"
#include "app/gps/gpx_parser.h"
#include "app/state/edit_history.h"
#include "app/state/gps_telemetry_match.h"
#include "app/state/preview_services.h"
#include "app/state/project_edit_snapshot.h"
#include "app/state/project_selection.h"
#include "app/timeline/timeline_model.h"
#include "app/timeline/timeline_resolver.h"
#include "app/timeline/timeline_ripple_engine.h"
#include "app/util/background_task.h"
#include "app/util/value_notifier.h"

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kestrovan {

class AviationOverlaySettings;
class DesktopAnalytics;
class ProjectTelemetryReset;
class TelemetryDataset;

// Where a newly imported video should go (a drop on a free track).
struct VideoImportPlacement {
    int trackIndex = 0;
    double timelineStartMs = 0;
};

// The three choices of a commit.
struct CommitOptions {
    bool notify = true;
    bool persistentEdit = true;  // counts for autosave
    bool recordHistory = true;   // pushes an undo snapshot of the state before the change
};

// The changes asked of a transition; absent values keep the current ones.
struct TransitionUpdate {
    std::optional<TimelineTransitionCurve> curve;
    std::optional<TimelineTransitionDirection> direction;
    std::optional<int> durationMs;
    std::optional<TimelineTransitionKind> kind;
};

// How a new overlay clip is added; an offset or size left at its default takes the kind's default.
struct OverlayAddOptions {
    bool notify = true;
    QPointF offset{0.08, 0.08};
    bool persistentEdit = true;
    bool preferFreeTrack = false;
    bool recordHistory = true;
    QSizeF size{0.24, 0.24};
    std::optional<double> timelineEndMs;
    bool trackAnalytics = true;
};

struct AudioImportOptions {
    std::optional<QString> aiMediaId, aiModel, aiPrompt;
    bool forceNewTrack = false;
    AudioAssetKind kind = AudioAssetKind::importedFile;
    std::optional<double> timelineStartMs;  // default: the playhead
    std::optional<QString> trackId;         // default: the selected track
    std::optional<QString> clipName;        // default: the file's name without its extension
};

struct GpxImportOptions {
    bool createStagingClip = true;
    std::function<bool()> isCurrent;  // is the import still wanted
    std::optional<double> timelineStartMs;
};

// The fields of a new GPS asset.
struct GpsAssetFields {
    std::optional<QString> creator, displayName;
    std::optional<int64_t> endEpochMs, startEpochMs;
    QString filePath;
    std::optional<double> maxLat, maxLon, minLat, minLon;
    int64_t sampleCount = 0;
    std::optional<QString> telemetrySidecarKey;
    int64_t fileSizeBytes = 0, fileMtimeMs = 0;
};

// Defined over project_state.cpp and the project_state_*.cpp files beside it; each section below names
// the file that holds it.
class ProjectState : public QObject {
    Q_OBJECT
public:
    ProjectState(DesktopAnalytics* analytics, ProjectTelemetryReset* telemetryState, QObject* parent = nullptr);
    ~ProjectState() override;

    // --- The video workspace's operations, installed while it is shown (project_state.cpp). Every
    // member may be empty; the forwards below then do nothing (a clip removal deletes the clip directly).
    struct WorkspaceCallbacks {
        std::function<QCoro::Task<>(double timelineMs)> seekTimelineMsCallback;
        std::function<void(double timelineMs)> requestTimelinePreviewSeekCallback;
        std::function<QCoro::Task<>()> pausePlaybackCallback;
        std::function<QCoro::Task<>()> togglePlayPauseCallback;
        std::function<QCoro::Task<>(QStringList paths, std::optional<VideoImportPlacement> placement)> addVideoPathsCallback;
        std::function<QCoro::Task<>(QStringList paths)> addAudioPathsCallback;
        std::function<void(const QString& clipId)> removeClipCallback;
        std::function<QCoro::Task<>()> reloadLoadedProjectMediaCallback;
        std::function<QCoro::Task<>()> reloadTimelinePlaylistForEditedClipsCallback;
        std::function<QCoro::Task<>(bool hardSync)> requestAudioPreviewSyncCallback;
        // Every operation from the workspace's two services; the services must outlive the installation.
        static WorkspaceCallbacks over(MediaImportService& imports, PreviewService& preview);
    };
    // The owner tags the installation: a workspace clears only what it installed itself.
    void installWorkspaceCallbacks(WorkspaceCallbacks callbacks, const void* owner);
    void clearWorkspaceCallbacks(const void* owner);
    bool workspaceAttached() const { return workspaceOwner_ != nullptr; }
    const void* workspaceOwner() const { return workspaceOwner_; }

    // --- Observable values with their own signals. ---
    ValueNotifier<double> playheadNotifier{0.0};
    ValueNotifier<bool> viewportDragActive{false};
    ValueNotifier<int> editRevision{0};
    ValueNotifier<int> viewRevision{0};
    ValueNotifier<int> overlayPreviewRevision{0};
    ValueNotifier<RippleCascade> rippleCascade{RippleCascade{}};  // announces every publish
    // True while an overlay drag hovers the preview stage; the timeline and the library tiles read it.
    ValueNotifier<bool> overlayPreviewDropHoverActive{false};

    // --- Reads (project_state.cpp). ---
    DesktopAnalytics* analytics() const { return analytics_; }
    ProjectTelemetryReset* telemetryState() const { return telemetryState_; }
    const QString& projectId() const { return projectId_; }
    const QString& projectName() const { return projectName_; }
    const std::vector<MediaAsset>& assets() const { return *assets_; }
    const std::vector<GpsAsset>& gpsAssets() const { return *gpsAssets_; }
    const std::vector<AudioAsset>& audioAssets() const { return *audioAssets_; }
    const GpsTelemetryMap& gpsTelemetryByAssetId() const { return *gpsTelemetry_; }
    int gpsTelemetryRevision() const { return gpsTelemetryRevision_; }
    std::map<QString, std::shared_ptr<const TelemetryDataset>>& gpsDatasetCache() { return gpsDatasetCache_; }
    const Timeline& timeline() const { return *timeline_; }
    const TimelineResolver& resolver() const { return *resolver_; }
    const std::optional<ProjectCanvas>& canvas() const { return canvas_; }
    double playheadMs() const { return playheadMs_; }
    std::optional<double> scrubPreviewMs() const { return scrubPreviewMs_; }
    const std::optional<std::vector<OverlayClip>>& overlayPreviewClips() const { return overlayPreviewClips_; }
    const std::set<QString>& previewOverlayClipIds() const { return previewOverlayClipIds_; }
    const std::optional<QString>& previewDraftId() const { return previewDraftId_; }
    bool isScrubbing() const { return isScrubbing_; }
    bool isPlaying() const { return isPlaying_; }
    const std::optional<QString>& selectedClipId() const { return selection_.clipId; }
    const std::optional<QString>& selectedTransitionId() const { return selection_.transitionId; }
    const std::optional<QString>& selectedOverlayClipId() const { return selection_.overlayClipId; }
    const std::optional<QString>& selectedGpsClipId() const { return selection_.gpsClipId; }
    const std::optional<QString>& selectedAudioClipId() const { return selection_.audioClipId; }
    const std::optional<QString>& selectedKeyframeClipId() const { return selection_.keyframeClipId; }
    std::optional<double> selectedKeyframeSourceMs() const { return selection_.keyframeSourceMs; }
    const std::optional<QString>& selectedAudioTrackId() const { return selection_.audioTrackId; }
    const ProjectSelection& selection() const { return selection_; }
    const std::set<int>& hiddenOverlayTracks() const { return *hiddenOverlayTracks_; }
    const EditHistory& history() const { return history_; }
    const std::vector<ProjectEditSnapshot>& undoStack() const { return history_.undoStack(); }
    const std::vector<ProjectEditSnapshot>& redoStack() const { return history_.redoStack(); }
    bool hasOpenTransaction() const { return history_.hasOpenTransaction(); }
    double timelinePxPerMs() const { return timelinePxPerMs_; }
    bool timelineZoomSet() const { return timelineZoomSet_; }
    const std::optional<TextOverlayData>& lastTextOverlayStyle() const { return lastTextOverlayStyle_; }
    const std::optional<QString>& transitionDurationPreviewId() const { return transitionDurationPreviewId_; }
    std::optional<double> transitionDurationPreviewMs() const { return transitionDurationPreviewMs_; }

    // The document as it stands: O(1), its parts shared, untouched by later edits.
    ProjectDocument document() const;
    const MediaAsset* assetById(const QString& assetId) const;
    const VideoClip* videoClipById(const QString& clipId) const;
    ActiveSample activeSampleAt(double timelineMs) const;
    ActiveSample activeSampleAtPlayhead() const;
    double timelineEndMs() const;
    bool hasTimelineVideo() const;

    // --- Commit pipeline (project_state.cpp). ---
    void applyTimeline(Timeline next, CommitOptions options = {});
    void markEdited();
    Timeline normalizeTimeline(Timeline timeline);
    // Overlay rows only; also rewrites the hidden rows. Reports whether anything changed.
    bool normalizeOverlayTracks(Timeline& timeline);
    // Moves overlapping overlays apart; false (and the list untouched) when no two overlap.
    static bool resolveOverlayOverlaps(std::vector<OverlayClip>& clips);
    double nearestFreeOverlayStartMs(const QString& clipId, int row, double lengthMs, double wantedStartMs) const;
    static double nearestFreeOverlayStartMs(const QString& clipId, int row, double lengthMs, double wantedStartMs,
                                            const std::vector<OverlayClip>& clips);
    // Drops transitions that no longer apply; false when every transition stays.
    static bool pruneTransitions(Timeline& timeline);
    void revalidateSelection(const Timeline& timeline);
    void selectedAudioTrackCheck(const std::vector<AudioTrack>& tracks);

    // --- Playback, view and workspace glue (project_state.cpp). ---
    void setPlaying(bool playing);
    void setScrubbing(bool scrubbing) { isScrubbing_ = scrubbing; }
    void setPlayheadMs(double timelineMs);
    void setScrubPreviewMs(std::optional<double> timelineMs);
    void setTimelineZoom(double pxPerMs);
    void setTransitionDurationPreview(std::optional<QString> transitionId, std::optional<double> durationMs);
    void setOverlayPreviewClips(std::optional<std::vector<OverlayClip>> clips);
    QCoro::Task<> seekPreview(double timelineMs);
    void requestTimelinePreviewSeek(double timelineMs);
    QCoro::Task<> pausePreview();
    QCoro::Task<> togglePlayback();
    QCoro::Task<> syncAudioPreview();
    QCoro::Task<> reloadProjectMedia();
    QCoro::Task<> reloadPreviewPlaylist();
    QCoro::Task<> addVideoPaths(const QStringList& paths, std::optional<VideoImportPlacement> placement = std::nullopt);
    QCoro::Task<> addAudioPaths(const QStringList& paths);
    void dispose();

    // --- Document changes outside the timeline (the name in project_state.cpp, relinking in
    // project_state_history.cpp). ---
    void setProjectName(const QString& name);
    bool relinkMedia(const Project& relinked, int editRevisionAtStart);

    // --- Undo, redo and edit transactions (project_state_history.cpp). ---
    ProjectEditSnapshot captureEditSnapshot() const;
    std::shared_ptr<const Timeline> timelineForSnapshot() const;
    void pushHistory();
    void appendUndoSnapshot(ProjectEditSnapshot snapshot);
    void undo();
    void redo();
    bool canUndo() const { return history_.canUndo(); }
    bool canRedo() const { return history_.canRedo(); }
    void restoreEditSnapshot(const ProjectEditSnapshot& snapshot);
    QString videoClipSignature() const;
    void afterHistoryRestore(const QString& signatureBefore);
    void beginEditTransaction();
    void endEditTransaction(bool assumeChanged = false, bool notify = true, bool persistentEdit = true);
    void cancelEditTransaction();
    void clearHistory();

    // --- Loading, new project and saving (project_state_history.cpp). ---
    Project toProject(const AviationOverlaySettings& aviation) const;
    std::optional<QString> projectThumbnailPath() const;
    // Converts in order and keeps the last 100; GPS documents come from `telemetry` for the GPS
    // assets each snapshot lists, so their fingerprints agree with the live state.
    static std::vector<ProjectEditSnapshot> snapshotsFromData(const std::vector<ProjectEditSnapshotData>& data,
                                                              const std::shared_ptr<const GpsTelemetryMap>& telemetry);
    void loadProject(const Project& project);
    void resetToNewProject();

    // --- Video import, placement, deletion, trims and moves (project_state_video_edits.cpp). ---
    MediaAsset addVideoAsset(const QString& filePath, int width, int height, int containerRotation, double durationMs,
                             int64_t fileSizeBytes, int64_t fileMtimeMs,
                             std::optional<int64_t> recordingStartEpochMs = std::nullopt,
                             std::optional<Insta360AssetInfo> insta360 = std::nullopt,
                             std::optional<SphericalAssetInfo> spherical = std::nullopt,
                             std::optional<VideoImportPlacement> placement = std::nullopt);
    double nearestFreeVideoStartMs(const VideoClip& clip, int trackIndex, double wantedStartMs) const;
    double videoContentEndMs() const;
    std::vector<VideoClip> videoClipsAfterRemoval(const VideoClip& clip) const;
    RippleCascade previewRippleCascade(const QString& clipId) const;
    void removeVideoClip(const QString& clipId);
    std::vector<MediaAsset> deleteVideoClip(const QString& clipId);
    std::vector<MediaAsset> dropUnreferencedAssets();
    bool historyReferencesAsset(const QString& assetId) const;
    int detachGpsToStaging(const QString& clipId);
    std::optional<VideoClip> touchingClipAfter(const VideoClip& clip) const;
    std::optional<VideoClip> touchingClipBefore(const VideoClip& clip) const;
    void selectVideoClip(const QString& clipId);
    void setVideoClipOutPointQuietly(const QString& clipId, double outPointMs);
    void setVideoClipInPointQuietly(const QString& clipId, bool pushLaterClips, double inPointMs,
                                    double timelineStartMs);
    void trimVideoClip(const QString& clipId, const VideoClip& before, bool notify, bool persistentEdit,
                       bool reloadPlaylist);
    void rippleTrimVideoClip(const QString& clipId, const VideoClip& before, bool notify, bool persistentEdit,
                             bool reloadPlaylist);
    bool moveVideoClipToTrack(const QString& clipId, int trackIndex, double startMs);
    std::vector<VideoClip> videoClipsWithReplacement(const QString& clipId, const VideoClip& clip) const;

    // --- Ripple (project_state_video_edits.cpp). ---
    Timeline rippledTimeline(std::vector<VideoClip> newVideoClips, std::optional<double> anchorExtendAtMs = std::nullopt,
                             const std::vector<VideoClip>* beforeVideoClips = nullptr);

    // --- Canvas, clip framing and rotation (project_state_framing.cpp). ---
    bool isFlatClip(const QString& clipId) const;
    bool isSphericalClip(const VideoClip& clip) const;
    bool isSphericalClipId(const QString& clipId) const;
    ProjectCanvas effectiveCanvas() const;
    ProjectCanvas defaultCanvasFor(const std::vector<MediaAsset>& assets, const Timeline& timeline) const;
    ProjectCanvas autoCanvasForAsset(const MediaAsset& asset, const VideoClip* clip = nullptr) const;
    static std::pair<int, int> canvasReferenceSize(const MediaAsset& asset, const ProjectCanvas& canvas);
    void setCanvasAspect(int aspectWidth, int aspectHeight, const QString& presetId);
    void setCanvas(const ProjectCanvas& canvas);
    void matchCanvasToClip();
    static std::pair<int, int> orientedSourceSize(const MediaAsset& asset, int userRotation);
    double clipSourceAspect(const VideoClip& clip) const;
    FractionRect defaultCropRect(const VideoClip& clip, const ProjectCanvas& canvas) const;
    FractionRect defaultCropRectForAsset(const MediaAsset& asset, const ProjectCanvas& canvas, int userRotation = 0) const;
    VideoClip fitClipFramingToCanvas(const VideoClip& clip, const ProjectCanvas& canvas) const;
    FlatClipReframeSettings refitFlatReframe(const VideoClip& clip, const FlatClipReframeSettings& settings,
                                             const ProjectCanvas& canvas) const;
    void setClipFraming(const QString& clipId, const ClipFraming& framing, CommitOptions options = {});
    void setClipCropRect(const QString& clipId, const FractionRect& rect, CommitOptions options = {});
    void zoomClipCrop(const QString& clipId, double factor);
    void setClipFrameMode(const QString& clipId, ClipFrameMode mode);
    void resetClipFraming(const QString& clipId);
    void setClipRotation(const QString& clipId, int degrees);
    ClipFraming framingAtSourceMs(const VideoClip& clip, double sourceMs) const;

    // --- Reframe keyframes and viewport evaluation (project_state_framing.cpp). Keyframe times here are
    // source times. ---
    SphericalViewport sphericalViewportAt(const VideoClip& clip, double sourceMs) const;
    double reframeLookupTimeMs(const VideoClip& clip, double sourceMs) const;
    FlatReframeViewport flatViewportAt(const VideoClip& clip, double sourceMs) const;
    std::optional<ReframeKeyframe> currentReframeKeyframe(const VideoClip& clip) const;
    std::optional<FlatReframeKeyframe> currentFlatReframeKeyframe(const VideoClip& clip) const;
    std::optional<ReframeKeyframe> selectedReframeKeyframe(const VideoClip& clip) const;
    void setClipInsta360Settings(const QString& clipId, const Insta360ClipSettings& settings);
    void setClipFlatReframe(const QString& clipId, const FlatClipReframeSettings& settings);
    void ensureSphericalSettings(const QString& clipId);
    void ensureFlatReframeSettings(const QString& clipId);
    void upsertSphericalKeyframe(const QString& clipId, const SphericalViewport& view, double sourceMs,
                                 bool createIfMissing = true);
    void upsertFlatKeyframe(const QString& clipId, const FlatReframeViewport& view, double sourceMs,
                            bool createIfMissing = true);
    void setClipViewport(const QString& clipId, const SphericalViewport& view,
                         std::optional<double> targetSourceTimeMs = std::nullopt);
    void setFlatReframeViewport(const QString& clipId, const FlatReframeViewport& view,
                                std::optional<double> targetSourceTimeMs = std::nullopt);
    void setKeyframeAtPlayhead(const QString& clipId);
    void applyFovPreset(const QString& clipId, const QString& presetId);
    void resetClipView(const QString& clipId);
    void clearReframeKeyframes(const QString& clipId);
    void deleteReframeKeyframeAtPlayhead(const QString& clipId);
    void setReframeKeyframeLock(const QString& clipId, bool lockAfter, double sourceMs);
    bool moveReframeKeyframe(const QString& clipId, double fromSourceMs, double toSourceMs);
    void selectReframeKeyframe(const QString& clipId, double sourceMs, bool seek = true);
    bool selectAdjacentReframeKeyframe(const QString& clipId, bool previous);
    void setPreviewFlag(bool value);

signals:
    // The one change signal: every listener rebuilds from the state.
    void changed();
    // Undo or redo is about to step: a gesture that still holds its result back commits it now, so
    // the step takes back that gesture and not the edit before it.
    void historyStepStarting();

protected:
    void notifyListeners() { emit changed(); }
    // Replaces the committed timeline without normalising it and rebuilds the resolver.
    void installTimeline(std::shared_ptr<const Timeline> timeline);
    void setAssets(std::vector<MediaAsset> assets);
    void setGpsTelemetry(std::shared_ptr<const GpsTelemetryMap> telemetry);
    void setHiddenOverlayRows(std::set<int> rows);
    void showOverlayRow(int row);
    // Playhead at 0; previews, selections, hidden rows and history cleared (for another document).
    void resetSession();
    // Replaces one video clip and commits the new timeline with the given options.
    bool commitClip(const QString& clipId, const std::function<VideoClip(const VideoClip&)>& change,
                    CommitOptions options = {});
    double playheadSourceMs(const VideoClip& clip) const;
    bool playheadInside(const VideoClip& clip) const;
    void setKeyframeSelection(const QString& clipId, double sourceMs);
    void clearKeyframeSelectionFor(const QString& clipId);
    void plainCropReset(const QString& clipId);
    std::optional<double> keyframeTimeInForce(const VideoClip& clip, const std::vector<double>& sortedTimes) const;
    // The keyframe time a viewport edit writes and whether it creates a keyframe there; none when the
    // target lies away from every keyframe of a clip that has some.
    std::optional<std::pair<double, bool>> viewportEditTime(const VideoClip& clip, const std::vector<double>& sortedTimes,
                                                            std::optional<double> targetSourceTimeMs) const;

private:
    friend class ProjectStateTestAccess;

    DesktopAnalytics* analytics_;
    ProjectTelemetryReset* telemetryState_;
    WorkspaceCallbacks workspaceCallbacks_;
    const void* workspaceOwner_ = nullptr;
    // The seeks, reloads and audio syncs the edits ask of the workspace without waiting.
    BackgroundWork workspaceWork_{QStringLiteral("The project state")};

    QString projectId_;
    QString projectName_;
    std::shared_ptr<const std::vector<MediaAsset>> assets_;
    std::shared_ptr<const std::vector<GpsAsset>> gpsAssets_;
    std::shared_ptr<const GpsTelemetryMap> gpsTelemetry_;
    int gpsTelemetryRevision_ = 0;
    std::map<QString, std::shared_ptr<const TelemetryDataset>> gpsDatasetCache_;
    std::shared_ptr<const Timeline> timeline_;
    std::optional<ProjectCanvas> canvas_;
    double playheadMs_ = 0;
    std::optional<double> scrubPreviewMs_;
    std::optional<std::vector<OverlayClip>> overlayPreviewClips_;
    std::set<QString> previewOverlayClipIds_;
    std::optional<QString> previewDraftId_;
    bool isScrubbing_ = false;
    bool isPlaying_ = false;
    ProjectSelection selection_;
    std::shared_ptr<const std::vector<AudioAsset>> audioAssets_;
    std::shared_ptr<const std::set<int>> hiddenOverlayTracks_ = std::make_shared<const std::set<int>>();
    EditHistory history_;
    double timelinePxPerMs_ = 0.04;
    bool timelineZoomSet_ = false;
    std::shared_ptr<const TimelineResolver> resolver_;
    std::optional<TextOverlayData> lastTextOverlayStyle_;
    std::optional<QString> transitionDurationPreviewId_;
    std::optional<double> transitionDurationPreviewMs_;

    // ===== Clip splits, transitions, overlay, audio and GPS edits, asset metadata. =====
public:
    // --- Splitting at a timeline time (project_state_splits.cpp). ---
    void splitVideoClipAt(const QString& clipId, double timelineMs);
    void splitVideoClip(const VideoClip& clip, double timelineMs);
    void splitAudioClip(const QString& clipId, double timelineMs);
    void splitGpsClip(const QString& clipId, double timelineMs);
    void splitOverlayClip(const QString& clipId, double timelineMs);
    const GpsStagingClip* gpsStagingClipById(const QString& clipId) const;
    std::vector<TimelineTransition> transitionsAfterSplit(const VideoClip& clip, const QString& secondHalfId,
                                                          double timelineMs) const;

    // --- Transitions (project_state_transitions.cpp). ---
    void selectTransition(const QString& transitionId);
    std::optional<QString> addTransition(const QString& incomingClipId, const QString& outgoingClipId,
                                         TimelineTransitionKind kind = TimelineTransitionKind::crossDissolve);
    std::optional<QString> addEdgeFade(bool atStart, const QString& clipId);
    bool updateTransition(const QString& transitionId, const TransitionUpdate& update);
    void removeTransition(const QString& transitionId);

    // --- Overlay clips (project_state_overlay_edits.cpp). ---
    OverlayClip addOverlayClip(const QString& overlayId, std::optional<TextOverlayData> text, int trackIndex,
                               double startMs, const OverlayAddOptions& options = {});
    // The overlay commit: rows normalised, selection checked, video segments kept.
    void applyOverlayTimeline(Timeline next, CommitOptions options = {});
    void commitOverlayChange();
    bool isPreviewOverlay(const QString& clipId) const;
    void selectOverlayClip(const std::optional<QString>& clipId, bool notify = true);
    // The lowest row with no clip over the span (hidden rows too, unless `visibleOnly`), else a new one.
    int firstFreeOverlayRow(double startMs, double endMs, bool visibleOnly = false) const;
    // The size a new clip of the kind starts at on this project's canvas; none where the kind has no
    // size of its own.
    std::optional<QSizeF> newOverlayClipSize(const QString& overlayId) const;
    // The box a new title starts in (fractions of the frame): one that shows its laid-out text whole at
    // its own size, grown from `requested` (a preset's placement) or, without one, from the smallest
    // box a title may have. The text panel's drops and the AI previews start from it.
    QSizeF newTextOverlayClipSize(const TextOverlayData& text, std::optional<QSizeF> requested) const;
    void removeOverlayClip(const QString& clipId);
    void removeOverlayClipsOf(const QString& overlayId);
    void moveOverlayLive(const QString& clipId, const QPointF& offset, std::optional<QSizeF> size = std::nullopt);
    // A move or resize of an overlay on the frame, finished: one undo step of its own through the
    // overlay commit (a temporary AI preview records none and is not counted). An unchanged place
    // commits nothing.
    void placeOverlayClip(const QString& clipId, const QPointF& offset, std::optional<QSizeF> size = std::nullopt,
                          CommitOptions options = {});
    void setOverlayClipRange(const QString& clipId, std::optional<double> startMs, std::optional<double> endMs,
                             CommitOptions options = {});
    void moveOverlayClip(const QString& clipId, std::optional<double> startMs, std::optional<int> row,
                         CommitOptions options = {});
    double overlayLandingStartMs(const QString& clipId, int row, double wantedStartMs) const;
    void previewOverlayClipRange(const QString& clipId, double startMs, double endMs);
    void clearOverlayClipRangePreview();
    void updateTextOverlay(const QString& clipId, const TextOverlayData& text);
    void updateStopwatch(const QString& clipId, const StopwatchOverlayData& data, const QString& setting);
    // Reports a stopwatch setting as updateStopwatch does; inside an edit transaction that one does not.
    void reportStopwatchSetting(const StopwatchOverlayData& data, const QString& setting);
    void addStopwatchMarker(const QString& clipId, StopwatchAction action);
    void setOverlayClipDataRange(const QString& clipId, OverlayDataRange range);
    void toggleOverlayRowHidden(int row);
    bool isOverlayRowVisible(int row) const;
    OverlayClip showAiTextPreview(const TextOverlayData& text, const QString& draftId, double startMs);
    void updateAiTextPreview(const TextOverlayData& text);
    void clearAiTextPreviews(bool notify = true);
    void commitAiTextPreview(const QString& draftId, const TextOverlayData& savedDesign);

    // --- Audio tracks and clips (project_state_audio.cpp). ---
    // How imports learn about a sound file; ffprobe by default, replaced in tests.
    std::function<QCoro::Task<AudioProbeResult>(QString path)> audioProbe = &AudioProbe::probe;
    void setAudioClips(std::vector<AudioClip> clips, const std::vector<AudioTrack>& tracks, CommitOptions options = {});
    const AudioTrack* audioTrackById(const QString& trackId) const;
    const AudioClip* audioClipById(const QString& clipId) const;
    const AudioAsset* audioAssetById(const QString& assetId) const;
    AudioTrack ensureAudioTrack();
    AudioTrackPlacementResult placeAudioClip(const std::optional<QString>& trackId, double lengthMs, double startMs,
                                             const std::optional<QString>& excludeClipId = std::nullopt,
                                             bool forceNewTrack = false) const;
    static bool isSupportedAudioPath(const QString& path);
    QCoro::Task<std::optional<AudioClip>> importAudioFile(QString path, AudioImportOptions options = {});
    QCoro::Task<std::optional<AudioClip>> addRecordingClip(QString path, std::optional<QString> script,
                                                           std::optional<int> wordsPerMinute, double startMs);
    QCoro::Task<bool> detachAudioFromVideo(QString videoClipId);
    QCoro::Task<bool> probeAssetHasAudio(VideoClip clip);
    void setAudioTrackMuted(const QString& trackId, bool muted);
    void setAudioTrackVolume(const QString& trackId, double volume);
    void renameAudioTrack(const QString& trackId, const QString& name);
    void setAudioClipMuted(const QString& clipId, bool muted);
    void setAudioClipVolume(const QString& clipId, double volume);
    void renameAudioClip(const QString& clipId, const std::optional<QString>& name);
    // After an AI music track is renamed: its clips still named as the track gave them (its former
    // title, or its file's name) take the new title, in one undo step.
    void renameGeneratedAudioClips(const QString& aiMediaId, const QString& formerTitle, const QString& title);
    void setAudioClipFadeIn(const QString& clipId, int fadeMs);
    void setAudioClipFadeOut(const QString& clipId, int fadeMs);
    void resetAudioClipAdjustments(const QString& clipId);
    void removeAudioClip(const QString& clipId);
    void selectAudioClip(const std::optional<QString>& clipId);
    void selectAudioTrack(const std::optional<QString>& trackId);
    void moveAudioClipToTrack(const QString& clipId, bool toNewTrack, const std::optional<QString>& trackId,
                              double previousStartMs, double wantedStartMs);
    void trimAudioClipLive(const QString& clipId, double sourceOutMs);
    void trimAudioClipRangeLive(const QString& clipId, double sourceStartMs, double timelineStartMs);
    void commitAudioTrimEnd(const QString& clipId, const AudioClip& before);
    void commitAudioTrimStart(const QString& clipId, const AudioClip& before);

    // --- GPS assets, staging clips and matching (project_state_gps.cpp). ---
    // How GPX text becomes track points; replaced in tests.
    std::function<GpxParseResult(const QString& text)> gpxParse = &GpxParser::parse;
    static bool isGpxPath(const QString& path);
    // SHA-256 hex of "path|size|mtime ms": the import key of one version of a file.
    static QString gpsAssetIdFor(const QString& path, int64_t fileSizeBytes, int64_t fileMtimeMs);
    QCoro::Task<std::optional<GpsAsset>> importGpxFile(QString path, GpxImportOptions options = {});
    GpsAsset addGpsAsset(const GpsAssetFields& fields, double trackLengthMs, bool createStagingClip,
                         double timelineStartMs = 0);
    std::optional<GpsAsset> upsertEmbeddedVideoGps(const TelemetryDataset& dataset, const MediaAsset& videoAsset);
    const GpsAsset* gpsAssetById(const QString& assetId) const;
    std::shared_ptr<const TelemetryDataset> gpsDatasetFor(const QString& gpsAssetId);
    std::optional<GpsTelemetryMatch> gpsMatchForClip(const std::shared_ptr<const MediaAsset>& videoAsset,
                                                     const std::shared_ptr<const VideoClip>& clip,
                                                     const std::shared_ptr<const GpsAsset>& gpsAsset,
                                                     int64_t recordingStartEpochMs) const;
    std::vector<GpsTelemetryMatch> gpsMatchesForGpsAsset(const QString& gpsAssetId) const;
    std::vector<GpsTelemetryMatch> gpsMatchesForVideoAsset(const QString& videoAssetId) const;
    void attachGpsMatches(const std::vector<GpsTelemetryMatch>& matches);
    std::vector<GpsStagingClip> stagingClipsWithoutRanges(const std::vector<GpsCoveredRange>& covered) const;
    int autoAttachGpsForVideoAsset(const QString& videoAssetId, const std::vector<QString>& gpsAssetIds);
    void replaceMediaAsset(const MediaAsset& asset);
    void deleteGpsClip(const QString& clipId);
    void selectGpsClip(const std::optional<QString>& clipId);
    void moveGpsClip(const QString& clipId, double timelineStartMs);
    void trimGpsClipStart(const QString& clipId, double sourceInMs);
    void trimGpsClipEnd(const QString& clipId, double sourceOutMs);
    double gpsTrackLengthMs(const GpsStagingClip& clip);

    // --- Media asset metadata (project_state_assets.cpp). ---
    void setAssetThumbnail(const QString& assetId, const QString& thumbnailPath);
    // Points assets at other files (a preview proxy traced back to its camera file): one counted edit
    // and one announcement for the whole list; unknown ids and unchanged paths are skipped.
    void setAssetFilePaths(const std::map<QString, QString>& pathsByAssetId);
    void applySphericalAssetInfo(const QString& assetId, const SphericalAssetInfo& info);
    // Only the stored info object itself counts as unchanged; a new one with equal content applies.
    void applyInsta360AssetInfo(const QString& assetId, const Insta360AssetInfo& info);

private:
    void installAssetList(std::vector<MediaAsset> assets);
    void storeGpsDocument(const QString& gpsAssetId, nlohmann::ordered_json document,
                          std::shared_ptr<const TelemetryDataset> dataset);
    // Changes made without an undo step are carried into every snapshot that holds the record, so
    // that an undo never brings the stale value back.
    void carryAssetChangeIntoHistory(const MediaAsset& before, const MediaAsset& after);
    void carryGpsChangeIntoHistory(const GpsAsset& before, const GpsAsset& after, const nlohmann::ordered_json* document);
    void applyAssetInfo(const QString& assetId, bool canSwitchCanvas,
                        const std::function<MediaAsset(const MediaAsset&)>& withInfo);
    void commitAudioTrim(const QString& clipId, const AudioClip& before, bool changed);
    void commitGpsClip(const QString& clipId, const std::function<std::optional<GpsStagingClip>(const GpsStagingClip&)>& change);
    void commitOverlayClips(std::vector<OverlayClip> clips, CommitOptions options, std::optional<int> minimumRows = std::nullopt);
    // "<base> <n>" for the next voice-over take: n counts the takes on the timeline.
    QString nextTakeName(const QString& base) const;
    QCoro::Task<std::optional<AudioClip>> addProbedAudio(QString path, AudioAssetKind kind, AudioImportOptions options,
                                                         std::optional<QString> script, std::optional<int> wordsPerMinute,
                                                         std::optional<QString> clipName);
};

}  // namespace kestrovan
