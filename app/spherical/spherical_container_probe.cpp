/*
 * Decides whether a video file holds a finished 360-degree equirectangular picture by searching
 * raw bytes for metadata text and sample entries, without walking the box tree. A path passes a
 * suffix test, a window of the file is read, analyse() gathers the facts, and these become asset
 * info only when the stitched-equirectangular test holds. The blocking read runs on a worker, and
 * the store is written after that wait, so the store must outlive the task.
 */
#include "app/spherical/spherical_container_probe.h"

#include "app/telemetry/mp4_box_reader.h"
#include "app/models/asset_info_store.h"
#include "app/models/project_assets.h"
#include "app/util/worker_call.h"

#include <QFileInfo>

#include <cmath>
#include <utility>

namespace kestrovan {
namespace {

// Metadata may carry the flag as an element or as an attribute, so both spellings count. The match
// is exact: "True", or spaces around the value, reads as not set.
bool hasFlag(const QByteArray& text, const QByteArray& name) {
    return text.contains("<" + name + ">true</" + name + ">") || text.contains(name + "=\"true\"");
}

std::optional<QString> xmlTagText(const QByteArray& text, const QByteArray& name) {
    const QByteArray open = "<" + name + ">";
    const int start = indexOfBytes(text, open);
    if (start < 0) return std::nullopt;
    const int contentStart = start + open.size();
    const int end = indexOfBytes(text, "</" + name + ">", contentStart);
    if (end < 0) return std::nullopt;
    return QString::fromLatin1(text.mid(contentStart, end - contentStart));
}

std::pair<int, int> stsdVideoDimensions(const QByteArray& bytes) {
    auto be16 = [&](qint64 at) { return int(uint8_t(bytes[at])) << 8 | int(uint8_t(bytes[at + 1])); };
    int next = 0;
    for (int hit = indexOfBytes(bytes, "stsd"); hit >= 0; hit = indexOfBytes(bytes, "stsd", next)) {
        next = hit + 1;
        // The hit is the type field, so the size lies four bytes before it and the entry count
        // eight bytes after. Bytes that merely spell the name and fail these tests are skipped,
        // and the search resumes one byte on.
        if (hit < 4 || bytes.size() - hit < 16) continue;
        const qint64 boxSize = readBigEndianUint32(bytes, hit - 4);
        if (boxSize < 16 || hit - 4 + boxSize > bytes.size()) continue;
        // Sample entries stay inside their own box, and no box inside it is another `stsd`: the
        // search goes on after it, so each byte is walked once.
        const qint64 boxEnd = hit - 4 + boxSize;
        next = int(boxEnd);
        const uint32_t entryCount = readBigEndianUint32(bytes, hit + 8);
        qint64 entry = hit + 12;
        // The count comes from the file, so the bytes left bound the loop as well. An entry needs
        // 36 bytes because width and height are read at offsets 32 to 35. A smaller size ends the
        // walk; a zero would keep it on the same entry.
        for (uint32_t seen = 0; seen < entryCount && boxEnd - entry >= 36; ++seen) {
            const qint64 entrySize = readBigEndianUint32(bytes, entry);
            if (entrySize < 36 || entry + entrySize > boxEnd) break;
            const QByteArray format = bytes.mid(entry + 4, 4);
            if (format == "avc1" || format == "hvc1" || format == "hev1") {
                const int width = be16(entry + 32);
                const int height = be16(entry + 34);
                if (width >= 16 && width <= 32768 && height >= 16 && height <= 32768) return {width, height};
            }
            entry += entrySize;
        }
    }
    return {0, 0};
}

}  // namespace

bool SphericalContainerProbeResult::hasEquirectangularAspect() const {
    // Unknown dimensions do not speak against the metadata. Known ones must be near 2:1: 3840x1920
    // gives 2.0 and passes, 4096x2160 gives about 1.90 and fails.
    if (width <= 0 || height <= 0) return true;
    return std::abs(double(width) / double(height) - 2.0) < 0.05;
}

bool SphericalContainerProbeResult::isStitchedEquirectangular() const {
    return isSpherical && isStitched && projectionType == QStringLiteral("equirectangular") && hasEquirectangularAspect();
}

std::optional<SphericalAssetInfo> SphericalContainerProbeResult::toSphericalAssetInfo() const {
    if (!isStitchedEquirectangular()) return std::nullopt;
    SphericalAssetInfo info;
    info.kind = SphericalSourceKind::stitchedEquirectangular;
    info.vendor = stitchingSoftware;
    info.projection = projectionType;
    info.isStitched = true;
    info.hasEmbeddedTelemetry = hasGpmf;
    info.videoTrackCount = 1;
    info.sourceMetadata = {{"sphericalMetadata", true}};
    if (width > 0) info.sourceMetadata["width"] = width;
    if (height > 0) info.sourceMetadata["height"] = height;
    return info;
}

SphericalContainerProbeResult SphericalContainerProbe::analyse(const QByteArray& window) {
    SphericalContainerProbeResult result;
    result.isSpherical = hasFlag(window, "GSpherical:Spherical");
    result.isStitched = hasFlag(window, "GSpherical:Stitched");
    if (const auto projection = xmlTagText(window, "GSpherical:ProjectionType")) result.projectionType = projection->trimmed().toLower();
    if (const auto software = xmlTagText(window, "GSpherical:StitchingSoftware"); software && !software->trimmed().isEmpty()) {
        result.stitchingSoftware = software->trimmed();
    }
    result.hasGpmf = window.contains("gpmd") || window.contains("GPMF");
    std::tie(result.width, result.height) = stsdVideoDimensions(window);
    return result;
}

QByteArray SphericalContainerProbe::readProbeWindow(const QString& path, qint64 fileLength) {
    // The limit equals head plus tail (2 + 16 MiB), so the two parts of a larger file never
    // overlap. They are joined without a gap, so positions in the window are not file offsets.
    if (fileLength <= kWholeFileLimit) return readBytesAtSync(path, 0, fileLength);
    return readBytesAtSync(path, 0, kHeadLength) + readBytesAtSync(path, fileLength - kTailLength, kTailLength);
}

SphericalContainerProbeResult SphericalContainerProbe::probeSync(const QString& path) {
    const QString lower = path.toLower();
    if (!lower.endsWith(QStringLiteral(".mp4")) && !lower.endsWith(QStringLiteral(".mov")) && !lower.endsWith(QStringLiteral(".m4v"))) {
        return {};
    }
    const QFileInfo file(path);
    if (!file.exists()) return {};
    return analyse(readProbeWindow(path, file.size()));
}

QCoro::Task<SphericalContainerProbeResult> SphericalContainerProbe::probe(QString path) {
    auto work = [path] { return probeSync(path); };
    auto result = co_await runOnWorker(std::move(work));
    co_return result;
}

QCoro::Task<MediaAsset> applySphericalContainerProbe(MediaAsset asset, AssetInfoStore& store) {
    if (isSphericalAsset(asset) || asset.spherical) co_return asset;
    const auto probed = co_await SphericalContainerProbe::probe(asset.filePath);
    const auto info = probed.toSphericalAssetInfo();
    if (!info) co_return asset;
    store.applySphericalAssetInfo(asset.assetId, *info);
    // The asset may have changed during the probe, so the stored one is preferred to the copy held
    // here.
    MediaAsset updated = storedAssetOr(store, asset);
    co_return updated;
}

}  // namespace kestrovan
