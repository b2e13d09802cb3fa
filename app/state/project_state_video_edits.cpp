// Video import, placement, deletion, trims, moves and the ripple that follows them.

#include "app/state/project_state.h"
#include "app/state/edit_tolerances.h"
#include "app/timeline/reframe_keyframe_layout.h"

#include "app/analytics/desktop_analytics.h"
#include "app/timeline/canvas_geometry.h"
#include "app/util/generate_id.h"
#include "app/timeline/timeline_track_functions.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// Least source length that the trims below leave to a clip when they clamp its in or out point.
constexpr double kShortestClipMs = 50.0;

Timeline timelineWith(const Timeline& timeline, std::vector<VideoClip> clips) {
    return timeline.copyWith({.videoClips = std::move(clips)});
}

// Bindings and keyframes cut to the source range [a, b]; settings that are absent stay absent.
VideoClip cutToSourceRange(VideoClip clip, double a, double b) {
    // A binding for which clampedTo yields nothing is dropped; the others are kept in their
    // shortened form and in their former order.
    std::vector<ExternalTelemetryBinding> bindings;
    for (const auto& binding : clip.externalTelemetryBindings)
        if (auto kept = binding.clampedTo(a, b)) bindings.push_back(*kept);
    clip.externalTelemetryBindings = std::move(bindings);
    if (clip.insta360) {
        // Keyframes are filtered in source time and then stored again with the clip's sourceInMs.
        // The caller must therefore set the new in point on the clip before calling this function.
        auto inRange = reframeKeyframesInRange(sourceTimeReframeKeyframes(clip), a, b);
        clip.insta360 = storedReframeSettings(*clip.insta360, std::move(inRange), clip.sourceInMs);
    }
    if (clip.flatReframe) clip.flatReframe = clip.flatReframe->withKeyframes(flatKeyframesInRange(clip.flatReframe->keyframes, a, b));
    return clip;
}

// Puts the clip back as it was before a trim gesture that came to nothing.
void restoreClip(ProjectState& state, const QString& clipId, const VideoClip& before, CommitOptions options) {
    // Only this clip is put back; the other clips stay as they are in the live timeline.
    state.applyTimeline(timelineWith(state.timeline(), state.videoClipsWithReplacement(clipId, before)), options);
}

// Every other clip starting at or after `fromMs` moves by `deltaMs`. Free-track clips pulled earlier
// may land on a clip of their track: they move up to a track of their own instead.
std::vector<VideoClip> clipsShiftedAfter(std::vector<VideoClip> clips, const QString& clipId, double fromMs,
                                         double deltaMs) {
    // The test takes in every track and includes a clip starting exactly at `fromMs`. The edited
    // clip is left out because its own change is the cause of the shift.
    for (auto& c : clips)
        if (c.clipId != clipId && c.timelineStartMs >= fromMs) c.timelineStartMs += deltaMs;
    // repairOverlappingVideoClips works on a Timeline, so the clips are wrapped in a temporary one
    // that carries nothing else and are taken out again afterwards.
    Timeline repaired;
    repaired.videoClips = std::move(clips);
    repairOverlappingVideoClips(repaired);
    return std::move(repaired.videoClips);
}

