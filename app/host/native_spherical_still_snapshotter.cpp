#include "app/host/native_spherical_still_snapshotter.h"

#include "app/host/libav_video_decoder.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

// Reads near the end start this long before it, so that a frame is still there to read.
constexpr double kEndMarginSeconds = 0.05;

}  // namespace

BgraFrameBuffer NativeSphericalStillSnapshotter::read(const QString& path, int trackIndex, double sourceTimeMs,
                                                      double fallbackWindowSeconds) {
    if (trackIndex < 0) return {};
    const auto decoder = LibavVideoDecoder::open(path, trackIndex);
    if (!decoder) return {};
    // Times are taken to 1/600 s, as editors store them; NaN reads the start.
    double start = std::isnan(sourceTimeMs) ? 0.0 : std::max(0.0, sourceTimeMs / 1000.0);
    start = std::round(start * 600.0) / 600.0;
    double window = fallbackWindowSeconds;
    if (const auto duration = decoder->durationSeconds(); duration && *duration > 0) {
        const double latestStart = std::max(0.0, *duration - kEndMarginSeconds);
        if (latestStart < start) start = latestStart;
        window = *duration - start;
    }
    const auto frame = decoder->frameShownAt(start, window);
    if (!frame) return {};
    // The decoder's own buffer is already a private copy nobody else holds.
    return frame->pixels;
}

BgraFrameBuffer NativeSphericalStillSnapshotter::decodeStill(const QString& path, int trackIndex, double sourceTimeMs) {
    return read(path, trackIndex, sourceTimeMs, 2.0);
}

BgraFrameBuffer NativeSphericalStillSnapshotter::readFrontStill(const QString& path, double sourceTimeMs) {
    if (path.isEmpty()) return {};
    return read(path, 0, sourceTimeMs, 1.0);
}

BgraFrameBuffer NativeSphericalStillSnapshotter::copyPixelBuffer(const BgraPixelsView& source) {
    if (source.isEmpty()) return {};
    WritableBgraFrameBuffer copy(source.width, source.height);
    if (copy.isNull()) return {};
    const qsizetype rowBytes = std::min({source.bytesPerRow, copy.bytesPerRow(), qsizetype(source.width) * 4});
    for (int y = 0; y < source.height; ++y) std::memcpy(copy.scanLine(y), source.scanLine(y), size_t(rowBytes));
    return std::move(copy).publish();
}

}  // namespace kestrovan
