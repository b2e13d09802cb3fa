#pragma once

// The overlay rows of the timeline: where an overlay clip box sits and how it looks, and the gestures
// that move a clip (along its row, to another row, or to a new row above all rows) and trim its
// edges. While a gesture runs the project does not change: the live range is published to the clip's
// box at most once per frame (and to the video picture through the project's overlay preview list),
// and the release commits it as one undo step, quietly while the project plays, announced once
// playback has stopped.

#include "app/timeline/overlay_clip.h"
#include "app/timeline/timeline_snapping.h"
#include "app/util/delay_timers.h"
#include "app/util/value_notifier.h"
#include "app/widgets/timeline_panel/overlay_trim_handle.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"

#include <qcoro/qcorotask.h>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <set>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

class DeferredEditCommits;
class ProjectState;
class TimelinePanelState;
struct OverlayDefinition;
struct Timeline;
struct TimelinePanelLayout;
enum class OverlayCategoryId;

// The live state of one overlay clip while it is dragged.
struct OverlayClipPreview {
    QString id;
    std::optional<double> timelineStartMs;  // none keeps the clip's own start
    std::optional<double> timelineEndMs;
    bool paintOnlyMove = false;  // the box keeps its built content and is only translated
    int rowDelta = 0;            // row positions (44 px each) the box is shifted down
    bool operator==(const OverlayClipPreview&) const = default;
};

using OverlayPreviewNotifier = ValueNotifier<std::optional<OverlayClipPreview>>;

// One overlay clip box of a build, as committed (a preview moves or resizes it when painted).
struct TimelineOverlayClipBox {
    QString key;  // "overlay-clip-<id>"
    OverlayClip clip;
    int rowPosition = 0;  // 0 = top displayed row
    bool rowVisible = true;
    QRectF rect;  // track-area coordinates
};

// The label that names a row change, shown while a clip is dragged to another row.
struct TimelineOverlayMovePill {
    QString key = QStringLiteral("overlay-move-outcome-pill");
    QString text;
    QRectF rect;
};

// Where a box is drawn with its preview applied.
struct OverlayClipPlacement {
    OverlayClip clip;  // the clip drawn (the live range put in, except for paint-only moves)
    QRectF rect;       // track-area coordinates, translated by a paint-only move and the row shift
    bool paintOnly = false;
};

// The look of a box's content.
struct OverlayClipBodyLook {
    QColor category, fill, border, handleColor;
    double borderWidth = 1;
    bool active = false, selected = false, rippleHighlighted = false;
    bool glow = false;     // the active clip's glow and left marker ("ovl-active-marker")
    double opacity = 1;    // 0.56 on a hidden row
    bool closeButton = false;
    double labelWidth = 0;  // the inset width of the label row
    bool swatch = false, label = false;
    QString labelText;
    bool operator==(const OverlayClipBodyLook&) const = default;
};

inline constexpr double overlayClipBoxHeight = 34;
inline constexpr double overlayClipMinWidth = 34;
inline constexpr double overlayTrimHandleWidth = 18;
inline constexpr int overlayPreviewThrottleMs = 33;
inline constexpr int overlayDeferredCommitMs = 700;

QColor overlayCategoryColor(OverlayCategoryId category);
// 1000 ms for a text title, 50 ms for any other overlay.
double overlayMinimumLengthMs(const OverlayClip& clip);
// A non-blank title's text on one line; else the catalogue label.
QString overlayClipLabel(const OverlayClip& clip, const OverlayDefinition& definition);
OverlayClipBodyLook overlayClipBodyLook(const OverlayClip& clip, const OverlayDefinition& definition, double boxWidth,
                                        bool rowVisible, bool selected, bool rippleHighlighted, double playheadMs);
// The box of a clip at row position i, with an optional preview.
OverlayClipPlacement placeOverlayClip(const OverlayClip& clip, int rowPosition,
                                      const std::optional<OverlayClipPreview>& preview, double pxPerMs);
