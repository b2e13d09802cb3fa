#pragma once

// One video stream of a media file decoded with the FFmpeg libraries into BGRA frames. Files are
// opened by their content (a link's ".mp4" name means nothing); sound is never decoded. One decoder is
// driven from one thread at a time; frames come as stored (a display rotation is not applied).

#include "host/native/bgra_frame_buffer.h"
#include "host/native/local_media_input.h"
#include "app/util/media_frame_limits.h"

#include <QString>

#include <memory>
#include <optional>

namespace kestrovan {

class LibavVideoDecoder {
public:
    // A decoded frame: its presentation time from the start of the stream, in seconds.
    struct Frame {
        BgraFrameBuffer pixels;
        double timeSeconds = 0;
        double durationSeconds = 0;
        bool timed = true;  // false when the stream gave no time and it was counted from the rate
    };

    // Why open() gave nothing.
    enum class OpenError { none, unreadable, noSuchStream, decoderUnavailable, frameTooLarge };

    // The biggest picture decoded (see media_frame_limits.h): larger ones are refused at open.
    static constexpr int kMaxFrameSide = kMaxMediaFrameSide;
    static constexpr int64_t kMaxFramePixels = kMaxMediaFramePixels;
    static bool frameSizeAllowed(int width, int height);  // an unknown (0) side passes

    // Opens the `videoTrackIndex`-th video stream (counted among video streams only); null when the
    // file cannot be read (only local regular files are: see openLocalMediaInput), holds no such
    // stream, states a frame size beyond the limits, or its decoder cannot start. Setting `cancel`
    // stops an open or a read under way from another thread.
    static std::unique_ptr<LibavVideoDecoder> open(const QString& path, int videoTrackIndex);
    // Why open() answered null: the FFmpeg error of reading the file (0 when it was read), or that the
    // file holds no such video stream.
    struct OpenFailure {
        int averror = 0;
        bool missingStream = false;
        OpenError reason = OpenError::none;
    };
    static std::unique_ptr<LibavVideoDecoder> open(const QString& path, int videoTrackIndex, OpenFailure* failure,
                                                   int codecThreads = 0, MediaReadCancel cancel = {});
    // The same with the reason of a failure and a limit on the codec's threads (0: one per core).
    static std::unique_ptr<LibavVideoDecoder> open(const QString& path, int videoTrackIndex, OpenError* error,
                                                   int codecThreads, MediaReadCancel cancel = {});
    // How many video streams the file holds; 0 when it cannot be read. It reads the file: never on
    // the UI thread.
    static int videoStreamCount(const QString& path);

    ~LibavVideoDecoder();
    LibavVideoDecoder(const LibavVideoDecoder&) = delete;
    LibavVideoDecoder& operator=(const LibavVideoDecoder&) = delete;

    // The file's duration in seconds when the container states one (a raw stream does not).
    std::optional<double> durationSeconds() const;
    double frameRate() const;  // frames per second, 30 when the stream does not say

    // The time of the last keyframe at or before `seconds` that the container's index names; none
    // without an index (raw streams).
    std::optional<double> keyframeTimeAtOrBefore(double seconds) const;

    // Moves to the keyframe at or before `seconds`; the next frames decode from there.
    // False when the container cannot seek (the position is then unchanged).
    bool seekToKeyframeBefore(double seconds);

    // Frames handed out from now on carry the decoder's own planes where the reframe kernels can read
    // them (4:2:0 in 8 or 10 bits, a known matrix and range, an even size), kept alive without a copy
    // until their last handle goes; their BGRA pixels are made only when something asks for them.
    // Other frames are converted whole, which is logged once per file. Off by default. Every road
    // (planes and whole frames, kept or not) reads the stream's own matrix and range (BT.601 when
    // unstated, as ffmpeg reads it), so the stage shows the colours the export writes.
    void setKeepsDecodedPlanes(bool keep);

    // While on, frames no other frame refers to (B-frames mostly) are not decoded at all: a player
    // that is behind the clock skips them instead of decoding and dropping them.
    void setSkipsNonReferenceFrames(bool skip);

    // The next frame in presentation order, converted to BGRA unless `convert` is false (the frame
    // then carries its time only); none at the end of the stream or on a decoder error.
    std::optional<Frame> nextFrame(bool convert = true);
    // Converts the frame last returned by nextFrame(false).
    BgraFrameBuffer convertLastFrame();

    // The frame shown at `startSeconds`: the last frame whose time is at or before it, else the first
    // frame before `startSeconds + windowSeconds`; none when there is no frame in that window (a
    // frame that ended before the start is not shown there). Seeks first.
    std::optional<Frame> frameShownAt(double startSeconds, double windowSeconds);
    // The same without seeking: decodes on from where the decoder stands. The frame decoded past the
    // one shown is kept and comes first from the next nextFrame(), so reading on loses no frame.
    std::optional<Frame> decodeToFrameShownAt(double startSeconds, double windowSeconds);

private:
    struct Impl;
    explicit LibavVideoDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrovan
