#include "host/native/native_spherical_still_snapshotter.h"

#include "host/native/background_priority.h"
#include "host/native/libav_video_decoder.h"
#include "host/native/native_preview_arguments.h"
#include "host/native/native_preview_texture.h"
#include "host/native/playable_video_url.h"

#include <QColorSpace>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <future>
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
    decoder->setKeepsDecodedPlanes(true);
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
    // The decoder's own frame, held by this handle alone.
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

std::optional<NativeSphericalStillBatch> NativeSphericalStillBatch::fromArguments(const QVariant& arguments) {
    if (arguments.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = arguments.toMap();
    const QVariant sourcePath = map.value(QStringLiteral("sourcePath"));
    const QVariant frames = map.value(QStringLiteral("frames"));
    if (sourcePath.typeId() != QMetaType::QString || frames.typeId() != QMetaType::QVariantList) return std::nullopt;

    NativeSphericalStillBatch batch;
    // Sizes below 3 become 2; sizes past any frame a buffer can hold are cut down to stay an int.
    const auto side = [&](const QString& key, int fallback) {
        const auto value = channelIntegerEntry(arguments, key);
        if (!value) return fallback;
        return *value < 3 ? 2 : int(std::min<int64_t>(*value, 32768));
    };
    batch.width = side(QStringLiteral("width"), 228);
    batch.height = side(QStringLiteral("height"), 128);
    batch.sourceKind = sphericalSourceKind(arguments);
    batch.calibration = FisheyeCalibrationPayload::from(map.value(QStringLiteral("calibration")));
    batch.sourceUrl = kestrovanPlayableVideoUrl(sourcePath.toString());
    batch.pairedUrl = pairedVideoUrl(arguments);
    for (const QVariant& entry : frames.toList()) {
        const QVariant outputPath = entry.typeId() == QMetaType::QVariantMap ? entry.toMap().value(QStringLiteral("outputPath"))
                                                                            : QVariant();
        if (outputPath.typeId() != QMetaType::QString || outputPath.toString().isEmpty()) {
            batch.frames.push_back(std::nullopt);
            continue;
        }
        NativeSphericalStillSnapshotFrame frame;
        frame.outputPath = outputPath.toString();
        const double time = channelNumberEntry(entry, QStringLiteral("sourceTimeMs")).value_or(0);
        frame.sourceTimeMs = time >= 0 ? time : 0;  // NaN too
        frame.viewport = SphericalViewportPayload::from(entry.toMap().value(QStringLiteral("viewport")));
        batch.frames.push_back(std::move(frame));
    }
    return batch;
}

BgraFrameBuffer NativeSphericalStillSnapshotter::renderStill(const NativeSphericalStillBatch& batch,
                                                             const NativeSphericalStillSnapshotFrame& frame,
                                                             NativePreviewTexture& texture, const FrameDecoder& decode) {
    const FrameDecoder read = decode ? decode : FrameDecoder(&NativeSphericalStillSnapshotter::decodeStill);
    // The back lens decodes beside the front one: each is a run from its keyframe, and the two
    // files' readers share nothing.
    std::future<BgraFrameBuffer> back;
    if (batch.sourceKind != NativeSphericalSourceKind::stitchedEquirectangular) {
        const QString backPath = batch.pairedUrl ? *batch.pairedUrl : batch.sourceUrl;
        const int backTrack = batch.pairedUrl ? 0 : 1;
        back = std::async(std::launch::async, [read, backPath, backTrack, time = frame.sourceTimeMs] {
            return read(backPath, backTrack, time);
        });
    }
    const BgraFrameBuffer front = read(batch.sourceUrl, 0, frame.sourceTimeMs);
    const BgraFrameBuffer backFrame = back.valid() ? back.get() : BgraFrameBuffer();
    if (front.isNull()) return {};
    // A missing back frame is no failure: the renderer decides what the other side shows.
    return texture.renderSphericalFrame(front, backFrame, frame.viewport, batch.calibration);
}

std::vector<bool> NativeSphericalStillSnapshotter::runBatch(const NativeSphericalStillBatch& batch, const FrameDecoder& decode) {
    std::vector<bool> results;
    results.reserve(batch.frames.size());
    // Stills are asked for right after an import, when the user may already press play: their
    // decodes of whole camera frames give way to the playback's.
    runAtBackgroundPriority([&] {
        // The batch's own texture: its renderers and frame pool serve every still of it, nothing else.
        NativePreviewTexture texture(batch.width, batch.height, batch.sourceKind);
        for (const auto& frame : batch.frames) {
            if (!frame) {
                results.push_back(false);
                continue;
            }
            // Each still's frames go at the end of this scope, before the next still is decoded.
            const BgraFrameBuffer rendered = renderStill(batch, *frame, texture, decode);
            results.push_back(!rendered.isNull() && writeJpeg(rendered, frame->outputPath));
        }
    });
    return results;
}

bool NativeSphericalStillSnapshotter::writeJpeg(const BgraFrameBuffer& frame, const QString& path) {
    if (frame.isNull() || path.isEmpty()) return false;
    QImage image = frame.toImage();  // ARGB32 is BGRA in memory on this host
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) return false;
    // Written beside the target and renamed into place: a failed write leaves nothing at the path.
    QSaveFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly)) return false;
    QImageWriter writer(&file, QByteArrayLiteral("jpeg"));
    writer.setQuality(kJpegQuality);
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace kestrovan
