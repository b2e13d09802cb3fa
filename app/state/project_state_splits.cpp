// Cutting video, audio, GPS and overlay clips in two at a timeline time.

#include "app/state/project_state.h"
#include "app/timeline/reframe_keyframe_layout.h"

#include "app/analytics/desktop_analytics.h"
#include "app/timeline/clip_cuts.h"
#include "app/util/generate_id.h"
#include "app/models/reframe_evaluation.h"
#include "app/timeline/timeline_track_functions.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// Spherical keyframes this close to the cut are left out of both halves, as each half gets an
// exact one at the cut; keeping both would put two keyframes at nearly the same time.
constexpr double kCutSlackMs = 0.5;

// Each half keeps the part of every binding that lies in its source range, GPS range moved along.
std::vector<ExternalTelemetryBinding> bindingsWithin(const std::vector<ExternalTelemetryBinding>& bindings, double a,
                                                     double b) {
    // A binding without a part in the range is left out, while one that spans the cut ends up in
    // both halves, each with its own part.
    std::vector<ExternalTelemetryBinding> out;
    for (const auto& binding : bindings)
        if (auto part = binding.clampedTo(a, b)) out.push_back(*part);
    return out;
}

// A smooth, unlocked keyframe (360 or flat) holding `view` at `sourceMs`.
template <typename Keyframe, typename Viewport>
Keyframe keyframeAt(double sourceMs, const Viewport& view) {
    Keyframe k;
    k.sourceTimeMs = sourceMs;
    k.viewport = view;
    k.interpolation = QString::fromLatin1(kSmoothInterpolation);
    k.lockAfter = false;
    return k;
}

// Builds the settings of one half from the source range a to b, with s as the cut. The half gets a
// keyframe holding the view at the cut, so its motion ends or begins there as it did in the whole
// clip.
FlatClipReframeSettings flatHalf(const FlatClipReframeSettings& settings, double a, double b, double s,
                                 const FlatReframeViewport& view) {
    auto keyframes = flatKeyframesInRange(settings.keyframes, a, b);
    // An existing keyframe within the window already serves as the one at the cut, so a second is
    // not placed beside it.
    const bool nearCut = std::any_of(keyframes.begin(), keyframes.end(), [&](const FlatReframeKeyframe& k) {
        return std::abs(k.sourceTimeMs - s) <= ProjectSelection::kKeyframeWindowMs;
    });
    if (!nearCut) keyframes.push_back(keyframeAt<FlatReframeKeyframe>(s, view));
    return settings.withKeyframes(sortedFlatKeyframes(std::move(keyframes)));
}

}  // namespace

// The pointer leads into the installed timeline and is null for an unknown id. splitGpsClip copies
// the clip before that timeline is replaced.
const GpsStagingClip* ProjectState::gpsStagingClipById(const QString& clipId) const {
    for (const auto& c : timeline_->gpsStagingClips)
        if (c.clipId == clipId) return &c;
    return nullptr;
}

void ProjectState::splitVideoClipAt(const QString& clipId, double timelineMs) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip || !clipCoversTimelineMs(*clip, timelineMs)) return;
    // Passes a copy, because the split takes a reference and replaces the timeline that the found
    // pointer leads into.
    splitVideoClip(VideoClip(*clip), timelineMs);
}

