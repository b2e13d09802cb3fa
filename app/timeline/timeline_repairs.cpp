#include "app/timeline/timeline_repairs.h"

#include "app/timeline/timeline_track_functions.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace kestrovan {
namespace {

constexpr double kTouchMs = 0.5;

// The free start nearest to the wanted one (never below 0) for an overlay of that length among the
// row's other overlays; length 0 fits anywhere.
double nearestFreeOverlayStart(const std::vector<std::pair<double, double>>& obstacles, double lengthMs,
                               double wantedStartMs) {
    const double wanted = std::max(0.0, wantedStartMs);
    if (lengthMs <= 0) return wanted;
    return nearestFreeStartMs(obstacles, lengthMs, wanted);
}

bool overlaysOverlap(const OverlayClip& a, const OverlayClip& b) {
    return a.trackIndex == b.trackIndex && a.timelineStartMs < b.timelineEndMs && b.timelineStartMs < a.timelineEndMs;
}

// Runs on every commit, so rows of well-formed overlays (finite start, positive length) are checked
// in start order; a list with any other overlay gets the plain pairwise check.
bool anyOverlayOverlap(const std::vector<OverlayClip>& clips) {
    const bool wellFormed = std::all_of(clips.begin(), clips.end(), [](const OverlayClip& c) {
        return std::isfinite(c.timelineStartMs) && c.timelineEndMs > c.timelineStartMs;
    });
    if (!wellFormed) {
        for (size_t i = 0; i < clips.size(); ++i)
            for (size_t j = i + 1; j < clips.size(); ++j)
                if (overlaysOverlap(clips[i], clips[j])) return true;
        return false;
    }
    std::vector<const OverlayClip*> order;
    order.reserve(clips.size());
    for (const auto& c : clips) order.push_back(&c);
    std::sort(order.begin(), order.end(), [](const OverlayClip* a, const OverlayClip* b) {
        if (a->trackIndex != b->trackIndex) return a->trackIndex < b->trackIndex;
        return a->timelineStartMs < b->timelineStartMs;
    });
    // With positive lengths in start order, a row without an overlapping neighbour pair has none at all.
    for (size_t i = 1; i < order.size(); ++i)
        if (overlaysOverlap(*order[i - 1], *order[i])) return true;
    return false;
}

}  // namespace

bool resolveOverlayOverlaps(std::vector<OverlayClip>& clips) {
    if (!anyOverlayOverlap(clips)) return false;

    std::vector<size_t> order(clips.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const auto& a = clips[x];
        const auto& b = clips[y];
        if (a.trackIndex != b.trackIndex) return a.trackIndex < b.trackIndex;
        if (a.timelineStartMs != b.timelineStartMs) return a.timelineStartMs < b.timelineStartMs;
        return a.clipId < b.clipId;
    });
    // Rows come one after the other in this order; only the row's clips placed so far are in the way.
    std::vector<const OverlayClip*> placedOnRow;
    for (size_t i : order) {
        OverlayClip& c = clips[i];
        if (!placedOnRow.empty() && placedOnRow.back()->trackIndex != c.trackIndex) placedOnRow.clear();
        const double length = std::max(0.0, c.timelineEndMs - c.timelineStartMs);
        std::vector<std::pair<double, double>> obstacles;
        for (const OverlayClip* p : placedOnRow)
            if (p->clipId != c.clipId) obstacles.emplace_back(p->timelineStartMs, p->timelineEndMs);
        const double start = nearestFreeOverlayStart(obstacles, length, c.timelineStartMs);
        if (start != c.timelineStartMs) {
            c.timelineStartMs = start;
            c.timelineEndMs = start + length;
        }
        placedOnRow.push_back(&c);
    }
    return true;
}

double nearestFreeOverlayStartMs(const QString& clipId, int row, double lengthMs, double wantedStartMs,
                                 const std::vector<OverlayClip>& clips) {
    std::vector<std::pair<double, double>> obstacles;
    for (const auto& c : clips)
        if (c.trackIndex == row && c.clipId != clipId) obstacles.emplace_back(c.timelineStartMs, c.timelineEndMs);
    return nearestFreeOverlayStart(obstacles, lengthMs, wantedStartMs);
}

bool pruneTransitions(Timeline& timeline) {
    if (timeline.transitions.empty()) return false;
    auto clipById = [&](const std::optional<QString>& id) -> const VideoClip* {
        if (!id) return nullptr;
        for (const auto& c : timeline.videoClips)
            if (c.clipId == *id) return &c;
        return nullptr;
    };
    std::vector<TimelineTransition> kept;
    kept.reserve(timeline.transitions.size());
    std::set<QString> fadedIn, fadedOut;
    std::set<std::pair<QString, QString>> pairs;
    for (const auto& t : timeline.transitions) {
        bool keep = false;
        if (t.kind == TimelineTransitionKind::fadeIn) {
            keep = clipById(t.incomingClipId) && fadedIn.insert(*t.incomingClipId).second;
        } else if (t.kind == TimelineTransitionKind::fadeOut) {
            keep = clipById(t.outgoingClipId) && fadedOut.insert(*t.outgoingClipId).second;
        } else {
            const VideoClip* out = clipById(t.outgoingClipId);
            const VideoClip* in = clipById(t.incomingClipId);
            keep = out && in && out->trackIndex == in->trackIndex &&
                   std::abs(out->timelineEndMs() - in->timelineStartMs) <= kTouchMs &&
                   pairs.insert({*t.outgoingClipId, *t.incomingClipId}).second;
        }
        if (keep) kept.push_back(t);
    }
    if (kept.size() == timeline.transitions.size()) return false;
    timeline.transitions = std::move(kept);
    return true;
}

}  // namespace kestrovan
