#pragma once

// The timeline panel's state object: what one build lays out (a record the view paints and hit-tests,
// and tests read without painting), and every gesture the panel runs on it: video clip moves and
// trims with their previews, scrubbing with its seek throttle, zoom and scrolling, the overlay tile
// drop and the snap guide. The project itself only changes through the ProjectState.

#include "app/state/preview_services.h"
#include "app/timeline/timeline_geometry.h"
#include "app/timeline/timeline_model.h"
#include "app/util/delay_timers.h"
#include "app/util/value_notifier.h"
#include "app/widgets/timeline_panel/timeline_overlay_lane.h"

#include "app/widgets/timeline_panel/timeline_audio_layout.h"

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QMimeData;

namespace kestrovan {

class BinaryMessenger;

class DeferredEditCommits;
class ProjectState;
class SnapGuidePublisher;
class StudioState;
class TextureRegistry;
class TimelineFilmstripCache;
class TimelineHoverFrames;
class TimelineHoverRealtimePreviewController;
class WaveformCache;
struct FilmstripSphericalTileSpec;
struct HoverFrameTile;
struct MediaAsset;
struct NativeSphericalPreviewCalibration;
struct OverlayTimelineDragPayload;
struct ReframeKeyframe;
struct TimelineFilmstripViewInputs;
struct TimelineScrollStep;

// The ghost of a moved video clip; compared by clip id, target track and label.
struct VideoDragPreview {
    VideoClip clip;
    int targetTrackIndex = 0;
    QString label;
    bool operator==(const VideoDragPreview& o) const {
        return clip.clipId == o.clip.clipId && targetTrackIndex == o.targetTrackIndex && label == o.label;
    }
};

// Where a video clip is drawn while a move or trim is previewed.
struct VideoClipVisualLayout {
    VideoClip clip;
    double startMs = 0;
    double durationMs = 0;
};

// The look of a video clip box.
struct VideoClipDecoration {
    QColor fill;
    QColor border;
    double borderWidth = 1;
    double radius = 6;
};
VideoClipDecoration videoClipDecoration(bool selected);

// The text after the last "/" or "\"; the whole path without either.
QString fileBaseName(const QString& path);

// Width of the "Create V" block shown while media files hover over a new track.
double mediaDropBlockWidth(double pxPerMs, double timelineEndMs);

// Aspect of a clip's filmstrip frames: 16/9 without asset, else the oriented source aspect clamped to
// [1/8, 8]. Oriented sides are clamped to 1..2^30.
double clipFrameAspect(const MediaAsset* asset, const VideoClip& clip);
// The clip's user rotation as quarter turns 0..3.
int clipUserQuarterTurns(const VideoClip& clip);
// SHA-1 hex of {"settings": …, "calibration": …}: the seed of a 360 clip's filmstrip viewport key.
QString sphericalTileKeySeed(const VideoClip& clip, const NativeSphericalPreviewCalibration& calibration);
// The spherical tile parameters of a 360 asset; none for flat media.
std::optional<FilmstripSphericalTileSpec> sphericalTileSpecFor(const MediaAsset& asset, const VideoClip& clip,
                                                                const NativeSphericalPreviewCalibration& calibration);

// One keyed box of a build, in track-area coordinates (content x).
struct TimelineLayoutBox {
    QString key;
    QRectF rect;
    QString label;
};

struct TimelineRowBackground {
    QString key;
    QRectF rect;
    QColor fill;
    QColor border;
    double borderWidth = 1;
};

struct TimelineVideoClipBox {
    QString key;  // "video-clip-positioned-<id>"
    QString clipId;
    int trackIndex = 0;
    QRectF rect;  // track-area coordinates
    bool selected = false;
    bool closeButton = false;
    QRectF closeRect, leftHandleRect, rightHandleRect, filmstripRect;  // track-area coordinates
    QColor handleColor;
    QString label;
    VideoClipVisualLayout layout;
};

// What the video drag layer draws for the running move.
struct TimelineVideoDragLayer {
    bool visible = false;
    QString rowKey;  // "video-drag-new-track-row" or "video-drag-target-row"
    QRectF rowRect;
    bool newTrack = false;
    QString newTrackHeaderText;  // "Create V<n>"
    QRectF newTrackHeaderRect;
    double ghostWidth = 0;  // the body; the ghost box is max(width, 136) wide
    QString ghostLabel;
    QString outcomeLabel;
};

// Everything one build lays out. Track-area rectangles are shown at content y = 22 + y − vertical offset.
struct TimelinePanelLayout {
    double width = 0, height = 0;
    double pxPerMs = 0.04, minPxPerMs = smallestPxPerMs, endMs = 0;
    bool empty = true;
    double contentWidth = minimumContentWidth, contentHeight = 0;
    double viewportHeight = 0;  // below the toolbar
    double headerLeft = 0;
    std::vector<OverlayRow> overlayRows;
    bool gpsRowShown = false;
    int audioTrackCount = 0;
    std::vector<int> videoTracks{0};
    TimelineLaneStack lanes;  // where each lane lies, for the rows above
    std::vector<RulerTick> ticks;
    std::vector<TimelineRowBackground> backgrounds;
    std::vector<TimelineVideoClipBox> videoClips;
    std::vector<TimelineLayoutBox> gpsClips, overlayClips, audioClips, headers;
    std::optional<TimelineLayoutBox> mediaDropBlock;
    // Overlay lanes: the clip boxes and the row-change label of a move to another row.
    std::vector<TimelineOverlayClipBox> overlayBoxes;
    std::optional<TimelineOverlayMovePill> overlayMovePill;

