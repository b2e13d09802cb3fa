/*
 * Shows a video frame over the filmstrip tile under the pointer while it hovers on the timeline.
 * Pointer motion is gathered into one step per frame, turned into a timeline time and a tile
 * rectangle, and built into a request for the realtime preview controller. Requests pass through a
 * single slot and a timer, so only the newest is sent: the first after a dwell, later ones at the
 * warm interval until clear() starts over. The layer at the end feeds in pointer input, listens to
 * the controller, which is created on the first send, and repaints the area its frame covers.
 * After dispose() nothing more is sent.
 */
#include "app/widgets/timeline_panel/timeline_hover_frames.h"

#include "app/util/background_task.h"
#include "app/models/project_assets.h"
#include "app/native_preview/native_spherical_preview_calibration.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/timeline/timeline_filmstrip_cache.h"
#include "app/timeline/timeline_filmstrip_layout.h"
#include "app/timeline/timeline_geometry.h"
#include "engine/texture_registry.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kestrovan {

namespace {

// Two to the 30th, which fits a 32-bit int, so the cast in orientedSide cannot overflow.
constexpr double kLargestTileSide = 1073741824.0;

// Zero and negative sides become 1, so a request never carries an empty output size.
int orientedSide(int side) { return int(std::clamp(double(side), 1.0, kLargestTileSide)); }

// Clips of every kind count, not just video: the hover marker also works on a timeline that holds
// only audio.
bool timelineHasClips(const Timeline& t) {
    return !t.videoClips.empty() || !t.gpsStagingClips.empty() || !t.overlayClips.empty() || !t.audioClips.empty();
}

// Runs the controller's disposal to its end before the controller goes.
QCoro::Task<void> disposeController(std::unique_ptr<TimelineHoverRealtimePreviewController> controller) {
    // The controller is a by-value parameter and so lives in the coroutine frame. It stays alive
    // across the wait and is destroyed when the coroutine finishes.
    auto disposing = controller->dispose();
    co_await disposing;
}

}  // namespace

// Half a tile, at most 100 ms: a step of 80 ms allows 40, a step of 1000 allows 100. Non-finite
// and negative steps give zero.
double hoverSeekToleranceMs(double tileStepMs) {
    if (!std::isfinite(tileStepMs)) return 0;
    return std::max(0.0, std::min(100.0, tileStepMs / 2));
}

// The remainder is taken twice because % keeps the sign in C++: a container rotation of 90 with a
// user rotation of -180 gives -90, then 270, so 3 turns. Angles between quarter turns round down.
int clipQuarterTurns(const MediaAsset& asset, const VideoClip& clip) {
    const int r = (((asset.containerRotation + clip.userRotation) % 360) + 360) % 360;
    return (r / 90) & 3;
}

// Prefers the proxy file when one is recorded. Only flat clips come through here; spherical
// requests carry the original path and the proxy path separately.
QString hoverSourcePath(const MediaAsset& asset) {
    if (asset.insta360 && asset.insta360->lrvProxyPath && !asset.insta360->lrvProxyPath->isEmpty())
        return *asset.insta360->lrvProxyPath;
    return asset.filePath;
}

