/*
 * Runs a mode in which a press and a release on the timeline cut one clip. The flag
 * splitToolActive in the panel state is the switch: entering and leaving set it, and the cursor
 * and a repaint follow from its change signal. Hover and press turn the pointer's x into a time,
 * snap it to the playhead and look up the item at that time and height, which then drives the cut
 * line and the preview. The press pins time and item, hovering leaves these pins alone, and the
 * release cuts what was pinned and ends the mode.
 */
#include "app/widgets/timeline_panel/timeline_split_tool.h"

#include "app/util/background_task.h"
#include "app/audio/audio_model.h"
#include "app/state/project_state.h"
#include "app/timeline/clip_cuts.h"
#include "app/timeline/timeline_geometry.h"
#include "app/timeline/timeline_snapping.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"

#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <cmath>
#include <type_traits>
#include <utility>

namespace kestrovan {
namespace {

// In screen pixels, so the reach in time shrinks when zooming in: 100 ms at 0.1 px per ms, 10 ms
// at 1 px per ms.
constexpr double kSplitSnapPx = 10;

// Both edges count as inside, so where two bands touch, the row tested first gets the point.
bool inBand(double y, double top, double height) { return y >= top && y <= top + height; }

}  // namespace

TimelineSplitTool::TimelineSplitTool(TimelinePanelContext& panel) : TimelinePanelLayer(panel) {
    // The lambda holds a bare this while the connection's context is the panel widget, so the
    // widget's lifetime alone would not end it with this layer. The connection is therefore kept
    // and cut in the destructor.
    if (TimelinePanelState* state = panel.state())
        flagConnection_ = QObject::connect(&state->splitToolActive, &ValueNotifierBase::changed, &panel.widget(),
                                           [this] { followActiveFlag(); });
}

// If there was no state to connect to, the connection is empty and disconnecting it does nothing.
TimelineSplitTool::~TimelineSplitTool() { QObject::disconnect(flagConnection_); }

bool TimelineSplitTool::active() const {
    const TimelinePanelState* state = panel().state();
    return state && state->splitToolActive.value();
}

void TimelineSplitTool::followActiveFlag() {
    // The cursor and the toolbar follow the flag however it was switched.
    if (active()) panel().widget().setCursor(Qt::CrossCursor);
    else panel().widget().unsetCursor();
    panel().repaintFront();
}

void TimelineSplitTool::setCutPreview(std::optional<double> timeMs) {
    // An unchanged time, or a line that is already absent, costs no repaint.
    if (cutPreviewMs_ == timeMs) return;
    cutPreviewMs_ = timeMs;
    panel().repaintFront();
}

void TimelineSplitTool::updateSnapGuide(const SnapResult& snap) {
    if (TimelinePanelState* state = panel().state()) state->showSnapGuide(snap.targetMs);
}

void TimelineSplitTool::toggleSplitTool() {
    if (active()) exitSplitTool();
    else enterSplitTool();
}

void TimelineSplitTool::enterSplitTool() {
    TimelinePanelState* state = panel().state();
    ProjectState* project = panel().project();
    if (!state || !project || active()) return;
    project->setPlaying(false);
    if (PreviewService* preview = state->preview()) runInBackground(preview->pausePlayback(), "Pausing the preview");
    state->clearHoverPreview();
    // Hover leftovers and an old cut line go before the flag is set, because its change signal
    // leads to a repaint.
    cutPreviewMs_.reset();
    state->splitToolActive.setValue(true);
    state->showSnapGuide(std::nullopt);
}

void TimelineSplitTool::exitSplitTool() {
    TimelinePanelState* state = panel().state();
    ProjectState* project = panel().project();
    if (!state || !project) return;
    // The flag can be switched off from elsewhere while a cut line is still stored; the clean-up
    // must run then too.
    if (!active() && !cutPreviewMs_) return;
    // Pending scrub seeks are dropped before the seek to the playhead below, so that a late one
    // does not pull the preview away again.
    state->cancelPendingPreviewSeek();
    state->forgetPreviewSeekThrottle();
    clearPinnedCutTarget();
    project->setScrubPreviewMs(std::nullopt);
    // Scrubbing moved the preview but not the playhead, so the picture is brought back to the
    // playhead's time.
    if (PreviewService* preview = state->preview()) runInBackground(preview->seekTimelineMs(project->playheadMs()), "Seeking the preview");
    state->clearHoverPreview();
    cutPreviewMs_.reset();
    state->splitToolActive.setValue(false);
    panel().repaintFront();
    state->showSnapGuide(std::nullopt);
}

void TimelineSplitTool::clearPinnedCutTarget() {
    pinnedCutTarget_.reset();
    pinnedCutMs_.reset();
}

SnapResult TimelineSplitTool::snapSplitTime(double t) const {
    const TimelinePanelState* state = panel().state();
    const ProjectState* project = panel().project();
    if (!state || !project) return {t, std::nullopt};
    const double h = project->playheadMs();
    const double px = state->layout().pxPerMs;
    // With the playhead at 5000 ms and 0.1 px per ms the reach is 10 / 0.1 = 100 ms: 4920 becomes
    // 5000, while 4880 stays and has no snap target. The test for a positive scale also guards the
    // division.
    if (px > 0 && std::abs(t - h) <= kSplitSnapPx / px) return {h, h};
    return {t, std::nullopt};
}

// Tests the bands in the order overlay, GPS, video, audio. The first band that holds the point
// decides, and an empty spot in it gives nothing instead of trying later rows. Overlay, GPS and
// video spans exclude their end: with clips 0 to 1000 and 1000 to 2000, t = 1000 picks the second.
std::optional<CutTarget> TimelineSplitTool::cutTargetAt(QPointF content, double t) const {
    const TimelinePanelState* state = panel().state();
    const ProjectState* project = panel().project();
    if (!state || !project || content.y() < rulerHeight) return std::nullopt;
    const auto& l = state->layout();
    const Timeline& timeline = project->timeline();
    // The content point includes the ruler but not the vertical scroll. A point 10 px below the
    // ruler with a scroll of 40 is at row position 50.
    const double y = content.y() - rulerHeight + state->verticalOffset();
    const int rows = int(l.overlayRows.size());

    for (int i = 0; i < rows; ++i) {
        if (!inBand(y, overlayRowTopAt(i), overlayRowHeight)) continue;
        for (const auto& clip : l.overlayRows[size_t(i)].clips) {
            if (clip.timelineStartMs <= t && t < clip.timelineEndMs) return CutTarget{clip};
        }
        return std::nullopt;
    }
    // Without GPS clips this band claims no points, and the search goes on to the video rows.
    if (!timeline.gpsStagingClips.empty() && inBand(y, gpsRowTop(l.lanes), gpsRowBand)) {
        for (const auto& clip : timeline.gpsStagingClips)
            if (clip.timelineStartMs <= t && t < clip.timelineStartMs + clip.durationMs()) return CutTarget{clip};
        return std::nullopt;
    }
    for (int track : l.videoTracks) {
        if (!inBand(y, videoRowTop(l.lanes, l.videoTracks, track), videoTrackHeight)) continue;
        for (const auto& clip : timeline.videoClipsOnTrack(track))
            if (clip.timelineStartMs <= t && t < clip.timelineStartMs + clip.durationMs()) return CutTarget{clip};
        return std::nullopt;
    }
    for (size_t k = 0; k < timeline.audioTracks.size(); ++k) {
        if (!inBand(y, audioRowTop(l.lanes, int(k)), audioRowHeight)) continue;
        // The audio clips of all tracks share one list, so the track id picks those of this row.
        for (const auto& clip : timeline.audioClips)
            if (clip.trackId == timeline.audioTracks[k].id && audioClipCoversTime(clip, t)) return CutTarget{clip};
        return std::nullopt;
    }
    return std::nullopt;
}

// The type held in the variant selects the check. The last branch takes whatever is not named
// before it, today AudioClip, so a new kind in CutTarget needs its own branch here and in
// splitTarget.
bool TimelineSplitTool::canSplitTarget(const std::optional<CutTarget>& target, double t) {
    if (!target) return false;
    return std::visit(
        [t](const auto& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, VideoClip>) return canSplitVideoClipAt(item, t);
            else if constexpr (std::is_same_v<T, OverlayClip>) return canSplitOverlayClipAt(item, t);
            else if constexpr (std::is_same_v<T, GpsStagingClip>) return canSplitGpsClipAt(item, t);
            else return canSplitAudioClipAt(item, t);
        },
        *target);
}