    // The audio block: lanes, clip boxes and track headers (the headers are widgets of the audio lane).
    TimelineAudioLanes audio;

    // Ripple feedback: ids that deleting the selected video clip would remove.
    std::set<QString> rippleHighlightIds;

    const TimelineVideoClipBox* videoClip(const QString& clipId) const;
    const TimelineLayoutBox* box(const QString& key) const;  // clips and headers
    const TimelineRowBackground* background(const QString& key) const;
};

// The seams the tests drive: timers, the clock, post-frame callbacks and the caches.
struct TimelinePanelEnvironment {
    DelayTimers* timers = nullptr;                           // system timers when none
    std::function<int64_t()> nowUs;                           // steady clock when none
    std::function<void(std::function<void()>)> afterFrame;    // a zero-delay timer when none
    // The editor's filmstrip and waveform caches, which its start-up makes and hands in, so every panel
    // of the editor shares their tiles and loads; a panel given none makes its own. The filmstrip
    // source may give none: the clips then show their placeholders.
    std::function<TimelineFilmstripCache*()> filmstripCache;
    WaveformCache* waveforms = nullptr;
    // Hover frames: the host channel the hover preview controller talks over, the engine textures it
    // shows, and (tests) a maker of the controller itself, used instead of the messenger.
    BinaryMessenger* messenger = nullptr;
    TextureRegistry* textures = nullptr;
    std::function<std::unique_ptr<TimelineHoverRealtimePreviewController>()> makeHoverPreview;

    // Takes over edits released during playback when the panel goes before playback stops.
    DeferredEditCommits* deferredCommits = nullptr;

    // The video workspace's import and preview; none while the panel runs without a workspace, and
    // then drops are imported here and previews are not asked for.
    MediaImportService* imports = nullptr;
    PreviewService* preview = nullptr;
};

class TimelinePanelState : public QObject {
    Q_OBJECT
public:
    using Environment = TimelinePanelEnvironment;

    TimelinePanelState(ProjectState& project, StudioState* studio, Environment environment = {},
                       QObject* parent = nullptr);
    ~TimelinePanelState() override;

    ProjectState* project() const;
    StudioState* studio() const;

    // --- Building. ---
    void setPanelSize(double width, double height);
    // Global y of the content box's origin, none while it is not laid out.
    void setContentOriginGlobalY(std::function<std::optional<double>()> origin) { contentOriginGlobalY_ = std::move(origin); }
    void build();
    const TimelinePanelLayout& layout() const { return layout_; }
    int buildCount() const { return buildCount_; }
    // False once the view is gone: queued work then does nothing.
    void setMounted(bool mounted);
    bool mounted() const { return mounted_; }

    // --- Scroll positions. ---
    double horizontalOffset() const { return hOffset_; }
    double verticalOffset() const { return vOffset_; }
    bool horizontalAttached() const;
    double horizontalMaxExtent() const;
    double verticalMaxExtent() const;
    double trackAreaHeight() const;
    void handleHorizontalScroll();

    // --- Observable values drawn between builds. ---
    ValueNotifier<std::optional<double>> hoverMs{std::nullopt};
    ValueNotifier<std::optional<double>> hoverMarkerX{std::nullopt};
    ValueNotifier<std::optional<VideoDragPreview>> videoDragPreview{std::nullopt};
    ValueNotifier<std::optional<QPointF>> videoDragOffset{std::nullopt};
    ValueNotifier<std::optional<double>>& snapGuideMs();
    void showSnapGuide(std::optional<double> targetMs);

    void resetDragState(bool clearPreview = true);

    // --- Overlay lanes (moves, trims, their previews and commits). ---
    TimelineOverlayLanes& overlayLanes() { return *overlayLanes_; }

