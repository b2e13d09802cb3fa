#pragma once

// The sound of one composition source, decoded ahead of the audio output into a short queue of 32-bit
// float stereo frames at the output's rate. The audio render callback says where it is (ensureCursor)
// and takes exactly what it needs (pull); what is not decoded in time is silence, counted as underrun.
// A cursor that jumps away re-primes: the queue is thrown away and a new reader starts at the requested
// time under a new generation, so late work of the old reader is recognised and dropped.
//
// Two things keep the sound on the picture over long plays. The cursor is the prime target plus a
// count of frames, so whole pulls never lose the fraction of a microsecond. And the silence of an
// underrun is a debt: the frames decoded late are dropped up to that count, so the sound resumes where
// the cursor is, not where the queue stopped.

#include "host/composition/decode_worker_pool.h"
#include "host/composition/host_time.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {


// One reader of a file's sound from a start time: decoded blocks of interleaved stereo floats at the
// rate it was opened for, the first frame being the sample at the start time.
class PcmReader {
public:
    virtual ~PcmReader() = default;
    // The next block (never empty); none at the end of the sound or on a decoding error.
    virtual std::optional<std::vector<float>> nextBlock() = 0;
};

struct PcmReaderOpening {
    enum class Status { ready, noAudioTrack, openFailed, startFailed };
    Status status = Status::openFailed;
    std::unique_ptr<PcmReader> reader;  // set when ready
    QString error;                      // why it failed
};

// Opens a reader of a file at a start time (microseconds) converted to a sample rate.
using PcmReaderOpener = std::function<PcmReaderOpening(int64_t startUs, double sampleRate)>;

// The FFmpeg reader of a file's first audio stream: rate converted with libswresample; a mono stream is
// copied onto both channels at unity gain, more channels are mixed down to stereo.
PcmReaderOpener libavPcmReaderOpener(const QString& filePath);

struct AudioPcmProviderOptions {
    HostTimeSource hostTime;  // the steady clock when empty
    PcmReaderOpener opener;   // the file's FFmpeg reader when empty
};

class AudioPcmProvider {
public:
    using Options = AudioPcmProviderOptions;

    static constexpr int64_t kCursorToleranceUs = 20'000;
    static constexpr double kReprimeIntervalSeconds = 0.5;

    // Reads nothing yet; never fails.
    AudioPcmProvider(const QString& sourceId, const QString& filePath, double sampleRate, Options options = {});
    ~AudioPcmProvider();
    AudioPcmProvider(const AudioPcmProvider&) = delete;
    AudioPcmProvider& operator=(const AudioPcmProvider&) = delete;

    // Keeps decoding when the cursor is within 20 ms of the time, else re-primes there (when not urgent,
    // at most once per half second). Never waits.
    void ensureCursor(int64_t sourceUs, bool urgent);
    // Fills `out` with `frameCount` interleaved stereo frames, silence where nothing is decoded. Never
    // waits.
    void pull(float* out, int frameCount);
    // Stops reading for good; pull gives silence from then on.
    void close();

    const QString& sourceId() const;
    const QString& filePath() const;
    double sampleRate() const;
    int64_t underrunFrames() const;

    // For tests and diagnostics.
    int64_t cursorSourceUs() const;
    int64_t queuedFrames() const;
    uint64_t generation() const;
    bool readerExhausted() const;
    // Blocks until the decode work posted so far has run.
    void waitForDecodeQueue();

    // Frames queued at or below which a decode run starts, and up to which it decodes.
    int64_t lowWaterFrames() const;
    int64_t highWaterFrames() const;

private:
    struct Core;
    void post(std::function<void(Core&)> work);

    std::shared_ptr<Core> core_;
    // Declared last, so it closes before the rest goes. Work that runs meanwhile keeps the core alive.
    std::unique_ptr<DecodeWorkerPool::Strand> decodeQueue_;
};

}  // namespace kestrovan
