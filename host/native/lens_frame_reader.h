#pragma once

// One video stream of one file read forward over a time range, for the native export. Local time is
// time from the range start: the frame on screen at the start is local time 0, later frames follow at
// their distance from the start. The reader never goes back and holds at most two decoded frames.

#include "host/native/bgra_frame_buffer.h"

#include <QString>

#include <memory>
#include <optional>

namespace kestrovan {

class LibavVideoDecoder;

// Where a reader's time goes, for the export benchmark.
struct LensReadTimings {
    double decodeSeconds = 0;
    double convertSeconds = 0;  // pixel conversion to BGRA
};

class LensFrameReader {
public:
    // Opens the `trackIndex`-th video stream of `path` (counted among video streams), started and
    // primed at `rangeStartMs`. Throws NativeExportFailure: missingVideoTrack when there is no such
    // stream, FFmpeg's error when the file cannot be read or decoded.
    LensFrameReader(const QString& path, int trackIndex, double rangeStartMs);
    ~LensFrameReader();
    LensFrameReader(const LensFrameReader&) = delete;
    LensFrameReader& operator=(const LensFrameReader&) = delete;

    // The newest frame whose local time is at most 0.5 ms after `localTimeMs`: the first frame for
    // earlier times, the last once the stream has ended. Null only when the stream has no frame.
    BgraFrameBuffer frame(double localTimeMs);

    // Reads one frame ahead.
    void advance();

    // Decoded frames this reader keeps (at most two).
    void setTimings(LensReadTimings* timings) { timings_ = timings; }

    int heldFrames() const { return int(!lastBuffer_.isNull()) + int(!nextBuffer_.isNull()); }
    bool didFinish() const { return didFinish_; }
    // Once the stream has ended and frame() has handed out its last frame: that frame's local time.
    std::optional<double> endedAtMs() const { return didFinish_ && lastTimeMs_ ? lastTimeMs_ : std::nullopt; }

private:
    std::unique_ptr<LibavVideoDecoder> decoder_;
    BgraFrameBuffer lastBuffer_;
    BgraFrameBuffer nextBuffer_;
    std::optional<double> nextTimeMs_;
    std::optional<double> lastTimeMs_;  // of lastBuffer_
    double timeRangeStartMs_ = 0;
    bool didFinish_ = false;
    // The frame on screen at the range start, handed out by the first read-ahead as local time 0.
    std::optional<BgraFrameBuffer> primed_;
    LensReadTimings* timings_ = nullptr;
};

}  // namespace kestrovan