    // --- Edit transactions opened by the panel's gestures. ---
    // Every gesture that groups its edits into one undo step opens and closes its transaction here,
    // so a gesture torn down midway (its clip vanished, the panel went away) still closes it:
    // resetDragState and the panel's disposal end a transaction still open with the defaults.
    void beginGestureTransaction();
    void endGestureTransaction(bool assumeChanged = false, bool notify = true, bool persistentEdit = true);
    void cancelGestureTransaction();
    bool gestureTransactionOpen() const { return gestureTransactionOpen_; }

    // The split tool's mode; the other lanes read it (no hover frames, no cut affordances).
    ValueNotifier<bool> splitToolActive{false};

    // --- Files from the system hovering over the panel (set by the imports layer). ---
    struct MediaDropPreview {
        bool hovering = false;
        std::optional<int> newTrack;  // the video track the files would create
        std::optional<double> ms;     // the time under the pointer, with newTrack
        bool operator==(const MediaDropPreview&) const = default;
    };
    const MediaDropPreview& mediaDropPreview() const { return mediaDrop_; }
    // Rebuilds when it changes: the pending track joins the displayed tracks.
    void setMediaDropPreview(MediaDropPreview preview);
    // Clears the hover marker, the hover time and the hover frame with its pending requests.
    void clearHoverPreview();

    // --- Hover frames. ---
    TimelineHoverFrames& hoverFrames() const { return *hoverFrames_; }
    void requestHoverFrameAt(double timelineMs);
    void requestHoverFrameAt(double timelineMs, const HoverFrameTile& tile);
    TextureRegistry* textureRegistry() const { return env_.textures; }

    // --- The caches the clips draw from: the environment's, else the panel's own. ---
    TimelineFilmstripCache* filmstripCache();
    WaveformCache& waveformCache();
    MediaImportService* imports() const { return env_.imports; }
    PreviewService* preview() const { return env_.preview; }

    // --- Video clip move. ---
    void beginClipMove(const VideoClip& clip);
    void updateClipMove(const VideoClip& clip, QPointF delta, double globalY);
    void endClipMove(const VideoClip& clip);
    void cancelClipMove();
    int dragTargetTrackForY(double globalY) const;
    QString videoMoveOutcomeLabel() const;
    double videoDragRowTop(int trackIndex) const;
    TimelineVideoDragLayer buildVideoDragLayer() const;

    // --- Video clip trims. ---
    void beginClipTrim(const VideoClip& clip);
    void updateOutPointTrim(const VideoClip& clip, double dx);
    void updateInPointTrim(const VideoClip& clip, double dx);
    void endOutPointTrim();
    void endInPointTrim();
    bool deferredCommitPending() const { return deferredCommit_ != nullptr; }

    // Preview fields read by the clip view.
    const std::optional<QString>& editPreviewClipId() const { return editPreviewClipId_; }
    std::optional<double> editPreviewStartMs() const { return editPreviewStartMs_; }
    std::optional<double> editPreviewSourceInMs() const { return editPreviewSourceInMs_; }
    std::optional<double> editPreviewSourceOutMs() const { return editPreviewSourceOutMs_; }
    std::optional<int> editPreviewTrackIndex() const { return editPreviewTrackIndex_; }
    bool pushFollowingClipsRight() const { return pushFollowingClipsRight_; }
    bool moveArmed() const { return moveArmed_; }

    // --- Clip view helpers. ---
    VideoClip previewClipFor(const VideoClip& clip) const;
    std::vector<VideoClipVisualLayout> videoClipLayouts() const;
    std::optional<ReframeKeyframe> keyframeNodeAt(const VideoClip& clip, double pxPerMs, double x) const;
    std::optional<TimelineTransition> clipFade(const VideoClip& clip, bool atStart) const;
    TimelineFilmstripViewInputs filmstripInputsFor(const TimelineVideoClipBox& box) const;
    double visibleContentLeft() const;
    double visibleContentRight() const;
    void removeVideoClip(const QString& clipId);

    // --- Scrubbing. ---
    static constexpr int64_t previewSeekIntervalUs = 16000;
    void beginScrub(double timeMs);
    void previewScrub(double timeMs);
    void commitScrub(std::optional<double> timeMs = std::nullopt);
    void cancelScrub();
    void throttledPreviewSeek(double timeMs);
    void cancelPendingPreviewSeek();
    // The next throttled seek goes at once (the split tool leaves its mode with this).
    void forgetPreviewSeekThrottle() { lastPreviewSeekAtUs_.reset(); }
    std::optional<double> scrubMs() const { return scrubMs_; }
    double msForLocalDx(double contentX) const;