// The first half keeps the clip's id and place in the list, and the second gets a new id. Views,
// bindings and transitions are shared out before the new timeline is applied, and a cut that is
// not allowed changes nothing.
void ProjectState::splitVideoClip(const VideoClip& clip, double t) {
    if (!canSplitVideoClipAt(clip, t)) return;
    // The cut in source time: a clip placed at 10000 that plays its source from 2000 and is cut at
    // 13000 is split at source time 5000.
    const double s = t - clip.timelineStartMs + clip.sourceInMs;

    VideoClip first = clip;
    first.sourceOutMs = s;
    first.externalTelemetryBindings = bindingsWithin(clip.externalTelemetryBindings, clip.sourceInMs, s);

    // Filled field by field rather than copied, so a field added to VideoClip reaches the second
    // half only if it is also set here.
    VideoClip second;
    second.clipId = generateId();
    second.assetId = clip.assetId;
    second.timelineStartMs = t;
    second.sourceInMs = s;
    second.sourceOutMs = clip.sourceOutMs;
    second.trackIndex = clip.trackIndex;
    second.userRotation = clip.userRotation;
    second.framing = clip.framing;
    second.linkedAudioEnabled = clip.linkedAudioEnabled;
    second.preferredTelemetryBindingId = clip.preferredTelemetryBindingId;
    second.externalTelemetryBindings = bindingsWithin(clip.externalTelemetryBindings, s, clip.sourceOutMs);

    if (clip.insta360) {
        // Settings that are switched off are handed on whole, without adding keyframes.
        if (!clip.insta360->enabled) {
            second.insta360 = clip.insta360;
        } else {
            // Keyframes are read and stored by the clip's own time rule, so both halves show at every
            // source frame what the clip showed.
            const SphericalViewport view = sphericalViewportAt(clip, s);
            std::vector<ReframeKeyframe> before, after;
            for (const auto& k : sortedReframeKeyframes(sourceTimeReframeKeyframes(clip))) {
                if (k.sourceTimeMs < s - kCutSlackMs) before.push_back(k);
                else if (k.sourceTimeMs > s + kCutSlackMs) after.push_back(k);
            }
            before.push_back(keyframeAt<ReframeKeyframe>(s, view));
            // Goes to the front to keep the list in time order, just as the one for the first half
            // goes to the back.
            after.insert(after.begin(), keyframeAt<ReframeKeyframe>(s, view));
            const Insta360ClipSettings base = clip.insta360->copyWith({.defaultViewport = view});
            // Each half is stored against its own source start, which for the second half is the
            // cut.
            first.insta360 = storedReframeSettings(base, std::move(before), first.sourceInMs);
            second.insta360 = storedReframeSettings(base, std::move(after), second.sourceInMs);
        }
    }
    if (clip.flatReframe) {
        // Without keyframes the view does not change over time, so both halves can keep the same
        // settings.
        if (clip.flatReframe->keyframes.empty()) {
            second.flatReframe = clip.flatReframe;
        } else {
            const FlatReframeViewport view = viewportAtSourceMs(clip.framing, *clip.flatReframe, s);
            first.flatReframe = flatHalf(*clip.flatReframe, clip.sourceInMs, s, s, view);
            second.flatReframe = flatHalf(*clip.flatReframe, s, clip.sourceOutMs, s, view);
        }
    }

    Timeline next = *timeline_;
    for (auto& c : next.videoClips)
        if (c.clipId == clip.clipId) c = first;
    next.videoClips.push_back(second);
    // Reads the transitions from timeline_, so it has to come before applyTimeline replaces them.
    next.transitions = transitionsAfterSplit(clip, second.clipId, t);
    applyTimeline(std::move(next));
    workspaceWork_.run(reloadPreviewPlaylist(), "Reloading the preview playlist");
    if (analytics_) analytics_->track(QStringLiteral("timeline_clip_split"), {});
}

// The second half now owns the clip's end, so what happens there moves to its id. Whatever belongs
// to the start needs no change, as the first half keeps the old id.
std::vector<TimelineTransition> ProjectState::transitionsAfterSplit(const VideoClip& clip, const QString& secondHalfId,
                                                                    double t) const {
    const auto& transitions = timeline_->transitions;
    if (transitions.empty()) return transitions;
    std::vector<TimelineTransition> out;
    out.reserve(transitions.size());
    for (const auto& tr : transitions) {
        const bool outgoing = tr.outgoingClipId == clip.clipId;
        const bool incoming = tr.incomingClipId == clip.clipId;
        if (!isEdgeFade(tr.kind) && (outgoing || incoming)) {
            const double cut = outgoing ? clip.timelineEndMs() : clip.timelineStartMs;
            // A transition between clips reaches half its duration to either side of the edge, and
            // is dropped if the cut falls inside that. With 1000 ms at a clip end of 20000, a cut
            // at 19600 removes it and one at 19500 keeps it.
            if (std::abs(t - cut) < tr.durationMs / 2.0) continue;
        }
        // Among the edge fades only the fade-out moves; a fade-in stays with the first half.
        if (outgoing && (!isEdgeFade(tr.kind) || tr.kind == TimelineTransitionKind::fadeOut))
            out.push_back(tr.copyWith({.outgoingClipId = secondHalfId}));
        else
            out.push_back(tr);
    }
    return out;
}

