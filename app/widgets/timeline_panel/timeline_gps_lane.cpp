/*
 * Shows GPS staging clips as gradient pills on the timeline and turns pointer input on them into
 * selection, moves, edge trims and a remove menu. rebuilt() combines the project's clips with the
 * boxes of the panel layout into view structs, and painting, hit testing and tooltips read those
 * views. A gesture opens one edit transaction and keeps a copy of the clip as it was; each pointer
 * step adds to a running pixel distance, recomputes the result from that copy and writes it to
 * ProjectState. Since no step builds on the value written before it, snapping never makes the clip
 * drift from the pointer. Releasing closes the transaction, if it is still open.
 */
#include "app/widgets/timeline_panel/timeline_gps_lane.h"

#include "app/util/background_task.h"
#include "app/state/project_state.h"
#include "app/util/design_font.h"
#include "app/overlays/glow_layers.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/timeline_panel/timeline_hover_tooltip.h"
#include "app/widgets/timeline_panel/timeline_menu.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"
#include "app/widgets/timeline_panel/timeline_paint.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

// Left and right padding inside the border. Both the width test in buildGpsStagingClip and the
// content rectangle in paintTrackArea use it, so the two agree on how much room there is.
constexpr double kInnerMargin = 9;
constexpr double kGpsIconSide = 13;
constexpr double kIconGap = 6;
// These two thresholds apply to the width left after margins and borders. With a 1 px border the
// icon appears from a box width of 44 + 18 + 2 = 64 px and the detail text from 170 px.
constexpr double kIconFromInnerWidth = 44;
constexpr double kDetailFromInnerWidth = 150;
constexpr double kHandlesFromPx = 32;

// Crossed source bounds count as length zero, so later arithmetic never sees a negative length.
double clipLength(const GpsStagingClip& c) { return std::max(0.0, c.sourceOutMs - c.sourceInMs); }

}  // namespace

