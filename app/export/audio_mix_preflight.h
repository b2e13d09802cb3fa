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
// layer kept learns its source's channel count, so a mono source is heard on both sides at its level.
// Each file is probed once. `throwIfCanceled` runs before and after every probe.
QCoro::Task<CompositeAudioMixPlan> preflightAudioMixPlan(CompositeAudioMixPlan plan, QString ffmpegPath,
                                                         std::function<void()> throwIfCanceled,
                                                         std::chrono::milliseconds probeLimit = kAudioProbeLimit);

// What ffmpeg reports of a file's sound: how many audio streams, and how many channels the first
// one has (0 when it names a layout without saying the count, or there is no stream).
struct AudioStreamsProbe {
    int streamCount = 0;
    int firstStreamChannels = 0;
};

// The audio streams ffmpeg reports for `mediaPath`. Throws FfmpegFailure (stage probe) when ffmpeg
// sees neither sound nor picture or exits otherwise than 0 or 1, and a time-out error after `limit`
// (the probe is then terminated).
QCoro::Task<AudioStreamsProbe> probeAudioStreams(QString ffmpegPath, QString mediaPath,
                                                 std::chrono::milliseconds limit = kAudioProbeLimit);
// The number of audio streams of the same probe.
QCoro::Task<int> probeAudioStreamCount(QString ffmpegPath, QString mediaPath, std::chrono::milliseconds limit = kAudioProbeLimit);

// The channel count an ffmpeg stream line states ("…, 48000 Hz, mono, fltp, …": 1; "stereo": 2;
// "6 channels": 6); 0 for another layout name or a line without one.
int channelCountOfStreamLine(const QString& line);

}  // namespace kestrovan
