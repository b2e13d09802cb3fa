/*
 * Reads loosely typed channel values into the plain structs the reframing calls use. Both from()
 * functions start with a default-built struct and overwrite its fields through numberOr(), which
 * takes the current field as fallback, so a missing key leaves the default in place. Viewport
 * angles pass through as read, while calibration values also go through clampToRange(). The source
 * kind is looked up by name and falls back to the two-lens kind.
 */
#include "host/native/spherical_view_values.h"

#include "app/util/channel_values.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

bool isTextKeyedMap(const QVariant& value) {
    // The type must match exactly; a QVariantHash is refused too, though toMap() could convert it.
    return value.typeId() == QMetaType::QVariantMap;
}

// The channel keeps integers and reals apart; both read as a double. Booleans and texts are not numbers.
double numberOr(const QVariantMap& map, const QString& key, double fallback) {
    const auto it = map.constFind(key);
    return it == map.cend() ? fallback : channelReal(*it, fallback);
}

// Upper bound first, then the lower one: NaN fails the first comparison and ends at the upper bound.
double clampToRange(double value, double lower, double upper) {
    const double capped = value <= upper ? value : upper;
    return std::max(capped, lower);
}

}  // namespace

SphericalViewportPayload SphericalViewportPayload::from(const QVariant& value) {
    SphericalViewportPayload viewport;
    if (!isTextKeyedMap(value)) return viewport;
    const QVariantMap map = value.toMap();
    viewport.yawDeg = numberOr(map, QStringLiteral("yawDeg"), viewport.yawDeg);
    viewport.pitchDeg = numberOr(map, QStringLiteral("pitchDeg"), viewport.pitchDeg);
    viewport.rollDeg = numberOr(map, QStringLiteral("rollDeg"), viewport.rollDeg);
    viewport.fovDeg = numberOr(map, QStringLiteral("fovDeg"), viewport.fovDeg);
    return viewport;
}

FisheyeCalibrationPayload FisheyeCalibrationPayload::from(const QVariant& value) {
    FisheyeCalibrationPayload calibration;
    if (!isTextKeyedMap(value)) return calibration;
    const QVariantMap map = value.toMap();
    calibration.radiusScale = clampToRange(numberOr(map, QStringLiteral("radiusScale"), calibration.radiusScale), 0.4, 0.56);
    // 130 is stored as 125 and 60 as 85; without the key, 102 comes back unchanged.
    calibration.maxThetaDeg = clampToRange(numberOr(map, QStringLiteral("maxThetaDeg"), calibration.maxThetaDeg), 85, 125);
    calibration.seamBlendWidth = clampToRange(numberOr(map, QStringLiteral("seamBlendWidth"), calibration.seamBlendWidth), 0, 0.35);
    calibration.backRotationDeg =
        clampToRange(numberOr(map, QStringLiteral("backRotationDeg"), calibration.backRotationDeg), -180, 180);
    return calibration;
}

NativeSphericalSourceKind nativeSphericalSourceKindFrom(const QVariant& value) {
    if (value.typeId() != QMetaType::QString) return NativeSphericalSourceKind::dualFisheye;
    // fromName() gets a view into these bytes, so name has to stay alive through the call.
    const QByteArray name = value.toString().toUtf8();
    return fromName<NativeSphericalSourceKind>(std::string_view(name.constData(), size_t(name.size())))
        .value_or(NativeSphericalSourceKind::dualFisheye);
}

}  // namespace kestrovan