// Negative and non-finite lengths read "0:00". Minutes are not carried into hours: 3 725 000 ms
// gives "62:05".
QString formatClipDuration(double ms) {
    const double rounded = std::isfinite(ms) ? std::round(std::max(0.0, ms) / 1000.0) : 0.0;
    const auto s = static_cast<long long>(rounded);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// A disabled binding does not count. The scan covers the bindings of the video clips and runs once
// for each GPS clip view that is built.
bool isGpsAssetAttached(const Timeline& timeline, const QString& gpsAssetId) {
    for (const auto& clip : timeline.videoClips)
        for (const auto& binding : clip.externalTelemetryBindings)
            if (binding.enabled && binding.gpsAssetId == gpsAssetId) return true;
    return false;
}

// Each edge is checked against its own starting place. For a 1000 ms clip dragged from 0 to 500,
// the spans are 0 to 500 and 1000 to 1500, so a playhead at 1200 has been passed by the end edge
// and stops being a snap target.
bool includePlayheadForMove(double s0, double s, double lengthMs, double playheadMs) {
    return !crossesPlayhead(s0, s, playheadMs) && !crossesPlayhead(s0 + lengthMs, s + lengthMs, playheadMs);
}

SnapResult snapClipMove(const Timeline& timeline, const SnapPlayhead& playhead, const GpsStagingClip& clip,
                        double proposedStartMs, double pxPerMs, double startAtBeginMs) {
    const double s = proposedStartMs;
    const double len = clipLength(clip);
    SnapCandidateOptions options;
    options.includePlayhead = includePlayheadForMove(startAtBeginMs, s, len, playhead.playheadMs);
    const auto candidates = snapCandidates(timeline, playhead, clip.clipId, options);
    // The snap range is fixed in pixels, so in milliseconds it grows as the timeline is zoomed
    // out. It seeds the best distance, which means a candidate outside it can never win; a scale
    // of zero or less leaves only exact hits.
    double best = pxPerMs > 0 ? snapDistancePx / pxPerMs : 0;
    std::optional<double> start, target;
    // Both edges compete for one shared best distance. With a proposed start of 480, a length of
    // 1000 and candidates 500 and 1490 in range, the start edge is 20 off and the end edge 10 off,
    // so the clip starts at 490 and the target is 1490.
    for (const double t : candidates) {
        if (std::abs(t - s) <= best) {
            best = std::abs(t - s);
            start = t;
            target = t;
        }
        if (std::abs(t - (s + len)) <= best) {
            best = std::abs(t - (s + len));
            // The result is always a start time, so a hit of the end edge is shifted back by the
            // length. That can fall below zero, which is why updateMove clamps again.
            start = t - len;
            target = t;
        }
    }
    if (!start) return SnapResult{s, std::nullopt};
    return SnapResult{*start, target};
}

// Derives everything from its arguments and keeps no state, so a view goes stale when the clip,
// selection, attachment or zoom changes and has to be built again.
GpsStagingClipView buildGpsStagingClip(const ProjectState& project, const GpsStagingClip& clip, double pxPerMs,
                                       const QRectF& box) {
    GpsStagingClipView v;
    v.key = QStringLiteral("gps-clip-") + clip.clipId;
    v.clipId = clip.clipId;
    v.rect = box;
    // The asset may be missing from the project. The name then falls back to "GPS data" and the
    // detail to the length alone, without a point count.
    const GpsAsset* asset = project.gpsAssetById(clip.assetId);
    v.attached = isGpsAssetAttached(project.timeline(), clip.assetId);
    v.selected = project.selectedGpsClipId() && *project.selectedGpsClipId() == clip.clipId;
    const double length = clipLength(clip);
    v.name = asset && asset->displayName && !asset->displayName->isEmpty() ? *asset->displayName
                                                                            : QStringLiteral("GPS data");
    v.detail = asset ? QStringLiteral("%1 pts · %2").arg(asset->sampleCount).arg(formatClipDuration(length))
                     : formatClipDuration(length);
    v.tooltip = v.name + QLatin1Char('\n') +
                (v.attached ? QStringLiteral("Attached GPS") : QStringLiteral("Unmatched GPS")) +
                QStringLiteral(" · ") + v.detail;

    // Attachment picks the fill and glow colours; selection only changes the border and the
    // strength, spread and blur of the glow. An attached clip therefore stays recognisable while
    // selected.
    v.gradientStart = QColor::fromRgba(v.attached ? 0xFF14532D : 0xFF134E4A);
    v.gradientEnd = QColor::fromRgba(v.attached ? kThemeSuccessRgb : 0xFF14B8A6);
    v.glow = QColor::fromRgba(v.attached ? kThemeSuccessRgb : 0xFF2DD4BF);
    v.border = QColor::fromRgba(v.selected ? kThemeTitleTextRgb : v.attached ? 0xFF86EFAC : 0xFF5EEAD4);
    v.borderWidth = v.selected ? 1.5 : 1;
    v.glowAlpha = v.selected ? 0.28 : 0.16;
    v.glowSpread = v.selected ? 2 : 1;
    v.glowBlur = v.selected ? 12 : 8;

    // This must remove the same margins and borders as the content rectangle in paintTrackArea, or
    // the icon and detail would switch on at widths that do not fit them.
    const double inner = box.width() - 2 * kInnerMargin - 2 * v.borderWidth;
    v.showIcon = inner >= kIconFromInnerWidth;
    v.showDetail = inner >= kDetailFromInnerWidth;
    if (v.attached) v.iconKey = QStringLiteral("gps-clip-attached-") + clip.clipId;
    // Handles depend on the clip's width in time, not on the width of its box. At 0.01 px per ms a
    // selected 4000 ms clip spans 40 px and gets them; at 0.005 it spans 20 px and does not.
    v.handles = v.selected && std::isfinite(pxPerMs) && length * pxPerMs >= kHandlesFromPx;
    if (v.handles) {
        v.leftHandleRect = QRectF(box.left(), box.top(), gpsClipHandleWidth, box.height());
        v.rightHandleRect = QRectF(box.right() - gpsClipHandleWidth, box.top(), gpsClipHandleWidth, box.height());
    }
    return v;
}

// ---------------------------------------------------------------------------------------------
// The lane layer

TimelineGpsLaneLayer::TimelineGpsLaneLayer(TimelinePanelContext& panel)
    : TimelinePanelLayer(panel), tooltip_(new TimelineHoverTooltip(&panel.widget())) {}

// The layer owns the tooltip through a plain pointer, so it has to be freed here.
TimelineGpsLaneLayer::~TimelineGpsLaneLayer() { delete tooltip_; }

// The pointer leads into views_ and is valid only until the next rebuilt(), which clears that
// vector. Null means no view has this id.
const GpsStagingClipView* TimelineGpsLaneLayer::clip(const QString& clipId) const {
    for (const auto& v : views_)
        if (v.clipId == clipId) return &v;
    return nullptr;
}

// Zero without a panel state; the update methods reject that value before they divide by it.
double TimelineGpsLaneLayer::pxPerMs() const {
    const TimelinePanelState* state = panel().state();
    return state ? state->layout().pxPerMs : 0;
}

// Looks in the project rather than in views_, so it also notices a clip deleted since the last
// rebuild. The result is a copy and stays valid whatever happens to the project's list.
std::optional<GpsStagingClip> TimelineGpsLaneLayer::liveClip(const QString& clipId) const {
    const ProjectState* project = panel().project();
    if (!project) return std::nullopt;
    for (const auto& c : project->timeline().gpsStagingClips)
        if (c.clipId == clipId) return c;
    return std::nullopt;
}

// During a gesture the copy taken at its start wins over the live clip, which already carries the
// edits of earlier steps. Adding the whole drag distance to the live clip would count those steps
// twice.
std::optional<GpsStagingClip> TimelineGpsLaneLayer::gestureClip() const {
    if (gpsDragClipAtStart_) return gpsDragClipAtStart_;
    return liveClip(clipId_);
}

// The old views go first, so a panel that has lost its state or project shows an empty lane. Views
// keep the order of the project's clips, which sets what is painted on top.
void TimelineGpsLaneLayer::rebuilt() {
    views_.clear();
    const TimelinePanelState* state = panel().state();
    const ProjectState* project = panel().project();
    if (!state || !project) return;
    const auto& layout = state->layout();
    for (const auto& c : project->timeline().gpsStagingClips) {
        // The layout finds boxes by string key, so this prefix must match the one the layout was
        // built with. A clip without a box gets no view and can be neither seen nor pressed.
        const TimelineLayoutBox* box = layout.box(QStringLiteral("gps-clip-positioned-") + c.clipId);
        if (!box) continue;
        views_.push_back(buildGpsStagingClip(*project, c, layout.pxPerMs, box->rect));
    }
}

// Searches backwards because later views are painted over earlier ones: where clips overlap, the
// one on top takes the pointer.
const GpsStagingClipView* TimelineGpsLaneLayer::viewAt(QPointF track) const {
    for (auto it = views_.rbegin(); it != views_.rend(); ++it)
        if (it->rect.contains(track)) return &*it;
    return nullptr;
}

// --- Gestures ---

void TimelineGpsLaneLayer::beginMove(const QString& clipId) {
    // A move starts with the same steps as a trim. The grip is set only on success, so after a
    // failed start move() and release() find Grip::none and change nothing.
    if (beginTrim(clipId)) grip_ = Grip::body;
}

void TimelineGpsLaneLayer::updateMove(double dx) {
    TimelinePanelState* state = panel().state();
    ProjectState* project = panel().project();
    const double px = pxPerMs();
    // A gesture torn down meanwhile (its transaction closed by a reset) writes nothing more.
    if (!state || !project || !state->gestureTransactionOpen() || !(px > 0) || !std::isfinite(dx)) return;
    const auto c = gestureClip();
    if (!c || !liveClip(clipId_)) return;
    // dx is the step since the last call, and the unsnapped total is kept. Steps of 30 and 20 px
    // at 0.1 px per ms place a clip that began at 2000 at 2500; once the total leaves the snap
    // range, the clip comes loose again.
    dragDx_ += dx;
    const double proposed = std::max(0.0, c->timelineStartMs + dragDx_ / px);
    const SnapResult r = snapClipMove(project->timeline(), {project->playheadMs(), project->scrubPreviewMs()}, *c,
                                      proposed, px, c->timelineStartMs);
    // Clamped a second time because snapping the end edge to an early target can push the start
    // below zero.
    const double start = std::max(0.0, r.snappedMs);
    state->showSnapGuide(r.targetMs);
    project->moveGpsClip(clipId_, start);
}

// All checks come before the first side effect, so a false result leaves the selection untouched
// and no transaction open.
bool TimelineGpsLaneLayer::beginTrim(const QString& clipId) {
    TimelinePanelState* state = panel().state();
    ProjectState* project = panel().project();
    const auto c = liveClip(clipId);
    if (!state || !project || !c) return false;
    state->clearHoverPreview();
    // Selected before the transaction opens: a press without motion leaves no undo step.
    project->selectGpsClip(clipId);
    state->beginGestureTransaction();
    clipId_ = clipId;
    gpsDragClipAtStart_ = c;
    dragDx_ = 0;
    return true;
}

void TimelineGpsLaneLayer::updateTrimEnd(double dx) {
    TimelinePanelState* state = panel().state();
    ProjectState* project = panel().project();
    const double px = pxPerMs();
    if (!state || !project || !state->gestureTransactionOpen() || !(px > 0) || !std::isfinite(dx)) return;
    const auto c = gestureClip();
    if (!c || !liveClip(clipId_)) return;
    dragDx_ += dx;
    const double a = c->timelineStartMs;
    const double len = clipLength(*c);
    const double minEnd = a + shortestClipMs;
    // The end is limited before and after snapping, since a target close to the start could
    // otherwise shrink the clip below the shortest length.
    double end = std::max(minEnd, a + len + dragDx_ / px);
    const SnapResult snap =
        snapToTargets(project->timeline(), {project->playheadMs(), project->scrubPreviewMs()}, c->clipId, end, px, a + len);
    end = std::max(minEnd, snap.snappedMs);
    state->showSnapGuide(snap.targetMs);
    // One timeline millisecond equals one source millisecond. A clip at 1000 with source start
    // 500, whose end is dragged to 4000, gets the source end 500 + 3000 = 3500.
    project->trimGpsClipEnd(clipId_, c->sourceInMs + (end - a));
}

void TimelineGpsLaneLayer::updateTrimStart(double dx) {
    TimelinePanelState* state = panel().state();
    ProjectState* project = panel().project();
    const double px = pxPerMs();
    if (!state || !project || !state->gestureTransactionOpen() || !(px > 0) || !std::isfinite(dx)) return;
    const auto c = gestureClip();
    if (!c || !liveClip(clipId_)) return;
    dragDx_ += dx;
    const double a = c->timelineStartMs;
    const double b = c->sourceInMs;
    const double len = clipLength(*c);
    // a - b is where source time zero would lie on the timeline, and the start may not go before
    // it or before zero. With a = 5000 and b = 2000 the limit is 3000; with a = 1000 and b = 2000
    // it is 0.
    const double minStart = std::max(0.0, a - b);
    const double maxStart = a + len - shortestClipMs;
    // A clip already shorter than the shortest clip (or with crossed bounds) keeps its start.
    if (minStart > maxStart) return;
    // std::clamp requires its lower bound not to exceed the upper one, which the early return
    // above guarantees.
    double start = std::clamp(a + dragDx_ / px, minStart, maxStart);
    const SnapResult snap =
        snapToTargets(project->timeline(), {project->playheadMs(), project->scrubPreviewMs()}, c->clipId, start, px, a);
    start = std::clamp(snap.snappedMs, minStart, maxStart);
    state->showSnapGuide(snap.targetMs);
    // The source start shifts by as much as the timeline start, so the remaining data keeps its
    // place in time: moving the start from 5000 to 5500 turns a source start of 2000 into 2500.
    project->trimGpsClipStart(clipId_, b + (start - a));
}

// The gesture fields are reset before the transaction closes, so a rebuild set off by closing it
// finds no running gesture. The transaction is checked first because a reset may already have
// closed it.
void TimelineGpsLaneLayer::endLaneDrag() {
    TimelinePanelState* state = panel().state();
    grip_ = Grip::none;
    clipId_.clear();
    gpsDragClipAtStart_.reset();
    dragDx_ = 0;
    if (!state) return;
    if (state->gestureTransactionOpen()) state->endGestureTransaction();
    state->resetDragState();
}

void TimelineGpsLaneLayer::showGpsClipMenu(const QString& clipId, QPoint globalPosition) {
    ProjectState* project = panel().project();
    if (!project) return;
    project->selectGpsClip(clipId);
    // The menu is answered later, when the panel or project may be gone. Both guards turn null in
    // that case and are tested after the wait.
    QPointer<QWidget> guard(&panel().widget());
    QPointer<ProjectState> projectGuard(project);
    std::vector<TimelineMenuEntry> entries{
        TimelineMenuEntry::item(QStringLiteral("remove"), QStringLiteral("Remove GPS clip"), QStringLiteral("delete"))};
    TimelineMenuOptions options;
    options.context = &panel().widget();
    // The lambda captures nothing and gets all it needs as parameters. Parameters are copied into
    // the coroutine frame, whereas captures would die with the lambda object when this method
    // returns, while the menu is still open.
    auto run = [](std::vector<TimelineMenuEntry> entries, QPoint at, TimelineMenuOptions options,
                  QPointer<QWidget> guard, QPointer<ProjectState> project, QString clipId) -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> asking = showTimelineMenu(std::move(entries), at, options);
        const std::optional<QString> chosen = co_await std::move(asking);
        // A menu closed without a choice yields an empty optional, which compares unequal to
        // "remove" and ends here too.
        if (!guard || !project || chosen != QStringLiteral("remove")) co_return;
        project->deleteGpsClip(clipId);
    };
    runInBackground(run(std::move(entries), globalPosition, options, guard, projectGuard, clipId), "Showing the GPS clip menu");
}

