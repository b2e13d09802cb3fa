// Canvas, clip framing and rotation, reframe keyframes and viewport evaluation.

#include "app/state/project_state.h"

#include "app/timeline/canvas_geometry.h"
#include "app/timeline/reframe_keyframe_layout.h"
#include "app/models/reframe_evaluation.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// Decides which part of a source picture reaches the project canvas, and how that framing changes
// over a clip's time. Flat clips carry a crop rectangle with optional crop keyframes, while
// spherical clips carry view settings with their own keyframes. A viewport edit picks the keyframe
// to work on, moves the keyframe selection to it, and then hands a modified clip copy to
// commitClip. A canvas change instead pushes history itself and refits the clips on a copied
// timeline. Spherical keyframes may be stored relative to the clip's in point, so edits work on
// source times and write back through storedReframeSettings. Clip pointers are looked up again
// after a helper that may have committed.
constexpr double kSelectionWindowMs = 80.0;
// Stepping ignores keyframes this close to the playhead; without the margin, a step could find the
// keyframe the playhead already rests on and never get past it.
constexpr double kStepSkipMs = 1.0;

// The second modulo is needed because the C++ remainder keeps the sign of the dividend: -90 gives
// -90, then 270, and stays 270, while 450 gives 90, then 450, then 90.
int normalizedDegrees(int degrees) { return ((degrees % 360) + 360) % 360; }

// An id that matches none of the names falls through to 90 degrees, so an unknown preset still
// gives a usable angle.
double fovOfPreset(const QString& presetId) {
    if (presetId == QLatin1String("ultrawide")) return 135;
    if (presetId == QLatin1String("megaview")) return 165;
    if (presetId == QLatin1String("globe")) return 170;
    if (presetId == QLatin1String("narrow")) return 55;
    return 90;
}

// Keeps the order of the input, so callers that need ascending times must pass a list that is
// already sorted.
template <typename K>
std::vector<double> timesOf(const std::vector<K>& keyframes) {
    std::vector<double> times;
    times.reserve(keyframes.size());
    for (const auto& k : keyframes) times.push_back(k.sourceTimeMs);
    return times;
}

// Exact comparison of doubles works here because the callers' time was copied out of the same list
// by timesOf and picked by keyframeTimeInForce, with no arithmetic in between. An empty time gives
// an empty result.
template <typename K>
std::optional<K> keyframeAtTime(const std::vector<K>& keyframes, std::optional<double> timeMs) {
    if (timeMs)
        for (const auto& k : keyframes)
            if (k.sourceTimeMs == *timeMs) return k;
    return std::nullopt;
}

// Returns the first match in list order, which is not necessarily the nearest one. The pointer
// refers into the caller's vector, so that vector must outlive it and must not be changed while it
// is in use.
template <typename K>
const K* firstWithin(const std::vector<K>& keyframes, double timeMs, double window) {
    for (const auto& k : keyframes)
        if (std::abs(k.sourceTimeMs - timeMs) <= window) return &k;
    return nullptr;
}

