#pragma once

// Decodes one video stream of one file ahead of the render tick into a short queue of BGRA frames.
// The file is opened once; a "reader" is a seek to the keyframe at or before a time followed by
// decoding that drops the frames ending at or before it. When the requested time jumps away from what
// is queued, the provider re-primes: a new reader at the requested time under a new generation, so
// that late work of the old one is recognised and dropped. Re-primes are rate-limited, and a prime
// that produced nothing is not retried at the same place.

#include "host/composition/flat_provider_queue.h"
#include "host/composition/frame_provider.h"
#include "host/composition/host_time.h"

#include <QString>

#include <functional>
#include <memory>

namespace kestrovan {

class SerialWorkQueue;

struct FlatAssetReaderOptions {
    HostTimeSource hostTime;  // the steady clock when empty
    int codecThreads = 2;     // one provider per clip: a few threads each
};

class FlatAssetReaderProvider : public DecodeAheadFrameProvider {
public:
    using Options = FlatAssetReaderOptions;

    // `trackIndex` counts video streams; a file with fewer streams is read from its first one. Never
    // fails and reads nothing yet: a file that cannot be opened, or has no video stream, gives a
    // provider that never yields a frame.
    FlatAssetReaderProvider(const QString& sourceId, const QString& filePath, double frameRate, int trackIndex,
                            Options options = {});
    ~FlatAssetReaderProvider() override;
    FlatAssetReaderProvider(const FlatAssetReaderProvider&) = delete;
    FlatAssetReaderProvider& operator=(const FlatAssetReaderProvider&) = delete;

    using DecodeAheadFrameProvider::ensureCoverage;
    void ensureCoverage(int64_t sourceUs, int64_t catchUpWindowUs, bool urgent) override;
    std::optional<ProviderFrame> frame(int64_t sourceUs) override;
    void setQueueBoost(bool on) override;
    void close() override;
    QString debugQueueState() const override;

    const QString& sourceId() const;
    int64_t frameDurationUs() const;

    // Blocks until the decode work posted so far has run (tests and benchmarks).
    void waitForDecodeQueue();

private:
    struct Core;
    void post(std::function<void(Core&)> work);

    std::shared_ptr<Core> core_;
    // Declared last, so it stops (finishing the item that runs) before the rest goes.
    std::unique_ptr<SerialWorkQueue> decodeQueue_;
};

}  // namespace kestrovan
