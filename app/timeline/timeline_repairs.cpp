#include "app/timeline/timeline_repairs.h"

#include "app/timeline/timeline_track_functions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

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

// The placement order of the repair: by row, then start, then id.
std::vector<size_t> placementOrder(const std::vector<OverlayClip>& clips) {
    std::vector<size_t> order(clips.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const auto& a = clips[x];
        const auto& b = clips[y];
        if (a.trackIndex != b.trackIndex) return a.trackIndex < b.trackIndex;
        if (a.timelineStartMs != b.timelineStartMs) return a.timelineStartMs < b.timelineStartMs;
        return a.clipId < b.clipId;
    });
    return order;
}

void moveTo(OverlayClip& c, double start, double length) {
    if (start == c.timelineStartMs) return;
    c.timelineStartMs = start;
    c.timelineEndMs = start + length;
}

// One row by the rule itself: each overlay takes the free start nearest its own among the candidates
// the overlays placed before it give.
void placeRowByCandidates(std::vector<OverlayClip>& clips, const std::vector<size_t>& row) {
    std::vector<const OverlayClip*> placed;
    for (size_t i : row) {
        OverlayClip& c = clips[i];
        const double length = std::max(0.0, c.timelineEndMs - c.timelineStartMs);
        std::vector<std::pair<double, double>> obstacles;
        for (const OverlayClip* p : placed)
            if (p->clipId != c.clipId) obstacles.emplace_back(p->timelineStartMs, p->timelineEndMs);
        moveTo(c, nearestFreeOverlayStart(obstacles, length, c.timelineStartMs), length);
        placed.push_back(&c);
    }
}

// Times within ±2^36 ms (two years) on a row, with lengths of 0 or at least 1/256 ms: there, a start
// plus a length never rounds onto the start, and a gap narrower than 1/1024 ms never takes a clip.
constexpr double kSweepLimitMs = 68719476736.0;
constexpr double kSweepShortestMs = 1.0 / 256;
constexpr double kSweepClosedGapMs = 1.0 / 1024;

bool sweepable(const std::vector<OverlayClip>& clips, const std::vector<size_t>& row) {
    std::unordered_set<QString> ids;
    ids.reserve(row.size());
    for (size_t i : row) {
        const OverlayClip& c = clips[i];
        if (!(std::abs(c.timelineStartMs) <= kSweepLimitMs && std::abs(c.timelineEndMs) <= kSweepLimitMs)) return false;
        const double length = c.timelineEndMs - c.timelineStartMs;
        if (length < 0 || (length > 0 && length < kSweepShortestMs)) return false;
        if (!ids.insert(c.clipId).second) return false;
    }
    return true;
}

// Widest gap queries over the gaps of one row, in time order.
class GapWidths {
public:
    explicit GapWidths(size_t capacity) {
        while (size_ < capacity) size_ *= 2;
        tree_.assign(2 * size_, 0.0);
    }
    void set(size_t gap, double width) {
        size_t node = gap + size_;
        tree_[node] = width;
        for (node /= 2; node >= 1; node /= 2) tree_[node] = std::max(tree_[2 * node], tree_[2 * node + 1]);
    }
    // The last gap before `limit` at least `width` wide.
    std::optional<size_t> lastAtLeast(double width, size_t limit) const { return lastAtLeast(1, 0, size_, width, limit); }

private:
    std::optional<size_t> lastAtLeast(size_t node, size_t from, size_t to, double width, size_t limit) const {
        if (from >= limit || tree_[node] < width) return std::nullopt;
        if (to - from == 1) return from;
        const size_t mid = (from + to) / 2;
        if (auto right = lastAtLeast(2 * node + 1, mid, to, width, limit)) return right;
        return lastAtLeast(2 * node, from, mid, width, limit);
    }
    size_t size_ = 1;
    std::vector<double> tree_;
};

// One row in one sweep, with the rule's result. Overlays come in start order and every placed one
// touches what was placed before or starts at its own start, so the placed overlays form runs with
// gaps between them, every run starting at or before the start now wanted: only the last run can
// stand in the way. The rule's answer is then either that run's end or the end of the nearest gap
// before it that the overlay fits, whichever is nearer (on a tie, the one the rule meets first
// among its candidates).
class RowSweep {
public:
    explicit RowSweep(size_t overlays) : widths_(overlays + 1) {}

    // Moves the overlay where the rule puts it and takes it among the placed ones.
    void place(OverlayClip& c) {
        const double length = std::max(0.0, c.timelineEndMs - c.timelineStartMs);
        const double wanted = std::max(0.0, c.timelineStartMs);
        double start = wanted;
        if (length > 0 && runs_ && wanted < lastEndMs_) start = nearestFree(wanted, length);
        moveTo(c, start, length);
        record(c.timelineStartMs, c.timelineEndMs, wanted);
    }

private:
    struct GapPlace {
        size_t gap;
        double startMs;
        bool atGapEnd;
    };

