/*
 * Turns pointer, pinch and wheel gestures on the stage into crop rectangles and 360 viewports, and
 * paints the picture, shading and handles that go with them. Crops are fractions of the source
 * picture, and the free functions at the top compute a result from the state at the gesture's
 * start plus the total travel. StageFramingTools keeps that start state between a start, its
 * updates and an end: a start opens an edit transaction, updates change a preview or override held
 * by the stage source, and the end commits or cancels. The widgets below it hold little more than
 * press state and pass events on. A crop finished during playback is committed later by a retry
 * timer, or sooner by flushPending.
 */
#include "app/widgets/stage/crop_editor.h"

#include "app/composition/preview_composition_controller.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/timeline/canvas_geometry.h"
#include "app/util/background_task.h"
#include "app/util/design_font.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/stage/stage_overlays.h"
#include "app/widgets/stage/stage_source.h"
#include "app/player/preview_player.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

// Unlike std::clamp, tolerates hi < lo (the upper bound wins).
double clampTo(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// Nothing is clamped here, so a centre near the border gives a rectangle that sticks out;
// cropPinchRect passes the result through clampCropRect.
FractionRect rectOfCentre(QPointF centre, double w, double h) { return {centre.x() - w / 2, centre.y() - h / 2, w, h}; }

// Equal up to rounding: a handle released where it started computes its edges anew.
bool sameCrop(const FractionRect& a, const FractionRect& b) {
    constexpr double eps = 1e-9;
    return std::abs(a.left - b.left) < eps && std::abs(a.top - b.top) < eps && std::abs(a.width - b.width) < eps &&
           std::abs(a.height - b.height) < eps;
}

}  // namespace

// The ratio is crop width over crop height in source fractions, not in pixels. Together with
// cropMinHeight it stops the shorter side at 0.05 for ratios up to 20: a ratio of 2 gives 0.1 by
// 0.05, a ratio of 0.5 gives 0.05 by 0.1.
double cropMinWidth(double a) { return std::clamp(std::max(0.05 * a, 0.05), 0.001, 1.0); }
// A ratio that is zero, negative or NaN takes the fixed 0.05 instead of being divided by.
double cropMinHeight(double a) { return a > 0 ? std::clamp(cropMinWidth(a) / a, 0.001, 1.0) : 0.05; }

// Resizes S at its own ratio. The drag is the whole travel since the press in frame pixels, and W
// and H are the frame's size, which S filled at the start; so with S.width 0.5 and a frame 800
// wide, 80 pixels are 0.05 of the source.
FractionRect cropHandleDragRect(CropResizeHandle handle, const FractionRect& S, QPointF drag, double W, double H) {
    // Written as negated comparisons so that a NaN size also ends here, before any division.
    if (!(S.height > 0) || !(S.width > 0) || !(W > 0) || !(H > 0)) return clampCropRect(S);
    const double a = S.width / S.height;
    const double d = drag.x() / W * S.width;
    const double e = drag.y() / H * S.height;
    const double cx = S.left + S.width / 2, cy = S.top + S.height / 2;
    FractionRect r = S;
    switch (handle) {
    case CropResizeHandle::right:
    case CropResizeHandle::left: {
        const bool right = handle == CropResizeHandle::right;
        // The opposite edge stays put, so the width may grow only to the picture's border. The
        // second limit, a, is the width at which the height reaches 1: at a ratio of 0.5 a crop
        // can be no wider than 0.5.
        r.width = right ? clampTo(S.width + d, cropMinWidth(a), std::min(1 - S.left, a))
                        : clampTo(S.width - d, cropMinWidth(a), std::min(S.right(), a));
        r.left = right ? S.left : S.right() - r.width;
        r.height = r.width / a;
        // The height follows the width and spreads evenly about the old centre; near the top or
        // bottom the crop slides inward instead of leaving the picture.
        r.top = clampTo(cy - r.height / 2, 0, 1 - r.height);
        break;
    }
    case CropResizeHandle::bottom:
    case CropResizeHandle::top: {
        const bool bottom = handle == CropResizeHandle::bottom;
        // Same scheme as the side handles with the axes swapped: 1 / a is the height at which the
        // width reaches 1.
        r.height = bottom ? clampTo(S.height + e, cropMinHeight(a), std::min(1 - S.top, 1 / a))
                          : clampTo(S.height - e, cropMinHeight(a), std::min(S.bottom(), 1 / a));
        r.top = bottom ? S.top : S.bottom() - r.height;
        r.width = a * r.height;
        r.left = clampTo(cx - r.width / 2, 0, 1 - r.width);
        break;
    }
    default: {
        const bool rightSide = handle == CropResizeHandle::topRight || handle == CropResizeHandle::bottomRight;
        const bool bottomSide = handle == CropResizeHandle::bottomLeft || handle == CropResizeHandle::bottomRight;
        // The size the pointer asks for if both sides were free. It seldom has the crop's ratio,
        // so the next step picks one width from both values.
        const double fw = rightSide ? S.width + d : S.width - d;
        const double fh = bottomSide ? S.height + e : S.height - e;
        // The nearest point on height = width / a, weighted by the frame's pixel scale.
        const double denominator = W * W + H * H / (a * a);
        // Both axes pull on the result, in proportion to their squared pixel sizes. With a ratio
        // of 1, a square frame, fw 0.6 and fh 0.5, the width becomes 0.55.
        double width = denominator > 0 ? (fw * W * W + fh * H * H / a) / denominator : fw;
        // This cap looks at the whole picture, not at the room beside the fixed corner; the
        // position clamps further down deal with that.
        width = clampTo(width, cropMinWidth(a), std::min(a, 1.0));
        r.width = width;
        r.height = width / a;
        r.left = rightSide ? S.left : S.right() - r.width;
        r.top = bottomSide ? S.top : S.bottom() - r.height;
        // When the crop outgrows the room beside its fixed corner, it slides back inside and that
        // corner moves: a left of 0.5 with a width of 0.7 becomes a left of 0.3.
        r.left = clampTo(r.left, 0, 1 - r.width);
        r.top = clampTo(r.top, 0, 1 - r.height);
        break;
    }
    }
    return clampCropRect(r);
}

