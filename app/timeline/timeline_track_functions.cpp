/*
 * Finds neighbours, filters keyframes and repositions clips by working on plain lists and handing
 * back values or changed copies, so the caller's lists stay as they were. The neighbour searches
 * are single passes in list order. The two repositioning functions sort a list of indexes instead
 * of the clips, which lets them walk in time order and still return the clips in the order they
 * came in. All times are in milliseconds.
 */
#include "app/timeline/timeline_track_functions.h"

#include <optional>

#include <cmath>

#include <algorithm>
#include <numeric>

namespace kestrovan {
namespace {

// For a range starting at 1000, a keyframe at 999.6 is kept and one at 999.4 is dropped.
constexpr double kKeyframeSlackMs = 0.5;

// Takes its list by value because the kept elements are moved out of it. It does not sort: the
// output is in time order only because both callers pass a sorted list.
template <typename K>
std::vector<K> keyframesInRange(std::vector<K> sorted, double a, double b) {
    std::vector<K> out;
    out.reserve(sorted.size());
    for (auto& k : sorted)
        if (a - kKeyframeSlackMs <= k.sourceTimeMs && k.sourceTimeMs <= b + kKeyframeSlackMs) out.push_back(std::move(k));
    return out;
}

}  // namespace

std::optional<double> nextClipStartOnTrack(const VideoClip& clip, const std::vector<VideoClip>& clips) {
    std::optional<double> best;
    const double end = clip.timelineEndMs();
    for (const auto& o : clips) {
        // The clip is recognised by id, while its track and end are read from the argument. A clip
        // starting exactly at the end counts as next; one starting earlier is skipped even if it
        // runs past the end.
        if (o.clipId == clip.clipId || o.trackIndex != clip.trackIndex || o.timelineStartMs < end) continue;
        if (!best || o.timelineStartMs < *best) best = o.timelineStartMs;
    }
    return best;
}

double previousClipEndOnTrack(const VideoClip& clip, const std::vector<VideoClip>& clips) {
    std::optional<double> best;
    for (const auto& o : clips) {
        if (o.clipId == clip.clipId || o.trackIndex != clip.trackIndex) continue;
        const double end = o.timelineEndMs();
        if (end > clip.timelineStartMs) continue;
        if (!best || end > *best) best = end;
    }
    return best.value_or(0.0);
}

std::vector<FlatReframeKeyframe> flatKeyframesInRange(const std::vector<FlatReframeKeyframe>& keyframes, double a,
                                                      double b) {
    return keyframesInRange(sortedFlatKeyframes(keyframes), a, b);
}

std::vector<ReframeKeyframe> reframeKeyframesInRange(const std::vector<ReframeKeyframe>& keyframes, double a,
                                                     double b) {
    return keyframesInRange(sortedReframeKeyframes(keyframes), a, b);
}

std::vector<VideoClip> pushClipsAfter(const QString& clipId, const std::vector<VideoClip>& clips) {
    std::vector<size_t> order(clips.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // With equal starts the list order decides, so a clip that starts together with the named one
    // is pushed only if it stands later in the list.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return clips[a].timelineStartMs < clips[b].timelineStartMs; });
    const auto at = std::find_if(order.begin(), order.end(), [&](size_t i) { return clips[i].clipId == clipId; });
    if (at == order.end()) return clips;
    std::vector<VideoClip> out = clips;
    double cursor = clips[*at].timelineEndMs();
    for (auto it = at + 1; it != order.end(); ++it) {
        VideoClip& c = out[*it];
        // If the named clip ends at 1000, a 400 ms clip at 800 moves to 1000, and a following clip
        // at 1300 then moves to 1400. Clips that already start at or after the cursor keep their
        // gap.
        if (c.timelineStartMs < cursor) c.timelineStartMs = cursor;
        cursor = c.timelineEndMs();
    }
    return out;
}

std::vector<VideoClip> closeMainTrackGaps(const std::vector<VideoClip>& clips) {
    std::vector<size_t> main;
    for (size_t i = 0; i < clips.size(); ++i)
        if (clips[i].trackIndex == 0) main.push_back(i);
    std::stable_sort(main.begin(), main.end(), [&](size_t a, size_t b) {
        // The id settles equal starts, so the result does not depend on the list order.
        if (clips[a].timelineStartMs != clips[b].timelineStartMs)
            return clips[a].timelineStartMs < clips[b].timelineStartMs;
        return clips[a].clipId < clips[b].clipId;
    });
    std::vector<VideoClip> out = clips;
    double cursor = 0;
    for (size_t i : main) {
        out[i].timelineStartMs = cursor;
        cursor += std::max(0.0, clips[i].sourceOutMs - clips[i].sourceInMs);
    }
    return out;
}

double nearestFreeStartMs(const std::vector<std::pair<double, double>>& occupied, double lengthMs, double wantedStartMs) {
    const double wanted = wantedStartMs;
    auto isFree = [&](double s) {
        // Touching is not overlapping: beside a span 1000 to 2000, a length of 500 fits at 500 and
        // at 2000, but not at 600.
        return std::none_of(occupied.begin(), occupied.end(), [&](const auto& o) { return s < o.second && s + lengthMs > o.first; });
    };
    if (isFree(wanted)) return wanted;
    std::vector<double> candidates{0.0};
    auto add = [&](double v) {
        if (std::find(candidates.begin(), candidates.end(), v) == candidates.end()) candidates.push_back(v);
    };
    add(wanted);
    for (const auto& o : occupied) {
        add(std::max(0.0, o.first - lengthMs));
        add(o.second);
    }
    std::optional<double> best;
    // The strict comparison lets the earlier candidate win a tie. With 1000 to 2000 occupied,
    // length 500 and wanted 1250, both 500 and 2000 are 750 away, and 500 is chosen because it was
    // added first.
    for (double c : candidates)
        if (isFree(c) && (!best || std::abs(c - wanted) < std::abs(*best - wanted))) best = c;
    if (best) return *best;
    double latest = 0;
    for (const auto& o : occupied) latest = std::max(latest, o.second);
    return latest;
}

}  // namespace kestrovan
