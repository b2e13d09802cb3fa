/*
 * Lets overlay clips be moved, trimmed, removed and drawn in the timeline. The layer turns pointer
 * events into begin, update and finish calls on TimelineOverlayLanes, which snaps the edge, keeps
 * the live range and publishes it after the frame through a notifier per clip. Painting and hit
 * tests both combine the laid-out box with that preview, so they agree during a drag. A finish
 * settles the preview, commits and closes the panel's gesture transaction, which a begin must have
 * opened; while the project plays, the commit is silent and a timer completes it later.
 */
#include "app/widgets/timeline_panel/timeline_overlay_lane.h"
#include "app/util/background_task.h"
#include "app/widgets/common/theme.h"

#include "app/models/overlay_catalog.h"
#include "app/state/deferred_edit_commits.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/timeline/timeline_geometry.h"
#include "app/util/design_font.h"
#include "app/overlays/glow_layers.h"
#include "app/widgets/common/overlay_preview_samples.h"
#include "app/widgets/common/overlay_visual.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/timeline_panel/timeline_menu.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"
#include "app/widgets/timeline_panel/timeline_paint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace kestrovan {

namespace {

// Pixels, converted to ms at the current zoom, so the pull feels the same at any scale. At 0.1 px
// per ms the playhead reaches 80 ms and other candidates 40 ms.
constexpr double kStrongReachPx = 8;
constexpr double kWeakReachPx = 4;
// The shortest length a trim may leave; text overlays get the longer one.
constexpr double kTextMinimumMs = 1000;
constexpr double kOtherMinimumMs = 50;

// Catches the infinity or NaN that a drag divided by a zero scale yields, before it reaches a
// clip's times or a rectangle.
double overlayFiniteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// Answers 0 for a timeline without overlays too, the same as for one whose overlays all sit on row
// 0.
int highestOverlayRow(const Timeline& t) {
    int highest = 0;
    for (const auto& c : t.overlayClips) highest = std::max(highest, c.trackIndex);
    return highest;
}

// The candidates an overlay edge may snap to, each with its reach in ms.
struct OverlaySnapTarget {
    double ms;
    double reachMs;
};

std::vector<OverlaySnapTarget> overlaySnapTargets(const Timeline& timeline, const SnapPlayhead& playhead,
                                                  const QString& clipId, double pxPerMs) {
    SnapCandidateOptions options;
    options.includeAudio = true;
    options.includeGps = false;
    options.useEffectivePlayhead = true;
    const double effective = playhead.scrubPreviewMs ? *playhead.scrubPreviewMs : playhead.playheadMs;
    // A scale of zero or less counts as 1, which keeps the reaches finite and positive.
    const double px = pxPerMs > 0 ? pxPerMs : 1;
    std::vector<OverlaySnapTarget> out;
    for (double c : snapCandidates(timeline, playhead, clipId, options)) {
        // Decided by value alone: a clip edge that coincides with the playhead also gets the
        // strong reach. The playhead here is the scrub preview while there is one.
        const bool atPlayhead = std::abs(c - effective) < timelineNoChangeMs;
        out.push_back({c, (atPlayhead ? kStrongReachPx : kWeakReachPx) / px});
    }
    return out;
}

// A target the edge has passed in this gesture, or the one it started on once it has left it.
bool passedInGesture(double candidateMs, double anchorMs, double currentMs) {
    // With the anchor at 1000 and the edge now at 1500, a candidate at 1200 is behind and no
    // longer pulls, while one at 1505 still can. Both bounds are exclusive, so a candidate exactly
    // under the edge still counts.
    const double lo = std::min(anchorMs, currentMs), hi = std::max(anchorMs, currentMs);
    if (candidateMs > lo && candidateMs < hi) return true;
    // Once the edge has left its starting point, that point stops pulling; otherwise a short drag
    // would keep falling back to where it began.
    return std::abs(candidateMs - anchorMs) < timelineNoChangeMs && std::abs(currentMs - anchorMs) >= timelineNoChangeMs;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Look and placement

QColor overlayCategoryColor(OverlayCategoryId category) { return categoryAccentColor(category); }

double overlayMinimumLengthMs(const OverlayClip& clip) { return clip.text ? kTextMinimumMs : kOtherMinimumMs; }

// Text that is only white space falls back to the definition's label. Line breaks become spaces
// because the box shows a single line.
QString overlayClipLabel(const OverlayClip& clip, const OverlayDefinition& definition) {
    if (clip.text) {
        QString text = clip.text->content.trimmed();
        if (!text.isEmpty()) return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    return definition.label;
}

// Works from plain values and touches neither painter nor project. contentFor compares the result
// with the cached look to decide whether the clip has to be drawn again.
OverlayClipBodyLook overlayClipBodyLook(const OverlayClip& clip, const OverlayDefinition& definition, double boxWidth,
                                        bool rowVisible, bool selected, bool rippleHighlighted, double playheadMs) {
    OverlayClipBodyLook look;
    look.category = overlayCategoryColor(definition.category);
    look.selected = selected;
    look.rippleHighlighted = rippleHighlighted;
    // The range is half open: of two clips that meet at 2000 ms, only the second is active when
    // the playhead stands there. A clip on a hidden row is not active at any time.
    look.active = rowVisible && clip.timelineStartMs <= playheadMs && playheadMs < clip.timelineEndMs;
    const QRgb category = look.category.rgba();
    // The first matching case wins: hidden row, active, selected, ripple. A clip that is both
    // active and selected therefore gets the active strength.
    double alpha = 0.22;
    if (!rowVisible) alpha = 0.11;
    else if (look.active) alpha = rippleHighlighted ? 0.24 : 0.44;
    else if (selected) alpha = 0.35;
    else if (rippleHighlighted) alpha = 0.12;
    look.fill = rgba(category, alpha);
    // The border ranks its cases differently from the fill: the ripple mark comes first, so it
    // shows even on a hidden row or a selected clip.
    if (rippleHighlighted) look.border = kThemeErrorText;
    else if (!rowVisible) look.border = kThemeBorder;
    else if (selected) look.border = kThemeAccent;
    else look.border = rgba(category, 0.55);
    look.borderWidth = selected || rippleHighlighted ? 2 : 1;
    look.glow = look.active;
    look.opacity = rowVisible ? 1.0 : 0.56;
    look.handleColor = selected ? kThemeAccent : look.category;
    look.closeButton = selected;
    // Leaves 13 px on the left, where drawContent starts, and 13 px on the right, or 38 px when
    // the close button is shown, whose left edge lies 36 px from the box's right. A 100 px box
    // gives 74 px, or 49 px when selected.
    look.labelWidth = boxWidth - 13 - (selected ? 38 : 13);
    // The swatch and its gap take 29 px of this width. In a shrinking box the swatch goes first,
    // below 36 px, and the text follows below 24 px; at 30 px only text is left.
    look.swatch = look.labelWidth >= 36;
    look.label = look.labelWidth >= 24;
    look.labelText = overlayClipLabel(clip, definition);
    return look;
}

// Applies a preview in one of two ways. A paint-only move keeps the clip's times and shifts the
// finished rectangle, so that the cached picture can be reused; any other preview replaces the
// times, and position and width follow from them.
OverlayClipPlacement placeOverlayClip(const OverlayClip& clip, int rowPosition,
                                      const std::optional<OverlayClipPreview>& preview, double pxPerMs) {
    OverlayClipPlacement out;
    out.clip = clip;
    QPointF shift;
    if (preview && preview->paintOnlyMove) {
        out.paintOnly = true;
        const double start = preview->timelineStartMs.value_or(clip.timelineStartMs);
        shift = QPointF(overlayFiniteOr((start - clip.timelineStartMs) * pxPerMs, 0), preview->rowDelta * overlayRowPitch);
    } else if (preview) {
        if (preview->timelineStartMs) out.clip.timelineStartMs = *preview->timelineStartMs;
        if (preview->timelineEndMs) out.clip.timelineEndMs = *preview->timelineEndMs;
        shift = QPointF(0, preview->rowDelta * overlayRowPitch);
    }
    // Two pixels come off so that touching clips keep a gap: 1000 ms at 0.1 px per ms is 98 px
    // wide, unless the minimum width is larger. An end before the start counts as length zero.
    const double width = std::max(overlayClipMinWidth,
                                  std::max(0.0, out.clip.timelineEndMs - out.clip.timelineStartMs) * pxPerMs - 2);
    out.rect = QRectF(xForMs(out.clip.timelineStartMs, pxPerMs), overlayRowTopAt(rowPosition) + 3, overlayFiniteOr(width, 34),
                      overlayClipBoxHeight)
                   .translated(shift);
    return out;
}

// Drawing, press and release share this rectangle, so the picture and the clickable area stay
// together. In a box 100 px wide it spans 64 to 78.
QRectF overlayCloseRect(const QRectF& box) { return QRectF(box.right() - 22 - 14, box.top() + 4, 14, 14); }

QRectF overlayLeftHandleRect(const QRectF& box) {
    return QRectF(box.left(), box.top(), overlayTrimHandleWidth, box.height());
}

QRectF overlayRightHandleRect(const QRectF& box) {
    return QRectF(box.right() - overlayTrimHandleWidth, box.top(), overlayTrimHandleWidth, box.height());
}

// ---------------------------------------------------------------------------------------------
// Snapping

SnapResult overlayTrimSnap(const Timeline& timeline, const SnapPlayhead& playhead, const QString& clipId, double timeMs,
                           double pxPerMs, double anchorMs, double lowerBoundMs, std::optional<double> maxValueMs) {
    // Without a match the time comes back unchanged and the target stays empty, which hides the
    // guide.
    SnapResult result{timeMs, std::nullopt};
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const auto& target : overlaySnapTargets(timeline, playhead, clipId, pxPerMs)) {
        const double c = target.ms;
        // The bounds are tested on the candidate, so a snap cannot take the edge past the limits
        // the caller has already applied to the raw time.
        if (c < lowerBoundMs || (maxValueMs && c > *maxValueMs)) continue;
        if (passedInGesture(c, anchorMs, timeMs)) continue;
        const double d = std::abs(c - timeMs);
        // Only a greater distance is refused, so of two candidates equally far away the later one
        // in the list wins.
        if (d > target.reachMs || d > bestDistance) continue;
        bestDistance = d;
        result = {c, c};
    }
    return result;
}

// Both edges compete for the nearest candidate, and the answer is a start in either case. With a
// length of 500, an end snapping to 2000 gives a start of 1500.
SnapResult overlayMoveSnap(const Timeline& timeline, const SnapPlayhead& playhead, const QString& clipId,
                           double startMs, double lengthMs, double pxPerMs, double maxStartMs, double anchorStartMs) {
    SnapResult result{startMs, std::nullopt};
    double bestDistance = std::numeric_limits<double>::infinity();
    const double endMs = startMs + lengthMs, anchorEndMs = anchorStartMs + lengthMs;
    // Each edge is measured against its own anchor, since one edge may have passed a candidate
    // that the other has yet to reach.
    const auto consider = [&](double c, double reach, double edge, double anchor, double resultStart) {
        // Refused when the clip as a whole would leave its allowed range, even if the edge itself
        // is in reach.
        if (resultStart < 0 || resultStart > maxStartMs) return;
        if (passedInGesture(c, anchor, edge)) return;
        const double d = std::abs(c - edge);
        if (d > reach || d > bestDistance) return;
        bestDistance = d;
        // The second value is the candidate and not the start, because the guide line belongs
        // where the edge touches.
        result = {resultStart, c};
    };
    for (const auto& target : overlaySnapTargets(timeline, playhead, clipId, pxPerMs)) {
        consider(target.ms, target.reachMs, startMs, anchorStartMs, target.ms);
        consider(target.ms, target.reachMs, endMs, anchorEndMs, target.ms - lengthMs);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

TimelineOverlayLanes::TimelineOverlayLanes(TimelinePanelState& panel, TimelineLaneGestureContext gesture)
    : panel_(panel), gesture_(std::move(gesture)) {}

TimelineOverlayLanes::~TimelineOverlayLanes() {
    // Callbacks already handed to afterFrame cannot be withdrawn; they hold only a weak pointer to
    // alive_, so dropping it turns them into no-ops.
    alive_.reset();
    throttleTimer_.reset();
    deferredCommit_.reset();
}

ProjectState* TimelineOverlayLanes::project() const { return panel_.project(); }

// The pointer leads into the project's own list, so an edit of the overlays may invalidate it. The
// update methods copy the clip before they go on.
const OverlayClip* TimelineOverlayLanes::clipById(const QString& clipId) const {
    ProjectState* p = project();
    if (!p) return nullptr;
    for (const auto& c : p->timeline().overlayClips)
        if (c.clipId == clipId) return &c;
    return nullptr;
}

void TimelineOverlayLanes::unmount() {
    throttleTimer_.reset();
    pendingPreview_.reset();
    // With no commit waiting, nothing is owed to the project. Otherwise the timer goes away with
    // the panel and the duty passes to the shared deferred commits.
    if (!deferredCommit_) return;
    deferredCommit_.reset();
    // The edit is in the project already; only its count and announcement wait for playback to stop.
    if (ProjectState* p = project(); p && gesture_.deferredCommits) gesture_.deferredCommits->adopt(*p, false);
}

// ---------------------------------------------------------------------------------------------
// Building

void TimelineOverlayLanes::pruneStaleOverlayPreviews() {
    // Drops the drag, the pending preview and the notifiers whose clip has left the timeline.
    // Without a project there is nothing to compare with, so everything stays.
    ProjectState* p = project();
    if (!p) return;
    std::set<QString> ids;
    for (const auto& c : p->timeline().overlayClips) ids.insert(c.clipId);
    if (dragClipId_ && !ids.count(*dragClipId_)) panel_.resetDragState(true);
    if (pendingPreview_ && !ids.count(pendingPreview_->id)) pendingPreview_.reset();
    for (auto it = previews_.begin(); it != previews_.end();) {
        if (ids.count(it->first)) {
            ++it;
            continue;
        }
        // Never disposed during the build that stops using it: it goes with the after-frame callback.
        std::shared_ptr<OverlayPreviewNotifier> stale(it->second.release());
        // Emptied before it leaves the map, so that whoever still holds on to the notifier until
        // the end of the frame reads no preview.
        stale->setValue(std::nullopt);
        it = previews_.erase(it);
        // The callback does nothing itself; its capture keeps the notifier alive until the
        // callback is discarded.
        gesture_.afterFrame([stale] {});
    }
}

void TimelineOverlayLanes::layoutClips(TimelinePanelLayout& l) const {
    // Boxes are laid out from the clips' stored times and rows. Previews are added later, in
    // placement and in paintChrome, so a drag within one row needs no new layout.
    ProjectState* p = project();
    if (!p) return;
    const double px = l.pxPerMs;
    for (size_t i = 0; i < l.overlayRows.size(); ++i) {
        const auto& row = l.overlayRows[i];
        const bool visible = p->isOverlayRowVisible(row.trackIndex);
        for (const auto& clip : row.clips) {
            if (!overlayDefinitionById(clip.overlayId)) continue;  // unknown kinds are not drawn
            TimelineOverlayClipBox box;
            box.key = QStringLiteral("overlay-clip-") + clip.clipId;
            box.clip = clip;
            // The position among the rows as laid out, which need not equal the row's track index.
            box.rowPosition = int(i);
            box.rowVisible = visible;
            box.rect = placeOverlayClip(clip, int(i), std::nullopt, px).rect;
            l.overlayClips.push_back({box.key, box.rect, clip.overlayId});
            l.overlayBoxes.push_back(std::move(box));
        }
    }
    // The pill shows only while the target row differs from the row the drag began on.
    if (dragTargetRow_ && dragFromRow_ && *dragTargetRow_ != *dragFromRow_) {
        TimelineOverlayMovePill pill;
        const int target = *dragTargetRow_;
        // Users count rows from one, so track index 2 reads O3. A row that would first come into
        // being with the drop is announced as created.
        pill.text = (pendingRow_ && *pendingRow_ == target ? QStringLiteral("Creates O") : QStringLiteral("Move to O")) +
                    QString::number(target + 1);
        const double x = xForMs(liveStartMs_.value_or(0), px) + 8;
        // Kept at least 2 px below the top, so the label stays readable when the target row lies
        // higher.
        const double y = std::max(2.0, overlayRowTop(l.overlayRows, target) + 4);
        pill.rect = QRectF(x, y, 118, 20);
        l.overlayMovePill = pill;
    }
}

bool TimelineOverlayLanes::isDragTargetRow(int trackIndex) const {
    return dragClipId_ && dragIsMove_ && dragTargetRow_ && *dragTargetRow_ == trackIndex &&
           (!dragFromRow_ || *dragFromRow_ != trackIndex);
}

// ---------------------------------------------------------------------------------------------
// Previews

OverlayPreviewNotifier& TimelineOverlayLanes::overlayPreviewNotifier(const QString& clipId) {
    // Created on first request. The map holds a pointer, so the reference stays good while other
    // clips are added, until pruning drops this id.
    auto& entry = previews_[clipId];
    if (!entry) entry = std::make_unique<OverlayPreviewNotifier>(std::nullopt);
    return *entry;
}

std::optional<OverlayClipPreview> TimelineOverlayLanes::previewOf(const QString& clipId) const {
    const auto it = previews_.find(clipId);
    // Looks up without inserting, so painting a clip that was never dragged creates no notifier.
    return it == previews_.end() ? std::nullopt : it->second->value();
}

// The rectangle as the user sees it now, preview included. Hit tests use it so that they follow a
// clip in mid-drag.
std::optional<OverlayClipPlacement> TimelineOverlayLanes::placement(const QString& clipId) const {
    for (const auto& box : panel_.layout().overlayBoxes)
        if (box.clip.clipId == clipId) return placeOverlayClip(box.clip, box.rowPosition, previewOf(clipId), panel_.layout().pxPerMs);
    return std::nullopt;
}

void TimelineOverlayLanes::setPreviewEntry(const QString& clipId, std::optional<OverlayClipPreview> preview) {
    const bool known = previews_.count(clipId) > 0;
    // Clearing a clip that has no notifier would create one just to hold nothing.
    if (!known && !preview) return;
    OverlayPreviewNotifier& n = overlayPreviewNotifier(clipId);
    // An equal preview is not announced, which spares a repaint for pointer moves that change
    // nothing.
    if (n.value() == preview) return;
    n.setValue(std::move(preview));
    emit previewsChanged();
}

// Announces once after the loop, however many previews were cleared, so that the layer repaints a
// single time.
void TimelineOverlayLanes::clearAllPreviews() {
    bool changed = false;
    for (auto& [id, n] : previews_) {
        if (!n->value()) continue;
        n->setValue(std::nullopt);
        changed = true;
    }
    if (changed) emit previewsChanged();
}

void TimelineOverlayLanes::setOverlayPreview(const QString& clipId, std::optional<double> timelineStartMs,
                                             std::optional<double> timelineEndMs, bool paintOnlyMove, int rowDelta,
                                             bool throttleForPlayback) {
    // An edge given as none keeps its last live value. A trim of the end thus passes only the end,
    // while the start still comes from beginOverlayTrim.
    dragClipId_ = clipId;
    if (timelineStartMs) liveStartMs_ = timelineStartMs;
    if (timelineEndMs) liveEndMs_ = timelineEndMs;
    // Overwrites whatever was waiting, so only the newest range is published and the ones in
    // between are skipped.
    pendingPreview_ = OverlayClipPreview{clipId, liveStartMs_, liveEndMs_, paintOnlyMove, rowDelta};
    if (throttleForPlayback && heldBackByThrottle()) return;
    queuePublication();
}

bool TimelineOverlayLanes::heldBackByThrottle() {
    const int64_t throttleUs = int64_t(overlayPreviewThrottleMs) * 1000;
    // Before the first publication the elapsed time counts as the full interval, so the first
    // preview goes out without a wait.
    const int64_t elapsedUs = lastPreviewAtUs_ ? gesture_.nowUs() - *lastPreviewAtUs_ : throttleUs;
    if (elapsedUs >= throttleUs) return false;
    // One timer covers the whole wait. Further moves only replace pendingPreview_, and the timer
    // then publishes the newest, so the last position is not lost when the pointer stops.
    if (!throttleTimer_) {
        // Rounded up to whole ms, at least 1: with 3500 µs left, (3500 + 999) / 1000 gives 4, so
        // the timer does not fire before the interval is over.
        const int waitMs = int(std::max<int64_t>(1, (throttleUs - elapsedUs + 999) / 1000));
        throttleTimer_ = gesture_.timers().start(waitMs, [this, weak = std::weak_ptr<Alive>(alive_)] {
            if (!weak.lock()) return;
            throttleTimer_.reset();
            queuePublication();
        });
    }
    return true;
}

void TimelineOverlayLanes::queuePublication() {
    // Requests made before the callback runs share one publication.
    if (frameScheduled_) return;
    frameScheduled_ = true;
    gesture_.afterFrame([this, weak = std::weak_ptr<Alive>(alive_)] {
        if (weak.lock()) publish();
    });
}

void TimelineOverlayLanes::publish() {
    // Cleared before the early returns, since a flag left set would block later publications.
    frameScheduled_ = false;
    if (!panel_.mounted()) {
        pendingPreview_.reset();
        return;
    }
    std::optional<OverlayClipPreview> preview = std::exchange(pendingPreview_, std::nullopt);
    lastPreviewAtUs_ = gesture_.nowUs();
    // The clip may have been removed between queueing and the end of the frame, and a settle may
    // have taken the pending preview away.
    if (!preview || !clipById(preview->id)) return;
    ProjectState* p = project();
    // The project is told only when both ends are known; the box on screen follows in either case.
    if (preview->timelineStartMs && preview->timelineEndMs)
        p->previewOverlayClipRange(preview->id, *preview->timelineStartMs, *preview->timelineEndMs);
    ++publications_;
    const QString id = preview->id;
    setPreviewEntry(id, std::move(preview));
}

// Publishes the final range at once, past throttle and frame queue, as real times with no row
// shift in place of a paint-only move. A publication already queued then finds nothing pending.
void TimelineOverlayLanes::settleOverlayPreview(const QString& clipId) {
    if (!liveStartMs_ && !liveEndMs_) return;
    throttleTimer_.reset();
    pendingPreview_.reset();
    lastPreviewAtUs_ = gesture_.nowUs();
    if (liveStartMs_ && liveEndMs_)
        if (ProjectState* p = project()) p->previewOverlayClipRange(clipId, *liveStartMs_, *liveEndMs_);
    setPreviewEntry(clipId, OverlayClipPreview{clipId, liveStartMs_, liveEndMs_, false, 0});
}

// ---------------------------------------------------------------------------------------------
// Gestures

void TimelineOverlayLanes::selectOverlayAndOpenPanel(const QString& clipId) {
    if (ProjectState* p = project()) p->selectOverlayClip(clipId);
    if (StudioState* studio = panel_.studio()) studio->openOverlayPanel();
}

void TimelineOverlayLanes::beginOverlayMove(const OverlayClip& clip) {
    ProjectState* p = project();
    if (!p) return;
    // Opened before anything else, so the drag can end as a single undo step or be cancelled as a
    // whole. finishOverlayEdit or endLaneDrag closes it.
    panel_.beginGestureTransaction();
    if (p->selectedOverlayClipId() == clip.clipId) {
        if (StudioState* studio = panel_.studio()) studio->openOverlayPanel();
    } else {
        selectOverlayAndOpenPanel(clip.clipId);
    }
    // gesture_ keeps the range the drag began with, the live fields the range it has reached;
    // finishOverlayEdit compares the two to see whether anything changed.
    gesture_.dragStartMs = liveStartMs_ = clip.timelineStartMs;
    gesture_.dragEndMs = liveEndMs_ = clip.timelineEndMs;
    dragClipId_ = clip.clipId;
    gesture_.dragDx = 0;
    dragIsMove_ = true;
    dragFromRow_ = dragTargetRow_ = clip.trackIndex;
    // Length and limit are fixed for the whole drag. With content up to 10000 ms and a clip of
    // 3000 ms, the latest start is 7000; a clip longer than the content gets 0.
    dragLengthMs_ = std::max(0.0, clip.timelineEndMs - clip.timelineStartMs);
    dragMaxStartMs_ = std::max(0.0, snapContentEndMs(p->timeline()) - *dragLengthMs_);
}

void TimelineOverlayLanes::updateOverlayMove(const OverlayClip& given, double dx, QPointF globalPosition) {
    ProjectState* p = project();
    if (!p) return;
    const OverlayClip* current = clipById(given.clipId);
    if (!current) return;  // removed meanwhile: the next build ends the drag
    // A copy, because the rebuild and the project calls below may change the list the pointer
    // leads into.
    const OverlayClip clip = *current;
    const double px = panel_.layout().pxPerMs;
    const double s0 = gesture_.dragStartMs.value_or(clip.timelineStartMs);
    const double len = dragLengthMs_.value_or(gesture_.dragEndMs.value_or(clip.timelineEndMs) - s0);
    // Movement is summed and applied to the original start, not to the last snapped one. While a
    // snap holds the clip, the pointer's travel still adds up and can pull it free.
    gesture_.dragDx += overlayFiniteOr(dx, 0);
    const double maxStart = dragMaxStartMs_.value_or(std::max(0.0, snapContentEndMs(p->timeline()) - len));
    // A clip that began at 1000 and was dragged 50 px at 0.1 px per ms wants to start at 1500,
    // before the limits are applied.
    const double t = std::clamp(overlayFiniteOr(s0 + gesture_.dragDx / px, s0), 0.0, std::max(0.0, maxStart));
    const SnapResult snap = overlayMoveSnap(p->timeline(), {p->playheadMs(), p->scrubPreviewMs()}, clip.clipId, t, len,
                                            px, maxStart, s0);
    const int row = overlayRowAt(clip, globalPosition);
    // Only a change of row needs a new layout; sideways movement is handled by the preview alone.
    if (!dragTargetRow_ || row != *dragTargetRow_) {
        const int highest = highestOverlayRow(p->timeline());
        dragTargetRow_ = row;
        // A row above the highest one in use does not exist yet, so it is remembered as pending
        // and the layout can show it.
        pendingRow_ = row > highest ? std::optional<int>(row) : std::nullopt;
        panel_.build();  // shows or removes the pending row and the row-change label
    }
    const double wanted = std::clamp(snap.snappedMs, 0.0, std::max(0.0, maxStart));
    // The project has the last word on where the clip starts in the target row, so the result may
    // differ from the snapped time. The length is kept.
    const double start = p->overlayLandingStartMs(clip.clipId, std::max(row, 0), wanted);
    panel_.showSnapGuide(snap.targetMs);
    setOverlayPreview(clip.clipId, start, start + len, true, overlayRowDelta(clip, row));
}

int TimelineOverlayLanes::overlayRowAt(const OverlayClip& clip, QPointF globalPosition) const {
    ProjectState* p = project();
    const auto& rows = panel_.layout().overlayRows;
    const auto origin = gesture_.contentOriginGlobalY ? gesture_.contentOriginGlobalY() : std::nullopt;
    // With no known position on screen or no rows, the clip stays on its own row, and the drag
    // works sideways only.
    if (!p || !origin || rows.empty()) return clip.trackIndex;
    const int r = overlayTrackForY(globalPosition.y() - *origin, panel_.verticalOffset(), rows, p->timeline());
    const int a = highestOverlayRow(p->timeline());
    // A clip alone on the highest row would leave that row empty by moving above it. Alone on row
    // 2, it therefore stays on 2 and no row 3 is opened.
    if (r > a && clip.trackIndex == a) {
        const auto& clips = p->timeline().overlayClips;
        const bool alone = std::none_of(clips.begin(), clips.end(), [&](const OverlayClip& c) {
            return c.trackIndex == a && c.clipId != clip.clipId;
        });
        if (alone) return a;
    }
    return r;
}

// Counts in laid-out positions, not track indices, since that is what the painting shifts by. With
// rows laid out as 2, 1, 0, a move from track 0 to track 2 gives 0 - 2 = -2. A target without a
// row counts as position 0.
int TimelineOverlayLanes::overlayRowDelta(const OverlayClip& clip, int targetRow) const {
    const auto& rows = panel_.layout().overlayRows;
    if (rows.empty()) return 0;
    std::optional<int> p, q;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].trackIndex == targetRow) p = int(i);
        if (rows[i].trackIndex == clip.trackIndex) q = int(i);
    }
    // If the clip's own row is not laid out, there is nothing to measure from and the box stays at
    // its height.
    if (!q) return 0;
    return p.value_or(0) - *q;
}

void TimelineOverlayLanes::beginOverlayTrim(const OverlayClip& clip) {
    if (!project()) return;
    panel_.beginGestureTransaction();
    selectOverlayAndOpenPanel(clip.clipId);
    gesture_.dragStartMs = liveStartMs_ = clip.timelineStartMs;
    gesture_.dragEndMs = liveEndMs_ = clip.timelineEndMs;
    dragClipId_ = clip.clipId;
    gesture_.dragDx = 0;
    // finishOverlayEdit and commitEdit branch on this flag: a trim does not change rows and goes
    // to setOverlayClipRange.
    dragIsMove_ = false;
}

void TimelineOverlayLanes::updateOverlayTrimEnd(const OverlayClip& given, double dx) {
    ProjectState* p = project();
    const OverlayClip* current = clipById(given.clipId);
    if (!p || !current) return;
    const OverlayClip clip = *current;
    const double px = panel_.layout().pxPerMs;
    const double s0 = gesture_.dragStartMs.value_or(clip.timelineStartMs);
    const double e0 = gesture_.dragEndMs.value_or(clip.timelineEndMs);
    gesture_.dragDx += overlayFiniteOr(dx, 0);
    // For a text overlay starting at 2000 ms, the end stops at 3000. No upper bound is set here,
    // so the snap gets none either.
    const double lo = s0 + overlayMinimumLengthMs(clip);
    const double t = std::max(lo, overlayFiniteOr(e0 + gesture_.dragDx / px, e0));
    const SnapResult snap = overlayTrimSnap(p->timeline(), {p->playheadMs(), p->scrubPreviewMs()}, clip.clipId, t, px, e0, lo);
    const double end = std::max(lo, snap.snappedMs);
    panel_.showSnapGuide(snap.targetMs);
    // Trims publish real times, which change the box's width and its content, so they are
    // throttled while the project plays. Moves are not.
    setOverlayPreview(clip.clipId, std::nullopt, end, false, 0, p->isPlaying());
}

void TimelineOverlayLanes::updateOverlayTrimStart(const OverlayClip& given, double dx) {
    ProjectState* p = project();
    const OverlayClip* current = clipById(given.clipId);
    if (!p || !current) return;
    const OverlayClip clip = *current;
    const double px = panel_.layout().pxPerMs;
    const double s0 = gesture_.dragStartMs.value_or(clip.timelineStartMs);
    const double e0 = gesture_.dragEndMs.value_or(clip.timelineEndMs);
    gesture_.dragDx += overlayFiniteOr(dx, 0);
    // For an end at 5000 ms and a minimum of 50, the start stops at 4950. If the clip ends before
    // its minimum length, the limit is 0, which keeps the clamp's bounds in order.
    const double hi = std::max(0.0, e0 - overlayMinimumLengthMs(clip));
    const double t = std::clamp(overlayFiniteOr(s0 + gesture_.dragDx / px, s0), 0.0, hi);
    const SnapResult snap =
        overlayTrimSnap(p->timeline(), {p->playheadMs(), p->scrubPreviewMs()}, clip.clipId, t, px, s0, 0, hi);
    const double start = std::clamp(snap.snappedMs, 0.0, hi);
    panel_.showSnapGuide(snap.targetMs);
    setOverlayPreview(clip.clipId, start, std::nullopt, false, 0, p->isPlaying());
}

void TimelineOverlayLanes::finishOverlayEdit(const QString& clipId) {
    // Ends moves and trims alike. The order matters: decide whether anything changed, settle the
    // preview, commit, close the transaction, and only then reset the drag and rebuild from the
    // project.
    ProjectState* p = project();
    if (!p) return;
    const auto s0 = gesture_.dragStartMs, e0 = gesture_.dragEndMs;
    const auto liveStart = liveStartMs_, liveEnd = liveEndMs_;
    const auto target = dragTargetRow_;
    const bool isMove = dragIsMove_;
    const bool rowChanged = dragIsMove_ && dragTargetRow_ && dragFromRow_ && *dragTargetRow_ != *dragFromRow_;
    // False when the clip was removed during the drag or the drag state belongs to another clip;
    // nothing is committed then.
    const bool ours = dragClipId_ && *dragClipId_ == clipId && clipById(clipId);
    bool changed = rowChanged;
    // Differences below timelineNoChangeMs count as none, so a plain click that jitters by a
    // fraction is not an edit.
    if (!changed && liveStart && s0 && std::abs(*liveStart - *s0) >= timelineNoChangeMs) changed = true;
    if (!changed && liveEnd && e0 && std::abs(*liveEnd - *e0) >= timelineNoChangeMs) changed = true;
    if (!ours || !changed) {
        // Cancelling keeps a mere click from leaving an undo step.
        if (panel_.gestureTransactionOpen()) panel_.cancelGestureTransaction();
        panel_.resetDragState();
        panel_.build();
        return;
    }
    settleOverlayPreview(clipId);
    if (p->isPlaying()) {
        commitEdit(true, isMove, clipId, liveStart, liveEnd, target, rowChanged);
        // The undo step now; the count for saving and the announcement once playback stops.
        panel_.endGestureTransaction(true, false, false);
        scheduleDeferredOverlayCommit();
        // The preview of the edit is cleared later, by the callback of the deferred commit.
        panel_.resetDragState(false);
        panel_.build();
        return;
    }
    if (liveStart || liveEnd) commitEdit(false, isMove, clipId, liveStart, liveEnd, target, rowChanged);
    panel_.endGestureTransaction(true);
    panel_.resetDragState();
    panel_.build();
}

void TimelineOverlayLanes::commitEdit(bool silent, bool isMove, const QString& clipId, std::optional<double> liveStart,
                                      std::optional<double> liveEnd, std::optional<int> targetRow, bool rowChanged) {
    ProjectState* p = project();
    if (!p) return;
    // Silent switches off all three effects together: the announcement, the count as a persistent
    // edit and the undo entry. The caller supplies them afterwards, through the gesture
    // transaction and the deferred commit.
    const CommitOptions options{.notify = !silent, .persistentEdit = !silent, .recordHistory = !silent};
    if (isMove) {
        // Only start and row are handed over, since a move leaves the length alone. A change of
        // row counts even when the start is unknown.
        if (liveStart || rowChanged) p->moveOverlayClip(clipId, liveStart, targetRow, options);
    } else {
        p->setOverlayClipRange(clipId, liveStart, liveEnd, options);
    }
}

void TimelineOverlayLanes::scheduleDeferredOverlayCommit() {
    // Dropping the earlier timer lets several edits made during one playback share a single
    // commit, counted from the last of them.
    deferredCommit_.reset();
    QPointer<ProjectState> startedFor = project();
    deferredCommit_ = gesture_.timers().start(overlayDeferredCommitMs, [this, weak = std::weak_ptr<Alive>(alive_), startedFor] {
        if (!weak.lock()) return;
        deferredCommit_.reset();
        ProjectState* p = project();
        // If the panel now shows another project, or the first one is gone, the commit must not
        // fall on the wrong one.
        if (!panel_.mounted() || !p || p != startedFor) return;
        // Still playing: wait another interval and ask again.
        if (p->isPlaying()) {
            scheduleDeferredOverlayCommit();
            return;
        }
        p->commitOverlayChange();
        // The previews stay until after the frame of the commit, so the boxes do not lose their
        // new range before the project has announced it.
        gesture_.afterFrame([this, weak] {
            if (weak.lock() && panel_.mounted()) clearAllPreviews();
        });
    });
}

// The way out for an abandoned move: it closes the transaction without calling commitEdit.
void TimelineOverlayLanes::endLaneDrag() {
    panel_.endGestureTransaction();
    panel_.resetDragState();
    panel_.build();
}

void TimelineOverlayLanes::removeOverlayClipFromTimeline(const QString& clipId) {
    ProjectState* p = project();
    // The waiting commit and the drag are dropped before the clip goes, so no timer or preview
    // comes back to an id that no longer exists.
    deferredCommit_.reset();
    forgetOverlayClipDrag(clipId);
    if (!p) return;
    p->removeOverlayClip(clipId);
    // A drag's transaction still open records the removal as its one step.
    if (panel_.gestureTransactionOpen()) panel_.endGestureTransaction(true);
}

// Clears the drag only if it is this clip's, so removing one overlay leaves a drag of another
// intact. The throttle timer stops in either case.
void TimelineOverlayLanes::forgetOverlayClipDrag(const QString& clipId) {
    throttleTimer_.reset();
    if (pendingPreview_ && pendingPreview_->id == clipId) pendingPreview_.reset();
    if (dragClipId_ && *dragClipId_ == clipId) {
        dragClipId_.reset();
        liveStartMs_.reset();
        liveEndMs_.reset();
        gesture_.dragStartMs.reset();
        gesture_.dragEndMs.reset();
        dragLengthMs_.reset();
        dragMaxStartMs_.reset();
        // Unlike resetDragFields, this also clears the shared gesture fields and the guide,
        // because the drag ends here without the panel's own reset.
        gesture_.dragDx = 0;
        panel_.showSnapGuide(std::nullopt);
    }
    setPreviewEntry(clipId, std::nullopt);
    if (ProjectState* p = project()) p->clearOverlayClipRangePreview();
}

void TimelineOverlayLanes::resetDragFields(bool clearPreview) {
    // Taken out first because the id is still needed below, after the field itself is empty.
    const std::optional<QString> dragged = std::exchange(dragClipId_, std::nullopt);
    liveStartMs_.reset();
    liveEndMs_.reset();
    pendingPreview_.reset();
    if (clearPreview && dragged) setPreviewEntry(*dragged, std::nullopt);
    dragLengthMs_.reset();
    dragMaxStartMs_.reset();
    dragIsMove_ = false;
    dragFromRow_.reset();
    dragTargetRow_.reset();
    pendingRow_.reset();
}

// ---------------------------------------------------------------------------------------------
// Menu

namespace {

// A free function with guarded pointers and its own copy of the id: the menu may stay open longer
// than the lanes exist, and a member coroutine would resume on a deleted object.
QCoro::Task<> runOverlayClipMenu(QPointer<TimelineOverlayLanes> lanes, QPointer<ProjectState> project, QString clipId,
                                 QPointF globalPosition) {
    std::vector<TimelineMenuEntry> entries{
        TimelineMenuEntry::item(QStringLiteral("remove"), QStringLiteral("Remove overlay"), QStringLiteral("delete"))};
    QCoro::Task<std::optional<QString>> menu = showTimelineMenu(std::move(entries), globalPosition.toPoint());
    const std::optional<QString> choice = co_await menu;
    // Closing the menu without a choice gives none and ends here.
    if (!choice || *choice != QLatin1String("remove")) co_return;
    // Carried out also when the panel closed meanwhile: the project is told directly then.
    if (lanes) lanes->removeOverlayClipFromTimeline(clipId);
    else if (project) project->removeOverlayClip(clipId);
}

}  // namespace

QCoro::Task<> TimelineOverlayLanes::showOverlayClipMenu(QString clipId, QPointF globalPosition) {
    // This method is not a coroutine itself, so the clip is selected before the menu is opened.
    selectOverlayAndOpenPanel(clipId);
    return runOverlayClipMenu(QPointer<TimelineOverlayLanes>(this), QPointer<ProjectState>(project()), std::move(clipId),
                              globalPosition);
}

}  // namespace kestrovan