// Zooming in shrinks the crop: a scale of 2 takes a width of 0.8 to 0.4. The centre moves against
// the travel, so the picture follows the fingers. Scale and travel both count from the pinch
// start, and a scale that is not positive and finite counts as 1.
FractionRect cropPinchRect(const FractionRect& S, double scale, QPointF travel, double W, double H) {
    const double s = scale > 0 && std::isfinite(scale) ? scale : 1.0;
    const double w = std::clamp(S.width / s, 0.05, 1.0);
    const double h = std::clamp(S.height / s, 0.05, 1.0);
    QPointF centre(S.left + S.width / 2, S.top + S.height / 2);
    if (W > 0 && H > 0) centre -= QPointF(travel.x() / W * S.width, travel.y() / H * S.height);
    return clampCropRect(rectOfCentre(centre, w, h));
}

// Places R in the frame on the scale at which A fills it. With A at left 0.2 and width 0.5, R at
// left 0.3 and width 0.4, and a frame 800 wide, the result starts 160 in and is 640 wide. Without
// a usable A it is the frame itself.
QRectF cropEditRect(const QRectF& F, const std::optional<FractionRect>& A, const FractionRect& R) {
    if (!A || !(A->width > 0) || !(A->height > 0)) return F;
    return QRectF(F.x() + (R.left - A->left) / A->width * F.width(), F.y() + (R.top - A->top) / A->height * F.height(),
                  R.width / A->width * F.width(), R.height / A->height * F.height());
}

// Finds where the whole source picture must lie for the crop C to cover the frame. For an 800 ×
// 450 frame, a 16:9 picture and a crop of 0.25, 0.25, 0.5, 0.5, s is 900, so the picture is 1600 ×
// 900 and starts 400 left of and 225 above the frame.
QRectF cropPictureRect(const QRectF& F, double a, const FractionRect& C) {
    if (!(a > 0) || !(C.width > 0) || !(C.height > 0)) return F;
    // s is the height of the whole picture in pixels. The larger of the two fits leaves no gap
    // when crop and frame differ in shape; the excess on the other axis is split evenly by dx and
    // dy.
    const double s = std::max(F.width() / (C.width * a), F.height() / C.height);
    const double dx = std::max(C.width * a * s - F.width(), 0.0);
    const double dy = std::max(C.height * s - F.height(), 0.0);
    return QRectF(F.x() - C.left * a * s - dx / 2, F.y() - C.top * s - dy / 2, a * s, s);
}

// Works from the viewport at the gesture's start, so offset and scale must be totals, not steps.
// One pixel is 0.2 degrees: 100 pixels to the right lower the yaw by 20. When rolling, the
// vertical travel is ignored.
SphericalViewport reframeDragViewport(const SphericalViewport& start, QPointF offset, double scale, bool roll) {
    const double s = std::isfinite(scale) && scale > 0.01 ? scale : 1.0;
    SphericalViewport::Changes changes;
    if (roll) changes.rollDeg = start.rollDeg + offset.x() * 0.2;
    else {
        changes.yawDeg = start.yawDeg - offset.x() * 0.2;
        changes.pitchDeg = start.pitchDeg + offset.y() * 0.2;
    }
    // Spreading the fingers narrows the view: a scale of 2 turns 90 degrees into 45. The preset
    // becomes "linear" on a plain drag too.
    changes.fovDeg = std::clamp(start.fovDeg / s, 20.0, 170.0);
    changes.fovPresetId = QStringLiteral("linear");
    return start.copyWith(changes).normalized();
}

QString reframeStatusText(const std::optional<ReframeKeyframe>& current) {
    if (!current) return QStringLiteral("Setting the whole-clip view");
    return current->lockAfter ? QStringLiteral("Adjusting locked shot") : QStringLiteral("Adjusting this move");
}

// ---- Handlers

