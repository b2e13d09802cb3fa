/*
 * Answers whether a timeline time lies on a clip and whether cutting there leaves both parts long
 * enough. Each split test requires the time to be on the clip and then checks the margins with
 * strict comparisons; video and GPS clips do the latter in source time, audio and overlay clips on
 * the timeline.
 */
#include "app/timeline/clip_cuts.h"

#include "app/audio/audio_model.h"

#include <cmath>

namespace kestrovan {
namespace {

bool covers(double startMs, double lengthMs, double t) {
    if (std::isnan(t)) return false;
    return startMs <= t && t < startMs + std::max(0.0, lengthMs);
}

// A cut at source time s must leave more than the minimum on both sides.
bool sourceCutFits(double startMs, double inMs, double outMs, double t) {
    // A clip at 1000 with source 200..1200 maps t = 1050 to s = 250, exactly 50 in and so refused.
    const double s = t - startMs + inMs;
    return s > inMs + kMinSplitPartMs && s < outMs - kMinSplitPartMs;
}

}  // namespace

bool audioClipCoversTime(const AudioClip& clip, double timelineMs) {
    return covers(clip.timelineStartMs, clip.durationMs, timelineMs);
}

bool canSplitVideoClipAt(const VideoClip& clip, double timelineMs) {
    return clipCoversTimelineMs(clip, timelineMs) &&
           sourceCutFits(clip.timelineStartMs, clip.sourceInMs, clip.sourceOutMs, timelineMs);
}

bool canSplitAudioClipAt(const AudioClip& clip, double timelineMs) {
    if (!audioClipCoversTime(clip, timelineMs)) return false;
    const double d = timelineMs - clip.timelineStartMs;
    return d > kMinSplitPartMs && d < clip.durationMs - kMinSplitPartMs;
}

bool canSplitGpsClipAt(const GpsStagingClip& clip, double timelineMs) {
    return gpsStagingClipCoversTimelineMs(clip, timelineMs) &&
           sourceCutFits(clip.timelineStartMs, clip.sourceInMs, clip.sourceOutMs, timelineMs);
}

bool canSplitOverlayClipAt(const OverlayClip& clip, double timelineMs) {
    // A text overlay of 2000 ms or less can never be cut: at 2000, t would have to lie both after
    // and before 1000.
    const double m = clip.text ? kMinTextSplitPartMs : kMinSplitPartMs;
    const double t = timelineMs;
    return clip.timelineStartMs <= t && t < clip.timelineEndMs && t > clip.timelineStartMs + m &&
           t < clip.timelineEndMs - m;
}

}  // namespace kestrovan
