#include "app/timeline/transition_overlap.h"

#include <algorithm>

namespace kestrovan {

std::optional<TransitionOverlapMs> transitionOverlapAt(double cutMs, double durationMs, double incomingEndMs,
                                                       double outgoingStartMs) {
    const double roomBefore = std::max(0.0, (cutMs - outgoingStartMs) / 2);
    const double roomAfter = std::max(0.0, (incomingEndMs - cutMs) / 2);
    const double half = durationMs / 2;
    double before = std::min(half, roomBefore);
    double after = std::min(half, roomAfter);
    // What one side cannot hold is offered to the other, within that side's room.
    before = std::min(roomBefore, before + std::max(0.0, half - after));
    after = std::min(roomAfter, after + std::max(0.0, half - std::min(half, roomBefore)));
    if (!(before + after > 0)) return std::nullopt;
    return TransitionOverlapMs{cutMs - before, cutMs + after};
}

std::optional<TransitionOverlapMs> transitionOverlapForClips(const VideoClip& incoming, const VideoClip& outgoing,
                                                             double durationMs) {
    return transitionOverlapAt(outgoing.timelineStartMs + outgoing.durationMs(), durationMs,
                               incoming.timelineStartMs + incoming.durationMs(), outgoing.timelineStartMs);
}

}  // namespace kestrovan