// Commits a main-track trim of `clipId` (formerly `before`) with everything that sat on the footage
// rippled along.
void commitMainTrackTrim(ProjectState& state, const QString& clipId, const VideoClip& before,
                         std::vector<VideoClip> clips, std::optional<double> anchorExtendAtMs, CommitOptions options,
                         bool reloadPlaylist) {
    // The live timeline already holds the dragged in or out point. Putting `before` back rebuilds
    // the layout from before the gesture, which the ripple needs as its starting point; compared
    // with the live clips, the trimmed clip would show no change of its own.
    const auto old = state.videoClipsWithReplacement(clipId, before);
    state.applyTimeline(state.rippledTimeline(std::move(clips), anchorExtendAtMs, &old), options);
    if (reloadPlaylist) runInBackground(state.reloadPreviewPlaylist(), "Reloading the preview playlist");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Import and placement

MediaAsset ProjectState::addVideoAsset(const QString& filePath, int width, int height, int containerRotation,
                                       double durationMs, int64_t fileSizeBytes, int64_t fileMtimeMs,
                                       std::optional<int64_t> recordingStartEpochMs,
                                       std::optional<Insta360AssetInfo> insta360,
                                       std::optional<SphericalAssetInfo> spherical,
                                       std::optional<VideoImportPlacement> placement) {
    // History is pushed before the asset list, canvas or timeline changes, and applyTimeline below
    // is told not to record again. The whole import thus takes one history entry.
    pushHistory();
    MediaAsset asset;
    asset.assetId = generateId();
    asset.filePath = filePath;
    asset.sourceWidth = width;
    asset.sourceHeight = height;
    asset.containerRotation = containerRotation;
    asset.durationMs = durationMs;
    asset.frameRate = 30;
    asset.fileSizeBytes = fileSizeBytes;
    asset.fileMtimeMs = fileMtimeMs;
    asset.recordingStartEpochMs = recordingStartEpochMs;
    asset.insta360 = std::move(insta360);
    asset.spherical = std::move(spherical);
    auto assets = *assets_;
    assets.push_back(asset);
    setAssets(std::move(assets));
    // The first import without a canvas sets it and later imports keep it. This has to come before
    // the framing below, which dereferences canvas_.
    if (!canvas_) canvas_ = autoCanvasForAsset(asset);

    const bool hasVideo = !timeline_->videoClips.empty();
    // A placement counts only once the timeline holds video, so the first clip lands on track 0
    // whatever was asked. A negative track index also becomes 0.
    const int track = hasVideo && placement ? std::max(0, placement->trackIndex) : 0;

    VideoClip clip;
    clip.clipId = generateId();
    clip.assetId = asset.assetId;
    clip.sourceInMs = 0;
    clip.sourceOutMs = asset.durationMs;
    clip.trackIndex = track;
    clip.userRotation = 0;
    clip.framing = ClipFraming{ClipFrameMode::crop, defaultCropRectForAsset(asset, *canvas_, 0)};
    clip.linkedAudioEnabled = true;
    if (isSphericalAsset(asset)) clip.insta360 = Insta360ClipSettings::defaults();
    // On a free track the wanted start is moved to the nearest gap that fits. On track 0 the
    // requested start is ignored and the clip goes after the existing video.
    if (track > 0) {
        const double wanted = std::max(0.0, placement ? placement->timelineStartMs : 0.0);
        clip.timelineStartMs = nearestFreeVideoStartMs(clip, track, wanted);
    } else {
        clip.timelineStartMs = videoContentEndMs();
    }

    Timeline next = *timeline_;
    next.videoClips.push_back(clip);
    applyTimeline(std::move(next), {.recordHistory = false});
    if (analytics_)
        analytics_->track(QStringLiteral("timeline_asset_added"),
                          {{QStringLiteral("asset_count"), int(assets_->size())},
                           {QStringLiteral("clip_count"), int(timeline_->videoClips.size())}});
    return asset;
}

double ProjectState::nearestFreeVideoStartMs(const VideoClip& clip, int trackIndex, double wantedStartMs) const {
    const double wanted = std::max(0.0, wantedStartMs);
    const double length = clip.durationMs();
    // A clip without length cannot collide with anything, so it keeps the wanted position.
    if (length <= 0) return wanted;
    std::vector<std::pair<double, double>> others;
    // The clip is excluded by id, so one that is already on this track does not count its own
    // place as occupied when it is moved.
    for (const auto& o : timeline_->videoClips)
        if (o.trackIndex == trackIndex && o.clipId != clip.clipId) others.emplace_back(o.timelineStartMs, o.timelineEndMs());
    return nearestFreeStartMs(others, length, wanted);
}

double ProjectState::videoContentEndMs() const {
    // Clips of every track count, and an empty timeline gives 0.
    double end = 0;
    for (const auto& c : timeline_->videoClips) end = std::max(end, c.timelineEndMs());
    return end;
}

// ---------------------------------------------------------------------------------------------
// Deletion

std::vector<VideoClip> ProjectState::videoClipsAfterRemoval(const VideoClip& clip) const {
    std::vector<VideoClip> out;
    out.reserve(timeline_->videoClips.size());
    const double length = clip.durationMs();
    for (const auto& c : timeline_->videoClips) {
        if (c.clipId == clip.clipId) continue;
        // Only the removal of a main-track clip closes up the time it took, and only for later
        // main-track clips. Removing 2000 to 5000 pulls a clip at 5000 back to 2000. Clips on free
        // tracks keep their start here.
        if (clip.trackIndex == 0 && c.trackIndex == 0 && c.timelineStartMs > clip.timelineStartMs) {
            VideoClip moved = c;
            moved.timelineStartMs = std::max(0.0, c.timelineStartMs - length);
            out.push_back(std::move(moved));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

RippleCascade ProjectState::previewRippleCascade(const QString& clipId) const {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return {};
    const Timeline& t = *timeline_;
    // Runs the same calculation as the ripple in deleteVideoClip but returns only the cascade.
    // Nothing is committed or published, so it can be called before the user confirms a deletion.
    return computeRipple(videoClipsAfterRemoval(*clip), t.audioClips, t.videoClips, t.gpsStagingClips, t.overlayClips)
        .cascade;
}

void ProjectState::removeVideoClip(const QString& clipId) {
    // An installed callback takes over the whole removal; deleteVideoClip is not called from here
    // in that case.
    if (auto remove = workspaceCallbacks_.removeClipCallback)
        remove(clipId);
    else
        deleteVideoClip(clipId);
}

std::vector<MediaAsset> ProjectState::deleteVideoClip(const QString& clipId) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return {};
    // The remaining clips are worked out while `clip` still points at the clip being deleted; the
    // pointer is not used after applyTimeline.
    auto clips = videoClipsAfterRemoval(*clip);
    if (selection_.clipId == clipId) selection_.clipId.reset();
    Timeline next = rippledTimeline(std::move(clips));
    applyTimeline(std::move(next));
    if (analytics_) analytics_->track(QStringLiteral("timeline_clip_deleted"), {});
    // Must follow applyTimeline, because the search for unused assets reads the current timeline
    // and would otherwise still find the deleted clip. The caller receives the dropped assets.
    return dropUnreferencedAssets();
}

std::vector<MediaAsset> ProjectState::dropUnreferencedAssets() {
    QSet<QString> used;
    // An asset stays as long as one video clip refers to it, so deleting one of two clips cut from
    // the same recording keeps the asset.
    for (const auto& c : timeline_->videoClips) used.insert(c.assetId);
    std::vector<MediaAsset> kept, dropped;
    for (const auto& a : *assets_) (used.contains(a.assetId) ? kept : dropped).push_back(a);
    // When nothing was dropped, the asset list is not written and listeners are not notified.
    if (!dropped.empty()) {
        setAssets(std::move(kept));
        notifyListeners();
    }
    return dropped;
}

int ProjectState::detachGpsToStaging(const QString& clipId) {
    const VideoClip* clip = videoClipById(clipId);
    // A result of 0 means that the timeline was left untouched; otherwise the result is the number
    // of staging clips made.
    if (!clip || clip->externalTelemetryBindings.empty()) return 0;
    std::vector<GpsStagingClip> made;
    for (const auto& binding : clip->externalTelemetryBindings) {
        const bool known = std::any_of(gpsAssets_->begin(), gpsAssets_->end(),
                                       [&](const GpsAsset& g) { return g.assetId == binding.gpsAssetId; });
        // A binding to a GPS asset that is not in the project makes no staging clip. If this holds
        // for all of them, the method returns 0 below and the bindings stay on the clip.
        if (!known) continue;
        GpsStagingClip staging;
        staging.clipId = generateId();
        staging.assetId = binding.gpsAssetId;
        staging.sourceInMs = binding.gpsSourceInMs;
        staging.sourceOutMs = binding.gpsSourceOutMs;
        const auto& existing = timeline_->gpsStagingClips;
        const auto same = std::find_if(existing.begin(), existing.end(),
                                       [&](const GpsStagingClip& g) { return g.assetId == binding.gpsAssetId; });
        // A staging clip of the same asset sets the alignment: if it starts at 10000 with source
        // in 2000, a binding from source 5000 goes to 13000. Otherwise the new clip goes where the
        // bound footage lies: with the video at 4000, its source in at 1000 and the binding at
        // 1500, that is 4500. Clips made in this loop are not consulted, only those already in the
        // timeline.
        staging.timelineStartMs = same != existing.end()
                                      ? same->timelineStartMs - same->sourceInMs + binding.gpsSourceInMs
                                      : clip->timelineStartMs + (binding.videoSourceInMs - clip->sourceInMs);
        made.push_back(std::move(staging));
    }
    if (made.empty()) return 0;
    Timeline next = *timeline_;
    for (auto& c : next.videoClips)
        if (c.clipId == clipId) {
            // The preferred id is cleared together with the bindings, since it would otherwise
            // name a binding that the clip no longer has.
            c.externalTelemetryBindings.clear();
            c.preferredTelemetryBindingId.reset();
        }
    next.gpsStagingClips.insert(next.gpsStagingClips.end(), made.begin(), made.end());
    applyTimeline(std::move(next));
    return int(made.size());
}

// ---------------------------------------------------------------------------------------------
// Neighbours and selection

std::optional<VideoClip> ProjectState::touchingClipAfter(const VideoClip& clip) const {
    // The absolute distance accepts a small gap as well as a small overlap, up to kTouchMs. The
    // clip itself is skipped by id, so a very short one cannot count as its own neighbour.
    for (const auto& o : timeline_->videoClipsOnTrack(clip.trackIndex))
        if (o.clipId != clip.clipId && std::abs(o.timelineStartMs - clip.timelineEndMs()) <= kTouchMs) return o;
    return std::nullopt;
}

std::optional<VideoClip> ProjectState::touchingClipBefore(const VideoClip& clip) const {
    for (const auto& o : timeline_->videoClipsOnTrack(clip.trackIndex))
        if (o.clipId != clip.clipId && std::abs(o.timelineEndMs() - clip.timelineStartMs) <= kTouchMs) return o;
    return std::nullopt;
}

void ProjectState::selectVideoClip(const QString& clipId) {
    // A clip that is already selected still goes through selectOnly when a transition or keyframe
    // is selected alongside it, so that the extra selection is cleared and listeners hear of it.
    if (selection_.clipId == clipId && !selection_.transitionId && !selection_.keyframeClipId && !selection_.keyframeSourceMs)
        return;
    selection_.selectOnly(ProjectSelection::Item::videoClip, clipId);
    notifyListeners();
}

// ---------------------------------------------------------------------------------------------
// Trims

void ProjectState::setVideoClipOutPointQuietly(const QString& clipId, double outPointMs) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return;
    const MediaAsset* asset = assetById(clip->assetId);
    // Without a known asset the limit is the larger of the current and the requested out point, so
    // the request is not cut at the upper end.
    const double limit = asset ? asset->durationMs : std::max(clip->sourceOutMs, outPointMs);
    const double in = clip->sourceInMs;
    // std::clamp needs a lower bound no greater than the upper one. With an in point of 1000 and
    // footage ending at 1030, the shortest clip would end at 1050, so the call changes nothing.
    if (!std::isfinite(outPointMs) || !std::isfinite(limit) || !std::isfinite(in) || limit < in + kShortestClipMs)
        return;
    const double out = std::clamp(outPointMs, in + kShortestClipMs, limit);
    // Only the out point changes here. Neighbours, bindings and keyframes keep their state until
    // trimVideoClip settles the gesture against the clip as it was before.
    commitClip(clipId, [&](const VideoClip& c) {
        VideoClip next = c;
        next.sourceOutMs = out;
        return next;
    }, {false, false, false});
}

void ProjectState::setVideoClipInPointQuietly(const QString& clipId, bool pushLaterClips, double inPointMs,
                                              double timelineStartMs) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return;
    // An out point below the shortest length would put the upper clamp bound under 0, so such a
    // clip is left alone, as are values that are not finite.
    if (!std::isfinite(inPointMs) || !std::isfinite(timelineStartMs) || !std::isfinite(clip->sourceOutMs) ||
        clip->sourceOutMs < kShortestClipMs)
        return;
    const double in = std::clamp(inPointMs, 0.0, clip->sourceOutMs - kShortestClipMs);
    Timeline next = *timeline_;
    for (auto& c : next.videoClips)
        if (c.clipId == clipId) {
            c = withSourceInMs(c, in);
            // Set after withSourceInMs so that the caller's timeline position is the one that
            // stands.
            c.timelineStartMs = timelineStartMs;
        }
    // Works on the edited copy, so the push is measured from the new in point and start rather
    // than the committed ones.
    if (pushLaterClips) next.videoClips = pushClipsAfter(clipId, next.videoClips);
    applyTimeline(std::move(next), {false, false, false});
}

void ProjectState::trimVideoClip(const QString& clipId, const VideoClip& before, bool notify, bool persistentEdit,
                                 bool reloadPlaylist) {
    const VideoClip* found = videoClipById(clipId);
    if (!found) return;
    // Copied by value because the steps below replace the timeline that the pointer was looked up
    // in.
    const VideoClip live = *found;
    const CommitOptions quiet{notify, false, false};
    const CommitOptions commit{notify, persistentEdit, false};
    if (before.trackIndex == 0) {
        // The live clip carries the dragged out point and `before` the former one. Dragging from
        // 8000 to 6500 gives -1500, and clips on every track that started at or after the former
        // end move 1500 ms earlier.
        const double delta = live.sourceOutMs - before.sourceOutMs;
        // A net change under kTouchMs counts as no trim: the former clip is put back with the
        // quiet options and no ripple is run.
        if (std::abs(delta) < kTouchMs) {
            restoreClip(*this, clipId, before, quiet);
            return;
        }
        commitMainTrackTrim(*this, clipId, before,
                            clipsShiftedAfter(timeline_->videoClips, clipId, before.timelineEndMs(), delta), std::nullopt,
                            commit, reloadPlaylist);
        return;
    }
    const MediaAsset* asset = assetById(live.assetId);
    const double assetLimit = asset ? asset->durationMs : live.sourceOutMs;
    const auto next = nextClipStartOnTrack(before, timeline_->videoClips);
    // On a free track the clip may grow only up to its neighbour, as nothing is pushed along. With
    // a former out point of 5000 ending at 9000 on the timeline and the next clip at 9800, the out
    // point may reach 5800. Without a neighbour only the footage limits it.
    const double roomLimit = next ? before.sourceOutMs + (*next - before.timelineEndMs()) : assetLimit;
    const double limit = std::min(assetLimit, roomLimit);
    // Keeps the clamp bounds in order: there must be room for at least the shortest clip after the
    // former in point.
    if (!std::isfinite(assetLimit) || !std::isfinite(roomLimit) || limit < before.sourceInMs + kShortestClipMs) return;
    const double out = std::clamp(live.sourceOutMs, before.sourceInMs + kShortestClipMs, limit);
    if (std::abs(out - before.sourceOutMs) < kTouchMs) {
        restoreClip(*this, clipId, before, quiet);
        return;
    }
    VideoClip trimmed = live;
    trimmed.sourceOutMs = out;
    // The new out point is already set, and bindings and keyframes are now cut to the range that
    // remains. The quiet setter leaves them alone, so this is done once, when the trim is
    // committed.
    trimmed = cutToSourceRange(std::move(trimmed), live.sourceInMs, out);
    applyTimeline(timelineWith(*timeline_, videoClipsWithReplacement(clipId, trimmed)), commit);
    if (reloadPlaylist) workspaceWork_.run(reloadPreviewPlaylist(), "Reloading the preview playlist");
}

void ProjectState::rippleTrimVideoClip(const QString& clipId, const VideoClip& before, bool notify,
                                       bool persistentEdit, bool reloadPlaylist) {
    const VideoClip* found = videoClipById(clipId);
    if (!found) return;
    const VideoClip live = *found;
    const CommitOptions quiet{notify, false, false};
    const CommitOptions commit{notify, persistentEdit, false};
    if (before.trackIndex == 0) {
        // Moving the in point from 1000 to 1600 gives 600 and a clip shorter by as much, so later
        // clips shift by the negated value, 600 ms earlier. An earlier in point gives a negative
        // change and pushes them later.
        const double delta = live.sourceInMs - before.sourceInMs;
        if (std::abs(delta) < kTouchMs) {
            restoreClip(*this, clipId, before, quiet);
            return;
        }
        VideoClip kept = live;
        // On the main track the clip keeps its former start while its head is trimmed; the change
        // in length is taken up by what follows.
        kept.timelineStartMs = before.timelineStartMs;
        std::vector<VideoClip> clips = videoClipsWithReplacement(clipId, kept);
        // Shortened or lengthened, the clips that started at or after the former end move by the
        // change, on every track; chaining by start order would drag clips lying over this one
        // along and open gaps in the main track.
        clips = clipsShiftedAfter(std::move(clips), clipId, before.timelineEndMs(), -delta);
        // A negative change means that footage was added at the head. Its timeline position, the
        // clip's former start, is then passed on to computeRipple; a shortened clip passes none.
        const std::optional<double> anchor = delta < 0 ? std::optional<double>(before.timelineStartMs) : std::nullopt;
        commitMainTrackTrim(*this, clipId, before, std::move(clips), anchor, commit, reloadPlaylist);
        return;
    }
    // The head may reach back to the end of the previous clip but not before the start of the
    // footage. With a former in point of 3000 at timeline 7000 and the previous clip ending at
    // 6200, the lowest in point is 2200.
    const double lowest =
        std::max(0.0, before.sourceInMs + previousClipEndOnTrack(before, timeline_->videoClips) - before.timelineStartMs);
    const double highest = before.sourceOutMs - kShortestClipMs;
    // Rejects bounds that are not finite or are in the wrong order before they reach std::clamp.
    if (!std::isfinite(lowest) || !std::isfinite(highest) || lowest > highest) return;
    const double in = std::clamp(live.sourceInMs, lowest, highest);
    const double delta = in - before.sourceInMs;
    if (std::abs(delta) < kTouchMs) {
        restoreClip(*this, clipId, before, quiet);
        return;
    }
    // The in point is set before cutToSourceRange, which stores reframe keyframes with the clip's
    // current sourceInMs.
    VideoClip trimmed = withSourceInMs(live, in);
    // Unlike on the main track, the start moves with the in point: 400 ms trimmed from the head
    // starts the clip 400 ms later, and no other clip is shifted.
    trimmed.timelineStartMs = before.timelineStartMs + delta;
    trimmed = cutToSourceRange(std::move(trimmed), in, live.sourceOutMs);
    applyTimeline(timelineWith(*timeline_, videoClipsWithReplacement(clipId, trimmed)), commit);
    if (reloadPlaylist) workspaceWork_.run(reloadPreviewPlaylist(), "Reloading the preview playlist");
}

// ---------------------------------------------------------------------------------------------
// Moves

bool ProjectState::moveVideoClipToTrack(const QString& clipId, int trackIndex, double startMs) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return false;
    const int target = std::max(0, trackIndex);
    // The last clip on the main track may not leave it for a free track, so such a move cannot
    // empty track 0.
    if (clip->trackIndex == 0 && trackIndex > 0 && timeline_->videoClipsOnTrack(0).size() <= 1) return false;
    VideoClip moved = *clip;
    // A free track needs a gap that fits, found near the requested start. On the main track the
    // start is only kept from going negative, and closeMainTrackGaps settles the layout
    // afterwards.
    moved.timelineStartMs = trackIndex > 0 ? nearestFreeVideoStartMs(*clip, target, startMs) : std::max(0.0, startMs);
    moved.trackIndex = target;
    // Gaps are closed over the list that already contains the moved clip, and the ripple runs last
    // so that audio, overlay and GPS staging clips follow the final video positions.
    auto clips = closeMainTrackGaps(videoClipsWithReplacement(clipId, moved));
    applyTimeline(rippledTimeline(std::move(clips)));
    workspaceWork_.run(reloadPreviewPlaylist(), "Reloading the preview playlist");
    return true;
}

