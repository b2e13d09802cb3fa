#pragma once

// The clock a composition session shows the picture of. Two kinds: the audio master clock, which is
// what the output has played, and the silent host-time clock below, used when no sound can be played.
// Every clock is safe to call from any thread.

#include "host/composition/host_time.h"

#include <cstdint>
#include <mutex>

namespace kestrovan {

class CompositionSessionClock {
public:
    virtual ~CompositionSessionClock() = default;
    virtual bool isPlaying() const = 0;
    virtual int64_t currentTimelineUs() const = 0;
    virtual void play(int64_t fromUs, double rate) = 0;
    // Freezes the clock at its current time.
    virtual void pause() = 0;
    // Moves the clock without changing whether it plays.
    virtual void seek(int64_t toUs) = 0;
};

// Timeline time from host time: paused at 0 on creation; any rate is honoured.
class HostTimeSessionClock : public CompositionSessionClock {
public:
    explicit HostTimeSessionClock(HostTimeSource hostTime = {});

    bool isPlaying() const override;
    int64_t currentTimelineUs() const override;
    void play(int64_t fromUs, double rate) override;
    void pause() override;
    void seek(int64_t toUs) override;

private:
    int64_t currentLocked() const;

    const HostTimeSource hostTime_;
    mutable std::mutex lock_;
    double anchorHostSeconds_ = 0;
    int64_t anchorTimelineUs_ = 0;
    bool playing_ = false;
    double playbackRate_ = 1.0;
};

}  // namespace kestrovan
