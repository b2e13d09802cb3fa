#include "app/insta360/insta360_container_probe.h"

#include "app/insta360/insta360_companion_files.h"
#include "app/insta360/insta360_trailer_parser.h"
#include "app/telemetry/mp4_box_reader.h"
#include "app/models/asset_info_store.h"
#include "app/util/worker_call.h"
#include "app/util/media_paths.h"

#include <QFileInfo>

#include <algorithm>
#include <array>

namespace kestrovan {
namespace {

constexpr qint64 kMoovReadLimit = 8 * 1024 * 1024;
constexpr qint64 kTrackWindowLimit = 250000;
constexpr std::array<int, 7> kKnownRecordIds{0x101, 0x300, 0x400, 0x600, 0x700, 0x900, 0xA00};
constexpr int kImuRecordId = 0x300;
constexpr int kProbeGpsRecordId = 0x700;

bool hasId(const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// End (exclusive) of the box whose type starts at `typeAt`, cut to the bytes; none when the size
// field cannot belong to a box.
std::optional<qint64> boxEndFromType(const QByteArray& bytes, qint64 typeAt) {
    if (typeAt < 4) return std::nullopt;
    const qint64 start = typeAt - 4;
    const uint32_t size32 = readBigEndianUint32(bytes, start);
    qint64 size = size32;
    if (size32 == 0) return bytes.size();
    if (size32 == 1) {
        if (typeAt + 12 > bytes.size()) return std::nullopt;
        size = readBigEndianUint64(bytes, typeAt + 4);
        if (size < 16) return std::nullopt;
    } else if (size32 < 8) {
        return std::nullopt;
    }
    // Compared as a length: a 64-bit size near the top of the range would wrap `start + size`.
    return size > bytes.size() - start ? bytes.size() : start + size;
}

}  // namespace

MoovTrackInfo readInsta360MoovTrackInfo(const QByteArray& moov) {
    static const QByteArray trakType("trak"), mdhdType("mdhd");
    static const std::array<QByteArray, 4> videoCodecs{QByteArray("avc1"), QByteArray("hvc1"), QByteArray("hev1"),
                                                       QByteArray("avc3")};
    MoovTrackInfo info;
    int next = 0;
    for (int hit = indexOfBytes(moov, trakType); hit >= 0; hit = indexOfBytes(moov, trakType, next)) {
        // Each window ends with its own track: reaching into the next one would let an audio track
        // stored first borrow the video track's codec.
        const auto boxEnd = boxEndFromType(moov, hit);
        next = hit + 4;
        if (!boxEnd) continue;
        // A track holds no other track, so the search goes on after this one's box: every byte is
        // looked at once, and a size-0 track (running to the end) ends the search.
        next = int(std::max<qint64>(*boxEnd, next));
        const qint64 end = std::min<qint64>(*boxEnd, hit + kTrackWindowLimit);
        const QByteArray window = moov.mid(hit, end - hit);
        const bool isVideo = std::any_of(videoCodecs.begin(), videoCodecs.end(),
                                         [&](const QByteArray& codec) { return window.contains(codec); });
        const int mdhd = indexOfBytes(window, mdhdType);
        if (mdhd >= 4) info.longestDurationMs = std::max(info.longestDurationMs, mdhdDurationMs(window, mdhd + 4, 28, 32));
        if (isVideo) ++info.videoTrackCount;
    }
    return info;
}

Insta360AssetInfo Insta360ContainerProbeResult::toAssetInfo() const {
    Insta360AssetInfo info;
    if (!isInsv) return info;
    info.hasImu = hasId(instRecordIds, kImuRecordId);
    info.hasGps = hasId(instRecordIds, kProbeGpsRecordId);
    info.videoTrackCount = videoTrackCount;
    if (!hasInstBox && videoTrackCount < 2) return info;
    info.kind = Insta360SourceKind::sphericalInsv;
    info.pairedLensPath = pairedLensPath;
    info.lrvProxyPath = lrvProxyPath;
    info.hasInstTrailer = hasInstBox;
    return info;
}

Insta360ContainerProbeResult Insta360ContainerProbe::probeSync(const QString& path) {
    Insta360ContainerProbeResult result;
    if (!path.toLower().endsWith(QStringLiteral(".insv"))) return result;
    result.isInsv = true;
    result.pairedLensPath = pairedInsta360LensPath(path);
    result.lrvProxyPath = Insta360CompanionFiles::lrvProxyFor(path);
    const QFileInfo file(path);
    if (!file.exists()) {
        result.videoTrackCount = 0;
        return result;
    }
    const auto boxes = topLevelBoxOffsets(path, file.size(), false);
    result.videoTrackCount = 0;
    if (boxes.contains(QStringLiteral("moov"))) {
        const qint64 size = boxes.value(QStringLiteral("moovSize"));
        const auto info =
            readInsta360MoovTrackInfo(readBytesAtSync(path, boxes.value(QStringLiteral("moov")), std::min(size, kMoovReadLimit)));
        result.videoTrackCount = info.videoTrackCount;
        result.durationMs = info.longestDurationMs;
    }
    result.hasInstBox = boxes.contains(QStringLiteral("inst"));
    if (result.hasInstBox) {
        // Only ids of real trailer records count: two bytes that merely look like an id prove nothing.
        for (const uint16_t id : Insta360TrailerParser().recordIds(path)) {
            if (hasId({kKnownRecordIds.begin(), kKnownRecordIds.end()}, id)) result.instRecordIds.push_back(id);
        }
    }
    return result;
}

QCoro::Task<Insta360ContainerProbeResult> Insta360ContainerProbe::probe(QString path) {
    auto work = [path] { return probeSync(path); };
    auto result = co_await runOnWorker(std::move(work));
    co_return result;
}

QCoro::Task<MediaAsset> applyInsta360ContainerProbe(MediaAsset asset, AssetInfoStore& store) {
    if (!asset.filePath.toLower().endsWith(QStringLiteral(".insv"))) co_return asset;
    if (asset.insta360 && asset.insta360->kind == Insta360SourceKind::sphericalInsv) co_return asset;
    const auto probed = co_await Insta360ContainerProbe::probe(asset.filePath);
    const auto info = probed.toAssetInfo();
    if (info.kind != Insta360SourceKind::sphericalInsv && !info.hasInstTrailer) co_return asset;
    store.applyInsta360AssetInfo(asset.assetId, info);
    MediaAsset updated = storedAssetOr(store, asset);
    co_return updated;
}

}  // namespace kestrovan
