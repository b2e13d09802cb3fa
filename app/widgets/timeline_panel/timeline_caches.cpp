/*
 * Creates both caches together and owns them, giving the waveform cache its probe function and
 * process registry.
 */
#include "app/widgets/timeline_panel/timeline_caches.h"

#include "app/audio/audio_probe.h"
#include "app/audio/waveform_cache.h"
#include "app/timeline/timeline_filmstrip_cache.h"

namespace kestrovan {

TimelineCaches::TimelineCaches(BinaryMessenger* messenger, SubprocessRegistry* processes)
    : filmstrips_(TimelineFilmstripCache::withSystemExtractors(messenger)),
      waveforms_(std::make_unique<WaveformCache>(&AudioProbe::probe, processes)) {}

// Defined here because unique_ptr needs the complete cache types, which the header only
// forward-declares.
TimelineCaches::~TimelineCaches() = default;

}  // namespace kestrovan