// Close button and edge handles of a placed box.
QRectF overlayCloseRect(const QRectF& box);
QRectF overlayLeftHandleRect(const QRectF& box);
QRectF overlayRightHandleRect(const QRectF& box);

// The overlay snaps: the effective playhead pulls from 8 px, other targets from 4 px; audio edges
// count, GPS edges do not; a target the edge has already passed in this gesture is skipped.
SnapResult overlayTrimSnap(const Timeline& timeline, const SnapPlayhead& playhead, const QString& clipId, double timeMs,
                           double pxPerMs, double anchorMs, double lowerBoundMs,
                           std::optional<double> maxValueMs = std::nullopt);
// Both edges of a moved clip of `lengthMs`; answers the start.
SnapResult overlayMoveSnap(const Timeline& timeline, const SnapPlayhead& playhead, const QString& clipId,
                           double startMs, double lengthMs, double pxPerMs, double maxStartMs, double anchorStartMs);

// What the overlay lanes' gestures share with the panel's state object beyond its public operations: the
// dragged clip's span and offset (which the panel's build and reset read too), the clock, timers and
// post-frame work the tests drive, the deferred commits and where the content starts on screen.
struct TimelineLaneGestureContext {
    std::optional<double>& dragStartMs;
    std::optional<double>& dragEndMs;
    double& dragDx;
    std::function<DelayTimers&()> timers;
    std::function<int64_t()> nowUs;
    std::function<void(std::function<void()>)> afterFrame;
    DeferredEditCommits* deferredCommits = nullptr;
    const std::function<std::optional<double>()>& contentOriginGlobalY;
};

// The overlay lanes' gestures and their preview and commit, kept by the panel's state object.
class TimelineOverlayLanes : public QObject {
    Q_OBJECT
public:
    TimelineOverlayLanes(TimelinePanelState& panel, TimelineLaneGestureContext gesture);
    ~TimelineOverlayLanes() override;

    // --- Building. ---
    // Drops the drag and previews of clips that vanished (first step of every build).
    void pruneStaleOverlayPreviews();
    // Fills the boxes and the row-change label of a build.
    void layoutClips(TimelinePanelLayout& layout) const;
    // A move targets this row now, and it is not the row the clip started in.
    bool isDragTargetRow(int trackIndex) const;

    // --- Previews. ---
    OverlayPreviewNotifier& overlayPreviewNotifier(const QString& clipId);
    std::optional<OverlayClipPreview> previewOf(const QString& clipId) const;
    // The clip's box as it is drawn now; none when the clip has no box in the present build.
    std::optional<OverlayClipPlacement> placement(const QString& clipId) const;
    void setOverlayPreview(const QString& clipId, std::optional<double> timelineStartMs,
                           std::optional<double> timelineEndMs, bool paintOnlyMove = false, int rowDelta = 0,
                           bool throttleForPlayback = false);
    void settleOverlayPreview(const QString& clipId);
    int publications() const { return publications_; }

    // --- Gestures. ---
    void beginOverlayMove(const OverlayClip& clip);
    void updateOverlayMove(const OverlayClip& clip, double dx, QPointF globalPosition);
    void beginOverlayTrim(const OverlayClip& clip);
    void updateOverlayTrimStart(const OverlayClip& clip, double dx);
    void updateOverlayTrimEnd(const OverlayClip& clip, double dx);
    void finishOverlayEdit(const QString& clipId);
    // A cancelled body press: whatever changed becomes one step, then the drag is reset.
    void endLaneDrag();
    int overlayRowAt(const OverlayClip& clip, QPointF globalPosition) const;
    int overlayRowDelta(const OverlayClip& clip, int targetRow) const;

    void removeOverlayClipFromTimeline(const QString& clipId);
    void forgetOverlayClipDrag(const QString& clipId);
    void selectOverlayAndOpenPanel(const QString& clipId);
    // The one-entry menu "Remove overlay"; the choice is carried out also when the panel has gone.
    QCoro::Task<> showOverlayClipMenu(QString clipId, QPointF globalPosition);

