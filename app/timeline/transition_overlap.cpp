#include "app/timeline/transition_overlap.h"

#include <algorithm>
#include <utility>

namespace kestrovan {
namespace {

// The one sharing rule behind both units: halving is exact for milliseconds and truncates toward
// zero for whole microseconds. Answers the time taken before and after the cut.
template <typename T>
std::optional<std::pair<T, T>> shareAroundCut(T cut, T duration, T incomingEnd, T outgoingStart) {
    const T roomBefore = std::max(T(0), (cut - outgoingStart) / 2);
    const T roomAfter = std::max(T(0), (incomingEnd - cut) / 2);
    const T half = duration / 2;
    const T baseBefore = std::min(half, roomBefore);
    const T baseAfter = std::min(half, roomAfter);
    // What one side cannot hold is offered to the other, within that side's room.
    const T before = std::min(roomBefore, baseBefore + std::max(T(0), half - baseAfter));
    const T after = std::min(roomAfter, baseAfter + std::max(T(0), half - baseBefore));
    if (!(before + after > 0)) return std::nullopt;
    return std::pair{before, after};
}

}  // namespace

std::optional<TransitionOverlapMs> transitionOverlapAt(double cutMs, double durationMs, double incomingEndMs,
                                                       double outgoingStartMs) {
    const auto shared = shareAroundCut(cutMs, durationMs, incomingEndMs, outgoingStartMs);
    if (!shared) return std::nullopt;
    return TransitionOverlapMs{cutMs - shared->first, cutMs + shared->second};
}

std::optional<TransitionWindowUs> transitionWindowUs(int64_t cutUs, int64_t durationUs, int64_t incomingEndUs,
                                                     int64_t outgoingStartUs) {
    const auto shared = shareAroundCut<int64_t>(cutUs, durationUs, incomingEndUs, outgoingStartUs);
    if (!shared) return std::nullopt;
    return TransitionWindowUs{cutUs - shared->first, cutUs + shared->second};
}

std::optional<TransitionOverlapMs> transitionOverlapForClips(const VideoClip& incoming, const VideoClip& outgoing,
                                                             double durationMs) {
    return transitionOverlapAt(outgoing.timelineStartMs + outgoing.durationMs(), durationMs,
                               incoming.timelineStartMs + incoming.durationMs(), outgoing.timelineStartMs);
}

}  // namespace kestrovan