StageFramingTools::StageFramingTools(StageSource& state, QObject* parent) : QObject(parent), state_(state) {
    // A crop waiting for playback to stop reaches the project before the final save.
    state_.addDeferredCommit(this, [this] { return flushPending(); });
}

// The retry callback holds its own reference to this flag, so it can still read it after this
// object is gone and return before touching a member.
StageFramingTools::~StageFramingTools() { *alive_ = false; }

ProjectState* StageFramingTools::project() const { return state_.stageProject(); }

// Without a project the time is 0, so callers that need a clip must test for one themselves.
double StageFramingTools::stageTimeMs() const {
    const ProjectState* p = project();
    return p ? effectivePlayheadMs(*p, state_.playbackViewNotifier().value()) : 0;
}

// Timeline and source run at the same rate here: a clip that starts at 5000 with its in point at
// 2000 is at source time 3500 when the stage is at 6500. The result is not limited to the clip's
// range.
double StageFramingTools::playheadSourceMs(const VideoClip& clip) const {
    return clip.sourceInMs + (stageTimeMs() - clip.timelineStartMs);
}

// A non-null result implies that there is a project, which is why callers use project() unchecked
// after testing it. The pointer belongs to the project, so the gestures remember the clip's id and
// look the clip up again.
const VideoClip* StageFramingTools::stageClip() const {
    const ProjectState* p = project();
    if (!p) return nullptr;
    const ActiveSample sample = p->activeSampleAt(stageTimeMs());
    return sample.clip ? p->videoClipById(sample.clip->clipId) : nullptr;
}

// The crop as the project holds it at the playhead, without any preview; commitCrop compares
// against it to tell whether a gesture changed anything.
std::optional<FractionRect> StageFramingTools::currentCrop(const QString& clipId) const {
    const ProjectState* p = project();
    const VideoClip* clip = p ? p->videoClipById(clipId) : nullptr;
    if (!clip) return std::nullopt;
    return p->framingAtSourceMs(*clip, playheadSourceMs(*clip)).cropRect;
}

bool StageFramingTools::cropEditingShown() const {
    const VideoClip* clip = stageClip();
    if (!clip || state_.cropEditorClipId() != clip->clipId) return false;
    // While the composition plays, the editor steps aside; when paused it may show over the
    // composition.
    if (state_.playerPlaying() && state_.compositionActive()) return false;
    return project()->framingAtSourceMs(*clip, playheadSourceMs(*clip)).mode == ClipFrameMode::crop;
}

// Decides which crop the picture layer shows filling the frame. During a handle drag that is the
// start crop, so the picture stands still while the edit box moves; during a pinch it is the
// preview, so the picture moves instead.
std::optional<FractionRect> StageFramingTools::shownCropRect() const {
    const VideoClip* clip = stageClip();
    if (!clip) return std::nullopt;
    if (dragStartRect_ && dragClipId_ == clip->clipId) return dragStartRect_;
    const std::optional<CropPreview>& preview = state_.cropPreviewNotifier().value();
    if (preview && preview->clipId == clip->clipId) return preview->rect;
    return currentCrop(clip->clipId);
}

// The counterpart of shownCropRect: outside a handle drag the edit box is the whole frame, and
// during one it is the previewed crop measured against the start crop.
QRectF StageFramingTools::editRect() const {
    const VideoClip* clip = stageClip();
    if (!clip || !dragStartRect_ || dragClipId_ != clip->clipId) return frame_;
    const std::optional<CropPreview>& preview = state_.cropPreviewNotifier().value();
    const FractionRect shown = preview && preview->clipId == clip->clipId ? preview->rect : currentCrop(clip->clipId).value_or(*dragStartRect_);
    return cropEditRect(frame_, dragStartRect_, shown);
}

bool StageFramingTools::reframeLayerActive() const {
    const StudioState* studio = state_.stageStudio();
    const VideoClip* clip = stageClip();
    if (!studio || !clip || studio->rightPanel() != QStringLiteral("insta360")) return false;
    if (!project()->isSphericalClip(*clip)) return false;
    const MediaAsset* asset = project()->assetById(clip->assetId);
    return asset && state_.shouldUseNativePreview(*asset);
}

// Moves the preview and leaves the project alone; commitCrop writes the value later. The rectangle
// is clamped before the comparison, so pushing on against a border causes no further signals.
void StageFramingTools::publishCrop(const QString& clipId, const FractionRect& rect) {
    const CropPreview next{clipId, clampCropRect(rect)};
    if (state_.cropPreviewNotifier().value() == next) return;
    state_.cropPreviewNotifier().setValue(next);
    emit changed();
}

// The transaction opened here must be closed by handleDragEnd, through one of the exits of
// commitCrop. The start crop comes from the project and stays fixed during the drag.
void StageFramingTools::handleDragStart(CropResizeHandle) {
    const VideoClip* clip = stageClip();
    if (!clip) return;
    dragClipId_ = clip->clipId;
    dragStartRect_ = project()->framingAtSourceMs(*clip, playheadSourceMs(*clip)).cropRect;
    dragAccumulated_ = QPointF();
    emit changed();
    project()->beginEditTransaction();
}