    // --- Drag fields. ---
    const std::optional<QString>& overlayDragClipId() const { return dragClipId_; }
    std::optional<double> overlayLiveStartMs() const { return liveStartMs_; }
    std::optional<double> overlayLiveEndMs() const { return liveEndMs_; }
    bool overlayDragIsMove() const { return dragIsMove_; }
    std::optional<int> overlayDragFromRow() const { return dragFromRow_; }
    std::optional<int> overlayDragTargetRow() const { return dragTargetRow_; }
    std::optional<int> pendingOverlayRow() const { return pendingRow_; }
    bool deferredCommitPending() const { return deferredCommit_ != nullptr; }

    // Called by the panel's resetDragState.
    void resetDragFields(bool clearPreview);
    // The panel goes away: the timers stop; an edit still waiting for playback to stop is handed on.
    void unmount();

signals:
    // A preview entry changed: the box it belongs to is drawn again.
    void previewsChanged();

private:
    struct Alive {};
    ProjectState* project() const;
    const OverlayClip* clipById(const QString& clipId) const;
    void queuePublication();
    void publish();
    bool heldBackByThrottle();
    void commitEdit(bool silent, bool isMove, const QString& clipId, std::optional<double> liveStart,
                    std::optional<double> liveEnd, std::optional<int> targetRow, bool rowChanged);
    void scheduleDeferredOverlayCommit();
    void setPreviewEntry(const QString& clipId, std::optional<OverlayClipPreview> preview);
    void clearAllPreviews();

    TimelinePanelState& panel_;
    TimelineLaneGestureContext gesture_;
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
    std::map<QString, std::unique_ptr<OverlayPreviewNotifier>> previews_;

    std::optional<QString> dragClipId_;
    std::optional<double> liveStartMs_, liveEndMs_;
    bool dragIsMove_ = false;
    std::optional<int> dragFromRow_, dragTargetRow_, pendingRow_;
    std::optional<double> dragLengthMs_, dragMaxStartMs_;

    std::optional<OverlayClipPreview> pendingPreview_;
    bool frameScheduled_ = false;
    DelayTimers::Handle throttleTimer_;
    std::optional<int64_t> lastPreviewAtUs_;
    DelayTimers::Handle deferredCommit_;
    int publications_ = 0;
};

// The overlay lanes on screen: paints the boxes (each box's content is drawn once into an image and
// reused while a move only translates it) and the row-change label, and turns presses on a box into
// the lanes' gestures: the body moves, the edges trim, the close button removes, a secondary press
// opens the clip's menu.
class TimelineOverlayLaneLayer final : public TimelinePanelLayer {
public:
    explicit TimelineOverlayLaneLayer(TimelinePanelContext& panel);
    ~TimelineOverlayLaneLayer() override;

    void paintChrome(QPainter& painter) override;
    bool press(const TimelinePointer& pointer) override;
    void move(const TimelinePointer& pointer) override;
    void release(const TimelinePointer& pointer) override;
    void cancel() override;
    void rebuilt() override;

    // How often the content of a clip's box was drawn anew.
    int contentBuilds(const QString& clipId) const;

private:
    enum class Part { none, body, close, trimLeft, trimRight, menu };
    struct Press {
        Part part = Part::none;
        QString clipId;
        QPointF lastGlobal;
        OverlayTrimHandle handle;
    };
    struct Content {
        OverlayClipBodyLook look;
        double width = 0;
        QString overlayId;
        QImage image;
    };

    TimelineOverlayLanes* lanes() const;
    const OverlayClip* clipById(const QString& clipId) const;
    const QImage& contentFor(const TimelineOverlayClipBox& box, const OverlayClipPlacement& placed, double devicePixelRatio);
    QImage drawContent(const OverlayClip& clip, const OverlayClipBodyLook& look, double width, double devicePixelRatio);
    QImage swatchFor(const OverlayClip& clip, double devicePixelRatio);

    Press press_;
    std::map<QString, Content> contents_;
    std::map<QString, int> builds_;
    std::map<QString, QImage> swatches_;
    std::set<QString> rippleHighlightIds_;
};

}  // namespace kestrovan