// Empty when nothing plays at that time, the asset is unknown or it has no file path. The caller
// then cancels the running preview.
std::optional<TimelineHoverFrameRequest> hoverFrameRequestAt(const ProjectState& project,
                                                             const NativeSphericalPreviewCalibration& calibration,
                                                             double timelineMs, const HoverFrameTile& tile) {
    const ActiveSample sample = project.activeSampleAt(timelineMs);
    if (sample.isEmpty() || !sample.assetId) return std::nullopt;
    const MediaAsset* asset = project.assetById(*sample.assetId);
    if (!asset || asset->filePath.isEmpty()) return std::nullopt;
    const VideoClip& clip = *sample.clip;

    TimelineHoverFrameRequest r;
    r.clipId = clip.clipId;
    r.assetId = asset->assetId;
    // Keeps the request inside the clip's trimmed range. The inner max keeps the bounds of
    // std::clamp in order even if the source end lies before the start, in which case the start is
    // used.
    r.sourceTimeMs = std::clamp(sample.sourceTimeMs, clip.sourceInMs, std::max(clip.sourceInMs, clip.sourceOutMs));
    r.sourceInMs = clip.sourceInMs;
    r.sourceOutMs = clip.sourceOutMs;
    r.previewRect = tile.previewRect;
    r.previewTileRect = tile.previewTileRect;
    if (asset->isSpherical()) {
        const auto spec = sphericalTileSpecFor(*asset, clip, calibration);
        r.spherical = true;
        r.sourcePath = asset->filePath;
        // Spherical footage is requested as a fixed 16:9 view without turns, whatever the size and
        // rotation of the source.
        r.outputWidth = 1920;
        r.outputHeight = 1080;
        r.quarterTurns = 0;
        r.aspectRatio = 16.0 / 9.0;
        // Without a tile spec the request still goes out, with this default source kind and no
        // proxy or paired lens path.
        r.sourceKind = spec ? spec->sourceKind : NativeSphericalPreviewSourceKind::originalInsv;
        r.sphericalSeekToleranceMs =
            r.sourceKind == NativeSphericalPreviewSourceKind::goproMaxRaw ? 0.0 : tile.sphericalSeekToleranceMs;
        r.sphericalTileStartSourceMs = tile.sphericalTileStartSourceMs;
        // Two viewports are sent: one for the first moment of the tile, if that is known, and one
        // for the hovered time. They differ when the view changes within the tile.
        if (tile.sphericalTileStartSourceMs)
            r.tileViewport = project.sphericalViewportAt(clip, *tile.sphericalTileStartSourceMs);
        if (spec) {
            r.lrvPath = spec->lrvPath;
            r.pairedLensPath = spec->pairedLensPath;
        }
        r.viewport = project.sphericalViewportAt(clip, r.sourceTimeMs);
        r.calibration = calibration;
        return r;
    }
    // The size comes back already turned, while the turns themselves are sent separately for the
    // painter to apply.
    const auto [w, h] = ProjectState::orientedSourceSize(*asset, clip.userRotation);
    r.spherical = false;
    r.sourcePath = hoverSourcePath(*asset);
    r.outputWidth = orientedSide(w);
    r.outputHeight = orientedSide(h);
    r.quarterTurns = clipQuarterTurns(*asset, clip);
    r.aspectRatio = clipFrameAspect(asset, clip);
    r.sourceKind = NativeSphericalPreviewSourceKind::originalInsv;
    // Flat clips always carry the default calibration, even if one was passed in, so it cannot
    // make otherwise equal requests differ.
    r.calibration = NativeSphericalPreviewCalibration{};
    return r;
}

// The messenger is captured as a plain pointer and used on every call, so it must outlive the
// returned factory.
TimelineHoverFrames::ControllerFactory defaultHoverPreviewFactory(BinaryMessenger* messenger) {
    return [messenger] {
        // The 360 path seeks to the hovered time once the tile's first frame had a chance to show.
        return std::make_unique<TimelineHoverRealtimePreviewController>(
            messenger, MpvHoverFallbackPlayer::factory(),
            []() -> QCoro::Task<void> { co_await QCoro::sleepFor(std::chrono::milliseconds(16)); });
    };
}

// ---------------------------------------------------------------------------------------------
// Drawing a frame

QRectF realtimeVideoFrameRect(const TimelineHoverRealtimeFrame& frame, QSizeF box) {
    const double W = box.width(), H = box.height();
    // Until a frame size is known the box's own aspect is used, which makes the result equal to
    // the box.
    const double a = frame.width >= 1 && frame.height >= 1 ? double(frame.width) / frame.height : W / std::max(H, 1.0);
    const double d = std::max(W / a, H);
    const double gx = std::max(0.0, a * d - W);
    const double gy = std::max(0.0, d - H);
    return QRectF(-gx / 2, -gy / 2, a * d, d);
}