void StageFramingTools::handleDragUpdate(CropResizeHandle handle, QPointF delta) {
    const VideoClip* clip = stageClip();
    // If the playhead has moved on to another clip, the step is dropped, so a drag cannot change a
    // clip it did not start on.
    if (!clip || dragClipId_ != clip->clipId || !dragStartRect_) return;
    if (!(frame_.width() > 0) || !(frame_.height() > 0)) return;
    // The steps are summed and the crop is computed anew from the start crop. Travel beyond a
    // limit therefore counts: after dragging 50 pixels too far, the pointer must come back 50
    // before the edge moves.
    dragAccumulated_ += delta;
    publishCrop(clip->clipId, cropHandleDragRect(handle, *dragStartRect_, dragAccumulated_, frame_.width(), frame_.height()));
}

void StageFramingTools::handleDragEnd() {
    const std::optional<QString> clipId = dragClipId_;
    // The commit runs while the drag state still stands; the signal at the end then tells
    // listeners about the cleared state.
    commitCrop(clipId);
    dragClipId_.reset();
    dragStartRect_.reset();
    dragAccumulated_ = QPointF();
    emit changed();
}

// Also begins a one-button pan, which is a pinch whose scale stays at 1.
void StageFramingTools::pinchStart(QPointF focal) {
    const VideoClip* clip = stageClip();
    if (!clip) return;
    pinchClipId_ = clip->clipId;
    pinchStartRect_ = project()->framingAtSourceMs(*clip, playheadSourceMs(*clip)).cropRect;
    pinchStartFocal_ = focal;
    emit changed();
    project()->beginEditTransaction();
}

void StageFramingTools::pinchUpdate(QPointF focal, double scale) {
    const VideoClip* clip = stageClip();
    if (!clip || pinchClipId_ != clip->clipId || !pinchStartRect_ || !pinchStartFocal_) return;
    if (!(frame_.width() > 0) || !(frame_.height() > 0)) return;
    // The focal point is a position, not a step, so its distance from the start point is already
    // the total travel and nothing is summed.
    publishCrop(clip->clipId, cropPinchRect(*pinchStartRect_, scale, focal - *pinchStartFocal_, frame_.width(), frame_.height()));
}

void StageFramingTools::pinchEnd() {
    const std::optional<QString> clipId = pinchClipId_;
    commitCrop(clipId);
    pinchClipId_.reset();
    pinchStartRect_.reset();
    pinchStartFocal_.reset();
    emit changed();
}

// Ends the transaction that a handle drag or pinch opened. It is cancelled if there is no preview
// for the clip or the crop is unchanged, closed with a later commit if something is playing, and
// otherwise closed at once.
void StageFramingTools::commitCrop(const std::optional<QString>& clipId) {
    ProjectState* p = project();
    if (!p) return;
    const std::optional<CropPreview> preview = state_.cropPreviewNotifier().value();
    if (!clipId || !preview || preview->clipId != *clipId) {
        p->cancelEditTransaction();
        return;
    }
    const std::optional<FractionRect> current = currentCrop(*clipId);
    if (!current || sameCrop(*current, preview->rect)) {
        // Nothing changed, or the clip went away: no undo entry.
        p->cancelEditTransaction();
        state_.cropPreviewNotifier().setValue(std::nullopt);
        return;
    }
    // Notification, saving and history are switched off for this write, because closing the
    // transaction, or the later commit, takes care of them.
    p->setClipCropRect(*clipId, preview->rect, {.notify = false, .persistentEdit = false, .recordHistory = false});
    if (p->isPlaying() || state_.playerPlaying()) {
        p->endEditTransaction(true, false, false);
        // The preview is left in place here, so the stage keeps its new crop until the retry has
        // committed.
        scheduleRetry();
        return;
    }
    p->endEditTransaction(true);
    state_.cropPreviewNotifier().setValue(std::nullopt);
}

// Dropping the old timer first means that at most one commit is waiting, and it covers the latest
// crop.
void StageFramingTools::scheduleRetry() {
    retryTimer_.reset();
    QPointer<ProjectState> p = project();
    retryTimer_ = state_.delayTimers().start(cropCommitRetryMs, [this, alive = alive_, p] {
        if (!*alive) return;
        retryTimer_.reset();
        // The project may have been closed or replaced during the wait; a commit meant for the old
        // one must not reach the new one.
        if (state_.isDisposed() || !p || p != project()) return;
        // Keeps asking at the same interval until playback has stopped.
        if (p->isPlaying() || state_.playerPlaying()) {
            scheduleRetry();
            return;
        }
        p->commitOverlayChange();
        // The preview goes one event loop turn after the commit. With this object as the context,
        // the call is dropped if the object is destroyed first.
        QTimer::singleShot(0, this, [this] { state_.cropPreviewNotifier().setValue(std::nullopt); });
    });
}

