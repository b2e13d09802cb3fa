/*
 * Decides from the path's suffix and the boxes of an MP4 container whether an asset is raw GoPro
 * MAX footage, and stores the finding. The suffix is tested first, then the moov box is read and
 * its tracks and byte markers examined. File reading runs on a worker, while the store is updated
 * after the awaited result returns.
 */
#include "app/spherical/gopro_max_container_probe.h"

#include "app/telemetry/mp4_box_reader.h"
#include "app/util/worker_call.h"
#include "app/models/asset_info_store.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>
#include <vector>

namespace kestrovan {
namespace {

std::vector<std::pair<qint64, qint64>> findTrakBoxes(const QByteArray& moov) {
    std::vector<std::pair<qint64, qint64>> tracks;
    if (moov.size() < 8) return tracks;
    // The shared walk compares sizes as lengths, so a 64-bit size near the top of the range ends it.
    forEachMp4Box(moov, readBigEndianUint32(moov, 0) == 1 ? 16 : 8, moov.size(),
                  [&](const Mp4BoxHeader& header, qint64 payload, qint64 boxEnd) {
                      // Steps back over the header, so each range covers the whole trak box, with
                      // an exclusive end.
                      if (header.type == QStringLiteral("trak")) tracks.emplace_back(payload - header.headerLength, boxEnd);
                  });
    return tracks;
}

std::optional<QString> handlerType(const QByteArray& track) {
    const int hit = indexOfBytes(track, "hdlr");
    // The hit is on the type, which has a 4-byte size before it. Version and flags, then a
    // reserved field, put the handler code 12 bytes on.
    if (hit < 4 || track.size() - hit < 16) return std::nullopt;
    return QString::fromLatin1(track.mid(hit + 12, 4));
}

std::pair<int, int> stsdSampleEntrySize(const QByteArray& track) {
    const int hit = indexOfBytes(track, "stsd");
    if (hit < 4 || track.size() - hit < 52) return {0, 0};
    auto be16 = [&](qint64 at) { return int(uint8_t(track[at])) << 8 | int(uint8_t(track[at + 1])); };
    // The first sample entry starts at hit + 16 - 4, and its width lies 32 bytes into it: 12 + 32
    // = 44, with the height right after. Bytes 0x10 0x00 read as 4096.
    return {be16(hit + 44), be16(hit + 46)};
}

}  // namespace

std::optional<SphericalAssetInfo> GoProMaxContainerProbeResult::toSphericalAssetInfo() const {
    // The suffix alone is not enough: a .360 file with a single video track yields nothing.
    if (!isThreeSixtyFile || !hasGoProMarker || videoTrackCount <= 1) return std::nullopt;
    SphericalAssetInfo info;
    info.kind = SphericalSourceKind::goproMaxRaw;
    info.vendor = QStringLiteral("GoPro");
    info.projection = QStringLiteral("equiangular-cubemap");
    info.isStitched = false;
    info.hasEmbeddedTelemetry = hasGpmf;
    info.videoTrackCount = videoTrackCount;
    info.sourceMetadata = {{"containerExtension", "360"}, {"eacRows", 2}, {"facesPerRow", 3}, {"overlapPixels", 64}};
    if (width > 0) info.sourceMetadata["width"] = width;
    if (height > 0) info.sourceMetadata["height"] = height;
    return info;
}

GoProMaxContainerProbeResult GoProMaxContainerProbe::analyseMoov(const QByteArray& moov) {
    GoProMaxContainerProbeResult result;
    // Taken as given, because the path is not seen here; probeSync() checks the suffix before
    // calling.
    result.isThreeSixtyFile = true;
    for (const auto& [start, end] : findTrakBoxes(moov)) {
        const QByteArray track = moov.mid(start, end - start);
        if (handlerType(track) == QStringLiteral("vide")) {
            // The size comes from the first video track that has one; later tracks only add to the
            // count.
            if (result.width == 0 || result.height == 0) std::tie(result.width, result.height) = stsdSampleEntrySize(track);
            ++result.videoTrackCount;
        }
        const int mdhd = indexOfBytes(track, "mdhd");
        // The longest track sets the duration.
        if (mdhd >= 4) result.durationMs = std::max(result.durationMs, mdhdDurationMs(track, mdhd + 4, 32, 32));
    }
    result.hasGoProMarker = moov.contains("GoPro") || moov.contains("GPRO") || moov.contains("EACO");
    result.hasGpmf = moov.contains("gpmd") || moov.contains("GPMF");
    return result;
}

GoProMaxContainerProbeResult GoProMaxContainerProbe::probeSync(const QString& path) {
    GoProMaxContainerProbeResult result;
    if (!path.toLower().endsWith(QStringLiteral(".360"))) return result;
    result.isThreeSixtyFile = true;
    const QFileInfo file(path);
    // From here an early return carries only the suffix flag, which toSphericalAssetInfo() turns
    // into no result.
    if (!file.exists()) return result;
    const auto boxes = topLevelBoxOffsets(path, file.size(), true);
    const qint64 size = boxes.value(QStringLiteral("moovSize"));
    if (!boxes.contains(QStringLiteral("moov")) || size <= 0) return result;
    return analyseMoov(readBytesAtSync(path, boxes.value(QStringLiteral("moov")), size));
}

QCoro::Task<GoProMaxContainerProbeResult> GoProMaxContainerProbe::probe(QString path) {
    // The path is captured by value, so the worker holds its own copy.
    auto work = [path] { return probeSync(path); };
    auto result = co_await runOnWorker(std::move(work));
    co_return result;
}

// The store is held by reference across the wait and must outlive the task; the asset is a copy.
// An asset already marked as this kind is not probed again.
QCoro::Task<MediaAsset> applyGoProMaxProbe(MediaAsset asset, AssetInfoStore& store) {
    if (!asset.filePath.toLower().endsWith(QStringLiteral(".360"))) co_return asset;
    if (asset.spherical && asset.spherical->kind == SphericalSourceKind::goproMaxRaw) co_return asset;
    const auto probed = co_await GoProMaxContainerProbe::probe(asset.filePath);
    const auto info = probed.toSphericalAssetInfo();
    if (!info) co_return asset;
    store.applySphericalAssetInfo(asset.assetId, *info);
    MediaAsset updated = storedAssetOr(store, asset);
    co_return updated;
}

}  // namespace kestrovan
