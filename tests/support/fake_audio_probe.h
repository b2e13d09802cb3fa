#pragma once

#include "app/audio/audio_probe.h"

#include <QMap>
#include <QStringList>

#include <functional>

namespace kestrovan::testkit {

// Answers each path with the result given for it (no audio for any other) and records the calls.
struct FakeAudioProbe {
    QMap<QString, AudioProbeResult> results;
    QStringList calls;

    void give(const QString& path, int64_t durationMs, int sampleRate = 44100, int channels = 2) {
        results.insert(path, AudioProbeResult{true, durationMs, sampleRate, channels});
    }

    std::function<QCoro::Task<AudioProbeResult>(QString)> function() {
        return [this](QString path) -> QCoro::Task<AudioProbeResult> {
            calls.append(path);
            co_return results.value(path, AudioProbeResult{});
        };
    }
};

}  // namespace kestrovan::testkit