// Compares the fields exactly, without tolerance, so a view that differs from neutral by a tiny
// amount still counts as changed and can be reset.
bool sameView(const SphericalViewport& a, const SphericalViewport& b) {
    return a.yawDeg == b.yawDeg && a.pitchDeg == b.pitchDeg && a.rollDeg == b.rollDeg && a.fovDeg == b.fovDeg &&
           a.fovPresetId == b.fovPresetId && a.distortion == b.distortion;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lookups

bool ProjectState::isFlatClip(const QString& clipId) const {
    // A clip that is missing, or whose asset is missing, is neither flat nor spherical. A false
    // result here therefore doesn't prove that the clip is spherical.
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return false;
    const MediaAsset* asset = assetById(clip->assetId);
    return asset && !isSphericalAsset(*asset);
}

bool ProjectState::isSphericalClip(const VideoClip& clip) const {
    const MediaAsset* asset = assetById(clip.assetId);
    return asset && isSphericalAsset(*asset);
}

bool ProjectState::isSphericalClipId(const QString& clipId) const {
    const VideoClip* clip = videoClipById(clipId);
    return clip && isSphericalClip(*clip);
}

// Timeline and source run at the same rate, so the offset carries over unchanged: a clip starting
// at 5000 with in point 2000 and the playhead at 5500 gives 2500. The result is not clamped, so
// outside the clip it lies beyond the in or out point.
double ProjectState::playheadSourceMs(const VideoClip& clip) const {
    return clip.sourceInMs + (playheadMs_ - clip.timelineStartMs);
}

// The range is half open. At a cut where one clip ends at 8000 and the next starts at 8000, a
// playhead at 8000 is inside the second clip only.
bool ProjectState::playheadInside(const VideoClip& clip) const {
    return clip.timelineStartMs <= playheadMs_ && playheadMs_ < clip.timelineStartMs + clip.durationMs();
}

// ---------------------------------------------------------------------------------------------
// Canvas

ProjectCanvas ProjectState::effectiveCanvas() const { return canvas_ ? *canvas_ : defaultCanvasFor(*assets_, *timeline_); }

// The first clip in sorted order whose asset is found sets the canvas, and clips with no matching
// asset are passed over. With none left, the result is a 16:9 canvas that has no reference size
// set here.
ProjectCanvas ProjectState::defaultCanvasFor(const std::vector<MediaAsset>& assets, const Timeline& timeline) const {
    for (const auto& clip : timeline.sortedVideoClips())
        for (const auto& asset : assets)
            if (asset.assetId == clip.assetId) return autoCanvasForAsset(asset, &clip);
    ProjectCanvas canvas;
    canvas.aspectWidth = 16;
    canvas.aspectHeight = 9;
    canvas.presetId = QStringLiteral("source");
    return canvas;
}

// A spherical source has no single natural frame shape, so it gets a 16:9 canvas, whereas a flat
// source passes on its own size after the clip's rotation. A null clip means no user rotation.
ProjectCanvas ProjectState::autoCanvasForAsset(const MediaAsset& asset, const VideoClip* clip) const {
    if (isSphericalAsset(asset)) {
        ProjectCanvas canvas;
        canvas.aspectWidth = 16;
        canvas.aspectHeight = 9;
        canvas.presetId = QStringLiteral("landscape");
        // The aspect has to be filled in before this call, because the reference size is worked
        // out from the asset together with the canvas passed in.
        const auto [w, h] = canvasReferenceSize(asset, canvas);
        canvas.referenceWidth = w;
        canvas.referenceHeight = h;
        return canvas;
    }
    const auto [w, h] = orientedSourceSize(asset, clip ? clip->userRotation : 0);
    return canvasForSourceSize(w, h);
}

std::pair<int, int> ProjectState::canvasReferenceSize(const MediaAsset& asset, const ProjectCanvas& canvas) {
    return kestrovan::canvasReferenceSize(asset, canvas);
}

// Non-positive sides are ignored, since they can't form a ratio. The reference size is carried
// over from the canvas in effect, so changing the aspect alone doesn't drop it.
void ProjectState::setCanvasAspect(int aspectWidth, int aspectHeight, const QString& presetId) {
    if (aspectWidth <= 0 || aspectHeight <= 0) return;
    const ProjectCanvas effective = effectiveCanvas();
    ProjectCanvas canvas;
    canvas.aspectWidth = aspectWidth;
    canvas.aspectHeight = aspectHeight;
    canvas.presetId = presetId;
    canvas.referenceWidth = effective.referenceWidth;
    canvas.referenceHeight = effective.referenceHeight;
    setCanvas(canvas);
}

// Only a canvas chosen explicitly can cause the early return. While the project still follows the
// default, setting an identical shape goes through, and from then on the canvas no longer follows
// the clips.
void ProjectState::setCanvas(const ProjectCanvas& canvas) {
    if (canvas_ && sameCanvasShape(*canvas_, canvas)) return;
    pushHistory();
    // The new canvas must be in place before the clips are refitted: clipSourceAspect reads
    // effectiveCanvas for spherical clips and would otherwise refit them against the old shape.
    canvas_ = canvas;
    // The refit happens on a copy, so whoever still holds the previous timeline keeps seeing it
    // unchanged until the new one is installed.
    auto next = std::make_shared<Timeline>(*timeline_);
    for (auto& clip : next->videoClips) clip = fitClipFramingToCanvas(clip, canvas);
    installTimeline(std::move(next));
    markEdited();
    notifyListeners();
}

// Prefers the clip shown at the playhead and falls back to the first one in sorted order, so the
// command still works with the playhead in a gap. An empty timeline or a missing asset leaves the
// canvas alone.
void ProjectState::matchCanvasToClip() {
    std::optional<VideoClip> clip;
    if (const auto sample = activeSampleAtPlayhead(); sample.clip) clip = *sample.clip;
    if (!clip) {
        const auto sorted = timeline_->sortedVideoClips();
        if (sorted.empty()) return;
        clip = sorted.front();
    }
    const MediaAsset* asset = assetById(clip->assetId);
    if (!asset) return;
    setCanvas(autoCanvasForAsset(*asset, &*clip));
}

// ---------------------------------------------------------------------------------------------
// Framing

std::pair<int, int> ProjectState::orientedSourceSize(const MediaAsset& asset, int userRotation) {
    return kestrovan::orientedSourceSize(asset, userRotation);
}

// A spherical clip is rendered to whatever shape the canvas has, so its source aspect equals the
// canvas aspect. A missing asset or a size that isn't positive yields 1, which keeps zero and
// division by zero out of the crop calculations.
double ProjectState::clipSourceAspect(const VideoClip& clip) const {
    const MediaAsset* asset = assetById(clip.assetId);
    if (!asset) return 1;
    if (isSphericalAsset(*asset)) return canvasAspect(effectiveCanvas());
    const auto [w, h] = orientedSourceSize(*asset, clip.userRotation);
    return w > 0 && h > 0 ? double(w) / double(h) : 1.0;
}

// Without an asset the source is treated as square, the same fallback that clipSourceAspect uses.
FractionRect ProjectState::defaultCropRect(const VideoClip& clip, const ProjectCanvas& canvas) const {
    if (const MediaAsset* asset = assetById(clip.assetId)) return defaultCropRectForAsset(*asset, canvas, clip.userRotation);
    return centeredCropRect(canvasAspect(canvas), 1.0);
}

FractionRect ProjectState::defaultCropRectForAsset(const MediaAsset& asset, const ProjectCanvas& canvas,
                                                   int userRotation) const {
    const double aspect = canvasAspect(canvas);
    // Passing the same aspect for canvas and source means there is no shape mismatch to crop away
    // for a spherical asset.
    if (isSphericalAsset(asset)) return centeredCropRect(aspect, aspect);
    const auto [w, h] = orientedSourceSize(asset, userRotation);
    if (w > 0 && h > 0) return centeredCropRect(aspect, double(w) / double(h));
    return centeredCropRect(aspect);
}

// In fit mode the stored rectangle isn't in use and stays as it is, but crop keyframes override
// the mode during playback, so they still need refitting. In other modes the base rectangle and
// the keyframes are both refitted.
VideoClip ProjectState::fitClipFramingToCanvas(const VideoClip& clip, const ProjectCanvas& canvas) const {
    VideoClip out = clip;
    if (clip.framing.mode == ClipFrameMode::fit) {
        if (clip.flatReframe && !clip.flatReframe->keyframes.empty())
            out.flatReframe = refitFlatReframe(clip, *clip.flatReframe, canvas);
        return out;
    }
    const double s = clipSourceAspect(clip);
    out.framing = ClipFraming{clip.framing.mode, refitCropRect(clip.framing.cropRect, canvas, s)};
    if (clip.flatReframe) out.flatReframe = refitFlatReframe(clip, *clip.flatReframe, canvas);
    return out;
}

// Only the crop rectangles change. Keyframe times, locks and the rest of each viewport come
// through from the copied settings.
FlatClipReframeSettings ProjectState::refitFlatReframe(const VideoClip& clip, const FlatClipReframeSettings& settings,
                                                       const ProjectCanvas& canvas) const {
    if (settings.keyframes.empty()) return settings;
    const double s = clipSourceAspect(clip);
    FlatClipReframeSettings out = settings;
    for (auto& k : out.keyframes) k.viewport.cropRect = refitCropRect(k.viewport.cropRect, canvas, s);
    return out;
}

// Equal framing returns before the commit, so repeated calls during a drag that doesn't move
// anything cause no edit.
void ProjectState::setClipFraming(const QString& clipId, const ClipFraming& framing, CommitOptions options) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip || clip->framing == framing) return;
    commitClip(clipId, [&](const VideoClip& c) {
        VideoClip next = c;
        next.framing = framing;
        return next;
    }, options);
}

