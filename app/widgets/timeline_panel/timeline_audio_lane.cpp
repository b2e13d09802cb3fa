/*
 * Runs the audio rows of the timeline: painting clips and waveforms, dragging and trimming, the
 * clip menu and the track header widgets. The lane turns a press into a mode and passes later
 * pointer steps to its state object, which converts the summed pixels into snapped times and edits
 * the project live. Each gesture has to go through begin, updates and end, since begin copies the
 * clip as the fixed base for all later steps and opens the transaction that end closes. After a
 * panel build the lane brings its headers into line and works out which part needs repainting.
 */
#include "app/widgets/timeline_panel/timeline_audio_lane.h"

#include "app/util/background_task.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/timeline/timeline_geometry.h"
#include "app/timeline/timeline_snapping.h"
#include "app/util/design_font.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/timeline_panel/editable_audio_track_header.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/timeline_panel/timeline_audio_painters.h"
#include "app/widgets/timeline_panel/timeline_menu.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

// Keeps NaN and infinity out of the project's times, as when a drag distance is divided by a zero
// pixel scale.
double audioFiniteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Gestures

TimelineAudioLaneState::TimelineAudioLaneState(TimelinePanelState& panel, WaveformCache* cache, QObject* parent)
    : QObject(parent), panel_(panel) {
    // Arriving peaks are passed on as a signal, which the lane connects to a repaint.
    waveforms_ = std::make_unique<TimelineWaveformRequests>(cache, [this] { emit waveformsArrived(); });
    connect(&panel, &TimelinePanelState::rebuilt, this, &TimelineAudioLaneState::requestWaveforms);
    // The panel may have been built before this object existed, so the first requests do not wait
    // for the next build.
    requestWaveforms();
}

TimelineAudioLaneState::~TimelineAudioLaneState() = default;

bool TimelineAudioLaneState::gestureLive() const { return audioDragOrigin_ && panel_.gestureTransactionOpen(); }

// Clears the drag's own values and leaves the transaction open; closing it is endLaneDrag's task.
void TimelineAudioLaneState::resetGesture() {
    audioDragOrigin_.reset();
    dragStartMs_.reset();
    dragEndMs_.reset();
    dragDx_ = 0;
}

std::optional<AudioClip> TimelineAudioLaneState::originFor(const AudioClip& clip) const {
    // A reset of the panel's drag state (it closed the transaction) ends this gesture too.
    if (!gestureLive() || audioDragOrigin_->id != clip.id) return std::nullopt;
    return audioDragOrigin_;
}

double TimelineAudioLaneState::assetLengthMs(const AudioClip& clip) const {
    const ProjectState* p = panel_.project();
    const AudioAsset* asset = p ? p->audioAssetById(clip.assetId) : nullptr;
    // Without its asset a clip counts as ending where its used part ends, rounded to a whole ms:
    // source start 1000.4 plus 2000 gives 3000. Its end can then not be dragged noticeably later.
    return asset ? double(asset->durationMs) : double(std::llround(clip.sourceStartMs + clip.durationMs));
}

void TimelineAudioLaneState::beginAudioDrag(const AudioClip& clip) {
    ProjectState* p = panel_.project();
    if (!p) return;
    // Selecting comes before the transaction, so a press and release without motion records nothing
    // (the selection is part of an undo step's fingerprint).
    p->selectAudioClip(clip.id);
    if (StudioState* studio = panel_.studio()) studio->showAudioRightPanel();
    panel_.beginGestureTransaction();
    // A copy, not a reference: the live edits change the project's clip at each step, while the
    // drag must go on measuring from where it began.
    audioDragOrigin_ = clip;
    dragStartMs_ = clip.timelineStartMs;
    dragEndMs_ = clip.timelineStartMs + clip.durationMs;
    dragDx_ = 0;
}