// --- Pointer input ---

bool TimelineGpsLaneLayer::press(const TimelinePointer& pointer) {
    if (pointer.inRuler || pointer.inHeaders) return false;
    const GpsStagingClipView* view = viewAt(pointer.track);
    if (!view) return false;
    tooltip_->clear();
    // Copied because view points into views_, and the selection change that follows may lead to a
    // rebuild that invalidates it.
    const QString id = view->clipId;
    grip_ = Grip::none;
    clipId_.clear();
    if (pointer.secondary()) {
        showGpsClipMenu(id, pointer.global.toPoint());
        return true;
    }
    // Other buttons are claimed on a clip but start nothing.
    if (pointer.button != Qt::LeftButton) return true;
    // Only a clip that was selected at the last rebuild has handles, so a first press near the
    // edge of an unselected clip starts a move, not a trim. If the two handles overlap on a narrow
    // clip, the left one wins.
    const bool onLeft = view->handles && view->leftHandleRect.contains(pointer.track);
    const bool onRight = view->handles && view->rightHandleRect.contains(pointer.track);
    if (onLeft || onRight) {
        grip_ = onLeft ? Grip::left : Grip::right;
        clipId_ = id;
        handle_.grab(
            onLeft, pointer.panel, [this, id] { beginTrim(id); },
            [this, onLeft](double dx) {
                if (onLeft) updateTrimStart(dx);
                else updateTrimEnd(dx);
            },
            [this] { endLaneDrag(); });
        return true;
    }
    // Sets the baseline for the first move(); otherwise its step would be measured from where an
    // earlier gesture ended.
    lastGlobalX_ = pointer.global.x();
    beginMove(id);
    return true;
}