bool TimelineSplitTool::splitTarget(const std::optional<CutTarget>& target, double t) {
    ProjectState* project = panel().project();
    // The check is repeated here, so a caller may skip it. True means that the split was passed to
    // the project, whose own result is not read.
    if (!project || !canSplitTarget(target, t)) return false;
    std::visit(
        [project, t](const auto& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, VideoClip>) project->splitVideoClipAt(item.clipId, t);
            else if constexpr (std::is_same_v<T, OverlayClip>) project->splitOverlayClip(item.clipId, t);
            else if constexpr (std::is_same_v<T, GpsStagingClip>) project->splitGpsClip(item.clipId, t);
            else project->splitAudioClip(item.id, t);
        },
        *target);
    return true;
}

void TimelineSplitTool::handleSplitHover(QPointF content) {
    TimelinePanelState* state = panel().state();
    ProjectState* project = panel().project();
    if (!state || !project || !active()) return;
    const SnapResult snap = snapSplitTime(state->msForLocalDx(content.x()));
    const double t = snap.snappedMs;
    // The lookup uses the snapped time, so near the playhead it finds the item that spans the
    // playhead. Off any item, the line, guide, scrub time and pending seek are dropped together.
    if (!cutTargetAt(content, t)) {
        setCutPreview(std::nullopt);
        state->showSnapGuide(std::nullopt);
        project->setScrubPreviewMs(std::nullopt);
        state->cancelPendingPreviewSeek();
        return;
    }
    // The comparison is with the last accepted time, so slow drift still adds up: from 1000,
    // 1000.3 is skipped but 1000.6 is taken. The guide is refreshed anyway, as even a tiny move
    // can start or end a snap.
    if (cutPreviewMs_ && std::abs(*cutPreviewMs_ - t) < 0.5) {
        updateSnapGuide(snap);
        return;
    }
    setCutPreview(t);
    updateSnapGuide(snap);
    project->setScrubPreviewMs(t);
    state->throttledPreviewSeek(t);
}