void TimelineAudioLaneState::updateAudioMove(const AudioClip& clip, double dx, std::optional<double> trackAreaY) {
    ProjectState* p = panel_.project();
    const auto origin = originFor(clip);
    if (!p || !origin) return;
    const double px = panel_.layout().pxPerMs;
    const double s0 = dragStartMs_.value_or(clip.timelineStartMs);
    // Steps are summed and applied to the original start, never to the snapped result. From 5000
    // ms at 0.1 px per ms, moves of 3 and 4 px aim at 5030 and then 5070. Adding to the snapped
    // position instead would let a snap target swallow small movements and hold the clip.
    dragDx_ += audioFiniteOr(dx, 0);
    const double t = std::max(0.0, audioFiniteOr(s0 + dragDx_ / px, s0));
    const SnapResult snap = snapToTargets(p->timeline(), {p->playheadMs(), p->scrubPreviewMs()}, clip.id, t, px, s0);
    // Limited to 0 a second time, because snapping may have moved the time after the first limit.
    const double start = std::max(0.0, snap.snappedMs);
    panel_.showSnapGuide(snap.targetMs);
    const AudioTrackDropTarget target =
        audioTrackDropTargetAt(int(panel_.layout().overlayRows.size()), *p, trackAreaY);
    std::optional<QString> trackId = target.trackId;
    // With no track under the pointer and no new one wanted, the clip stays where it is now. That
    // is read from the project, since an earlier step of this drag may already have moved it off
    // its original track.
    if (!target.isNewTrack && !trackId)
        if (const AudioClip* now = p->audioClipById(clip.id)) trackId = now->trackId;
    p->moveAudioClipToTrack(clip.id, target.isNewTrack, trackId, s0, start);
}

void TimelineAudioLaneState::endLaneDrag() {
    // Must be read before the reset, which clears the origin it depends on. If the panel has
    // already closed the transaction, it is not ended a second time, but the panel is still reset
    // and built.
    const bool live = gestureLive();
    resetGesture();
    if (live) panel_.endGestureTransaction();
    panel_.resetDragState();
    panel_.build();
}

void TimelineAudioLaneState::beginAudioTrim(const AudioClip& clip) {
    ProjectState* p = panel_.project();
    if (!p) return;
    // Selected before the transaction opens, for the same reason as in beginAudioDrag. Unlike a
    // move, a trim does not bring up the audio panel.
    p->selectAudioClip(clip.id);
    panel_.beginGestureTransaction();
    audioDragOrigin_ = clip;
    dragStartMs_ = clip.timelineStartMs;
    dragEndMs_ = clip.timelineStartMs + clip.durationMs;
    dragDx_ = 0;
}

void TimelineAudioLaneState::updateAudioTrimEnd(const AudioClip& clip, double dx) {
    ProjectState* p = panel_.project();
    const auto origin = originFor(clip);
    if (!p || !origin) return;
    const AudioClip& o = *origin;
    const double px = panel_.layout().pxPerMs;
    const double s0 = dragStartMs_.value_or(o.timelineStartMs);
    const double e0 = dragEndMs_.value_or(o.timelineStartMs + o.durationMs);
    dragDx_ += audioFiniteOr(dx, 0);
    // The earliest end keeps the minimum length; the latest is where the media runs out. With
    // 10000 ms of media, source start 2000 and timeline start 5000, the end may go up to 13000.
    const double lo = s0 + minimumClipMs;
    const double hi = assetLengthMs(o) - o.sourceStartMs + o.timelineStartMs;
    // Media shorter than the clip's source start + 50 ms leaves no room: the clip stays as it is.
    if (!(lo <= hi)) return;
    const double t = std::clamp(audioFiniteOr(e0 + dragDx_ / px, e0), lo, hi);
    const SnapResult snap = snapToTargets(p->timeline(), {p->playheadMs(), p->scrubPreviewMs()}, o.id, t, px, e0);
    // A snap target can lie outside the allowed range, so the limits are applied again after
    // snapping.
    const double end = std::clamp(snap.snappedMs, lo, hi);
    panel_.showSnapGuide(snap.targetMs);
    // The project is given the end as a source time: in the example above, an end at 8000 becomes
    // 2000 + (8000 - 5000) = 5000.
    p->trimAudioClipLive(o.id, o.sourceStartMs + (end - o.timelineStartMs));
}