void paintRealtimeVideoFrame(QPainter& painter, const TimelineHoverRealtimeFrame& frame, const QRectF& box,
                             TextureRegistry* textures) {
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    // Painted first, so the box is black rather than see-through while there is no image, for
    // instance without a texture registry.
    painter.fillRect(box, Qt::black);
    const QRectF view = realtimeVideoFrameRect(frame, box.size()).translated(box.topLeft());
    QImage image;
    double sourceW = 0, sourceH = 0;
    if (frame.textureId) {
        if (textures) image = textures->copyPixelBuffer(*frame.textureId);
        sourceW = std::max(1, frame.textureWidth.value_or(frame.width));
        sourceH = std::max(1, frame.textureHeight.value_or(frame.height));
    } else if (frame.videoSurface) {
        image = frame.videoSurface->image();
        sourceW = std::max(1, image.width());
        sourceH = std::max(1, image.height());
    }
    if (!image.isNull()) {
        // Brings any count of turns, negative ones included, into 0 to 3: -1 becomes 3.
        const int turns = ((frame.quarterTurns % 4) + 4) % 4;
        const double orientedW = turns % 2 ? sourceH : sourceW;
        const double orientedH = turns % 2 ? sourceW : sourceH;
        // Cover: the turned picture fills the view, centred, and what lies outside is cut off.
        const double scale = std::max(view.width() / orientedW, view.height() / orientedH);
        painter.setClipRect(view, Qt::IntersectClip);
        painter.fillRect(view, Qt::black);
        // The origin moves to the centre before the turn, so the picture, drawn around the origin,
        // rotates about its own middle.
        painter.translate(view.center());
        painter.rotate(90.0 * turns);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // Uses the unturned size because the painter already carries the rotation. A 1920 by 1080
        // source with one turn in a 108 by 192 view has scale 0.1; it is drawn 192 by 108 and
        // lands upright as 108 by 192.
        painter.drawImage(QRectF(-sourceW * scale / 2, -sourceH * scale / 2, sourceW * scale, sourceH * scale), image);
    }
    painter.restore();
}

void paintHoverFrameView(QPainter& painter, const TimelineHoverRealtimeFrame& frame, TextureRegistry* textures) {
    if (!frame.previewRect) return;
    const QRectF shown = *frame.previewRect;
    // The picture is laid out over the whole tile while the clip path shows only the visible part.
    // A tile cut by the panel edge therefore looks cropped, not squeezed.
    const QRectF tile = frame.previewTileRect.value_or(shown);
    painter.save();
    QPainterPath corners;
    corners.addRoundedRect(shown, 3, 3);
    painter.setClipPath(corners, Qt::IntersectClip);
    paintRealtimeVideoFrame(painter, frame, tile, textures);
    painter.restore();
}

// ---------------------------------------------------------------------------------------------
// Requests

TimelineHoverFrames::TimelineHoverFrames(TimelinePanelState& panel, Hooks hooks)
    : panel_(panel), hooks_(std::move(hooks)) {
    // Switching the split tool on or off clears whatever the pointer was showing.
    connect(&panel.splitToolActive, &ValueNotifierBase::changed, this, [this] { panel_.clearHoverPreview(); });
}

// alive_ turns false first, so a step or timer callback that still holds a weak pointer to it
// returns without touching this object.
TimelineHoverFrames::~TimelineHoverFrames() {
    *alive_ = false;
    dispose();
}

DelayTimers& TimelineHoverFrames::timers() const { return hooks_.timers ? *hooks_.timers : DelayTimers::system(); }

TimelineHoverRealtimePreviewController& TimelineHoverFrames::hoverRealtimePreview() {
    if (!controller_) {
        controller_ = hooks_.makeController ? hooks_.makeController() : defaultHoverPreviewFactory(nullptr)();
        // Emitted after controller_ is set, because the layer answers by reading the controller
        // back.
        emit controllerCreated();
    }
    return *controller_;
}

void TimelineHoverFrames::handleRowsHover(QPointF contentPoint, double pxPerMs) {
    if (disposed_ || panel_.splitToolActive.value()) return;
    const ProjectState* project = panel_.project();
    if (!project || !timelineHasClips(project->timeline())) return;
    // The pointer is left of the visible content, so marker and frame both go.
    if (contentPoint.x() < panel_.visibleContentLeft()) {
        panel_.clearHoverPreview();
        return;
    }
    const auto& shown = panel_.hoverMarkerX.value();
    // The marker ignores shifts under a tenth of a pixel, sparing its listeners needless repaints,
    // but the frame step is scheduled either way.
    if (!shown || std::abs(*shown - contentPoint.x()) >= 0.1) panel_.hoverMarkerX.setValue(contentPoint.x());
    scheduleHoverFrame(contentPoint.x(), pxPerMs);
}

// Stores the newest position and keeps at most one step outstanding. Three pointer moves before
// the next frame lead to one runHoverFrame with the third position.
void TimelineHoverFrames::scheduleHoverFrame(double x, double pxPerMs) {
    pendingX_ = x;
    pendingPxPerMs_ = pxPerMs;
    if (stepScheduled_) return;
    // Set before run() is called: without an afterFrame hook the step runs at once and clears the
    // flag itself, and setting it afterwards would block every later hover.
    stepScheduled_ = true;
    auto run = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (const auto a = alive.lock(); a && *a) runHoverFrame();
    };
    if (hooks_.afterFrame) hooks_.afterFrame(std::move(run));
    else run();
}