// The timer doubles as the mark that a commit is waiting: without one there is nothing to do and
// the result is false. Resetting it first keeps the same crop from being committed again by the
// callback.
bool StageFramingTools::flushPending() {
    if (!retryTimer_) return false;
    retryTimer_.reset();
    ProjectState* p = project();
    if (!p) return false;
    p->commitOverlayChange();
    state_.cropPreviewNotifier().setValue(std::nullopt);
    return true;
}

// ---- 360 gestures

void StageFramingTools::reframeStart() {
    ProjectState* p = project();
    const VideoClip* found = stageClip();
    if (!p || !found) return;
    // Copied because the clip is looked up again after ensureSphericalSettings, and the earlier
    // pointer is not used past that edit.
    const QString clipId = found->clipId;
    p->beginEditTransaction();
    p->setPreviewFlag(true);
    p->ensureSphericalSettings(clipId);
    const VideoClip* clip = p->videoClipById(clipId);
    if (!clip) return;
    double sourceMs = playheadSourceMs(*clip);
    SphericalViewport start;
    if (const std::optional<ReframeKeyframe> keyframe = p->currentReframeKeyframe(*clip)) {
        // With a keyframe at the playhead, the drag takes over that keyframe's exact time and
        // viewport, so the result is written at the keyframe's time and not slightly beside it.
        p->selectReframeKeyframe(clipId, keyframe->sourceTimeMs, false);
        sourceMs = keyframe->sourceTimeMs;
        start = keyframe->viewport;
    } else {
        start = p->sphericalViewportAt(*clip, sourceMs);
    }
    startViewport_ = start;
    // The override carries clip and source time through the whole gesture, so reframeEnd writes to
    // the place where the drag began, even if the playhead has moved since.
    state_.setDragOverride(SphericalDragOverride{start, clipId, sourceMs});
    emit changed();
}

void StageFramingTools::reframeUpdate(QPointF offset, double scale, bool roll) {
    ProjectState* p = project();
    const std::optional<SphericalDragOverride> drag = state_.dragOverride();
    if (!p || !startViewport_ || !drag) return;
    const SphericalViewport next = reframeDragViewport(*startViewport_, offset, scale, roll);
    // Clip and time are carried over unchanged; the viewport alone is replaced. The project is not
    // written until reframeEnd.
    state_.setDragOverride(SphericalDragOverride{next, drag->clipId, drag->sourceMs});
    const VideoClip* clip = p->videoClipById(drag->clipId);
    const MediaAsset* asset = clip ? p->assetById(clip->assetId) : nullptr;
    // The new view goes to whichever preview is on screen: the composition, the native preview
    // already showing this clip, or a native preview opened now. Failing all of these, the signal
    // alone announces the change.
    if (state_.compositionActive() && state_.compositionController()) {
        runInBackground(state_.compositionController()->setViewportOverride(drag->clipId, next), "Showing the 360 drag");
        emit changed();
    } else if (asset && state_.nativeAssetId() == asset->assetId && state_.nativeClipId() == drag->clipId) {
        state_.queueViewportPush(next);
    } else if (asset && clip && state_.shouldUseNativePreview(*asset)) {
        runInBackground(state_.openOrUpdateNativePreview(*asset, next, drag->sourceMs, *clip), "Opening the 360 preview");
    } else {
        emit changed();
    }
}

void StageFramingTools::reframeEnd() {
    ProjectState* p = project();
    if (!p) return;
    if (const std::optional<SphericalDragOverride> drag = state_.dragOverride()) {
        // The project gets the final viewport in one write, before the overrides are lifted, so
        // what replaces them is the new view.
        p->setClipViewport(drag->clipId, drag->viewport, drag->sourceMs);
        if (state_.compositionActive() && state_.compositionController())
            runInBackground(state_.compositionController()->setViewportOverride(drag->clipId, std::nullopt), "Ending the 360 drag");
        const VideoClip* clip = p->videoClipById(drag->clipId);
        if (clip && state_.nativeAssetId() == clip->assetId && state_.nativeClipId() == drag->clipId) {
            state_.queueViewportPush(drag->viewport, true);
            state_.markNativeNeedsSeek();
        }
    }
    // Runs without an override too: the preview flag and the transaction set by reframeStart have
    // to be undone in either case.
    state_.setDragOverride(std::nullopt);
    startViewport_.reset();
    p->setPreviewFlag(false);
    p->endEditTransaction();
    emit changed();
}