// ---------------------------------------------------------------------------------------------
// The layer on screen

namespace kestrovan {

namespace {

constexpr double kContentMargin = 12;  // room for the active glow around a box

}  // namespace

TimelineOverlayLaneLayer::TimelineOverlayLaneLayer(TimelinePanelContext& panel) : TimelinePanelLayer(panel) {
    // The panel's widget is the connection's context, so the repaint is no longer called once
    // either the lanes or the widget is gone.
    if (TimelineOverlayLanes* l = lanes())
        QObject::connect(l, &TimelineOverlayLanes::previewsChanged, &panel.widget(), [&panel] { panel.repaintFront(); });
    rebuilt();
}

TimelineOverlayLaneLayer::~TimelineOverlayLaneLayer() = default;

TimelineOverlayLanes* TimelineOverlayLaneLayer::lanes() const {
    TimelinePanelState* state = panel().state();
    return state ? &state->overlayLanes() : nullptr;
}

const OverlayClip* TimelineOverlayLaneLayer::clipById(const QString& clipId) const {
    ProjectState* p = panel().project();
    if (!p) return nullptr;
    for (const auto& c : p->timeline().overlayClips)
        if (c.clipId == clipId) return &c;
    return nullptr;
}

// Counts how often contentFor had to draw this clip afresh; answers served from the cache leave it
// unchanged.
int TimelineOverlayLaneLayer::contentBuilds(const QString& clipId) const {
    const auto it = builds_.find(clipId);
    return it == builds_.end() ? 0 : it->second;
}

void TimelineOverlayLaneLayer::rebuilt() {
    // The overlays that deleting the selected video clip would remove, as the build found them.
    ProjectState* p = panel().project();
    rippleHighlightIds_.clear();
    if (const TimelinePanelState* state = panel().state()) rippleHighlightIds_ = state->layout().rippleHighlightIds;
    // Contents of clips that are gone are dropped.
    if (!p) return;
    std::set<QString> ids;
    for (const auto& c : p->timeline().overlayClips) ids.insert(c.clipId);
    // Both branches move the iterator on: erase returns the entry after the removed one, which
    // keeps the loop valid.
    for (auto it = contents_.begin(); it != contents_.end();) it = ids.count(it->first) ? std::next(it) : contents_.erase(it);
}

QImage TimelineOverlayLaneLayer::swatchFor(const OverlayClip& clip, double dpr) {
    // Stopwatch overlays with different settings look different, so their settings are part of the
    // key; other clips of one kind share a swatch.
    QString key = clip.overlayId;
    if (clip.stopwatch) key += QString::fromStdString(clip.stopwatch->toJson().dump());
    const auto found = swatches_.find(key);
    if (found != swatches_.end()) return found->second;
    // The size in pixels follows the screen while the painting stays in 24 by 18 units: at a ratio
    // of 2 the image has 48 by 36 pixels.
    QImage image(QSize(24, 18) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    if (const OverlayDefinition* definition = overlayDefinitionById(clip.overlayId)) {
        OverlayPreviewSwatch swatch;
        swatch.definition = *definition;
        swatch.padding = QMargins(1, 1, 1, 1);
        swatch.stopwatchData = clip.stopwatch;
        // The swatch widget lives just long enough to be rendered into the image, and its
        // attribute keeps it off the screen.
        std::unique_ptr<QWidget> widget(swatch.build());
        widget->setAttribute(Qt::WA_DontShowOnScreen);
        widget->resize(24, 18);
        // Only the children are drawn, without the widget's window background, so the image stays
        // transparent around the swatch.
        widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    swatches_[key] = image;
    return image;
}

QImage TimelineOverlayLaneLayer::drawContent(const OverlayClip& clip, const OverlayClipBodyLook& look, double width,
                                             double dpr) {
    // The margin is added on both sides, so a 98 px box gives an image 122 units wide. paintChrome
    // draws it shifted back by the same margin.
    const QSizeF size(width + 2 * kContentMargin, overlayClipBoxHeight + 2 * kContentMargin);
    QImage image((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(kContentMargin, kContentMargin);
    painter.setOpacity(look.opacity);
    const QRectF box(0, 0, width, overlayClipBoxHeight);
    QPainterPath rounded;
    rounded.addRoundedRect(box, 6, 6);
    // Drawn before the clip path is set, since the glow has to spread beyond the box into the
    // margin.
    if (look.glow) {
        GlowLayers glow(painter);
        const QRectF spread = box.adjusted(-1, -1, 1, 1);
        glow.add(spread.adjusted(-4, -4, 4, 4), 5, [spread](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(rgba(kThemeGlowRgb, 0.18));
            p.drawRoundedRect(spread, 7, 7);
        });
    }
    painter.save();
    // Keeps fill, edge bar, swatch and handles inside the rounded corners.
    painter.setClipPath(rounded);
    painter.fillPath(rounded, look.fill);
    if (look.glow) painter.fillRect(QRectF(0, 0, 3, box.height()), rgba(kThemeGlowRgb, 0.95));
    const double left = 13;
    double x = left;
    if (look.swatch) {
        painter.drawImage(QPointF(x, (box.height() - 18) / 2), swatchFor(clip, dpr));
        // The text now starts at 42 instead of 13, and its width below shrinks by the same 29 px,
        // so its right end stays put.
        x += 24 + 5;
    }
    if (look.label)
        drawElidedText(painter, QRectF(x, 0, left + look.labelWidth - x, box.height()), look.labelText, designFont(kThemeFontCaption),
                       kThemeText);
    OverlayTrimHandle::paintPair(painter, overlayLeftHandleRect(box), overlayRightHandleRect(box), look.handleColor);
    if (look.closeButton) {
        const QRectF close = overlayCloseRect(box);
        painter.drawPixmap(close.adjusted(1, 1, -1, -1).toRect(), shellIcon(QStringLiteral("close"), 12, kThemeSoftText, dpr));
    }
    painter.restore();
    // The border is drawn after the clip path is lifted, and inset by half its width so that the
    // stroke stays within the box: a 2 px line moves in by 1.
    const double inset = look.borderWidth / 2;
    painter.setPen(QPen(look.border, look.borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), 6, 6);
    return image;
}

const QImage& TimelineOverlayLaneLayer::contentFor(const TimelineOverlayClipBox& box, const OverlayClipPlacement& placed,
                                                   double dpr) {
    const QString& id = box.clip.clipId;
    auto found = contents_.find(id);
    // A move only translates the content built before it.
    if (placed.paintOnly && found != contents_.end()) return found->second.image;
    // layoutClips makes no box for an unknown kind, so a definition is found here.
    const OverlayDefinition* definition = overlayDefinitionById(box.clip.overlayId);
    ProjectState* p = panel().project();
    const bool selected = p && p->selectedOverlayClipId() == id;
    const double playhead = p ? p->playheadNotifier.value() : 0;
    const double width = placed.rect.width();
    const OverlayClipBodyLook look = overlayClipBodyLook(placed.clip, *definition, width, box.rowVisible, selected,
                                                         rippleHighlightIds_.count(id) > 0, playhead);
    // During playback the playhead changes constantly, but the look differs only when the clip
    // becomes active or stops being so. Most frames therefore end here.
    if (found != contents_.end() && found->second.look == look && found->second.width == width &&
        found->second.overlayId == placed.clip.overlayId && found->second.image.devicePixelRatio() == dpr)
        return found->second.image;
    ++builds_[id];
    // The returned reference leads into this cache entry, so a caller should use it before the
    // clip is drawn again or dropped by rebuilt.
    Content& content = contents_[id];
    content.look = look;
    content.width = width;
    content.overlayId = placed.clip.overlayId;
    content.image = drawContent(placed.clip, look, width, dpr);
    return content.image;
}

void TimelineOverlayLaneLayer::paintChrome(QPainter& painter) {
    TimelineOverlayLanes* l = lanes();
    TimelinePanelState* state = panel().state();
    if (!l || !state) return;
    const auto& layout = state->layout();
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QRectF visible = painter.clipBoundingRect();
    for (const auto& box : layout.overlayBoxes) {
        const OverlayClipPlacement placed = placeOverlayClip(box.clip, box.rowPosition, l->previewOf(box.clip.clipId), layout.pxPerMs);
        const QRectF outer = placed.rect.adjusted(-kContentMargin, -kContentMargin, kContentMargin, kContentMargin);
        // A painter without a clip reports an empty rectangle, and then everything is drawn. The
        // margin counts as part of the box, so a glow reaching into view is not cut off.
        if (!visible.isEmpty() && !visible.intersects(outer)) continue;
        const QImage& image = contentFor(box, placed, dpr);
        painter.drawImage(outer.topLeft(), image);
    }
    // Painted after the boxes so that the label lies on top of them.
    if (const auto& pill = layout.overlayMovePill) {
        painter.setPen(QPen(rgba(kThemeAccentRgb, 0.62), 1));
        painter.setBrush(rgba(0xFF082F49, 0.94));
        painter.drawRoundedRect(pill->rect, 5, 5);
        drawElidedText(painter, pill->rect.adjusted(8, 4, -8, -4), pill->text, designFont(kThemeFontCaption), QColor::fromRgba(0xFFE0F2FE));
    }
}

bool TimelineOverlayLaneLayer::press(const TimelinePointer& pointer) {
    TimelineOverlayLanes* l = lanes();
    TimelinePanelState* state = panel().state();
    // While one press is in progress another button is refused, so a drag cannot be replaced
    // halfway.
    if (!l || !state || pointer.inRuler || pointer.inHeaders || press_.part != Part::none) return false;
    const auto& boxes = state->layout().overlayBoxes;
    // Walked backwards because later boxes are painted over earlier ones: where two overlap, the
    // visible one takes the press.
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) {
        const auto placed = l->placement(it->clip.clipId);
        if (!placed || !placed->rect.contains(pointer.track)) continue;
        const OverlayClip* clip = clipById(it->clip.clipId);
        if (!clip) return false;
        const QString id = clip->clipId;
        press_ = Press{};
        press_.clipId = id;
        press_.lastGlobal = pointer.global;
        if (pointer.secondary()) {
            // Remembered although the menu runs by itself: the matching release then finds a part
            // that needs no action.
            press_.part = Part::menu;
            runInBackground(l->showOverlayClipMenu(id, pointer.global), "Showing the overlay clip menu");
            return true;
        }
        ProjectState* p = panel().project();
        const bool selected = p && p->selectedOverlayClipId() == id;
        const QRectF rect = placed->rect;
        // The close button is drawn only on a selected clip, so only there does it take the press.
        // Removal waits for the release.
        if (selected && overlayCloseRect(rect).contains(pointer.track)) {
            press_.part = Part::close;
            return true;
        }
        // In a very narrow box the two handles overlap, and the right one wins.
        const bool right = overlayRightHandleRect(rect).contains(pointer.track);
        const bool left = !right && overlayLeftHandleRect(rect).contains(pointer.track);
        if (!left && !right) {
            press_.part = Part::body;
            // The move begins on the press itself; if nothing changes before the release,
            // finishOverlayEdit cancels it.
            l->beginOverlayMove(*clip);
            return true;
        }
        press_.part = left ? Part::trimLeft : Part::trimRight;
        // The callbacks keep the id and a guarded pointer, and look the clip up on each call,
        // because the list may change and the lanes may go during the trim.
        QPointer<TimelineOverlayLanes> lanesGuard(l);
        press_.handle.grab(
            left, pointer.panel,
            [this, lanesGuard, id] {
                if (const OverlayClip* c = clipById(id); c && lanesGuard) lanesGuard->beginOverlayTrim(*c);
            },
            [this, lanesGuard, id, left](double dx) {
                const OverlayClip* c = clipById(id);
                if (!c || !lanesGuard) return;
                if (left) lanesGuard->updateOverlayTrimStart(*c, dx);
                else lanesGuard->updateOverlayTrimEnd(*c, dx);
            },
            [lanesGuard, id] {
                if (lanesGuard) lanesGuard->finishOverlayEdit(id);
            });
        return true;
    }
    return false;
}

void TimelineOverlayLaneLayer::move(const TimelinePointer& pointer) {
    TimelineOverlayLanes* l = lanes();
    if (!l) return;
    switch (press_.part) {
    case Part::body:
        if (const OverlayClip* clip = clipById(press_.clipId)) {
            // The step since the last event, which updateOverlayMove adds to its running sum.
            // lastGlobal must therefore advance after every event, as it does at the end of this
            // method.
            const double dx = pointer.global.x() - press_.lastGlobal.x();
            l->updateOverlayMove(*clip, dx, pointer.global);
        }
        break;
    case Part::trimLeft:
    case Part::trimRight:
        press_.handle.pointerMove(pointer.panel);
        break;
    default:
        break;
    }
    press_.lastGlobal = pointer.global;
}

void TimelineOverlayLaneLayer::release(const TimelinePointer& pointer) {
    // press_ is emptied before any finishing work, because that work rebuilds the panel and the
    // layer should by then be free for a new press.
    Press done = std::move(press_);
    press_ = Press{};
    TimelineOverlayLanes* l = lanes();
    if (!l) return;
    switch (done.part) {
    case Part::body:
        l->finishOverlayEdit(done.clipId);
        break;
    case Part::close:
        // The clip is removed only if the pointer is still on the button, so sliding off before
        // letting go abandons it.
        if (const auto placed = l->placement(done.clipId); placed && overlayCloseRect(placed->rect).contains(pointer.track))
            l->removeOverlayClipFromTimeline(done.clipId);
        break;
    case Part::trimLeft:
    case Part::trimRight:
        done.handle.pointerUp();
        break;
    default:
        break;
    }
}

void TimelineOverlayLaneLayer::cancel() {
    // A move is ended without a commit and a trim is left to its handle. A pressed close button or
    // an open menu needs nothing undone.
    Press done = std::move(press_);
    press_ = Press{};
    TimelineOverlayLanes* l = lanes();
    if (!l) return;
    if (done.part == Part::body) l->endLaneDrag();
    else if (done.part == Part::trimLeft || done.part == Part::trimRight) done.handle.cancel();
}

}  // namespace kestrovan