void TimelineHoverFrames::runHoverFrame() {
    // Cleared ahead of the early returns, or one skipped step would stop all further scheduling.
    stepScheduled_ = false;
    // clear() empties the pending position, so a step that was scheduled before it does nothing.
    if (disposed_ || !panel_.mounted() || !pendingX_ || !pendingPxPerMs_) return;
    const ProjectState* project = panel_.project();
    if (!project) return;
    const double t = msForLocalDx(*pendingX_, *pendingPxPerMs_, project->timeline().endMs());
    // Changes under half a millisecond count as the same time and send no new request.
    if (const auto& current = panel_.hoverMs.value(); current && std::abs(*current - t) < 0.5) return;
    panel_.hoverMs.setValue(t);
    // If no tile can be worked out, the request still goes out for the time, with the tile's
    // default values.
    HoverFrameTile tile;
    if (const auto sample = hoverSampleAt(t, *pendingPxPerMs_)) {
        tile.previewRect = sample->previewRect;
        tile.previewTileRect = sample->previewTileRect;
        tile.sphericalSeekToleranceMs = hoverSeekToleranceMs(double(sample->tileStepMs));
        tile.sphericalTileStartSourceMs = double(sample->tileStartSourceMs);
    }
    requestHoverFrameAt(t, tile);
}

void TimelineHoverFrames::requestHoverFrameAt(double timelineMs, const HoverFrameTile& tile) {
    if (disposed_) return;
    const ProjectState* project = panel_.project();
    if (!project) return;
    const StudioState* studio = panel_.studio();
    const NativeSphericalPreviewCalibration calibration =
        studio ? studio->insta360RealtimeCalibration() : NativeSphericalPreviewCalibration{};
    if (const auto request = hoverFrameRequestAt(*project, calibration, timelineMs, tile)) {
        queueHoverFrameRequest(*request);
        return;
    }
    // Nothing plays at that time.
    if (controller_) controller_->cancel();
}

// A new request replaces the waiting one but does not restart a running timer. Steady motion
// therefore cannot put off the preview: at each expiry the latest position is sent.
void TimelineHoverFrames::queueHoverFrameRequest(const TimelineHoverFrameRequest& request) {
    pendingRequest_ = request;
    const std::weak_ptr<bool> alive = alive_;
    if (warm_) {
        if (fastTimer_) return;
        fastTimer_ = timers().start(warmIntervalMs, [this, alive] {
            if (const auto a = alive.lock(); !a || !*a) return;
            // Released before anything is queued again, since a timer that still counts as running
            // would make the call return early.
            fastTimer_.reset();
            if (!panel_.mounted()) return;
            sendPendingHoverFrame();
            // Sending empties the slot, so this applies only when a new request arrived during the
            // send. It then gets a timer of its own.
            if (pendingRequest_) queueHoverFrameRequest(*pendingRequest_);
        });
        return;
    }
    if (dwellTimer_) return;
    dwellTimer_ = timers().start(dwellMs, [this, alive] {
        if (const auto a = alive.lock(); !a || !*a) return;
        dwellTimer_.reset();
        if (!panel_.mounted()) return;
        // From here on requests use the warm interval, until clear() or dispose() resets the flag.
        warm_ = true;
        sendPendingHoverFrame();
        if (pendingRequest_) queueHoverFrameRequest(*pendingRequest_);
    });
}

void TimelineHoverFrames::sendPendingHoverFrame() {
    if (disposed_ || !pendingRequest_) return;
    // The slot is emptied before the controller is called, so a request queued during that call is
    // not wiped out.
    const TimelineHoverFrameRequest request = *std::exchange(pendingRequest_, std::nullopt);
    // This is where the controller is first created: a pointer that leaves before the dwell ends
    // never builds one.
    hoverRealtimePreview().request(request);
}

// Leaves stepScheduled_ as it is: a step already handed out will still run, find no position and
// reset the flag itself.
void TimelineHoverFrames::clear() {
    pendingX_.reset();
    pendingPxPerMs_.reset();
    pendingRequest_.reset();
    fastTimer_.reset();
    dwellTimer_.reset();
    warm_ = false;
    if (controller_ && !disposed_) controller_->cancel();
}