// Once a flat clip has crop keyframes, its base framing is no longer what is shown, so the
// rectangle goes to the keyframe in force instead. Otherwise it becomes the base framing, and the
// clip switches to crop mode.
void ProjectState::setClipCropRect(const QString& clipId, const FractionRect& rect, CommitOptions options) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return;
    const FractionRect constrained = constrainCropRect(rect, canvasAspect(effectiveCanvas()), clipSourceAspect(*clip));
    if (isFlatClip(clipId) && clip->flatReframe && !clip->flatReframe->keyframes.empty()) {
        setFlatReframeViewport(clipId, FlatReframeViewport{constrained, 0.0});
        return;
    }
    setClipFraming(clipId, ClipFraming{ClipFrameMode::crop, constrained}, options);
}

// Scales the crop about its centre, so a factor below 1 shows less of the source and magnifies it.
// A rectangle at 0.25, 0.25 sized 0.5 by 0.5 with factor 0.5 becomes 0.25 by 0.25 at 0.375, 0.375.
// Sides stay between 0.05 and 1.
void ProjectState::zoomClipCrop(const QString& clipId, double factor) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip || clip->framing.mode != ClipFrameMode::crop) return;
    const double f = std::clamp(factor, 0.2, 5.0);
    const FractionRect& r = clip->framing.cropRect;
    const double w = std::clamp(r.width * f, 0.05, 1.0), h = std::clamp(r.height * f, 0.05, 1.0);
    const double cx = (r.left + r.right()) / 2, cy = (r.top + r.bottom()) / 2;
    // Growing near an edge can push this rectangle past the frame, for instance to a negative
    // left. It goes through setClipCropRect because that constrains the rectangle before storing
    // it.
    setClipCropRect(clipId, FractionRect{cx - w / 2, cy - h / 2, w, h});
}

// Entering crop mode starts from the default crop for the current canvas and not from an older
// rectangle. Switching to another mode leaves the stored rectangle untouched.
void ProjectState::setClipFrameMode(const QString& clipId, ClipFrameMode mode) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip || clip->framing.mode == mode) return;
    const FractionRect rect = mode == ClipFrameMode::crop ? defaultCropRect(*clip, effectiveCanvas()) : clip->framing.cropRect;
    setClipFraming(clipId, ClipFraming{mode, rect});
}

// Writes the base framing whether or not the clip has keyframes, and puts the clip in crop mode
// even if it was in fit mode. It never calls back into resetClipView, which relies on that to end
// the reset.
void ProjectState::plainCropReset(const QString& clipId) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return;
    setClipFraming(clipId, ClipFraming{ClipFrameMode::crop, defaultCropRect(*clip, effectiveCanvas())});
}

void ProjectState::resetClipFraming(const QString& clipId) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return;
    if (isFlatClip(clipId) && clip->flatReframe && !clip->flatReframe->keyframes.empty()) {
        resetClipView(clipId);
        return;
    }
    plainCropReset(clipId);
}

// The angle is normalized before the comparison, so asking for 360 on an unrotated clip, or -90 on
// one already at 270, is recognised as no change.
void ProjectState::setClipRotation(const QString& clipId, int degrees) {
    const VideoClip* clip = videoClipById(clipId);
    const int rotation = normalizedDegrees(degrees);
    if (!clip || clip->userRotation == rotation) return;
    commitClip(clipId, [&](const VideoClip& c) {
        VideoClip next = c;
        next.userRotation = rotation;
        return next;
    });
}

// With keyframes present the result is in crop mode even if the clip's base mode is fit. The
// evaluated rectangle is constrained again, so the frame keeps to the present canvas and source
// shapes at times between keyframes too.
ClipFraming ProjectState::framingAtSourceMs(const VideoClip& clip, double sourceMs) const {
    if (!clip.flatReframe || clip.flatReframe->keyframes.empty()) return clip.framing;
    const FlatReframeViewport v = viewportAtSourceMs(clip.framing, *clip.flatReframe, sourceMs);
    return ClipFraming{ClipFrameMode::crop,
                       constrainCropRect(v.cropRect, canvasAspect(effectiveCanvas()), clipSourceAspect(clip))};
}

