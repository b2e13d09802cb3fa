#pragma once

// One video stream of a camera file played on its own decode thread: the lens of a dual-fisheye
// recording, one of a GoPro MAX file's two streams, or a stitched picture. Its position comes from a
// monotonic clock anchored at play and seek, so nothing waits for frames; the decode thread keeps at
// most three converted frames ahead and drops frames that are already late before converting them,
// jumping ahead to a keyframe when far behind, so a slow machine skips frames instead of falling
// behind. Sound is never decoded.
//
// Every operation is safe from any thread. Seek completions run on the Qt main loop.

#include "host/native/bgra_frame_buffer.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrovan {

// Seconds of a monotonic clock; NaN when the clock has no valid time to give.
using LensClock = std::function<double()>;
LensClock steadyLensClock();

struct LensFrame {
    BgraFrameBuffer pixels;
    double timeSeconds = 0;  // presentation time from the start of the stream
};

class LensPlayer {
public:
    // Counters of the decode thread, for the benchmarks.
    struct Stats {
        uint64_t decodedFrames = 0;
        uint64_t convertedFrames = 0;
        uint64_t droppedLateFrames = 0;    // late when decoded: never converted
        uint64_t droppedUnshownFrames = 0; // converted, then passed over by a newer frame
        double decodeMs = 0;               // total time spent decoding (seeks included)
        double conversionMs = 0;           // total time spent converting to BGRA
        uint64_t skipsAhead = 0;           // jumps to a later keyframe to catch up with the clock
    };

    // Opens the `videoTrackIndex`-th video stream (counted among video streams) of the file, paused at
    // its start; null when there is no such stream or its first frame cannot be decoded. Blocks while
    // the file's header and first frame are read. Without a clock the steady clock is used.
    // Frames carry the decoder's own planes (LibavVideoDecoder::setKeepsDecodedPlanes); a `flat`
    // player's frames are turned into BGRA when first shown, by the file's own matrix and range.
    static std::shared_ptr<LensPlayer> open(const QString& path, int videoTrackIndex, LensClock clock = {},
                                            bool flat = false);

    ~LensPlayer();
    LensPlayer(const LensPlayer&) = delete;
    LensPlayer& operator=(const LensPlayer&) = delete;

    const QString& path() const;
    int videoTrackIndex() const;
    std::optional<double> durationSeconds() const;
    double frameRate() const;

    void play() { setRate(1.0); }
    void pause() { setRate(0.0); }
    // 0 pauses; the position carries on from where it is.
    void setRate(double rate);
    // 0 while paused, and once the stream's end is reached.
    double rate() const;

    // The media time now, in seconds; NaN while playing on a clock that gives no valid time.
    double currentTimeSeconds() const;

    // Moves to `seconds` (negative or NaN: 0; past the end: the end) and decodes from the keyframe before
    // it to the frame shown there. `completion` runs on the main loop: with true once that frame is
    // ready, with false when a later seek cut this one short or the player went away first.
    // With a tolerance the player may land on any frame within that many seconds of the target: a
    // frame already decoded ahead serves at once, and a target further on in the same group of
    // pictures is decoded forward to instead of from its keyframe.
    void seek(double seconds, std::function<void(bool finished)> completion = {}, double toleranceSeconds = 0);

    // The newest decoded frame at or before `itemSeconds` that is newer than the last one handed out;
    // none otherwise (nothing new to show). Older queued frames are passed over.
    std::optional<LensFrame> frameForItemTime(double itemSeconds);

    Stats stats() const;

    // How many converted frames wait at most.
    static constexpr int kQueuedFrameLimit = 3;

private:
    struct Shared;
    explicit LensPlayer(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace kestrovan
