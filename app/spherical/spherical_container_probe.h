#pragma once

// Recognises stitched equirectangular MP4/MOV/M4V files by their GSpherical metadata and a picture of
// about 2:1.

#include "app/models/spherical_models.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>
#include <QString>

#include <optional>

namespace kestrovan {

struct MediaAsset;
class AssetInfoStore;

struct SphericalContainerProbeResult {
    bool isSpherical = false;
    bool isStitched = false;
    std::optional<QString> projectionType;     // trimmed, lower-cased
    std::optional<QString> stitchingSoftware;  // trimmed; none when empty
    int width = 0;
    int height = 0;
    bool hasGpmf = false;

    bool hasEquirectangularAspect() const;
    bool isStitchedEquirectangular() const;
    std::optional<SphericalAssetInfo> toSphericalAssetInfo() const;
    bool operator==(const SphericalContainerProbeResult&) const = default;
};

class SphericalContainerProbe {
public:
    static constexpr qint64 kWholeFileLimit = 18 * 1024 * 1024;
    static constexpr qint64 kHeadLength = 2 * 1024 * 1024;
    static constexpr qint64 kTailLength = 16 * 1024 * 1024;

    // File-system errors throw std::runtime_error.
    static SphericalContainerProbeResult probeSync(const QString& path);
    static QCoro::Task<SphericalContainerProbeResult> probe(QString path);
    static SphericalContainerProbeResult analyse(const QByteArray& window);
    // The whole of a small file; the head and tail of a large one.
    static QByteArray readProbeWindow(const QString& path, qint64 fileLength);
};

// Probes a flat asset without spherical facts and stores what it finds; returns the project's current
// asset (or the given one).
QCoro::Task<MediaAsset> applySphericalContainerProbe(MediaAsset asset, AssetInfoStore& store);

}  // namespace kestrovan