void TimelineAudioLaneState::updateAudioTrimStart(const AudioClip& clip, double dx) {
    ProjectState* p = panel_.project();
    const auto origin = originFor(clip);
    if (!p || !origin) return;
    const AudioClip& o = *origin;
    const double px = panel_.layout().pxPerMs;
    const double s0 = dragStartMs_.value_or(o.timelineStartMs);
    const double e0 = dragEndMs_.value_or(o.timelineStartMs + o.durationMs);
    dragDx_ += audioFiniteOr(dx, 0);
    // The media's beginning, but never before time 0: a clip whose source starts later than its
    // timeline start stops at the timeline's start.
    const double lo = std::max(0.0, o.timelineStartMs - o.sourceStartMs);
    // The end stays fixed in this trim, so the start must stop one minimum length before it.
    const double hi = e0 - minimumClipMs;
    const double length = assetLengthMs(o);
    // A clip under 50 ms or media under 50 ms leaves no room: the clip stays as it is.
    if (!(lo <= hi) || !(length >= minimumClipMs)) return;
    const double t = std::clamp(audioFiniteOr(s0 + dragDx_ / px, s0), lo, hi);
    const SnapResult snap = snapToTargets(p->timeline(), {p->playheadMs(), p->scrubPreviewMs()}, o.id, t, px, s0);
    const double start = std::clamp(snap.snappedMs, lo, hi);
    panel_.showSnapGuide(snap.targetMs);
    // The start moves in the source as far as on the timeline: with timeline start 5000 and source
    // start 2000, dragging to 5500 gives a source start of 2500. The timeline start is then
    // derived back from the limited source value, so the two shift equally even when the limit
    // took effect.
    const double sourceStart = std::clamp(start - o.timelineStartMs + o.sourceStartMs, 0.0, length - minimumClipMs);
    p->trimAudioClipRangeLive(o.id, sourceStart, o.timelineStartMs + (sourceStart - o.sourceStartMs));
}

void TimelineAudioLaneState::endAudioTrimEnd() {
    ProjectState* p = panel_.project();
    // The commit needs the original clip and the open transaction, so it comes before endLaneDrag,
    // which drops both.
    if (p && gestureLive()) p->commitAudioTrimEnd(audioDragOrigin_->id, *audioDragOrigin_);
    endLaneDrag();
}

void TimelineAudioLaneState::endAudioTrimStart() {
    ProjectState* p = panel_.project();
    if (p && gestureLive()) p->commitAudioTrimStart(audioDragOrigin_->id, *audioDragOrigin_);
    endLaneDrag();
}

void TimelineAudioLaneState::selectTrack(const QString& trackId) {
    if (ProjectState* p = panel_.project()) p->selectAudioTrack(trackId);
}

// ---------------------------------------------------------------------------------------------
// Waveforms

void TimelineAudioLaneState::requestWaveforms() {
    // Runs again after panel builds, so the same asset can be requested repeatedly.
    const ProjectState* p = panel_.project();
    if (!p) return;
    for (const auto& box : panel_.layout().audio.clips) {
        if (!box.hasAsset) continue;
        if (const AudioAsset* asset = p->audioAssetById(box.assetId)) waveforms_->request(*asset);
    }
}

// Decides between peaks and placeholder bars. A missing asset gives still bars, a request that is
// absent or unfinished gives loading bars, and a finished one without peaks gives still bars
// again. Peaks that are already there are shown even if the request is not done.
AudioClipWaveform TimelineAudioLaneState::waveformFor(const TimelineAudioClipBox& box) const {
    AudioClipWaveform w;
    const ProjectState* p = panel_.project();
    const AudioAsset* asset = p ? p->audioAssetById(box.assetId) : nullptr;
    if (!asset) return w;  // bars, not loading
    const auto request = waveforms_->find(*asset);
    w.loading = !request || !request->done;
    if (!request || !request->peaks || request->peaks->empty()) return w;
    const AudioClip* clip = p->audioClipById(box.clipId);
    if (!clip) return w;
    w.loading = false;
    w.peaksShown = true;
    // Cut from the asset's peaks with the clip's current source start and duration, so a live trim
    // shows at the next paint. A new list is made on each call.
    w.peaks = std::make_shared<const std::vector<double>>(
        waveformPeaksSlice(assetLengthMs(*clip), *request->peaks, clip->durationMs, clip->sourceStartMs));
    return w;
}

