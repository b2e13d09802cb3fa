/*
 * Starts one background read of waveform peaks per cache key and shares its record with whoever
 * asks for the same asset. The record is filled in when the peaks arrive, and the owner's callback
 * then runs if the owner still exists.
 */
#include "app/widgets/timeline_panel/timeline_waveform_requests.h"

#include "app/util/background_task.h"
#include "app/audio/waveform_cache.h"

#include <qcoro/qcorotask.h>

#include <QtGlobal>

namespace kestrovan {

namespace {

// Runs on without a waiter; the request record and the owner may be gone when the peaks arrive.
QCoro::Task<void> fetchPeaks(WaveformCache* cache, AudioAsset asset, std::weak_ptr<TimelineWaveformRequests::Request> slot,
                             std::weak_ptr<bool> alive, std::function<void()> arrived) {
    std::vector<double> peaks;
    try {
        auto task = cache->peaksFor(std::move(asset));
        peaks = co_await task;
    } catch (const std::exception& e) {
        qWarning("timeline waveform failed: %s", e.what());
        peaks.clear();
    } catch (...) {
        peaks.clear();
    }
    const auto request = slot.lock();
    if (!request) co_return;
    // Set on failure as well: a request that is done but has no peaks failed or came back empty.
    request->done = true;
    if (!peaks.empty()) request->peaks = std::make_shared<const std::vector<double>>(std::move(peaks));
    // A caller can hold the record longer than the owner lives, so the owner is checked separately
    // before its callback runs.
    if (alive.lock() && arrived) arrived();
}

}  // namespace

WaveformCache& sharedTimelineWaveformCache() {
    static WaveformCache cache;
    return cache;
}

TimelineWaveformRequests::TimelineWaveformRequests(WaveformCache* cache, std::function<void()> arrived)
    : cache_(cache ? cache : &sharedTimelineWaveformCache()), arrived_(std::move(arrived)) {}

TimelineWaveformRequests::~TimelineWaveformRequests() { alive_.reset(); }

std::shared_ptr<const TimelineWaveformRequests::Request> TimelineWaveformRequests::find(const AudioAsset& asset) const {
    return requests_.value(WaveformCache::keyFor(asset));
}

std::shared_ptr<const TimelineWaveformRequests::Request> TimelineWaveformRequests::request(const AudioAsset& asset) {
    const QString key = WaveformCache::keyFor(asset);
    // Finished requests are returned too, including failed ones, so a failed read is not started
    // again.
    if (auto known = requests_.value(key)) return known;
    auto slot = std::make_shared<Request>();
    // Stored before the fetch starts, so a callback that asks again for this asset finds the
    // record instead of starting a second read.
    requests_.insert(key, slot);
    ++started_;
    runInBackground(fetchPeaks(cache_, asset, slot, alive_, arrived_), "Reading a waveform");
    return slot;
}

}  // namespace kestrovan