// ---------------------------------------------------------------------------------------------
// Viewport evaluation

SphericalViewport ProjectState::sphericalViewportAt(const VideoClip& clip, double sourceMs) const {
    const Insta360ClipSettings& settings = clip.insta360 ? *clip.insta360 : Insta360ClipSettings::defaults();
    // Disabled settings ignore the keyframes and hold the default viewport for the whole clip.
    if (!settings.enabled) return settings.defaultViewport;
    // Keyframes can be stored in two layouts: at source times, or counted from the clip's in
    // point. This branch handles the first layout and the empty list, where the source time is
    // used unchanged.
    if (settings.keyframes.empty() || !laidOutFromInPoint(settings.keyframes, clip.sourceInMs))
        return viewportAtSourceMs(settings, sourceMs);
    return viewportAtSourceMs(settings, reframeLookupTimeMs(clip, sourceMs));
}

// Converts a source time to the time base the keyframes are stored in. With in point 2000 and
// keyframes laid out from it, source time 2500 is looked up at 500; otherwise it stays 2500.
double ProjectState::reframeLookupTimeMs(const VideoClip& clip, double sourceMs) const {
    if (clip.insta360 && laidOutFromInPoint(clip.insta360->keyframes, clip.sourceInMs)) return sourceMs - clip.sourceInMs;
    return sourceMs;
}

FlatReframeViewport ProjectState::flatViewportAt(const VideoClip& clip, double sourceMs) const {
    return viewportAtSourceMs(clip.framing, clip.flatReframe ? *clip.flatReframe : FlatClipReframeSettings::defaults(),
                              sourceMs);
}

// Picks the keyframe that an edit should act on. The times must be ascending, because the search
// stops at the first one past the playhead. The stored clip wins over the one passed in, so a
// caller's outdated copy doesn't shift the reference time.
std::optional<double> ProjectState::keyframeTimeInForce(const VideoClip& given,
                                                        const std::vector<double>& sortedTimes) const {
    if (sortedTimes.empty()) return std::nullopt;
    const VideoClip* stored = videoClipById(given.clipId);
    const VideoClip& c = stored ? *stored : given;
    // With the playhead outside the clip, the in point stands in for it, so an edit made from
    // elsewhere on the timeline still resolves to a time within the clip.
    const double a = playheadInside(c) ? playheadSourceMs(c) : c.sourceInMs;
    // A selection counts only while it lies within 80 ms of the reference time. With the reference
    // at 2500, a selection at 2560 decides the result, but one at 2600 is ignored and the normal
    // search runs.
    if (selection_.keyframeClipId == c.clipId && selection_.keyframeSourceMs &&
        std::abs(*selection_.keyframeSourceMs - a) <= kSelectionWindowMs) {
        for (double t : sortedTimes)
            if (std::abs(t - *selection_.keyframeSourceMs) <= ProjectSelection::kKeyframeWindowMs) return t;
        // Falling back to an earlier keyframe here would alter one the user did not select. The
        // empty result lets viewport edits create a new keyframe instead.
        return std::nullopt;
    }
    // Takes the last keyframe at or before the reference time, with a small tolerance. For times
    // 1000 and 3000, a reference of 2500 gives 1000; a reference of 500 has nothing before it and
    // also gives 1000, the first in the list.
    std::optional<double> last;
    for (double t : sortedTimes) {
        if (t > a + ProjectSelection::kKeyframeWindowMs) break;
        last = t;
    }
    return last ? last : std::optional<double>(sortedTimes.front());
}

// The list comes from the stored clip when there is one, matching the choice made in
// keyframeTimeInForce, so the time and the list belong to the same clip.
std::optional<ReframeKeyframe> ProjectState::currentReframeKeyframe(const VideoClip& clip) const {
    const VideoClip* stored = videoClipById(clip.clipId);
    const auto list = sourceTimeKeyframesOf(stored ? *stored : clip);
    return keyframeAtTime(list, keyframeTimeInForce(clip, timesOf(list)));
}

// Reads the flat keyframes directly, without the selection between keyframe kinds that
// sourceTimeKeyframesOf makes for currentReframeKeyframe.
std::optional<FlatReframeKeyframe> ProjectState::currentFlatReframeKeyframe(const VideoClip& clip) const {
    const VideoClip* stored = videoClipById(clip.clipId);
    const VideoClip& c = stored ? *stored : clip;
    if (!c.flatReframe || c.flatReframe->keyframes.empty()) return std::nullopt;
    const auto list = sortedFlatKeyframes(c.flatReframe->keyframes);
    return keyframeAtTime(list, keyframeTimeInForce(clip, timesOf(list)));
}