// ---------------------------------------------------------------------------------------------
// Menu

QCoro::Task<void> showAudioClipMenu(QPointer<ProjectState> project, QString audioClipId, QPoint globalPosition,
                                    QWidget* context) {
    // The parameters are taken by value because the coroutine goes on after the press that started
    // it has returned. The project pointer is tested again after the wait, as the project may be
    // gone by then.
    if (!project) co_return;
    project->selectAudioClip(audioClipId);
    std::vector<TimelineMenuEntry> entries{
        TimelineMenuEntry::item(QStringLiteral("remove"), QStringLiteral("Delete audio clip"), QStringLiteral("delete"))};
    TimelineMenuOptions options;
    options.context = context;
    auto menu = showTimelineMenu(std::move(entries), globalPosition, options);
    const std::optional<QString> choice = co_await menu;
    // The removal goes ahead also when the panel closed while the menu was open.
    if (choice && *choice == QLatin1String("remove") && project) project->removeAudioClip(audioClipId);
}

// ---------------------------------------------------------------------------------------------
// The layer

TimelineAudioLane::TimelineAudioLane(TimelinePanelContext& panel) : TimelinePanelLayer(panel) {
    // The panel must already have its state when the lane is created; the other methods cope with
    // a null one.
    state_ = std::make_unique<TimelineAudioLaneState>(*panel.state());
    // The panel's widget is the connection's context, so the callback, which holds a plain panel
    // pointer, is cut off when the widget goes.
    QObject::connect(state_.get(), &TimelineAudioLaneState::waveformsArrived, &panel.widget(),
                     [p = &panel] { p->repaintFront(); });
}

TimelineAudioLane::~TimelineAudioLane() {
    // The headers are children of the panel's widget. Deleting one takes it off its parent's list,
    // so this has to happen before the widget deletes its children itself.
    for (auto* h : headers_) delete h;
    headers_.clear();
}

// Returns a copy, which stays valid while the gesture code changes the project's own clip list.
std::optional<AudioClip> TimelineAudioLane::clipById(const QString& id) const {
    const ProjectState* p = panel().project();
    const AudioClip* c = p ? p->audioClipById(id) : nullptr;
    return c ? std::optional<AudioClip>(*c) : std::nullopt;
}