// Only the line is hidden; the mode stays on and the pins are kept, so a press already under way
// can still end in a cut.
void TimelineSplitTool::handleSplitExit() { setCutPreview(std::nullopt); }

void TimelineSplitTool::handleSplitTapDown(QPointF content) {
    TimelinePanelState* state = panel().state();
    ProjectState* project = panel().project();
    if (!state || !project) return;
    const SnapResult snap = snapSplitTime(state->msForLocalDx(content.x()));
    const double t = snap.snappedMs;
    const auto target = cutTargetAt(content, t);
    // The time is pinned even when no item was hit. The release then finds a pinned time with an
    // empty target and cuts nothing, rather than searching again where the button came up.
    pinnedCutMs_ = t;
    pinnedCutTarget_ = target;
    updateSnapGuide(snap);
    if (target && canSplitTarget(target, t)) {
        setCutPreview(t);
        project->setScrubPreviewMs(t);
        state->throttledPreviewSeek(t);
    }
}

void TimelineSplitTool::handleSplitTapUp(QPointF content) {
    TimelinePanelState* state = panel().state();
    ProjectState* project = panel().project();
    if (!state || !project) return;
    const std::optional<double> pinnedMs = pinnedCutMs_;
    const std::optional<CutTarget> pinnedTarget = pinnedCutTarget_;
    clearPinnedCutTarget();
    // The item and time chosen at the press win over a slightly different release position.
    const double t = pinnedMs ? *pinnedMs : snapSplitTime(state->msForLocalDx(content.x())).snappedMs;
    // The pinned time decides this choice as well, so time and item come from the same moment. A
    // press at 4920 snapped to 5000 still cuts at 5000 when released at 4700.
    const std::optional<CutTarget> target = pinnedMs ? pinnedTarget : cutTargetAt(content, t);
    if (canSplitTarget(target, t) && splitTarget(target, t))
        if (PreviewService* preview = state->preview()) runInBackground(preview->pausePlayback(), "Pausing the preview");
    // One click ends the mode, also when it cut nothing.
    exitSplitTool();
}

bool TimelineSplitTool::press(const TimelinePointer& pointer) {
    if (!active()) return false;
    pressed_ = true;
    handleSplitTapDown(pointer.content);
    return true;
}

void TimelineSplitTool::release(const TimelinePointer& pointer) {
    // Clears the mark and tells whether a press was taken here, so a release without one, or after
    // cancel(), does nothing.
    if (!std::exchange(pressed_, false)) return;
    handleSplitTapUp(pointer.content);
}

// Gives up the press but not the mode: the tool stays on and the next press pins anew.
void TimelineSplitTool::cancel() {
    pressed_ = false;
    clearPinnedCutTarget();
}

bool TimelineSplitTool::hover(const TimelinePointer& pointer) {
    if (!active()) return false;
    handleSplitHover(pointer.content);
    return true;
}

void TimelineSplitTool::leave() {
    if (active()) handleSplitExit();
}

void TimelineSplitTool::paintTop(QPainter& painter) {
    const TimelinePanelState* state = panel().state();
    if (!state || !cutPreviewMs_ || !active()) return;
    const auto& l = state->layout();
    // Subtracting the scroll gives a widget position, and the 1 centres the 2 px bar on the cut.
    // For x = 300 and a scroll of 100 the bar covers 199 to 201.
    const double x = xForMs(*cutPreviewMs_, l.pxPerMs) - state->horizontalOffset() - 1;
    QColor color = QColor::fromRgba(kThemeYellowRgb);
    color.setAlphaF(0.95f);
    painter.setClipRect(QRectF(0, toolbarHeight, panel().widget().width(), l.viewportHeight));
    painter.fillRect(QRectF(x, toolbarHeight, 2, l.viewportHeight), color);
}

}  // namespace kestrovan
