#pragma once

// Decides whether an .insv file is a dual-lens 360-degree recording or a flat video, from its box
// structure, without ffmpeg.

#include "app/models/insta360_models.h"

#include <qcoro/qcorotask.h>
#include <QString>

#include <vector>

namespace kestrovan {

struct MediaAsset;
class AssetInfoStore;

struct Insta360ContainerProbeResult {
    bool isInsv = false;
    bool hasInstBox = false;
    int videoTrackCount = 1;
    double durationMs = 0;
    std::optional<QString> pairedLensPath;
    std::optional<QString> lrvProxyPath;
    std::vector<int> instRecordIds;  // ascending, no repeats

    Insta360AssetInfo toAssetInfo() const;
    bool operator==(const Insta360ContainerProbeResult&) const = default;
};

class Insta360ContainerProbe {
public:
    // Synchronous core; file-system errors throw std::runtime_error.
    static Insta360ContainerProbeResult probeSync(const QString& path);
    // The same on a worker, completing on the caller's thread.
    static QCoro::Task<Insta360ContainerProbeResult> probe(QString path);
};

// Counts video tracks and the longest media duration in (at most the first 8 MiB of) a movie box.
struct MoovTrackInfo {
    int videoTrackCount = 0;
    double longestDurationMs = 0;
};
MoovTrackInfo readInsta360MoovTrackInfo(const QByteArray& moov);

// Probes an .insv asset not yet known as spherical and stores a spherical result (or one with a
// trailer); a flat result is never stored. Returns the project's current asset (or the given one).
QCoro::Task<MediaAsset> applyInsta360ContainerProbe(MediaAsset asset, AssetInfoStore& store);

}  // namespace kestrovan
