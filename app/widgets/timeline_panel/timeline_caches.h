#pragma once

// The editor's timeline caches: the filmstrip tiles and the waveform peaks every timeline view of the
// editor draws from. The editor's start-up makes them, hands them to its timeline, and keeps them
// until its screens are gone.

#include <memory>

namespace kestrovan {

class BinaryMessenger;
class SubprocessRegistry;
class TimelineFilmstripCache;
class WaveformCache;

class TimelineCaches {
public:
    // The 360-degree tiles are stills the host renders over `messenger`; the waveform decoders are
    // children of `processes` (the process-wide registry when none).
    TimelineCaches(BinaryMessenger* messenger, SubprocessRegistry* processes);
    ~TimelineCaches();
    TimelineCaches(const TimelineCaches&) = delete;
    TimelineCaches& operator=(const TimelineCaches&) = delete;

    TimelineFilmstripCache& filmstrips() const { return *filmstrips_; }
    WaveformCache& waveforms() const { return *waveforms_; }

private:
    std::unique_ptr<TimelineFilmstripCache> filmstrips_;
    std::unique_ptr<WaveformCache> waveforms_;
};

}  // namespace kestrovan
