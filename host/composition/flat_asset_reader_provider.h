#pragma once

// Decodes one video stream of one file ahead of the render tick into a short queue of BGRA frames.
// The file is opened once; a "reader" is a seek to the keyframe at or before a time followed by
// decoding that drops the frames ending at or before it. When the requested time jumps away from what
// is queued, the provider re-primes: a new reader at the requested time under a new generation, so
// that late work of the old one is recognised and dropped. Re-primes are rate-limited, and a prime
// that produced nothing is not retried at the same place.

#include "host/composition/decode_worker_pool.h"
#include "host/composition/flat_provider_queue.h"
#include "host/composition/frame_provider.h"
#include "host/composition/host_time.h"

#include <QString>

#include <functional>
#include <memory>

namespace kestrovan {

class DecodeWorkerPool;

struct FlatAssetReaderOptions {
    HostTimeSource hostTime;  // the steady clock when empty
    int codecThreads = 2;     // one provider per clip: a few threads each
    // A file with fewer video streams than `trackIndex` is read from its first one; off for a second
    // lens or stream, which must not show the first one twice.
    bool firstStreamStandsIn = true;
    // Frames carry the decoder's own planes for the reframe kernels instead of BGRA (lenses of a 360
    // source); see LibavVideoDecoder::setKeepsDecodedPlanes.
    bool keepsDecodedPlanes = false;
    std::shared_ptr<DecodeWorkerPool> workers;  // the program's shared pool when null
};

class FlatAssetReaderProvider : public DecodeAheadFrameProvider {
public:
    using Options = FlatAssetReaderOptions;

    // `trackIndex` counts video streams; a file with fewer streams is read from its first one (see
    // Options). Never fails and reads nothing yet: a file that cannot be opened, or has no video
    // stream, gives a provider that never yields a frame. Nothing is opened on the caller's thread.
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
    bool hasNoStream() const override;

    const QString& sourceId() const;
    int64_t frameDurationUs() const;

    // Blocks until the decode work posted so far has run (tests and benchmarks).
    void waitForDecodeQueue();

private:
    struct Core;
    void post(std::function<void(Core&)> work, bool urgent = false);

    std::shared_ptr<Core> core_;
    // Declared last, so it closes before the rest goes. Work that runs meanwhile keeps the core alive.
    std::unique_ptr<DecodeWorkerPool::Strand> decodeQueue_;
};

}  // namespace kestrovan