void TimelineGpsLaneLayer::move(const TimelinePointer& pointer) {
    switch (grip_) {
    case Grip::body: {
        const double dx = pointer.global.x() - lastGlobalX_;
        lastGlobalX_ = pointer.global.x();
        if (dx != 0) updateMove(dx);
        break;
    }
    case Grip::left:
    case Grip::right:
        handle_.pointerMove(pointer.panel);
        break;
    case Grip::none:
        break;
    }
}

void TimelineGpsLaneLayer::release(const TimelinePointer&) {
    switch (grip_) {
    case Grip::body:
        endLaneDrag();
        break;
    case Grip::left:
    case Grip::right:
        // Cleared before the handle is told, because the end callback given to grab() is
        // endLaneDrag, which finishes the gesture.
        grip_ = Grip::none;
        handle_.pointerUp();
        break;
    case Grip::none:
        // After a secondary press: no transaction was opened, only the gesture fields go.
        clipId_.clear();
        gpsDragClipAtStart_.reset();
        dragDx_ = 0;
        break;
    }
}

// Cancelling a body move does not roll it back: it ends like a release, and what was written so
// far stays.
void TimelineGpsLaneLayer::cancel() {
    if (grip_ == Grip::left || grip_ == Grip::right) {
        grip_ = Grip::none;
        handle_.cancel();
        return;
    }
    if (grip_ == Grip::body) endLaneDrag();
}