// Can be called more than once, and the destructor calls it again. The flag goes up first so that
// nothing below can start new work.
void TimelineHoverFrames::dispose() {
    if (disposed_) return;
    disposed_ = true;
    pendingX_.reset();
    pendingPxPerMs_.reset();
    pendingRequest_.reset();
    fastTimer_.reset();
    dwellTimer_.reset();
    warm_ = false;
    // The controller lives until the host has been told to drop the hover preview.
    if (controller_) runInBackground(disposeController(std::move(controller_)), "Dropping the hover preview");
}

// Works out which filmstrip tile lies under time t at scale p, and which part of it can be seen.
// The insets must agree with how the clips and their filmstrips are drawn, or the frame would sit
// beside its tile.
std::optional<HoverTileSample> TimelineHoverFrames::hoverSampleAt(double t, double p) const {
    const ProjectState* project = panel_.project();
    if (!project || !(p > 0)) return std::nullopt;
    const ActiveSample sample = project->activeSampleAt(t);
    if (sample.isEmpty()) return std::nullopt;
    const auto layouts = panel_.videoClipLayouts();
    const auto found = std::find_if(layouts.begin(), layouts.end(),
                                    [&](const VideoClipVisualLayout& l) { return l.clip.clipId == sample.clip->clipId; });
    if (found == layouts.end()) return std::nullopt;
    const VideoClipVisualLayout& layout = *found;
    const VideoClip& clip = layout.clip;
    const MediaAsset* asset = project->assetById(clip.assetId);
    if (!asset) return std::nullopt;
    const bool selected = project->selectedClipId() == clip.clipId;
    const double b = selected ? 2 : 1;
    const double boxWidth = std::max(videoClipMinWidth, layout.durationMs * p - 2);
    // A 10 000 ms clip at 0.02 px per ms spans 200 px and has a 198 px box, if that is above the
    // minimum. Unselected, 198 - 2 - 2 - 2 = 192 px remain inside; selected, the thicker border
    // and wider inset leave 172.
    const double innerWidth = boxWidth - 2 * b - 2 - (selected ? 20 : 2);
    if (innerWidth < 4) return std::nullopt;
    const double tileHeight = videoTrackHeight - 2 * b - 4;
    if (tileHeight < 4) return std::nullopt;
    const double tileWidth = clipFrameAspect(asset, clip) * tileHeight;
    const int64_t step =
        panel_.pinchZooming() ? coarseFilmstripTileStepMs(p, tileWidth) : filmstripTileStepMs(p, tileWidth);
    if (step <= 0) return std::nullopt;
    // The upper limit stays just below the source end, because a time exactly on it would belong
    // to the next tile. With an end of 4000 and a step of 1000, 4000 would give index 4, while
    // 3999.999 gives 3.
    const double s = std::clamp(sample.sourceTimeMs, clip.sourceInMs, std::max(clip.sourceInMs, clip.sourceOutMs - 0.001));
    // Tiles are counted from source time zero, not from the clip's start, so trimming the clip
    // does not shift their boundaries.
    const int64_t index = int64_t(std::floor(s / double(step)));
    const auto& built = panel_.layout();
    const double x0 = layout.startMs * p + headerColumnWidth + b + 2;
    const double y0 = videoRowTop(built.lanes, built.videoTracks, clip.trackIndex) + b + 2;
    // The tile may begin before the clip does. With step 1000, index 2, source start 2300 and p =
    // 0.1, its left edge is (2000 - 2300) * 0.1 = 30 px left of the inner area.
    const QRectF tileRect((double(step) * double(index) - clip.sourceInMs) * p + x0, y0, double(step) * p, tileHeight);
    const QRectF inner(x0, y0, innerWidth, tileHeight);
    const double bandLeft = panel_.visibleContentLeft();
    const double bandRight = panel_.visibleContentRight();
    const double left = std::max({tileRect.left(), inner.left(), bandLeft});
    const double right = std::min({tileRect.right(), inner.right(), bandRight});
    const QRectF visible(left, y0, right - left, tileHeight);
    // Written as a negated comparison so that NaN fails as well. A negative width, from a tile
    // outside the visible band, is rejected here too.
    if (!(visible.width() >= 4) || visible.height() < 4) return std::nullopt;
    HoverTileSample out;
    out.previewTileRect = tileRect;
    out.tileStartSourceMs = step * index;
    out.tileStepMs = step;
    out.previewRect = visible;
    return out;
}

