#pragma once

// Recognises the raw dual-stream recordings of a GoPro MAX (.360 files) from their movie box.

#include "app/models/spherical_models.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>
#include <QString>

#include <optional>

namespace kestrovan {

struct MediaAsset;
class AssetInfoStore;

struct GoProMaxContainerProbeResult {
    bool isThreeSixtyFile = false;
    bool hasGoProMarker = false;
    int videoTrackCount = 0;
    int width = 0;
    int height = 0;
    double durationMs = 0;
    bool hasGpmf = false;

    std::optional<SphericalAssetInfo> toSphericalAssetInfo() const;
    bool operator==(const GoProMaxContainerProbeResult&) const = default;
};

class GoProMaxContainerProbe {
public:
    // File-system errors throw std::runtime_error; a 64-bit size cut off at the end of the movie box
    // throws std::out_of_range.
    static GoProMaxContainerProbeResult probeSync(const QString& path);
    static QCoro::Task<GoProMaxContainerProbeResult> probe(QString path);
    // The analysis of a whole movie box, header included.
    static GoProMaxContainerProbeResult analyseMoov(const QByteArray& moov);
};

// Probes a .360 asset not yet known as a GoPro MAX recording and stores what it finds; returns the
// project's current asset (or the given one).
QCoro::Task<MediaAsset> applyGoProMaxProbe(MediaAsset asset, AssetInfoStore& store);

}  // namespace kestrovan