// Depends on the selection alone. Unlike the keyframe in force, it doesn't matter how far away the
// playhead is.
std::optional<ReframeKeyframe> ProjectState::selectedReframeKeyframe(const VideoClip& clip) const {
    if (selection_.keyframeClipId != clip.clipId || !selection_.keyframeSourceMs) return std::nullopt;
    const auto list = sourceTimeKeyframesOf(clip);
    if (const auto* k = firstWithin(list, *selection_.keyframeSourceMs, ProjectSelection::kKeyframeWindowMs)) return *k;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Keyframe editing

void ProjectState::setClipInsta360Settings(const QString& clipId, const Insta360ClipSettings& settings) {
    commitClip(clipId, [&](const VideoClip& c) {
        VideoClip next = c;
        next.insta360 = settings;
        return next;
    });
}

void ProjectState::setClipFlatReframe(const QString& clipId, const FlatClipReframeSettings& settings) {
    commitClip(clipId, [&](const VideoClip& c) {
        VideoClip next = c;
        next.flatReframe = settings;
        return next;
    });
}

// Adds default settings only to a spherical clip that has none. It may commit, so a clip pointer
// obtained before the call has to be looked up again afterwards.
void ProjectState::ensureSphericalSettings(const QString& clipId) {
    const VideoClip* clip = videoClipById(clipId);
    if (clip && !clip->insta360 && isSphericalClip(*clip)) setClipInsta360Settings(clipId, Insta360ClipSettings::defaults());
}

void ProjectState::ensureFlatReframeSettings(const QString& clipId) {
    const VideoClip* clip = videoClipById(clipId);
    if (clip && !clip->flatReframe && isFlatClip(clipId)) setClipFlatReframe(clipId, FlatClipReframeSettings::defaults());
}

// Works in source time whatever the stored layout is. A keyframe within the window has only its
// viewport replaced, keeping its time and lock; without a match, createIfMissing decides between
// adding one and returning with no commit.
void ProjectState::upsertSphericalKeyframe(const QString& clipId, const SphericalViewport& view, double sourceMs,
                                           bool createIfMissing) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return;
    const Insta360ClipSettings settings = clip->insta360 ? *clip->insta360 : Insta360ClipSettings::defaults();
    auto keyframes = sourceTimeReframeKeyframes(*clip);
    auto it = std::find_if(keyframes.begin(), keyframes.end(),
                           [&](const ReframeKeyframe& k) { return std::abs(k.sourceTimeMs - sourceMs) <= ProjectSelection::kKeyframeWindowMs; });
    if (it == keyframes.end()) {
        if (!createIfMissing) return;
        ReframeKeyframe k;
        k.sourceTimeMs = sourceMs;
        k.viewport = view.normalized();
        keyframes.push_back(k);
    } else {
        it->viewport = view.normalized();
    }
    // The list must be sorted after an append, and the in point is passed along so that the
    // settings can be put back into the layout used for storage.
    setClipInsta360Settings(clipId,
                            storedReframeSettings(settings, sortedReframeKeyframes(std::move(keyframes)), clip->sourceInMs));
}

// The flat counterpart of upsertSphericalKeyframe. Flat keyframes are held at source times, so
// they are matched and stored without conversion.
void ProjectState::upsertFlatKeyframe(const QString& clipId, const FlatReframeViewport& view, double sourceMs,
                                      bool createIfMissing) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return;
    const FlatClipReframeSettings settings = clip->flatReframe ? *clip->flatReframe : FlatClipReframeSettings::defaults();
    auto keyframes = settings.keyframes;
    auto it = std::find_if(keyframes.begin(), keyframes.end(), [&](const FlatReframeKeyframe& k) {
        return std::abs(k.sourceTimeMs - sourceMs) <= ProjectSelection::kKeyframeWindowMs;
    });
    if (it == keyframes.end()) {
        if (!createIfMissing) return;
        FlatReframeKeyframe k;
        k.sourceTimeMs = sourceMs;
        k.viewport = view;
        keyframes.push_back(k);
    } else {
        it->viewport = view;
    }
    setClipFlatReframe(clipId, settings.withKeyframes(sortedFlatKeyframes(std::move(keyframes))));
}

void ProjectState::setKeyframeSelection(const QString& clipId, double sourceMs) { selection_.selectKeyframe(clipId, sourceMs); }

void ProjectState::clearKeyframeSelectionFor(const QString& clipId) { selection_.clearKeyframeOf(clipId); }

// Returns the source time to edit and whether a keyframe may be created there; an empty result
// rejects the edit. With no target, it uses the keyframe in force, or else a new one at the
// playhead or the in point.
std::optional<std::pair<double, bool>> ProjectState::viewportEditTime(const VideoClip& clip,
                                                                      const std::vector<double>& sortedTimes,
                                                                      std::optional<double> targetSourceTimeMs) const {
    if (!targetSourceTimeMs) {
        if (auto current = currentReframeKeyframe(clip)) return std::pair(current->sourceTimeMs, false);
        const auto sample = activeSampleAtPlayhead();
        // The clip must be the one actually active at the playhead. Otherwise the playhead's
        // source time could fall outside the clip, so the in point is used.
        return std::pair(sample.clip && sample.clip->clipId == clip.clipId ? playheadSourceMs(clip) : clip.sourceInMs,
                         true);
    }
    for (double t : sortedTimes)
        if (std::abs(t - *targetSourceTimeMs) <= ProjectSelection::kKeyframeWindowMs) return std::pair(t, false);
    // A given target must hit an existing keyframe once the clip has any, so a late edit can't
    // bring back a keyframe that has been deleted or moved. Only a clip without keyframes accepts
    // a free time, clamped to its range: with in 2000 and out 6000, a target of 7000 becomes 6000.
    if (!sortedTimes.empty()) return std::nullopt;
    return std::pair(std::clamp(*targetSourceTimeMs, clip.sourceInMs, clip.sourceOutMs), true);
}

void ProjectState::setClipViewport(const QString& clipId, const SphericalViewport& view,
                                   std::optional<double> targetSourceTimeMs) {
    ensureSphericalSettings(clipId);
    // Looked up after the settings are ensured, because that step may have replaced the clip.
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return;
    const auto edit = viewportEditTime(*clip, timesOf(sourceTimeKeyframesOf(*clip)), targetSourceTimeMs);
    if (!edit) return;
    // The selection moves before the commit, so whatever runs during the commit already sees the
    // edited keyframe as the selected one.
    setKeyframeSelection(clipId, edit->first);
    upsertSphericalKeyframe(clipId, view.normalized(), edit->first, edit->second);
}