    double nearestFree(double wanted, double length) {
        const double right = lastEndMs_;
        const std::optional<GapPlace> left = lastFittingGap(wanted, length);
        if (!left) return right;
        const double toLeft = std::abs(left->startMs - wanted), toRight = std::abs(right - wanted);
        const bool takeLeft = toLeft < toRight || (toLeft == toRight && candidateRank(left->startMs, length) <
                                                                          candidateRank(right, length));
        if (!takeLeft) return right;
        pendingGap_ = left;
        return left->startMs;
    }

    // The nearest gap before the run in the way that takes the overlay, and its place there: the
    // gap's end, else its start (the nearer one; on a tie in the rounded distance, the one the rule
    // meets first).
    std::optional<GapPlace> lastFittingGap(double wanted, double length) {
        size_t limit = gapLoMs_.size();
        while (auto gap = widths_.lastAtLeast(length - kSweepClosedGapMs, limit)) {
            const double lo = gapLoMs_[*gap], hi = gapHiMs_[*gap];
            const double end = std::max(0.0, hi - length);
            const bool endFits = end >= lo && end + length <= hi;
            const bool startFits = lo + length <= hi;
            if (endFits && startFits && end != lo && std::abs(end - wanted) == std::abs(lo - wanted) &&
                candidateRank(lo, length) < candidateRank(end, length))
                return GapPlace{*gap, lo, false};
            if (endFits) return GapPlace{*gap, end, true};
            if (startFits) return GapPlace{*gap, lo, false};
            limit = *gap;
        }
        return std::nullopt;
    }

    // Where the rule's candidate list first holds this start: 0 first, then the wanted start, then
    // for each placed overlay in turn its start less the length and its end.
    size_t candidateRank(double v, double length) const {
        if (v == 0) return 0;
        size_t rank = std::numeric_limits<size_t>::max();
        if (const auto it = firstEnd_.find(v); it != firstEnd_.end()) rank = 3 + 2 * it->second;
        auto it = firstStart_.lower_bound(v + length);
        while (it != firstStart_.begin() && std::max(0.0, std::prev(it)->first - length) >= v) --it;
        for (; it != firstStart_.end() && std::max(0.0, it->first - length) <= v; ++it)
            if (std::max(0.0, it->first - length) == v) rank = std::min(rank, 2 + 2 * it->second);
        return rank;
    }

    void record(double start, double end, double wanted) {
        firstStart_.emplace(start, placed_);
        firstEnd_.emplace(end, placed_);
        ++placed_;
        if (pendingGap_) {
            const GapPlace g = *pendingGap_;
            pendingGap_.reset();
            if (g.atGapEnd) gapHiMs_[g.gap] = start;
            else gapLoMs_[g.gap] = end;
            setWidth(g.gap);
            return;
        }
        if (!runs_) {
            runs_ = true;
            openGap(0, start);
            lastEndMs_ = end;
        } else if (start == lastEndMs_ && start != wanted) {
            lastEndMs_ = end;  // pushed past the run in the way
        } else if (start >= lastEndMs_) {
            if (start - lastEndMs_ >= kSweepClosedGapMs) openGap(lastEndMs_, start);
            lastEndMs_ = std::max(lastEndMs_, end);
        }
        // A zero-length overlay inside the last run changes no gap.
    }

    void openGap(double lo, double hi) {
        gapLoMs_.push_back(lo);
        gapHiMs_.push_back(hi);
        setWidth(gapLoMs_.size() - 1);
    }

    void setWidth(size_t gap) {
        const double width = gapHiMs_[gap] - gapLoMs_[gap];
        widths_.set(gap, width >= kSweepClosedGapMs ? width : 0.0);
    }

    GapWidths widths_;
    std::vector<double> gapLoMs_, gapHiMs_;  // gap k lies between run k - 1 (or time 0) and run k
    bool runs_ = false;
    double lastEndMs_ = 0;
    std::optional<GapPlace> pendingGap_;
    size_t placed_ = 0;
    std::map<double, size_t> firstStart_;
    std::unordered_map<double, size_t> firstEnd_;
};

void sweepRow(std::vector<OverlayClip>& clips, const std::vector<size_t>& row) {
    RowSweep sweep(row.size());
    for (size_t i : row) sweep.place(clips[i]);
}

template <typename PlaceRow>
void placeRows(std::vector<OverlayClip>& clips, PlaceRow placeRow) {
    const std::vector<size_t> order = placementOrder(clips);
    for (size_t from = 0; from < order.size();) {
        size_t to = from;
        while (to < order.size() && clips[order[to]].trackIndex == clips[order[from]].trackIndex) ++to;
        placeRow(clips, std::vector<size_t>(order.begin() + from, order.begin() + to));
        from = to;
    }
}

}  // namespace

bool resolveOverlayOverlaps(std::vector<OverlayClip>& clips) {
    if (!anyOverlayOverlap(clips)) return false;
    placeRows(clips, [](std::vector<OverlayClip>& all, const std::vector<size_t>& row) {
        if (sweepable(all, row)) sweepRow(all, row);
        else placeRowByCandidates(all, row);
    });
    return true;
}

bool resolveOverlayOverlapsByCandidates(std::vector<OverlayClip>& clips) {
    if (!anyOverlayOverlap(clips)) return false;
    placeRows(clips, placeRowByCandidates);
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
