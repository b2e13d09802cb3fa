#pragma once

// The timeline's waveform requests: one per audio asset, started the first time a build shows a clip
// of it and kept across builds, so the builds that audio and GPS gestures run on every pointer move
// join the request in flight instead of starting a decode each. All requests go to one waveform cache,
// which outlives them.

#include "app/audio/audio_model.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace kestrovan {

class WaveformCache;

class TimelineWaveformRequests {
public:
    struct Request {
        bool done = false;
        std::shared_ptr<const std::vector<double>> peaks;  // none while loading, or when none arrived
    };

    // `arrived` runs on the UI thread when a request completes (while this object lives).
    explicit TimelineWaveformRequests(WaveformCache& cache, std::function<void()> arrived = {});
    ~TimelineWaveformRequests();
    TimelineWaveformRequests(const TimelineWaveformRequests&) = delete;
    TimelineWaveformRequests& operator=(const TimelineWaveformRequests&) = delete;

    // The asset's request, started at the first ask.
    std::shared_ptr<const Request> request(const AudioAsset& asset);
    // Looks up a request without starting one.
    std::shared_ptr<const Request> find(const AudioAsset& asset) const;
    int startedCount() const { return started_; }

private:
    WaveformCache* cache_;
    std::function<void()> arrived_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QHash<QString, std::shared_ptr<Request>> requests_;
    int started_ = 0;
};

}  // namespace kestrovan