// Does nothing for spherical clips or clips with a missing asset. The rectangle is constrained to
// the canvas and source shapes before it is stored, so callers may pass a raw one.
void ProjectState::setFlatReframeViewport(const QString& clipId, const FlatReframeViewport& view,
                                          std::optional<double> targetSourceTimeMs) {
    if (!isFlatClip(clipId)) return;
    ensureFlatReframeSettings(clipId);
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return;
    FlatReframeViewport v = view;
    v.cropRect = constrainCropRect(view.cropRect, canvasAspect(effectiveCanvas()), clipSourceAspect(*clip));
    const auto times = clip->flatReframe ? timesOf(sortedFlatKeyframes(clip->flatReframe->keyframes)) : std::vector<double>{};
    const auto edit = viewportEditTime(*clip, times, targetSourceTimeMs);
    if (!edit) return;
    setKeyframeSelection(clipId, edit->first);
    upsertFlatKeyframe(clipId, v, edit->first, edit->second);
}

// Stores the view already showing at the playhead as a keyframe, so adding it pins the current
// picture instead of changing it. Outside the clip it does nothing.
void ProjectState::setKeyframeAtPlayhead(const QString& clipId) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip || !playheadInside(*clip)) return;
    const double x = playheadSourceMs(*clip);
    if (isFlatClip(clipId)) {
        ensureFlatReframeSettings(clipId);
        clip = videoClipById(clipId);
        const auto view = viewportAtSourceMs(clip->framing,
                                             clip->flatReframe ? *clip->flatReframe : FlatClipReframeSettings::defaults(), x);
        upsertFlatKeyframe(clipId, view, x);
    } else {
        ensureSphericalSettings(clipId);
        clip = videoClipById(clipId);
        Insta360ClipSettings settings = clip->insta360 ? *clip->insta360 : Insta360ClipSettings::defaults();
        // The keyframes are swapped for their source-time form so that the view can be evaluated
        // directly at x, without the in point conversion.
        settings.keyframes = sourceTimeReframeKeyframes(*clip);
        upsertSphericalKeyframe(clipId, viewportAtSourceMs(settings, x), x);
    }
    // Selects by looking the keyframe up again, so the selection takes its stored time even if an
    // existing one slightly off x was updated. No seek is needed, as the playhead is already
    // there.
    selectReframeKeyframe(clipId, x, false);
}

// Changes only the field of view and its preset id; direction, roll and distortion stay those of
// the keyframe in force. Without one, the view shown at the chosen time becomes a new keyframe.
void ProjectState::applyFovPreset(const QString& clipId, const QString& presetId) {
    ensureSphericalSettings(clipId);
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return;
    SphericalViewport view;
    double time;
    bool create = false;
    if (auto current = currentReframeKeyframe(*clip)) {
        view = current->viewport;
        time = current->sourceTimeMs;
    } else {
        const auto sample = activeSampleAtPlayhead();
        time = sample.clip && sample.clip->clipId == clipId ? playheadSourceMs(*clip) : clip->sourceInMs;
        view = sphericalViewportAt(*clip, time);
        create = true;
    }
    view.fovDeg = fovOfPreset(presetId);
    view.fovPresetId = presetId;
    setKeyframeSelection(clipId, time);
    upsertSphericalKeyframe(clipId, view, time, create);
}

// Resets the keyframe in force if there is one and leaves the others as they are. Without one, a
// flat clip gets its base crop reset and a spherical clip gets a neutral default viewport.
void ProjectState::resetClipView(const QString& clipId) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return;
    if (isFlatClip(clipId)) {
        const auto current = currentReframeKeyframe(*clip);
        // A clip whose flat keyframes are not the ones in force (disabled flat settings, or 360
        // settings on a flat clip) gets the plain crop reset: handing over to the framing reset
        // would come straight back here.
        if (!current) {
            plainCropReset(clipId);
            return;
        }
        setKeyframeSelection(clipId, current->sourceTimeMs);
        // Creation is off, so the reset can only rewrite a flat keyframe that exists at this time
        // and never adds one.
        upsertFlatKeyframe(clipId, FlatReframeViewport{defaultCropRect(*clip, effectiveCanvas()), 0.0},
                           current->sourceTimeMs, false);
        return;
    }
    ensureSphericalSettings(clipId);
    clip = videoClipById(clipId);
    const Insta360ClipSettings settings = clip->insta360 ? *clip->insta360 : Insta360ClipSettings::defaults();
    const auto current = currentReframeKeyframe(*clip);
    if (!current) {
        // A view that is already neutral returns here, so pressing reset twice makes no second
        // edit.
        if (sameView(settings.defaultViewport, SphericalViewport::neutral())) return;
        clearKeyframeSelectionFor(clipId);
        setClipInsta360Settings(clipId, settings.copyWith({.defaultViewport = SphericalViewport::neutral()}));
        return;
    }
    if (sameView(current->viewport, SphericalViewport::neutral())) return;
    setKeyframeSelection(clipId, current->sourceTimeMs);
    upsertSphericalKeyframe(clipId, SphericalViewport::neutral(), current->sourceTimeMs, false);
}

// A flat clip falls back to its base framing once its keyframes are gone. A spherical clip would
// jump to its default viewport, so the view showing now is first saved as that default.
void ProjectState::clearReframeKeyframes(const QString& clipId) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return;
    if (isFlatClip(clipId)) {
        const FlatClipReframeSettings settings = clip->flatReframe ? *clip->flatReframe : FlatClipReframeSettings::defaults();
        if (settings.keyframes.empty()) return;
        clearKeyframeSelectionFor(clipId);
        setClipFlatReframe(clipId, settings.withKeyframes({}));
        return;
    }
    Insta360ClipSettings settings = clip->insta360 ? *clip->insta360 : Insta360ClipSettings::defaults();
    if (settings.keyframes.empty()) return;
    const auto sample = activeSampleAtPlayhead();
    const double x = sample.clip && sample.clip->clipId == clipId ? playheadSourceMs(*clip) : clip->sourceInMs;
    // Has to be evaluated while the keyframes still exist; afterwards only the old default
    // viewport would be left to read.
    const SphericalViewport v = sphericalViewportAt(*clip, x).normalized();
    clearKeyframeSelectionFor(clipId);
    setClipInsta360Settings(clipId, settings.copyWith({.defaultViewport = v, .keyframes = std::vector<ReframeKeyframe>{}}));
}

// Removes the selected keyframe if there is one, and otherwise whatever lies within 80 ms of the
// playhead. If the selected keyframe isn't found in the list for its kind, control falls through
// to the playhead rule.
void ProjectState::deleteReframeKeyframeAtPlayhead(const QString& clipId) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return;
    const bool flat = isFlatClip(clipId) && clip->flatReframe && !clip->flatReframe->keyframes.empty();
    // A selected keyframe goes alone, matched as select, move and lock match it: the playhead's 80 ms
    // reach below would also take a neighbour the user never chose.
    if (selectedReframeKeyframe(*clip)) {
        const double selectedMs = *selection_.keyframeSourceMs;
        if (flat) {
            const auto& keyframes = clip->flatReframe->keyframes;
            if (const auto* doomed = firstWithin(keyframes, selectedMs, ProjectSelection::kKeyframeWindowMs)) {
                std::vector<FlatReframeKeyframe> kept;
                // Compares addresses and not times, so exactly one keyframe is dropped even if
                // another has the same time.
                for (const auto& k : keyframes)
                    if (&k != doomed) kept.push_back(k);
                clearKeyframeSelectionFor(clipId);
                setClipFlatReframe(clipId, clip->flatReframe->withKeyframes(std::move(kept)));
                return;
            }
        } else if (clip->insta360) {
            const auto keyframes = sourceTimeReframeKeyframes(*clip);
            if (const auto* doomed = firstWithin(keyframes, selectedMs, ProjectSelection::kKeyframeWindowMs)) {
                std::vector<ReframeKeyframe> kept;
                for (const auto& k : keyframes)
                    if (&k != doomed) kept.push_back(k);
                const Insta360ClipSettings settings = *clip->insta360;
                const double in = clip->sourceInMs;
                clearKeyframeSelectionFor(clipId);
                setClipInsta360Settings(clipId, storedReframeSettings(settings, std::move(kept), in));
                return;
            }
        }
    }
    // With the playhead at source time 2500, keyframes at 2430 and 2570 are both removed, each
    // being 70 ms away, while one at 2600 stays.
    const double target = playheadSourceMs(*clip);
    // Drops the selection only if it lies within the same reach as the deleted keyframes, so a
    // selection elsewhere in the clip survives.
    auto clearSelectionNear = [&] {
        if (selection_.keyframeClipId == clipId && selection_.keyframeSourceMs &&
            std::abs(*selection_.keyframeSourceMs - target) <= kSelectionWindowMs)
            clearKeyframeSelectionFor(clipId);
    };
    if (flat) {
        std::vector<FlatReframeKeyframe> kept;
        for (const auto& k : clip->flatReframe->keyframes)
            if (std::abs(k.sourceTimeMs - target) > kSelectionWindowMs) kept.push_back(k);
        // Equal sizes mean nothing was in reach, so neither the selection nor the clip is touched.
        if (kept.size() == clip->flatReframe->keyframes.size()) return;
        clearSelectionNear();
        setClipFlatReframe(clipId, clip->flatReframe->withKeyframes(std::move(kept)));
        return;
    }
    const Insta360ClipSettings settings = clip->insta360 ? *clip->insta360 : Insta360ClipSettings::defaults();
    const auto keyframes = sourceTimeReframeKeyframes(*clip);
    if (keyframes.empty()) return;
    std::vector<ReframeKeyframe> kept;
    for (const auto& k : keyframes)
        if (std::abs(k.sourceTimeMs - target) > kSelectionWindowMs) kept.push_back(k);
    if (kept.size() == keyframes.size()) return;
    clearSelectionNear();
    setClipInsta360Settings(clipId, storedReframeSettings(settings, std::move(kept), clip->sourceInMs));
}

// Sets the lock on the first keyframe near the given time whose lock differs from the requested
// value. If it already has that value, nothing is committed.
void ProjectState::setReframeKeyframeLock(const QString& clipId, bool lockAfter, double sourceMs) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return;
    if (isFlatClip(clipId) && clip->flatReframe && !clip->flatReframe->keyframes.empty()) {
        auto keyframes = clip->flatReframe->keyframes;
        for (auto& k : keyframes)
            if (std::abs(k.sourceTimeMs - sourceMs) <= ProjectSelection::kKeyframeWindowMs && k.lockAfter != lockAfter) {
                k.lockAfter = lockAfter;
                setClipFlatReframe(clipId, clip->flatReframe->withKeyframes(std::move(keyframes)));
                // The return has to follow directly: the list being looped over has just been
                // moved away.
                return;
            }
        return;
    }
    if (!clip->insta360) return;
    auto keyframes = sourceTimeReframeKeyframes(*clip);
    for (auto& k : keyframes)
        if (std::abs(k.sourceTimeMs - sourceMs) <= ProjectSelection::kKeyframeWindowMs && k.lockAfter != lockAfter) {
            k.lockAfter = lockAfter;
            setClipInsta360Settings(clipId, storedReframeSettings(*clip->insta360, std::move(keyframes), clip->sourceInMs));
            return;
        }
}