// Paints from back to front within the rounded shape: fill, waveform, label, trim handles, close
// icon and last the border, so that nothing covers the outline.
void TimelineAudioLane::paintClip(QPainter& painter, const TimelineAudioClipBox& box, const AudioClipWaveform& waveform) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(box.rect, 4, 4);
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.fillPath(shape, box.fill);

    painter.save();
    // The waveform painters get just a size and draw from 0,0, so the origin is moved to the
    // clip's corner.
    painter.translate(box.rect.topLeft());
    if (waveform.peaksShown) AudioWaveformPeaksPainter{waveform.peaks, box.muted}.paint(painter, box.rect.size());
    else AudioWaveformPlaceholderPainter{box.muted, box.seed, waveform.loading}.paint(painter, box.rect.size());
    painter.restore();

    if (box.labelRect.width() > 0) {
        const QFont font = designFont(kThemeFontCaption, QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(box.labelColor);
        const QString shown = QFontMetricsF(font).elidedText(box.label, Qt::ElideRight, box.labelRect.width());
        painter.drawText(box.labelRect, int(Qt::AlignLeft | Qt::AlignTop), shown);
    }
    OverlayTrimHandle::paintPair(painter, box.leftHandleRect, box.rightHandleRect, box.handleColor);
    if (box.closable && !box.closeRect.isEmpty()) {
        const QRectF icon(box.closeRect.center() - QPointF(6.5, 6.5), QSizeF(13, 13));
        painter.drawPixmap(icon, shellIcon(QStringLiteral("close"), 13, kThemeSoftText, painter.device()->devicePixelRatioF()),
                           QRectF());
    }
    // A pen is centred on its path, so half its width is taken off on each side; otherwise the
    // clip shape would cut away the outer half of the border.
    const double inset = box.borderWidth / 2;
    painter.setPen(QPen(box.border, box.borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.rect.adjusted(inset, inset, -inset, -inset), 4, 4);
    painter.restore();
}

void TimelineAudioLane::paintChrome(QPainter& painter) {
    const TimelinePanelState* s = panel().state();
    if (!s || s->layout().empty) return;
    // Only the clips in the visible part of the track area are painted.
    const QRectF visible = painter.hasClipping() ? painter.clipBoundingRect() : QRectF();
    for (const auto& box : s->layout().audio.clips) {
        if (!visible.isEmpty() && !visible.intersects(box.rect)) continue;
        paintClip(painter, box, state_->waveformFor(box));
    }
}

// Returns whether the lane takes the press. Clips are tried before rows, and within a clip the
// order is menu, close button, trim handles, then the body as a move.
bool TimelineAudioLane::press(const TimelinePointer& pointer) {
    const TimelinePanelState* s = panel().state();
    ProjectState* p = panel().project();
    if (!s || !p || s->layout().empty || pointer.inRuler || pointer.inHeaders || pointer.content.y() < 0) return false;
    const auto& lanes = s->layout().audio;
    mode_ = Mode::none;
    pressedId_.clear();
    lastGlobalX_ = pointer.global.x();
    // Walked backwards because later clips are painted over earlier ones, so the topmost one under
    // the pointer is hit first.
    for (auto it = lanes.clips.rbegin(); it != lanes.clips.rend(); ++it) {
        if (!it->rect.contains(pointer.track)) continue;
        pressedId_ = it->clipId;
        if (pointer.secondary()) {
            // The menu runs on its own while the mode stays none, so the moves and the release
            // that follow do nothing here.
            runInBackground(showAudioClipMenu(p, it->clipId, pointer.global.toPoint(), &panel().widget()), "Showing the audio clip menu");
            return true;
        }
        // Another button on a clip ends the search here, so the row underneath does not react
        // either.
        if (pointer.button != Qt::LeftButton) return false;
        if (it->closable && it->closeRect.contains(pointer.track)) {
            // Nothing is removed yet: release checks that the pointer is still on the button, so
            // sliding off it calls the removal off.
            mode_ = Mode::close;
            return true;
        }
        const bool left = it->leftHandleRect.contains(pointer.track);
        // On a clip so narrow that its handles overlap, the left one wins.
        const bool right = !left && it->rightHandleRect.contains(pointer.track);
        if (left || right) {
            mode_ = left ? Mode::trimLeft : Mode::trimRight;
            // The callbacks keep the id rather than the box, because the live edits can lead to
            // panel builds that replace the layout the box belongs to. The clip is looked up anew
            // at each step, and a step whose clip has gone is skipped.
            const QString id = it->clipId;
            handle_.grab(
                left, pointer.panel,
                [this, id] {
                    if (const auto clip = clipById(id)) state_->beginAudioTrim(*clip);
                },
                [this, id, left](double dx) {
                    const auto clip = clipById(id);
                    if (!clip) return;
                    if (left) state_->updateAudioTrimStart(*clip, dx);
                    else state_->updateAudioTrimEnd(*clip, dx);
                },
                [this, left] {
                    if (left) state_->endAudioTrimStart();
                    else state_->endAudioTrimEnd();
                });
            return true;
        }
        mode_ = Mode::move;
        // The transaction opens with the press, not with the first movement, so a plain click also
        // has to end through endLaneDrag.
        if (const auto clip = clipById(it->clipId)) state_->beginAudioDrag(*clip);
        return true;
    }
    if (pointer.secondary() || pointer.button != Qt::LeftButton) return false;
    for (const auto& row : lanes.rows)
        if (row.rect.contains(pointer.track)) {
            mode_ = Mode::rowTap;
            pressedId_ = row.trackId;
            return true;
        }
    return false;
}

void TimelineAudioLane::move(const TimelinePointer& pointer) {
    switch (mode_) {
    case Mode::move:
        if (const auto clip = clipById(pressedId_)) {
            // Measured in screen coordinates, so content that scrolls or is laid out anew under
            // the pointer adds no false movement. The state object does the summing; this is just
            // the step since the last event.
            const double dx = pointer.global.x() - lastGlobalX_;
            state_->updateAudioMove(*clip, dx, pointer.track.y());
        }
        break;
    case Mode::trimLeft:
    case Mode::trimRight:
        handle_.pointerMove(pointer.panel);
        break;
    default:
        break;
    }
    lastGlobalX_ = pointer.global.x();
}

void TimelineAudioLane::release(const TimelinePointer& pointer) {
    // The mode is cleared before the gesture ends, because ending it builds the panel, and
    // rebuilt() reads the mode to tell whether a gesture is still running.
    const Mode done = std::exchange(mode_, Mode::none);
    switch (done) {
    case Mode::move:
        state_->endLaneDrag();
        break;
    case Mode::trimLeft:
    case Mode::trimRight:
        handle_.pointerUp();
        break;
    case Mode::close: {
        const TimelinePanelState* s = panel().state();
        // Looked up again by id, as a build since the press may have moved or removed the button.
        const auto* box = s ? s->layout().audio.clip(pressedId_) : nullptr;
        if (box && box->closable && box->closeRect.contains(pointer.track))
            if (ProjectState* p = panel().project()) p->removeAudioClip(pressedId_);
        break;
    }
    case Mode::rowTap: {
        const TimelinePanelState* s = panel().state();
        const auto* row = s ? s->layout().audio.row(pressedId_) : nullptr;
        if (row && row->rect.contains(pointer.track)) state_->selectTrack(pressedId_);
        break;
    }
    default:
        break;
    }
}

// A move ends the same way as on release, and a trim is left to the handle's own cancel. A pending
// close or row tap is simply dropped.
void TimelineAudioLane::cancel() {
    const Mode done = std::exchange(mode_, Mode::none);
    if (done == Mode::move) state_->endLaneDrag();
    else if (done == Mode::trimLeft || done == Mode::trimRight) handle_.cancel();
}

// Takes a snapshot of what decides where the lanes are drawn, for comparison after the next build.
TimelineAudioLane::BuiltLanes TimelineAudioLane::builtLanes() const {
    BuiltLanes b;
    const TimelinePanelState* s = panel().state();
    if (!s) return b;
    const auto& l = s->layout();
    b.pxPerMs = l.pxPerMs;
    b.endMs = l.endMs;
    b.contentWidth = l.contentWidth;
    b.viewportHeight = l.viewportHeight;
    b.h = s->horizontalOffset();
    b.v = s->verticalOffset();
    b.width = panel().widget().width();
    for (const auto& row : l.audio.rows) b.rows.push_back(row.rect);
    for (const auto& clip : l.audio.clips) b.clips.emplace_back(clip.clipId, clip.rect);
    // A pending close or row tap does not count as a gesture, so builds during one repaint
    // everything.
    b.gesture = mode_ == Mode::move || mode_ == Mode::trimLeft || mode_ == Mode::trimRight;
    return b;
}

void TimelineAudioLane::rebuilt() {
    syncHeaders();
    // An unset region stands for a full repaint, while a set but empty one says that no clip has
    // moved.
    rebuiltRegion_.reset();
    BuiltLanes now = builtLanes();
    const TimelinePanelState* s = panel().state();
    // Only a build between two steps of the same gesture, with the same view, lanes and clips, is
    // repainted by lane; anything else (a new track, a longer timeline, a scroll) repaints it all.
    if (s && !s->layout().empty && lastBuilt_ && lastBuilt_->gesture && now.gesture &&
        lastBuilt_->pxPerMs == now.pxPerMs && lastBuilt_->endMs == now.endMs &&
        lastBuilt_->contentWidth == now.contentWidth && lastBuilt_->viewportHeight == now.viewportHeight &&
        lastBuilt_->h == now.h && lastBuilt_->v == now.v && lastBuilt_->width == now.width &&
        lastBuilt_->rows == now.rows && lastBuilt_->clips.size() == now.clips.size()) {
        QRegion dirty;
        // Maps a clip to the full-width strip of its lane in panel coordinates, choosing the row
        // that holds the clip's centre. A row from 100 to 140 with the track area starting at y 60
        // gives 160 to 200, widened by 2 px above and below.
        const auto laneOf = [&](const QRectF& clip) {
            QRectF lane = clip;
            for (const QRectF& row : now.rows)
                if (row.top() <= clip.center().y() && clip.center().y() <= row.bottom()) lane = lane.united(row);
            const QPointF origin = panel().panelPointForTrackArea(QPointF(0, 0));
            return QRectF(0, lane.top() + origin.y(), now.width, lane.height()).toAlignedRect().adjusted(0, -2, 0, 2);
        };
        bool sameClips = true;
        // Clips are compared by position in the list, so a changed order also leads to a full
        // repaint. For a clip that moved, both its old and its new lane are marked; otherwise its
        // old image would remain in the lane it left.
        for (size_t i = 0; i < now.clips.size() && sameClips; ++i) {
            const auto& [id, rect] = now.clips[i];
            const auto& [wasId, wasRect] = lastBuilt_->clips[i];
            if (id != wasId) sameClips = false;
            else if (rect != wasRect) dirty = dirty.united(laneOf(wasRect)).united(laneOf(rect));
        }
        if (sameClips) rebuiltRegion_ = dirty;
    }
    // Comes last, since the comparison above still needs both snapshots.
    lastBuilt_ = std::move(now);
}

void TimelineAudioLane::syncHeaders() {
    TimelinePanelState* s = panel().state();
    ProjectState* p = panel().project();
    const bool shown = s && p && !s->layout().empty;
    // The conditional produces a copy of the list, which the reference keeps alive to the end of
    // the method.
    const auto& boxes = s ? s->layout().audio.headers : std::vector<TimelineAudioHeaderBox>{};
    const size_t count = shown ? boxes.size() : 0;
    // Header widgets are reused by position: going from five tracks to three deletes the last two,
    // and the rest are given whichever track now has their row.
    while (headers_.size() > count) {
        delete headers_.back();
        headers_.pop_back();
    }
    const Timeline* t = p ? &p->timeline() : nullptr;
    // The headers are child widgets and not part of the painted content, so they must be kept off
    // the toolbar and ruler here.
    const QRectF viewport(0, toolbarHeight + rulerHeight, panel().widget().width(),
                          std::max(0.0, panel().widget().height() - toolbarHeight - rulerHeight));
    for (size_t i = 0; i < count; ++i) {
        const auto& box = boxes[i];
        AudioTrack track;
        // The box's id, name and mute flag serve as a stand-by, replaced by the full track when
        // the timeline has one with this id.
        track.id = box.trackId;
        track.name = box.name;
        track.muted = box.muted;
        if (t)
            for (const auto& tr : t->audioTracks)
                if (tr.id == box.trackId) track = tr;
        if (i >= headers_.size()) {
            auto* header = new EditableAudioTrackHeader(track, p, s->studio(), &panel().widget());
            headers_.push_back(header);
        } else {
            headers_[i]->setTrack(track);
        }
        EditableAudioTrackHeader* header = headers_[i];
        const QRectF r(panel().panelPointForTrackArea(box.rect.topLeft()), box.rect.size());
        const QRect geometry = r.toAlignedRect();
        const QRect visible = viewport.toAlignedRect().intersected(geometry);
        // A header scrolled out of view is hidden but kept for later builds.
        if (visible.isEmpty()) {
            header->hide();
            continue;
        }
        header->setGeometry(geometry);
        // The mask is in the header's own coordinates: a header from y 80 to 120 under a viewport
        // starting at 100 keeps its rows 20 to 40. Once it is fully visible the mask must be
        // cleared, or the earlier cut would remain.
        if (visible == geometry) header->clearMask();
        else header->setMask(QRegion(visible.translated(-geometry.topLeft())));
        header->show();
        header->update();
    }
}

}  // namespace kestrovan