std::vector<VideoClip> ProjectState::videoClipsWithReplacement(const QString& clipId, const VideoClip& clip) const {
    std::vector<VideoClip> out = timeline_->videoClips;
    // Replacing in place keeps the order of the list. An id that is not found gives an unchanged
    // copy.
    for (auto& c : out)
        if (c.clipId == clipId) c = clip;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Ripple

Timeline ProjectState::rippledTimeline(std::vector<VideoClip> newVideoClips, std::optional<double> anchorExtendAtMs,
                                       const std::vector<VideoClip>* beforeVideoClips) {
    const Timeline& t = *timeline_;
    // Without an explicit list the current timeline is the state before the edit. That suits
    // deletions and moves, while main-track trims pass a rebuilt list because the timeline already
    // contains the drag.
    const auto& before = beforeVideoClips ? *beforeVideoClips : t.videoClips;
    // Must run before the copyWith below, which moves newVideoClips away.
    RippleResult ripple =
        computeRipple(newVideoClips, t.audioClips, before, t.gpsStagingClips, t.overlayClips, anchorExtendAtMs);
    Timeline next = t.copyWith({.videoClips = std::move(newVideoClips),
                                .gpsStagingClips = std::move(ripple.gpsStagingClips),
                                .overlayClips = std::move(ripple.overlayClips),
                                .audioClips = std::move(ripple.audioClips)});
    // The cascade is published here, but the timeline is only returned; the caller still has to
    // hand it to applyTimeline. An empty cascade is not published.
    if (ripple.cascade.isNotEmpty()) rippleCascade.publish(std::move(ripple.cascade));
    return next;
}

}  // namespace kestrovan