// Returns false when no keyframe is near the starting time. The target is clamped to the clip's in
// and out points, so a drag past the end stops at the out point.
bool ProjectState::moveReframeKeyframe(const QString& clipId, double fromSourceMs, double toSourceMs) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return false;
    const double g = std::clamp(toSourceMs, clip->sourceInMs, clip->sourceOutMs);
    // Makes the clip the selected one and clears the overlay, GPS and audio clip selections, so
    // that just the moved keyframe's clip remains selected.
    auto select = [&] {
        selection_.clipId = clipId;
        selection_.overlayClipId.reset();
        selection_.gpsClipId.reset();
        selection_.audioClipId.reset();
        setKeyframeSelection(clipId, g);
    };
    if (isFlatClip(clipId) && clip->flatReframe && !clip->flatReframe->keyframes.empty()) {
        const auto& keyframes = clip->flatReframe->keyframes;
        const auto* moving = firstWithin(keyframes, fromSourceMs, ProjectSelection::kKeyframeWindowMs);
        if (!moving) return false;
        std::vector<FlatReframeKeyframe> out;
        // A keyframe already sitting at the target is left out, so the moved one replaces it:
        // moving 1000 onto an existing 3000 leaves a single keyframe at 3000, with the moved view
        // and lock.
        for (const auto& k : keyframes)
            if (&k != moving && std::abs(k.sourceTimeMs - g) > ProjectSelection::kKeyframeWindowMs) out.push_back(k);
        FlatReframeKeyframe moved = *moving;
        moved.sourceTimeMs = g;
        out.push_back(moved);
        select();
        setClipFlatReframe(clipId, clip->flatReframe->withKeyframes(sortedFlatKeyframes(std::move(out))));
        return true;
    }
    const auto keyframes = sourceTimeReframeKeyframes(*clip);
    if (keyframes.empty()) return false;
    const auto* moving = firstWithin(keyframes, fromSourceMs, ProjectSelection::kKeyframeWindowMs);
    if (!moving) return false;
    std::vector<ReframeKeyframe> out;
    for (const auto& k : keyframes)
        if (&k != moving && std::abs(k.sourceTimeMs - g) > ProjectSelection::kKeyframeWindowMs) out.push_back(k);
    // Copied out, together with the settings and in point below, before anything is committed, so
    // later steps don't depend on the clip pointer.
    ReframeKeyframe moved = *moving;
    moved.sourceTimeMs = g;
    out.push_back(moved);
    const Insta360ClipSettings settings = *clip->insta360;
    const double in = clip->sourceInMs;
    select();
    setClipInsta360Settings(clipId, storedReframeSettings(settings, sortedReframeKeyframes(std::move(out)), in));
    return true;
}

// Snaps to the stored time of the first keyframe within the window, so callers may pass an
// approximate one. If nothing matches, the current selection stays as it was.
void ProjectState::selectReframeKeyframe(const QString& clipId, double sourceMs, bool seek) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return;
    const auto list = sourceTimeKeyframesOf(*clip);
    const auto* k = firstWithin(list, sourceMs, ProjectSelection::kKeyframeWindowMs);
    if (!k) return;
    const double time = k->sourceTimeMs;
    selection_.clipId = clipId;
    selection_.overlayClipId.reset();
    selection_.gpsClipId.reset();
    selection_.audioClipId.reset();
    setKeyframeSelection(clipId, time);
    if (seek) {
        // The reverse of playheadSourceMs: for a clip starting at 5000 with in point 2000, a
        // keyframe at 2500 puts the playhead at 5500.
        const double t = clip->timelineStartMs + (time - clip->sourceInMs);
        setPlayheadMs(t);
        workspaceWork_.run(seekPreview(t), "Seeking the preview");
    }
    // A selection change goes through no commit here, so listeners have to be told explicitly.
    notifyListeners();
}

// Measures from the playhead and not from the selected keyframe, and needs the list in time order.
// There is no wrap-around: at either end it returns false and leaves the playhead in place.
bool ProjectState::selectAdjacentReframeKeyframe(const QString& clipId, bool previous) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return false;
    const auto list = sourceTimeKeyframesOf(*clip);
    if (list.empty()) return false;
    const double a = playheadSourceMs(*clip);
    std::optional<double> found;
    if (previous) {
        // Runs through the whole list so that the last earlier keyframe wins. With keyframes at
        // 1000, 2000 and 3000 and the playhead at 2000, the 1 ms margin skips 2000 and leaves
        // 1000.
        for (const auto& k : list)
            if (k.sourceTimeMs < a - kStepSkipMs) found = k.sourceTimeMs;
    } else {
        // The first later keyframe is the nearest one, so the loop stops there; from 2000 in the
        // same list it finds 3000.
        for (const auto& k : list)
            if (k.sourceTimeMs > a + kStepSkipMs) {
                found = k.sourceTimeMs;
                break;
            }
    }
    if (!found) return false;
    selectReframeKeyframe(clipId, *found, true);
    return true;
}

// Changes only the drag indicator; no history entry or clip commit is made here.
void ProjectState::setPreviewFlag(bool value) { viewportDragActive.setValue(value); }

}  // namespace kestrovan
