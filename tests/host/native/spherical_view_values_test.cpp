/*
 * Pins down how loosely typed QVariant values turn into a fisheye calibration, a viewport and a
 * source kind. The three conversions never fail: input they cannot use ends in a default. They
 * differ in how they treat numbers, since calibration fields are clamped to a range while viewport
 * angles pass through as given. The tests share no state, and the larger ones run tables whose
 * rows are labelled through SCOPED_TRACE.
 */
#include "host/native/spherical_view_values.h"

#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <limits>

namespace kestrovan {
namespace {

// The expected values stand in the order radius scale, maximum theta, seam width, back rotation;
// the name only labels a failing row.
struct CalibrationCase {
    const char* name;
    QVariant value;
    FisheyeCalibrationPayload expected;
};

TEST(FisheyeCalibrationPayloadTest, ClampsEachFieldAndFallsBackOnWrongTypes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An empty or unusable input yields 0.529, 102, 0.1 and -1, and each field falls back alone.
    // Clamping does not wrap: a turn of 400 ends at 180, not 40. The text "0.45" is refused
    // although QVariant could convert it, while a 64-bit integer is accepted as a number. NaN has
    // its own row because it compares false with any bound, so the order of comparisons decides
    // where it lands.
    const CalibrationCase cases[] = {
        {"above and below", QVariantMap{{"radiusScale", 0.7}, {"maxThetaDeg", 60}}, {0.56, 85, 0.1, -1}},
        {"negative seam, wide turn", QVariantMap{{"seamBlendWidth", -2}, {"backRotationDeg", 400}}, {0.529, 102, 0, 180}},
        {"a list", QVariantList{0.5, 100}, {0.529, 102, 0.1, -1}},
        {"text", QStringLiteral("radiusScale"), {0.529, 102, 0.1, -1}},
        {"NaN ends at the upper bound",
         QVariantMap{{"radiusScale", nan}, {"maxThetaDeg", nan}, {"seamBlendWidth", nan}, {"backRotationDeg", nan}},
         {0.56, 125, 0.35, 180}},
        {"64-bit integers and wrong-typed entries",
         QVariantMap{{"maxThetaDeg", qlonglong(110)}, {"radiusScale", QStringLiteral("0.45")}, {"seamBlendWidth", true}},
         {0.529, 110, 0.1, -1}},
        {"in range stays", QVariantMap{{"radiusScale", 0.45}, {"maxThetaDeg", 95.5}, {"seamBlendWidth", 0.2}, {"backRotationDeg", -33}},
         {0.45, 95.5, 0.2, -33}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto calibration = FisheyeCalibrationPayload::from(c.value);
        EXPECT_DOUBLE_EQ(calibration.radiusScale, c.expected.radiusScale);
        EXPECT_DOUBLE_EQ(calibration.maxThetaDeg, c.expected.maxThetaDeg);
        EXPECT_DOUBLE_EQ(calibration.seamBlendWidth, c.expected.seamBlendWidth);
        EXPECT_DOUBLE_EQ(calibration.backRotationDeg, c.expected.backRotationDeg);
    }
}

TEST(SphericalViewportPayloadTest, ReadsNumbersUnclampedAndDefaultsTheRest) {
    EXPECT_EQ(SphericalViewportPayload::from(QVariantMap{}), (SphericalViewportPayload{0, 0, 0, 90}));
    // A yaw beyond a full turn and a field of view of 300 come back untouched, so users of the
    // payload cannot rely on a range here.
    EXPECT_EQ(SphericalViewportPayload::from(QVariantMap{{"yawDeg", 540.0}, {"fovDeg", 300.0}}),
              (SphericalViewportPayload{540, 0, 0, 300}));
    const auto pitch = SphericalViewportPayload::from(QVariantMap{{"pitchDeg", 10}});
    EXPECT_EQ(pitch, (SphericalViewportPayload{0, 10.0, 0, 90}));
    // The integer roll is read, but the yaw given as text is not parsed and stays 0.
    EXPECT_EQ(SphericalViewportPayload::from(QVariantMap{{"rollDeg", qlonglong(-15)}, {"yawDeg", QStringLiteral("45")}}),
              (SphericalViewportPayload{0, 0, -15, 90}));
    for (const QVariant& notAMap : {QVariant(), QVariant(12), QVariant(QVariantList{1, 2, 3}), QVariant(QStringLiteral("x"))}) {
        EXPECT_EQ(SphericalViewportPayload::from(notAMap), (SphericalViewportPayload{0, 0, 0, 90}));
    }
}

// Matching is case sensitive, and the accepted text "goproMaxRaw" is spelled differently from the
// enumerator goProMaxRaw. Whatever else arrives, including a number or a null value, becomes
// dualFisheye.
TEST(NativeSphericalSourceKindTest, OnlyTheExactNamesSelectOtherKinds) {
    const std::pair<QVariant, NativeSphericalSourceKind> cases[] = {
        {QStringLiteral("stitchedEquirectangular"), NativeSphericalSourceKind::stitchedEquirectangular},
        {QStringLiteral("goproMaxRaw"), NativeSphericalSourceKind::goProMaxRaw},
        {QStringLiteral("goProMaxRaw"), NativeSphericalSourceKind::dualFisheye},
        {QStringLiteral("originalInsv"), NativeSphericalSourceKind::dualFisheye},
        {QStringLiteral("lrvProxy"), NativeSphericalSourceKind::dualFisheye},
        {QVariant(1), NativeSphericalSourceKind::dualFisheye},
        {QVariant(), NativeSphericalSourceKind::dualFisheye},
    };
    for (const auto& [value, kind] : cases) {
        SCOPED_TRACE(value.toString().toStdString());
        EXPECT_EQ(nativeSphericalSourceKindFrom(value), kind);
    }
}

}  // namespace
}  // namespace kestrovan
