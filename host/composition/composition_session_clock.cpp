/*
 * Keeps timeline time as an anchor, a timeline position paired with the host time it was set at,
 * and moves that anchor on play, pause and seek.
 */
#include "host/composition/composition_session_clock.h"

#include <cmath>

namespace kestrovan {

HostTimeSessionClock::HostTimeSessionClock(HostTimeSource hostTime)
    : hostTime_(hostTimeSourceOr(std::move(hostTime))), anchorHostSeconds_(hostTime_()) {}

int64_t HostTimeSessionClock::currentLocked() const {
    if (!playing_) return anchorTimelineUs_;
    // Anchored at 2,000,000 us, half a host second at rate 1.5 reads 2,750,000.
    return anchorTimelineUs_ + int64_t(std::trunc((hostTime_() - anchorHostSeconds_) * playbackRate_ * 1e6));
}

bool HostTimeSessionClock::isPlaying() const {
    std::lock_guard guard(lock_);
    return playing_;
}

int64_t HostTimeSessionClock::currentTimelineUs() const {
    std::lock_guard guard(lock_);
    return currentLocked();
}

void HostTimeSessionClock::play(int64_t fromUs, double rate) {
    std::lock_guard guard(lock_);
    anchorTimelineUs_ = fromUs;
    anchorHostSeconds_ = hostTime_();
    playbackRate_ = rate;
    playing_ = true;
}

void HostTimeSessionClock::pause() {
    std::lock_guard guard(lock_);
    if (!playing_) return;
    // Comes before playing_ is cleared, since a paused clock reads back only its anchor and the
    // time played would be lost.
    anchorTimelineUs_ = currentLocked();
    playing_ = false;
}

void HostTimeSessionClock::seek(int64_t toUs) {
    std::lock_guard guard(lock_);
    anchorTimelineUs_ = toUs;
    anchorHostSeconds_ = hostTime_();
}

}  // namespace kestrovan
