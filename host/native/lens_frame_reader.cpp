#include "host/native/lens_frame_reader.h"

#include "host/native/libav_video_decoder.h"
#include "host/native/native_export_failure.h"

#include <QElapsedTimer>

#include <cmath>

namespace kestrovan {
namespace {

// Container time bases round: a frame this close to the range start counts as on screen there.
constexpr double kStartToleranceMs = 0.1;

std::unique_ptr<LibavVideoDecoder> openTrack(const QString& path, int trackIndex) {
    LibavVideoDecoder::OpenFailure failure;
    // Sized like the players' lens decoders: the export decodes two lenses beside its reframe and encoder.
    std::unique_ptr<LibavVideoDecoder> decoder =
        LibavVideoDecoder::open(path, trackIndex, &failure, LibavVideoDecoder::lensCodecThreads());
    if (decoder) return decoder;
    if (failure.missingStream) throw NativeExportFailure(NativeInsta360ExportError::missingVideoTrack);
    if (failure.reason == LibavVideoDecoder::OpenError::frameTooLarge) {
        throw NativeExportFailure(QStringLiteral("The video's frames are larger than %1 × %1 pixels or %2 megapixels")
                                      .arg(LibavVideoDecoder::kMaxFrameSide)
                                      .arg(LibavVideoDecoder::kMaxFramePixels / (1024 * 1024)),
                                  std::nullopt);
    }
    if (failure.averror < 0) throw NativeExportFailure::fromAverror(failure.averror, path);
    throw NativeExportFailure(NativeInsta360ExportError::readerStartFailed);
}

// Positions a fresh decoder at the last keyframe at or before the range start.
void seekToRange(LibavVideoDecoder& decoder, double startMs) {
    if (startMs > 0 && decoder.durationSeconds()) decoder.seekToKeyframeBefore(startMs / 1000);
}

}  // namespace

LensFrameReader::LensFrameReader(const QString& path, int trackIndex, double rangeStartMs)
    : timeRangeStartMs_(std::isfinite(rangeStartMs) ? rangeStartMs : 0) {
    if (trackIndex < 0) throw NativeExportFailure(NativeInsta360ExportError::missingVideoTrack);
    // Find the frame on screen at the start by its time alone (no pixel conversion), then decode up to
    // it a second time and convert only that frame: the reader never holds more than two frames.
    std::unique_ptr<LibavVideoDecoder> scout = openTrack(path, trackIndex);
    seekToRange(*scout, timeRangeStartMs_);
    std::optional<double> shownSeconds;
    while (auto next = scout->nextFrame(false)) {
        if (next->timeSeconds * 1000 <= timeRangeStartMs_ + kStartToleranceMs) {
            shownSeconds = next->timeSeconds;
            continue;
        }
        if (!shownSeconds) shownSeconds = next->timeSeconds;  // the range starts before the first frame
        break;
    }
    scout.reset();

    decoder_ = openTrack(path, trackIndex);
    // The export's kernel reads the decoded planes where they lie.
    decoder_->setKeepsDecodedPlanes(true);
    if (shownSeconds) {
        seekToRange(*decoder_, timeRangeStartMs_);
        while (auto next = decoder_->nextFrame(false)) {
            if (next->timeSeconds < *shownSeconds - 1e-9) continue;
            BgraFrameBuffer pixels = decoder_->convertLastFrame();
            if (pixels.isNull()) throw NativeExportFailure(NativeInsta360ExportError::readerStartFailed);
            primed_ = std::move(pixels);
            break;
        }
    }
    advance();
}

LensFrameReader::~LensFrameReader() = default;

void LensFrameReader::advance() {
    if (primed_) {
        nextBuffer_ = std::move(*primed_);
        primed_.reset();
        nextTimeMs_ = 0;
        return;
    }
    std::optional<LibavVideoDecoder::Frame> next;
    if (!didFinish_) {
        QElapsedTimer clock;
        clock.start();
        next = decoder_->nextFrame(false);
        const qint64 decodedNs = clock.nsecsElapsed();
        if (next) next->pixels = decoder_->convertLastFrame();
        if (timings_) {
            timings_->decodeSeconds += double(decodedNs) / 1e9;
            timings_->convertSeconds += double(clock.nsecsElapsed() - decodedNs) / 1e9;
        }
        if (next && next->pixels.isNull()) next.reset();
    }
    if (!next) {
        didFinish_ = true;
        nextBuffer_ = {};
        nextTimeMs_.reset();
        return;
    }
    nextBuffer_ = std::move(next->pixels);
    const double ms = next->timeSeconds * 1000;
    if (!std::isfinite(ms)) {
        nextTimeMs_.reset();
    } else {
        nextTimeMs_ = ms >= timeRangeStartMs_ - 1 ? ms - timeRangeStartMs_ : ms;
    }
}

BgraFrameBuffer LensFrameReader::frame(double localTimeMs) {
    if (nextTimeMs_) {
        const double target = localTimeMs + 0.5;
        while (nextTimeMs_ && target >= *nextTimeMs_) {
            lastBuffer_ = std::move(nextBuffer_);
            lastTimeMs_ = nextTimeMs_;
            advance();
        }
    }
    return lastBuffer_.isNull() ? nextBuffer_ : lastBuffer_;
}

}  // namespace kestrovan