// Every call that changes the view is a complete transaction of its own, as a wheel has no start
// or end. One unit of dy is 0.05 degrees, and a positive dy widens the view.
void StageFramingTools::reframeScroll(double dy) {
    ProjectState* p = project();
    const VideoClip* clip = stageClip();
    if (!p || !clip) return;
    const QString clipId = clip->clipId;
    const std::optional<ReframeKeyframe> keyframe = p->currentReframeKeyframe(*clip);
    SphericalViewport viewport;
    // A running drag is the newest state, then a keyframe at the playhead, then the view the
    // project computes for this moment.
    if (const auto& drag = state_.dragOverride()) viewport = drag->viewport;
    else if (keyframe) viewport = keyframe->viewport;
    else viewport = p->sphericalViewportAt(*clip, playheadSourceMs(*clip));
    const double fov = std::clamp(viewport.fovDeg + dy * 0.05, 20.0, 170.0);
    // At 20 or 170 degrees, scrolling further leaves the value as it was, so no transaction is
    // opened.
    if (fov == viewport.fovDeg) return;
    SphericalViewport::Changes changes;
    changes.fovDeg = fov;
    changes.fovPresetId = QStringLiteral("linear");
    const SphericalViewport next = viewport.copyWith(changes).normalized();
    if (state_.nativeAssetId() == clip->assetId && state_.nativeClipId() == clipId) state_.queueViewportPush(next);
    // Worked out before ensureSphericalSettings, as the clip pointer is not used once the project
    // is being edited.
    const double time = keyframe ? keyframe->sourceTimeMs : playheadSourceMs(*clip);
    p->beginEditTransaction();
    p->ensureSphericalSettings(clipId);
    p->setClipViewport(clipId, next, time);
    p->endEditTransaction();
}

// ---- Layer 1: the whole source picture

CropEditingPicture::CropEditingPicture(StageSource& state, StageFramingTools& tools, QWidget* parent)
    : QWidget(parent), state_(state), tools_(tools) {
    // This layer just paints; mouse events pass through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (PreviewPlayer* player = state_.player()) connect(player, &PreviewPlayer::frameReady, this, qOverload<>(&QWidget::update));
}

void CropEditingPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (state_.mediaLoading() || !state_.currentFilePath()) return;
    const std::optional<FractionRect> crop = tools_.shownCropRect();
    const VideoClip* clip = tools_.stageClip();
    if (!crop || !clip) return;
    const QRectF frame = tools_.frameRect();
    // The frame's own ratio, or 16:9 for a frame without height, stands in until the studio knows
    // the video's display size.
    double a = frame.height() > 0 ? frame.width() / frame.height() : 16.0 / 9.0;
    if (const StudioState* studio = state_.stageStudio(); studio && studio->displayVideoWidth() >= 1 && studio->displayVideoHeight() >= 1)
        a = double(studio->displayVideoWidth()) / double(studio->displayVideoHeight());
    const QRectF picture = cropPictureRect(frame, a, *crop);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int turns = state_.stageQuarterTurns();
    // The picture rectangle describes the turned image. For an odd number of quarter turns the
    // sides are swapped before the rotation: a 1600 × 900 picture is drawn as 900 × 1600 and
    // covers 1600 × 900 once rotated.
    const QSizeF drawn = turns % 2 ? picture.size().transposed() : picture.size();
    p.translate(picture.center());
    p.rotate(90.0 * turns);
    const QRectF target(-drawn.width() / 2, -drawn.height() / 2, drawn.width(), drawn.height());
    if (PreviewPlayer* player = state_.player(); player && !state_.pictureSwitchPending()) {
        const QImage image = player->frame();
        if (!image.isNull()) p.drawImage(target, image);
    }
    // Keep the paused player on the crop clip's frame while the composition shows.
    if (state_.compositionActive() && !state_.playerPlaying() && state_.cropEditorClipId() == clip->clipId) {
        const ProjectState* project = state_.stageProject();
        // While scrubbing, the scrub position counts and not the playhead, so the requested frame
        // matches what the user is pointing at.
        const double view = project->scrubPreviewMs().value_or(project->playheadMs());
        const double sourceMs = clip->sourceInMs + (view - clip->timelineStartMs);
        // The key joins clip and rounded millisecond, so repaints at the position already recorded
        // ask for nothing.
        const QString key = clip->clipId + "@" + QString::number(std::llround(sourceMs));
        if (state_.cropFrameKey() != key) {
            const QString clipId = clip->clipId;
            // Deferred so that the request does not run inside painting. The id is copied because
            // the clip pointer may no longer hold by then.
            QTimer::singleShot(0, this, [this, clipId, sourceMs] { state_.requestCropSourceFrame(clipId, sourceMs); });
        }
    }
}

// ---- Layer 3: pinch and pan

