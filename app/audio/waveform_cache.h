#pragma once

#include "app/audio/audio_model.h"
#include "app/audio/audio_probe.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrovan {

class SubprocessRegistry;

// The number of peak values of every waveform.
inline constexpr int kWaveformBucketCount = 240;

// Deterministic bars shown when a source's audio cannot be decoded; every bar lies in 0.08..0.63.
std::vector<double> waveformPlaceholderBars(int64_t seed);

// A stable non-negative seed below 2^31 for the placeholder bars of an asset id.
int64_t waveformPlaceholderSeed(const QString& assetId);

// Folds decoded 8 kHz mono signed 16-bit little-endian samples into 240 maxima as they arrive.
// Chunks may split a sample; memory does not grow with the length of the audio.
class WaveformPeakAccumulator {
public:
    explicit WaveformPeakAccumulator(int64_t expectedSampleCount);
    void append(const QByteArray& chunk);
    const std::vector<double>& peaks() const { return peaks_; }
    int64_t sampleCount() const { return sampleCount_; }
    bool hasSound() const;

private:
    std::vector<double> peaks_;
    int64_t expectedSampleCount_;
    int64_t sampleCount_ = 0;
    bool hasPendingByte_ = false;
    uint8_t pendingByte_ = 0;
};

// The 240 peaks of an audio asset's whole source, decoded once with ffmpeg and kept as a small
// JSON file below the support folder ("waveform_cache"). Lives on the UI thread.
class WaveformCache {
public:
    using ProbeFunction = std::function<QCoro::Task<AudioProbeResult>(QString)>;

    explicit WaveformCache(ProbeFunction probe = &AudioProbe::probe, SubprocessRegistry* registry = nullptr);
    ~WaveformCache();

    static QString directory();
    // SHA-256 (lower-case hex) of "sourcePath|fileSizeBytes|fileMtimeMs|streamIndex|kind".
    static QString keyFor(const AudioAsset& asset);
    static QString cacheFilePath(const AudioAsset& asset);

    // The asset's peaks or its placeholder bars. Fails only when the cache folder cannot be made
    // or the cache file cannot be written. Requests for one key while it loads share that load.
    QCoro::Task<std::vector<double>> peaksFor(AudioAsset asset);

    int inFlightCount() const { return int(inFlight_.size()); }

private:
    struct Decoded {
        std::vector<double> peaks;
        bool cacheable = false;  // only a decode that ran to a clean exit is kept
    };
    struct Load;

    QCoro::Task<std::vector<double>> load(AudioAsset asset);
    QCoro::Task<Decoded> decode(AudioAsset asset);
    SubprocessRegistry& registry() const;

    ProbeFunction probe_;
    SubprocessRegistry* registry_;
    QHash<QString, std::shared_ptr<Load>> inFlight_;
    // A load still running when its cache goes finishes on its own and touches nothing of it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrovan
