/*
 * Pulls a dragged time onto the nearest useful time of the timeline. snapToTargets decides whether
 * the playhead may still attract, turns the pixel reach into milliseconds and passes the list from
 * snapCandidates to snapToNearest. Ties go to the later entry, so the order in which candidates
 * are added is part of the result.
 */
#include "app/timeline/timeline_snapping.h"

#include <cmath>
#include <unordered_set>

namespace kestrovan {

double snapContentEndMs(const Timeline& timeline) {
    double end = 0;
    for (const auto& clip : timeline.videoClips) {
        const double clipEnd = clip.timelineStartMs + clip.durationMs();
        if (clipEnd > end) end = clipEnd;
    }
    return end > 0 ? end : timeline.endMs();
}

std::vector<double> snapCandidates(const Timeline& timeline, const SnapPlayhead& playhead, const QString& excludedClipId,
                                   const SnapCandidateOptions& options) {
    std::vector<double> out;
    std::unordered_set<double> seen;
    const auto add = [&](double t) {
        if (!std::isfinite(t)) return;
        if (t == 0) t = 0;  // -0 and 0 are one candidate
        // The set only filters repeats; the vector keeps the order of first appearance, which
        // settles ties.
        if (seen.insert(t).second) out.push_back(t);
    };
    // An empty excludedClipId excludes nothing, not even a clip whose own id is empty.
    const auto excluded = [&](const QString& id) { return !excludedClipId.isEmpty() && id == excludedClipId; };

    add(0);
    add(snapContentEndMs(timeline));
    if (options.includePlayhead)
        add(options.useEffectivePlayhead && playhead.scrubPreviewMs ? *playhead.scrubPreviewMs : playhead.playheadMs);
    for (const auto& clip : timeline.videoClips) {
        if (excluded(clip.clipId)) continue;
        add(clip.timelineStartMs);
        add(clip.timelineStartMs + clip.durationMs());
    }
    for (const auto& clip : timeline.overlayClips) {
        if (excluded(clip.clipId)) continue;
        add(clip.timelineStartMs);
        add(clip.timelineEndMs);
    }
    if (options.includeAudio) {
        for (const auto& clip : timeline.audioClips) {
            if (excluded(clip.id)) continue;
            add(clip.timelineStartMs);
            add(clip.timelineStartMs + clip.durationMs);
        }
    }
    if (options.includeGps) {
        for (const auto& clip : timeline.gpsStagingClips) {
            if (excluded(clip.clipId)) continue;
            add(clip.timelineStartMs);
            add(clip.timelineStartMs + clip.durationMs());
        }
    }
    return out;
}

bool crossesPlayhead(double anchorMs, double currentMs, double playheadMs) {
    // The comparisons are strict: with the anchor at 900 and the playhead at 1000, a time of
    // exactly 1000 has not crossed and can still snap there, while 1001 has.
    if (std::abs(anchorMs - playheadMs) >= timelineNoChangeMs)
        return (anchorMs < playheadMs && playheadMs < currentMs) || (currentMs < playheadMs && playheadMs < anchorMs);
    return std::abs(currentMs - playheadMs) >= timelineNoChangeMs;
}

SnapResult snapToNearest(const std::vector<double>& candidates, double timeMs, double reachMs) {
    // Written as a negated comparison so that a NaN reach is refused along with a negative one.
    if (!std::isfinite(timeMs) || !(reachMs >= 0)) return {timeMs, std::nullopt};
    std::optional<double> best;
    double bestDistance = reachMs;
    for (double c : candidates) {
        const double d = std::abs(c - timeMs);
        // With time 100 and reach 10, candidates 95 and then 105 are both 5 away, and the equality
        // lets 105 win. A candidate exactly at the reach also counts.
        if (d <= bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    if (!best) return {timeMs, std::nullopt};
    return {*best, best};
}

SnapResult snapToTargets(const Timeline& timeline, const SnapPlayhead& playhead, const QString& excludedClipId,
                         double timeMs, double pxPerMs, std::optional<double> playheadSnapAnchorMs) {
    SnapCandidateOptions options;
    options.includePlayhead =
        !(playheadSnapAnchorMs && crossesPlayhead(*playheadSnapAnchorMs, timeMs, playhead.playheadMs));
    if (!(pxPerMs > 0) || !std::isfinite(pxPerMs)) return {timeMs, std::nullopt};
    // The reach shrinks as the zoom grows: 8 px are 80 ms at 0.1 px per ms, but 8 ms at 1 px per
    // ms.
    return snapToNearest(snapCandidates(timeline, playhead, excludedClipId, options), timeMs, snapDistancePx / pxPerMs);
}

}  // namespace kestrovan
