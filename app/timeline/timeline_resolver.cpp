/*
 * Flattens overlapping video clips into ordered, non-overlapping pieces and answers which clip and
 * source time show at a timeline time. Construction sorts the clips, cuts them in computeSegments
 * and freezes the result in one shared Data block, which copies of the resolver share.
 * withOverlayClips and withTimeline take those pieces over and swap just the timeline. Lookups go
 * through findSegment, which depends on the pieces being in time order, as computeSegments depends
 * on its clips being sorted by start.
 */
#include "app/timeline/timeline_resolver.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {

const ActiveSample& ActiveSample::empty() {
    static const ActiveSample value;
    return value;
}

// Default-constructed resolvers share one Data block, so making them costs no allocation after the
// first.
TimelineResolver::TimelineResolver() {
    static const auto emptyData = std::make_shared<const Data>();
    data_ = emptyData;
}

TimelineResolver::TimelineResolver(Timeline timeline)
    : TimelineResolver(std::make_shared<const Timeline>(std::move(timeline))) {}

TimelineResolver::TimelineResolver(std::shared_ptr<const Timeline> timeline) {
    auto data = std::make_shared<Data>();
    for (auto& clip : timeline->sortedVideoClips()) data->sortedClips.push_back(std::make_shared<const VideoClip>(std::move(clip)));
    data->segments = computeSegments(data->sortedClips);
    data->outputDurationMs = data->segments.empty() ? 0.0 : data->segments.back().outputEndMs;
    // Moved last, because sortedVideoClips above still reads the timeline.
    data->timeline = std::move(timeline);
    data_ = std::move(data);
}

TimelineResolver TimelineResolver::withOverlayClips(std::vector<OverlayClip> overlayClips) const {
    return withTimeline(std::make_shared<const Timeline>(data_->timeline->copyWith({.overlayClips = std::move(overlayClips)})));
}

TimelineResolver TimelineResolver::withTimeline(std::shared_ptr<const Timeline> timeline) const {
    // Copies the vectors but shares the clips they point to. Nothing is recomputed, so the pieces
    // still describe the previous video clips if the new timeline's differ.
    auto data = std::make_shared<Data>(*data_);
    data->timeline = std::move(timeline);
    return TimelineResolver(std::shared_ptr<const Data>(std::move(data)));
}

std::shared_ptr<const VideoClip> TimelineResolver::clipAt(const std::vector<std::shared_ptr<const VideoClip>>& sortedClips,
                                                          double timeMs) {
    std::shared_ptr<const VideoClip> best;
    for (const auto& clip : sortedClips) {
        // A NaN time fails both comparisons and is covered by nothing.
        if (!(timeMs >= clip->timelineStartMs && timeMs < clip->timelineStartMs + clip->durationMs())) continue;
        // Strict comparisons let the first clip seen keep a tie on both track and start.
        if (!best || clip->trackIndex > best->trackIndex
            || (clip->trackIndex == best->trackIndex && clip->timelineStartMs > best->timelineStartMs))
            best = clip;
    }
    return best;
}

// Cuts time at every clip edge and picks one winner per interval. With A on track 0 over [0, 10)
// and B on track 1 over [4, 6), the edges 0, 4, 6, 10 give A [0, 4), B [4, 6) and A [6, 10), the
// last with origin 6 - (6 - 0) = 0.
std::vector<TimelineVideoSegment> TimelineResolver::computeSegments(const std::vector<std::shared_ptr<const VideoClip>>& sortedClips) {
    std::vector<TimelineVideoSegment> segments;
    if (sortedClips.empty()) return segments;

    std::vector<double> boundaries;
    boundaries.reserve(sortedClips.size() * 2);
    for (const auto& clip : sortedClips) {
        boundaries.push_back(clip->timelineStartMs);
        boundaries.push_back(clip->timelineStartMs + clip->durationMs());
    }
    // NaN boundaries cannot be ordered; they would only form pairs that are skipped anyway.
    boundaries.erase(std::remove_if(boundaries.begin(), boundaries.end(), [](double b) { return std::isnan(b); }), boundaries.end());
    std::sort(boundaries.begin(), boundaries.end());
    boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

    // Only clips that cover some interval can win one; a sweep keeps the candidates for the current
    // interval small so long timelines stay fast to resolve.
    std::vector<std::shared_ptr<const VideoClip>> active;
    size_t nextClip = 0;
    // Output time used up so far; gaps do not advance it.
    double cursor = 0;
    for (size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const double b = boundaries[i];
        const double c = boundaries[i + 1];
        if (!(b < c)) continue;
        // No clip edge lies strictly between b and c, so the clip that wins at the midpoint wins
        // the whole interval.
        const double mid = b + (c - b) / 2;
        while (nextClip < sortedClips.size() && !(sortedClips[nextClip]->timelineStartMs > mid)) active.push_back(sortedClips[nextClip++]);
        // Midpoints only grow, so a clip that has ended can be dropped for good.
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [mid](const auto& clip) { return !(mid < clip->timelineStartMs + clip->durationMs()); }),
                     active.end());
        const auto clip = clipAt(active, mid);
        if (!clip) continue;  // a gap: compacted out of output time

        const double origin = cursor - (b - clip->timelineStartMs);
        const double outputEnd = cursor + (c - b);
        if (!segments.empty()) {
            TimelineVideoSegment& last = segments.back();
            // Edges of a hidden clip split the visible one needlessly. Joining the halves needs
            // the same clip, touching times and an equal origin, so both share one shift.
            if (last.clip->clipId == clip->clipId && last.timelineEndMs == b && last.clipOutputOriginMs == origin) {
                last.timelineEndMs = c;
                last.outputEndMs = outputEnd;
                cursor = outputEnd;
                continue;
            }
        }
        segments.push_back({clip, b, c, origin, outputEnd});
        cursor = outputEnd;
    }
    return segments;
}

// Finds the last piece starting at or before the time, then checks its end, since the time may
// fall in a gap after it. A NaN time fails the comparison at each step and ends as null. The
// pointer refers into the shared Data and is valid while that lives.
const TimelineVideoSegment* TimelineResolver::findSegment(double timeMs) const {
    const auto& segments = data_->segments;
    int low = 0, high = static_cast<int>(segments.size()) - 1, found = -1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        if (!(segments[mid].timelineStartMs <= timeMs)) {
            high = mid - 1;
        } else {
            found = mid;
            low = mid + 1;
        }
    }
    if (found < 0) return nullptr;
    const TimelineVideoSegment& segment = segments[found];
    return timeMs >= segment.timelineStartMs && timeMs < segment.timelineEndMs ? &segment : nullptr;
}

std::optional<TimelineVideoSegment> TimelineResolver::segmentAt(double timeMs) const {
    const TimelineVideoSegment* segment = findSegment(timeMs);
    return segment ? std::optional<TimelineVideoSegment>(*segment) : std::nullopt;
}

ActiveSample TimelineResolver::activeSampleAt(double timeMs) const {
    const TimelineVideoSegment* segment = findSegment(timeMs);
    if (!segment) return ActiveSample::empty();
    const VideoClip& clip = *segment->clip;
    // Source time runs at the same rate as the timeline: a clip at 1000 with source in 200 shows
    // source time 700 at time 1500.
    return {clip.assetId, clip.sourceInMs + (timeMs - clip.timelineStartMs), segment->clip};
}

}  // namespace kestrovan