// ---------------------------------------------------------------------------------------------
// The layer

TimelineHoverFrameLayer::TimelineHoverFrameLayer(TimelinePanelContext& panel) : TimelinePanelLayer(panel) {
    // Without a panel state nothing is connected, and the layer stays idle.
    TimelinePanelState* state = panel.state();
    if (!state) return;
    connect(&state->hoverFrames(), &TimelineHoverFrames::controllerCreated, this,
            &TimelineHoverFrameLayer::listenToController);
    if (TextureRegistry* textures = state->textureRegistry()) {
        connect(textures, &TextureRegistry::frameAvailable, this, [this](qint64 textureId) {
            // The registry reports every texture, so only the one the current frame uses leads to
            // a repaint.
            const TimelineHoverRealtimePreviewController* c = listened_;
            if (c && c->frame() && c->frame()->textureId == textureId) repaintFrameArea();
        });
    }
    // The controller may have been created before this layer, in which case its signal has already
    // passed.
    listenToController();
}

void TimelineHoverFrameLayer::listenToController() {
    TimelinePanelState* state = panel().state();
    TimelineHoverRealtimePreviewController* c = state ? state->hoverFrames().controller() : nullptr;
    // Returning for a known controller prevents a second set of connections, which would repaint
    // twice per change.
    if (!c || c == listened_) return;
    listened_ = c;
    connect(&c->frameNotifier(), &ValueNotifierBase::changed, this, [this] {
        // Each frame can bring another surface. Dropping the old connection keeps a replaced
        // surface from causing repaints.
        disconnect(surfaceConnection_);
        const TimelineHoverRealtimePreviewController* c = listened_;
        if (c && c->frame() && c->frame()->videoSurface)
            surfaceConnection_ = connect(c->frame()->videoSurface.get(), &HoverVideoSurface::frameChanged, this,
                                         &TimelineHoverFrameLayer::repaintFrameArea);
        repaintFrameArea();
    });
}

// Shifts the frame's rectangle from track coordinates to panel coordinates, which the widget
// update needs.
std::optional<QRectF> TimelineHoverFrameLayer::shownRect() const {
    const TimelineHoverRealtimePreviewController* c = listened_;
    if (!c || !c->frame() || !c->frame()->previewRect) return std::nullopt;
    const QRectF p = *c->frame()->previewRect;
    return QRectF(panel().panelPointForTrackArea(p.topLeft()), p.size());
}

void TimelineHoverFrameLayer::repaintFrameArea() {
    const auto now = shownRect();
    // Joins the old and the new area, so the previous picture is erased as well. Moving from x 100
    // to 160 over to 140 to 200 repaints 100 to 200, and when the frame vanishes the old area
    // alone is repainted.
    QRectF dirty = now.value_or(QRectF());
    if (lastPainted_) dirty = dirty.isNull() ? *lastPainted_ : dirty.united(*lastPainted_);
    lastPainted_ = now;
    // Only the frame's area repaints (the clip chrome above it included).
    if (!dirty.isNull()) panel().widget().update(dirty.toAlignedRect().adjusted(-1, -1, 1, 1));
}

void TimelineHoverFrameLayer::paintChrome(QPainter& painter) {
    const TimelineHoverRealtimePreviewController* c = listened_;
    TimelinePanelState* state = panel().state();
    if (!c || !c->frame() || !state) return;
    painter.setRenderHint(QPainter::Antialiasing);
    // The frame's rectangles are passed on unshifted, so the painter must already be in track
    // coordinates.
    paintHoverFrameView(painter, *c->frame(), state->textureRegistry());
}

bool TimelineHoverFrameLayer::hover(const TimelinePointer& pointer) {
    TimelinePanelState* state = panel().state();
    // An empty layout has no rows to hover, so no time is worked out for it.
    if (!state || state->layout().empty) return false;
    if (pointer.content.y() < 0) {
        // Above the rows (the toolbar): the pointer left them.
        state->clearHoverPreview();
        return false;
    }
    if (pointer.inHeaders) {
        state->clearHoverPreview();
        return false;
    }
    state->hoverFrames().handleRowsHover(pointer.content, state->layout().pxPerMs);
    // The panel keeps drawing the hover marker from the same value.
    return false;
}

}  // namespace kestrovan