CropPinchTarget::CropPinchTarget(StageFramingTools& tools, QWidget* parent) : QWidget(parent), tools_(tools) {
    setObjectName(QStringLiteral("crop-pinch-target"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    grabGesture(Qt::PinchGesture);
}

bool CropPinchTarget::event(QEvent* e) {
    if (e->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        if (g->gestureType() == Qt::BeginNativeGesture) {
            nativeScale_ = 1;
            tools_.pinchStart(g->position());
        } else if (g->gestureType() == Qt::ZoomNativeGesture) {
            // The system reports zoom in increments, while cropPinchRect wants the total: two
            // steps of 0.1 give 1.21.
            nativeScale_ *= 1 + g->value();
            tools_.pinchUpdate(g->position(), nativeScale_);
        } else if (g->gestureType() == Qt::EndNativeGesture) {
            tools_.pinchEnd();
        }
        return true;
    }
    return QWidget::event(e);
}

void CropPinchTarget::mousePressEvent(QMouseEvent* e) {
    // Ignoring the event lets the parent widget have the other buttons.
    if (e->button() != Qt::LeftButton) return e->ignore();
    panning_ = true;
    tools_.pinchStart(e->position());
}

void CropPinchTarget::mouseMoveEvent(QMouseEvent* e) {
    if (panning_) tools_.pinchUpdate(e->position(), 1);
}

void CropPinchTarget::mouseReleaseEvent(QMouseEvent*) {
    // Without a press seen here there is no open transaction to end.
    if (!panning_) return;
    panning_ = false;
    tools_.pinchEnd();
}

// ---- Layer 6: shading and handles

namespace {
constexpr CropResizeHandle allHandles[] = {CropResizeHandle::topLeft,     CropResizeHandle::top,    CropResizeHandle::topRight,
                                           CropResizeHandle::right,       CropResizeHandle::bottomRight,
                                           CropResizeHandle::bottom,      CropResizeHandle::bottomLeft, CropResizeHandle::left};

// Anchors lie on the rectangle's outline, so the marks and hit areas centred on them reach half
// outside it.
QPointF handleAnchor(CropResizeHandle h, const QRectF& r) {
    switch (h) {
    case CropResizeHandle::topLeft: return r.topLeft();
    case CropResizeHandle::top: return {r.center().x(), r.top()};
    case CropResizeHandle::topRight: return r.topRight();
    case CropResizeHandle::right: return {r.right(), r.center().y()};
    case CropResizeHandle::bottomRight: return r.bottomRight();
    case CropResizeHandle::bottom: return {r.center().x(), r.bottom()};
    case CropResizeHandle::bottomLeft: return r.bottomLeft();
    case CropResizeHandle::left: return {r.left(), r.center().y()};
    }
    return r.center();
}

bool isCorner(CropResizeHandle h) {
    return h == CropResizeHandle::topLeft || h == CropResizeHandle::topRight || h == CropResizeHandle::bottomLeft ||
           h == CropResizeHandle::bottomRight;
}

Qt::CursorShape handleCursor(CropResizeHandle h) {
    switch (h) {
    case CropResizeHandle::topLeft:
    case CropResizeHandle::bottomRight: return Qt::SizeFDiagCursor;
    case CropResizeHandle::topRight:
    case CropResizeHandle::bottomLeft: return Qt::SizeBDiagCursor;
    case CropResizeHandle::left:
    case CropResizeHandle::right: return Qt::SizeHorCursor;
    default: return Qt::SizeVerCursor;
    }
}
}  // namespace

CropEditLayer::CropEditLayer(StageFramingTools& tools, QWidget* parent) : QWidget(parent), tools_(tools) {
    setObjectName(QStringLiteral("crop-edit-layer"));
    // The layer draws the handles but takes no input; the CropHandleTarget widgets do that.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Larger than the mark so that it is easy to grab, and longest along the edge it belongs to. For a
// right edge at x 800 the hit area spans 789 to 811 and the mark 797 to 803.
QRectF CropEditLayer::handleHitRect(CropResizeHandle h, const QRectF& editRect) {
    QSizeF size(24, 24);
    if (h == CropResizeHandle::top || h == CropResizeHandle::bottom) size = QSizeF(42, 22);
    if (h == CropResizeHandle::left || h == CropResizeHandle::right) size = QSizeF(22, 42);
    const QPointF anchor = handleAnchor(h, editRect);
    return QRectF(anchor - QPointF(size.width() / 2, size.height() / 2), size);
}

QRectF CropEditLayer::handleMarkRect(CropResizeHandle h, const QRectF& editRect) {
    QSizeF size(11, 11);
    if (h == CropResizeHandle::top || h == CropResizeHandle::bottom) size = QSizeF(28, 6);
    if (h == CropResizeHandle::left || h == CropResizeHandle::right) size = QSizeF(6, 28);
    const QPointF anchor = handleAnchor(h, editRect);
    return QRectF(anchor - QPointF(size.width() / 2, size.height() / 2), size);
}

void CropEditLayer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF edit = tools_.editRect();
    QPainterPath shade;
    // With the odd-even rule the edit box, lying inside the outer rectangle, counts twice and
    // stays clear, so the shade falls around it.
    shade.setFillRule(Qt::OddEvenFill);
    shade.addRect(rect());
    shade.addRoundedRect(edit, 12, 12);
    p.fillPath(shade, QColor(0, 0, 0, 0x99));
    p.setPen(QPen(QColor(255, 255, 255, int(0.92 * 255)), 2));
    p.setBrush(Qt::NoBrush);
    // A pen 2 wide straddles its path; the inset of 1 keeps the whole stroke inside the edit box,
    // and the radius shrinks from 12 to 11 to match.
    p.drawRoundedRect(edit.adjusted(1, 1, -1, -1), 11, 11);
    p.setPen(QPen(QColor(255, 255, 255, int(0.28 * 255)), 1));
    for (int i = 1; i <= 2; ++i) {
        const double x = edit.left() + edit.width() * i / 3;
        const double y = edit.top() + edit.height() * i / 3;
        p.drawLine(QPointF(x, edit.top()), QPointF(x, edit.bottom()));
        p.drawLine(QPointF(edit.left(), y), QPointF(edit.right(), y));
    }
    for (CropResizeHandle h : allHandles) {
        const QRectF mark = handleMarkRect(h, edit);
        // The side marks are 6 on their short side, so they get full round ends with a radius of
        // 3, the same figure as the corners.
        const double radius = isCorner(h) ? 3 : std::min(mark.width(), mark.height()) / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 0x99));
        // A shadow: 1 larger on each side and 2 lower than the mark, drawn first so that the mark
        // covers it.
        p.drawRoundedRect(mark.translated(0, 2).adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(kThemeAccent);
        p.drawRoundedRect(mark, radius, radius);
    }
}

CropHandleTarget::CropHandleTarget(StageFramingTools& tools, CropResizeHandle handle, QWidget* parent)
    : QWidget(parent), tools_(tools), handle_(handle) {
    // The name holds the enum's numeric value, so reordering CropResizeHandle changes these names.
    setObjectName(QStringLiteral("crop-handle-%1").arg(int(handle)));
    setCursor(handleCursor(handle));
}

void CropHandleTarget::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return e->ignore();
    dragging_ = true;
    // Global positions keep the steps right even if this widget is moved along with the edge
    // during the drag.
    last_ = e->globalPosition();
    tools_.handleDragStart(handle_);
}

