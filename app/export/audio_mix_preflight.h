#pragma once

#include "app/export/composite_audio_mix.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace kestrovan {

// How long one probe of a sound source may run.
inline constexpr std::chrono::milliseconds kAudioProbeLimit{30000};

// Checks each source of the plan with ffmpeg before the long encode: video sound without an audio
// stream is dropped silently; an audio clip without one fails (FfmpegFailure, stage probe). Each
// file is probed once. `throwIfCanceled` runs before and after every probe.
QCoro::Task<CompositeAudioMixPlan> preflightAudioMixPlan(CompositeAudioMixPlan plan, QString ffmpegPath,
                                                         std::function<void()> throwIfCanceled,
                                                         std::chrono::milliseconds probeLimit = kAudioProbeLimit);

// The number of audio streams ffmpeg reports for `mediaPath`. Throws FfmpegFailure (stage probe)
// when ffmpeg sees neither sound nor picture or exits otherwise than 0 or 1, and a time-out error
// after `limit` (the probe is then terminated).
QCoro::Task<int> probeAudioStreamCount(QString ffmpegPath, QString mediaPath, std::chrono::milliseconds limit = kAudioProbeLimit);

}  // namespace kestrovan
