#pragma once

#include "app/timeline/timeline_model.h"

#include <cstdint>
#include <optional>

namespace kestrovan {

// The stretch of timeline a transition covers around its cut.
struct TransitionOverlapMs {
    double startMs = 0;
    double endMs = 0;
    bool operator==(const TransitionOverlapMs&) const = default;
};

// Centres a transition of the requested length on the cut, each side limited to half of its clip;
// what one side has no room for is offered to the other. None when nothing fits.
std::optional<TransitionOverlapMs> transitionOverlapAt(double cutMs, double durationMs, double incomingEndMs,
                                                       double outgoingStartMs);

// The same for two clips: the cut is the outgoing clip's end.
std::optional<TransitionOverlapMs> transitionOverlapForClips(const VideoClip& incoming, const VideoClip& outgoing,
                                                             double durationMs);

// The same window in whole microseconds, as the composition preview lays it over the resolved
// pieces of the timeline: each side's room and the requested half are halved toward zero, and a
// window shorter than 1 µs is none.
struct TransitionWindowUs {
    int64_t startUs = 0;
    int64_t endUs = 0;
    bool operator==(const TransitionWindowUs&) const = default;
};

std::optional<TransitionWindowUs> transitionWindowUs(int64_t cutUs, int64_t durationUs, int64_t incomingEndUs,
                                                     int64_t outgoingStartUs);

}  // namespace kestrovan