void CropHandleTarget::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) return;
    const QPointF delta = e->globalPosition() - last_;
    last_ = e->globalPosition();
    // Sends the step since the last move, not the total; handleDragUpdate does the summing.
    tools_.handleDragUpdate(handle_, delta);
}

void CropHandleTarget::mouseReleaseEvent(QMouseEvent*) {
    if (!dragging_) return;
    dragging_ = false;
    tools_.handleDragEnd();
}

// ---- Layer 7: 360 gestures

ReframeGestureLayer::ReframeGestureLayer(StageFramingTools& tools, QWidget* parent) : QWidget(parent), tools_(tools) {
    setObjectName(QStringLiteral("reframe-gesture-layer"));
    setCursor(Qt::OpenHandCursor);
}

bool ReframeGestureLayer::event(QEvent* e) {
    if (e->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        static double scale = 1;
        if (g->gestureType() == Qt::BeginNativeGesture) {
            scale = 1;
            pinching_ = true;
            tools_.reframeStart();
        } else if (g->gestureType() == Qt::ZoomNativeGesture) {
            scale *= 1 + g->value();
            // A zero offset keeps yaw and pitch at their start values, so a pinch changes the
            // field of view alone.
            tools_.reframeUpdate(QPointF(), scale, false);
        } else if (g->gestureType() == Qt::EndNativeGesture) {
            pinching_ = false;
            tools_.reframeEnd();
        }
        return true;
    }
    return QWidget::event(e);
}

void ReframeGestureLayer::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return e->ignore();
    startFocal_ = e->position();
    active_ = true;
    pinching_ = false;
    tools_.reframeStart();
}

void ReframeGestureLayer::mouseMoveEvent(QMouseEvent* e) {
    if (!active_) return;
    // The offset counts from the press, and Shift is read on each move. Pressing it midway turns
    // the whole travel into roll and puts yaw and pitch back to their start values.
    tools_.reframeUpdate(e->position() - startFocal_, 1, e->modifiers() & Qt::ShiftModifier);
}

void ReframeGestureLayer::mouseReleaseEvent(QMouseEvent*) {
    if (!active_) return;
    active_ = false;
    tools_.reframeEnd();
}

// A usual notch of 120 angle units gives 10, which reframeScroll turns into half a degree.
void ReframeGestureLayer::wheelEvent(QWheelEvent* e) {
    // Downward scrolling is a positive delta in pixels; a wheel notch counts as 10.
    const double dy = !e->pixelDelta().isNull() ? -e->pixelDelta().y() : -e->angleDelta().y() / 12.0;
    // Purely horizontal scrolling has no vertical delta and is dropped.
    if (dy != 0) tools_.reframeScroll(dy);
}

// ---- Layer 8: status chip

ReframeStatusChip::ReframeStatusChip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("reframe-status-chip"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ReframeStatusChip::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
}

void ReframeStatusChip::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = designFont(kThemeFontBody, QFont::Medium);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    // The pill fits its text with 10 to spare at either side and 5 above and below. A text 180
    // wide gives a pill of 200, which starts at 300 in a widget 800 wide.
    const QSizeF pill(metrics.horizontalAdvance(text_) + 20, metrics.height() + 10);
    const QRectF box((width() - pill.width()) / 2, 0, pill.width(), pill.height());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(0.6 * 255)));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, text_);
}

}  // namespace kestrovan