void ProjectState::splitAudioClip(const QString& clipId, double t) {
    const AudioClip* found = audioClipById(clipId);
    if (!found || !canSplitAudioClipAt(*found, t)) return;
    // A copy, since the pointer leads into the timeline that setAudioClips replaces.
    const AudioClip clip = *found;
    const double d = t - clip.timelineStartMs;

    // The first half loses its fade-out and the second its fade-in, so the sound does not dip at
    // the cut.
    const AudioClip first = clip.copyWith({.durationMs = d, .fadeOutMs = 0});
    // The second half may be given another track than the clip's own, so its track id and the
    // track list are both taken from this result.
    const auto placement = placeAudioClip(clip.trackId, clip.durationMs - d, t, clip.id);
    AudioClip second = clip;
    second.id = generateId();
    second.trackId = placement.trackId;
    second.timelineStartMs = t;
    second.sourceStartMs = clip.sourceStartMs + d;
    second.durationMs = clip.durationMs - d;
    second.fadeInMs = 0;

    std::vector<AudioClip> clips = timeline_->audioClips;
    for (auto& c : clips)
        if (c.id == clip.id) c = first;
    clips.push_back(second);
    // The undo step holds the selection from before the cut.
    pushHistory();
    selection_.audioClipId = second.id;
    selection_.audioTrackId = placement.trackId;
    // History was pushed above, before the selection moved, so a second step must not be recorded
    // here.
    setAudioClips(std::move(clips), placement.tracks, {.recordHistory = false});
    if (analytics_) analytics_->track(QStringLiteral("audio_clip_split"), {});
}

void ProjectState::splitGpsClip(const QString& clipId, double t) {
    const GpsStagingClip* found = gpsStagingClipById(clipId);
    if (!found || !canSplitGpsClipAt(*found, t)) return;
    const GpsStagingClip clip = *found;
    // The first half ends at this source time and the second starts there, so no GPS data is lost
    // or doubled at the cut.
    const double s = t - clip.timelineStartMs + clip.sourceInMs;
    GpsStagingClip second = clip;
    second.clipId = generateId();
    second.timelineStartMs = t;
    second.sourceInMs = s;

    Timeline next = *timeline_;
    for (auto& c : next.gpsStagingClips)
        if (c.clipId == clip.clipId) c = clip.copyWith({.sourceOutMs = s});
    next.gpsStagingClips.push_back(second);
    applyTimeline(std::move(next));
}

void ProjectState::splitOverlayClip(const QString& clipId, double t) {
    const OverlayClip* found = nullptr;
    for (const auto& c : timeline_->overlayClips)
        if (c.clipId == clipId) {
            found = &c;
            break;
        }
    if (!found || !canSplitOverlayClipAt(*found, t)) return;
    const OverlayClip clip = *found;

    // Copied whole, so placement, row, text and data range stay the same; only the id, the times
    // and the markers change. Cut at 5000, a clip from 2000 with a marker at 4000 gives a second
    // half with that marker at 1000, still 6000 on the timeline.
    OverlayClip second = clip;
    second.clipId = generateId();
    second.timelineStartMs = t;
    second.timelineEndMs = clip.timelineEndMs;
    // Marker times are relative to the clip's start: shift them so each keeps its timeline time.
    if (clip.stopwatch) second.stopwatch = clip.stopwatch->shiftedBy(clip.timelineStartMs - t);

    Timeline next = *timeline_;
    for (auto& c : next.overlayClips)
        if (c.clipId == clip.clipId) c = clip.copyWith({.timelineEndMs = t});
    next.overlayClips.push_back(second);
    const bool preview = isPreviewOverlay(clip.clipId);
    // The second half of a preview is a preview as well, so clearing or committing the draft
    // reaches both. No undo step is made for it.
    if (preview)
        previewOverlayClipIds_.insert(second.clipId);
    else
        pushHistory();  // before the selection moves, so the undo step keeps the old one
    selection_.overlayClipId = second.clipId;
    // The new clip is selected before this call, which checks the selection against the new
    // timeline, where that clip already exists.
    applyOverlayTimeline(std::move(next), {.notify = true, .persistentEdit = !preview, .recordHistory = false});
    if (analytics_)
        analytics_->track(QStringLiteral("timeline_overlay_split"),
                          {{QStringLiteral("overlay_id"), clip.overlayId}, {QStringLiteral("track_index"), clip.trackIndex}});
}

}  // namespace kestrovan