bool TimelineGpsLaneLayer::hover(const TimelinePointer& pointer) {
    const GpsStagingClipView* view = pointer.inRuler || pointer.inHeaders ? nullptr : viewAt(pointer.track);
    if (!view) {
        // Clears only while a key of this lane is pending, so moving over empty track leaves the
        // tooltip alone.
        if (!tooltip_->pendingKey().isEmpty() && tooltip_->pendingKey().startsWith(QLatin1String("gps-clip-")))
            tooltip_->clear();
        return false;
    }
    tooltip_->hover(view->key, view->tooltip, pointer.global.toPoint());
    return false;  // the hover marker still follows the pointer
}

void TimelineGpsLaneLayer::leave() { tooltip_->clear(); }

// --- Painting ---

void TimelineGpsLaneLayer::paintTrackArea(QPainter& painter) {
    if (views_.empty()) return;
    painter.setRenderHint(QPainter::Antialiasing);
    {
        // All glows are drawn in a block of their own that ends before the first clip body, so the
        // glow of one clip never lies on top of its neighbour.
        GlowLayers glows(painter);
        for (const auto& v : views_) {
            // The shape grows by the spread, and the area handed to the glow by the blur on top of
            // that. For a selected clip that is 2 + 12 = 14 px beyond the clip on each side.
            const QRectF r = v.rect.adjusted(-v.glowSpread, -v.glowSpread, v.glowSpread, v.glowSpread);
            const QColor colour = rgba(v.glow.rgba(), v.glowAlpha);
            glows.add(r.adjusted(-v.glowBlur, -v.glowBlur, v.glowBlur, v.glowBlur), v.glowBlur / 2,
                      [r, colour](QPainter& p) {
                          p.setPen(Qt::NoPen);
                          p.setBrush(colour);
                          p.drawRoundedRect(r, 5, 5);
                      });
        }
    }
    const QFont nameFont = designFont(kThemeFontSmall, QFont::Bold);
    const QFont detailFont = designFont(kThemeFontCaption);
    for (const auto& v : views_) {
        QLinearGradient fill(v.rect.topLeft(), v.rect.topRight());
        fill.setColorAt(0, v.gradientStart);
        fill.setColorAt(1, v.gradientEnd);
        // A pen is centred on its path, so pulling the path in by half the border keeps the stroke
        // within the clip's rectangle.
        const double inset = v.borderWidth / 2;
        painter.setPen(QPen(v.border, v.borderWidth));
        painter.setBrush(fill);
        painter.drawRoundedRect(v.rect.adjusted(inset, inset, -inset, -inset), 5, 5);

        // The content clip below must not outlive the texts: the trim handles lie partly outside
        // it and are painted after restore().
        painter.save();
        const QRectF content = v.rect.adjusted(kInnerMargin + v.borderWidth, v.borderWidth, -kInnerMargin - v.borderWidth,
                                               -v.borderWidth);
        painter.setClipRect(content);
        double x = content.left();
        if (v.showIcon) {
            const QRectF icon(x, content.center().y() - kGpsIconSide / 2, kGpsIconSide, kGpsIconSide);
            painter.drawPixmap(icon.toAlignedRect(),
                               shellIcon(v.attached ? QStringLiteral("check_circle") : QStringLiteral("timeline"),
                                         int(kGpsIconSide), QColor::fromRgba(0xFFF0FDFA)));
            x += kGpsIconSide + kIconGap;
        }
        const QFontMetricsF nameMetrics(nameFont);
        double nameWidth = content.right() - x;
        double detailWidth = 0;
        if (v.showDetail) {
            // The name takes what it needs; the detail the rest, fading where it is cut.
            nameWidth = std::min(nameWidth, nameMetrics.horizontalAdvance(v.name) + 1);
            // With 150 px of content, an icon taking 19 and a name taking 61, the detail gets 150
            // - 19 - 61 - 6 = 64 px. A long name leaves zero, and the detail is then skipped.
            detailWidth = std::max(0.0, content.right() - x - nameWidth - kIconGap);
        }
        painter.setFont(nameFont);
        painter.setPen(QColor::fromRgba(0xFFF0FDFA));
        painter.drawText(QRectF(x, content.top(), nameWidth, content.height()), int(Qt::AlignLeft | Qt::AlignVCenter),
                         nameMetrics.elidedText(v.name, Qt::ElideRight, nameWidth));
        if (v.showDetail && detailWidth > 0) {
            const QRectF detail(x + nameWidth + kIconGap, content.top(), detailWidth, content.height());
            const bool cut = QFontMetricsF(detailFont).horizontalAdvance(v.detail) > detail.width();
            QLinearGradient fade(detail.topLeft(), detail.topRight());
            const QColor ink = rgba(0xFFCCFBF1, 0.85);
            fade.setColorAt(0, ink);
            // A detail text that does not fit stays solid for three quarters of its width and then
            // fades to nothing at the right edge. One that fits gets the same ink throughout.
            fade.setColorAt(cut ? 0.75 : 1.0, ink);
            fade.setColorAt(1, cut ? rgba(0xFFCCFBF1, 0) : ink);
            painter.setFont(detailFont);
            painter.setPen(QPen(QBrush(fade), 1));
            painter.drawText(detail, int(Qt::AlignLeft | Qt::AlignVCenter), v.detail);
        }
        painter.restore();

        if (v.handles) OverlayTrimHandle::paintPair(painter, v.leftHandleRect, v.rightHandleRect, QColor::fromRgba(kThemeHandleRgb));
    }
}

}  // namespace kestrovan