    // --- Zoom and scrolling. ---
    void zoomTimeline(double requestedPxPerMs, double minimumPxPerMs, std::optional<double> anchorTimelineMs = std::nullopt,
                      std::optional<double> anchorViewportX = std::nullopt);
    void zoomIn();
    void zoomOut();
    void scrollTimelineBy(double delta);
    void scrollTracksBy(double delta);
    void handlePointerScroll(double dx, double dy);
    void handlePanZoomStart(double viewportX);
    void handlePanZoomUpdate(double scale, double panX, double panY);
    void handlePanZoomEnd();
    bool pinchZooming() const { return pinchZooming_; }

    // --- Drops of in-app tiles. ---
    bool willAcceptDrop(const QMimeData& mime) const;
    // The drop point in content coordinates; false when nothing was added.
    bool acceptDrop(const QMimeData& mime, QPointF contentPoint);
    bool dropOverlayPayload(const OverlayTimelineDragPayload& payload, double timeMs, int overlayTrack);

signals:
    // A build ran: the view lays itself out from layout() and repaints.
    void rebuilt();
    // Only the painted scroll position changed.
    void scrolled();

private:
    struct Alive {};
    void afterFrame(std::function<void()> work);
    int64_t nowUs() const;
    DelayTimers& timers() const;
    void layoutPanel();
    void autoFitZoom(const std::vector<VideoClip>& sorted, double width, double minimum);
    void setMovePreview(const VideoClip& clip, int target, double startMs, bool immediate);
    void setEditPreview(const QString& clipId, bool pushFollowing, std::optional<double> sourceInMs,
                        std::optional<double> sourceOutMs, std::optional<double> timelineStartMs);
    void scheduleEditPreviewRebuild();
    void scheduleDeferredCommit();
    void finishTrim(const std::function<void()>& quietSet, const std::function<void(bool)>& commit);
    double sourceEndMs(const VideoClip& clip) const;
    int highestVideoTrack() const;
    double clampedHorizontal(double offset) const;
    double clampedVertical(double offset) const;
    // Moves the scroll position a wheel or trackpad step names.
    void scrollBy(TimelineScrollStep step);
    void jumpHorizontal(double offset);

    void closeAbandonedGestureTransaction();
    void handOffDeferredCommits();

    QPointer<ProjectState> project_;
    QPointer<StudioState> studio_;
    Environment env_;
    std::unique_ptr<TimelineFilmstripCache> ownFilmstrips_;
    std::unique_ptr<WaveformCache> ownWaveforms_;
    bool gestureTransactionOpen_ = false;
    MediaDropPreview mediaDrop_;
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
    std::unique_ptr<SnapGuidePublisher> snapGuide_;
    std::unique_ptr<TimelineHoverFrames> hoverFrames_;
    std::function<std::optional<double>()> contentOriginGlobalY_;
    TimelinePanelLayout layout_;
    int buildCount_ = 0;
    bool mounted_ = true;
    double panelWidth_ = 0, panelHeight_ = 0;
    double hOffset_ = 0, vOffset_ = 0;

    // Video clip gestures.
    std::optional<VideoClip> dragClipAtStart_;
    std::optional<std::vector<VideoClip>> dragStartVideoClips_;
    std::optional<double> dragStartMs_, dragEndMs_;
    double dragDx_ = 0;
    bool moveArmed_ = false;
    QPointF movePointerTravel_;
    TimelineLaneStack dragLanes_;  // the lanes as the drag began
    std::vector<int> dragVideoTracks_;
    std::optional<double> dragContentTop_;
    std::optional<QString> editPreviewClipId_;
    std::optional<double> editPreviewStartMs_, editPreviewSourceInMs_, editPreviewSourceOutMs_;
    std::optional<int> editPreviewTrackIndex_;
    bool pushFollowingClipsRight_ = false;
    std::optional<QPointF> pendingGhostOffset_;
    bool ghostFrameScheduled_ = false;
    bool editPreviewRebuildScheduled_ = false;
    DelayTimers::Handle deferredCommit_;
    std::unique_ptr<TimelineOverlayLanes> overlayLanes_;

    // Scrubbing.
    std::optional<double> scrubMs_;
    std::optional<int64_t> lastPreviewSeekAtUs_;
    DelayTimers::Handle pendingPreviewSeekTimer_;
    std::optional<double> pendingPreviewSeekMs_;

    // Zoom.
    int lastVideoClipCount_ = 0;
    bool pinchZooming_ = false;
    double lastPinchScale_ = 1;
    std::optional<double> pinchAnchorMs_, pinchAnchorX_;
};

}  // namespace kestrovan
