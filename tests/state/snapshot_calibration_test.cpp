/*
 * Checks how raw pitch and roll become displayed angles: turned by camera facing, negated when
 * upside down, then reduced by stored offsets. The attitude and 4x4 pairs go through the same
 * steps with separate mounts and offsets. Zeroing functions derive those offsets from a snapshot,
 * so calibrating the same snapshot afterwards must read level.
 */
#include "app/state/snapshot_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrovan {
namespace {

TelemetrySnapshot attitudeSnapshot(double pitch, double roll) {
    TelemetrySnapshot s;
    s.pitchDeg = pitch;
    s.rollDeg = roll;
    // Speed and the 4x4 pair get distinct non-zero values, so a calibration that touches a field
    // it should leave alone shows up.
    s.speedMph = 42;
    s.fourByFourPitchDeg = 3;
    s.fourByFourRollDeg = -4;
    return s;
}

AviationOverlaySettings withAttitude(AttitudeCameraFacing facing, bool upsideDown, AttitudeCalibration offsets = {}) {
    return AviationOverlaySettings{}.copyWith(
        {.attitudeMount = AttitudeMount{facing, upsideDown}, .attitudeCalibration = offsets});
}

TEST(SnapshotCalibration, TurnsByFacingNegatesUpsideDownAndSubtractsOffsets) {
    struct Case {
        AttitudeCameraFacing facing;
        bool upsideDown;
        AttitudeCalibration offsets;
        double pitch, roll;
    };
    // Facing right maps (pitch, roll) to (roll, -pitch), so 10, 20 reads 20, -10, and upside down
    // negates that to -20, 10. Offsets come off last: 10 - 5 = 5 and 20 - (-3) = 23.
    const Case cases[] = {
        {AttitudeCameraFacing::forward, false, {}, 10, 20},
        {AttitudeCameraFacing::right, false, {}, 20, -10},
        {AttitudeCameraFacing::backward, false, {}, -10, -20},
        {AttitudeCameraFacing::left, false, {}, -20, 10},
        {AttitudeCameraFacing::forward, true, {}, -10, -20},
        {AttitudeCameraFacing::right, true, {}, -20, 10},
        {AttitudeCameraFacing::forward, false, {5, -3}, 5, 23},
    };
    for (const Case& c : cases) {
        const TelemetrySnapshot out =
            calibrateSnapshot(withAttitude(c.facing, c.upsideDown, c.offsets), attitudeSnapshot(10, 20));
        EXPECT_DOUBLE_EQ(out.pitchDeg, c.pitch) << static_cast<int>(c.facing) << c.upsideDown;
        EXPECT_DOUBLE_EQ(out.rollDeg, c.roll) << static_cast<int>(c.facing) << c.upsideDown;
        EXPECT_EQ(out.speedMph, 42);
    }
}

TEST(SnapshotCalibration, AttitudeAndFourByFourPairsAreIndependent) {
    const TelemetrySnapshot in = attitudeSnapshot(10, 20);
    const TelemetrySnapshot out = calibrateSnapshot(withAttitude(AttitudeCameraFacing::right, false), in);
    EXPECT_EQ(out.fourByFourPitchDeg, 3);
    EXPECT_EQ(out.fourByFourRollDeg, -4);

    FourByFourTiltSettings tilt = AviationOverlaySettings{}.fourByFourTilt;
    tilt.mount = AttitudeMount{AttitudeCameraFacing::backward, false};
    tilt.calibration = AttitudeCalibration{1, 1};
    // Backward turns 3, -4 into -3, 4, and subtracting 1 from both gives -4, 3. The attitude pair
    // keeps its raw 10 and 20.
    const TelemetrySnapshot both = calibrateSnapshot(AviationOverlaySettings{}.copyWith({.fourByFourTilt = tilt}), in);
    EXPECT_EQ(both.pitchDeg, 10);
    EXPECT_EQ(both.rollDeg, 20);
    EXPECT_EQ(both.fourByFourPitchDeg, -4);
    EXPECT_EQ(both.fourByFourRollDeg, 3);
}

TEST(SnapshotCalibration, ZeroingThenCalibratingReadsZeroForEveryMount) {
    const TelemetrySnapshot in = attitudeSnapshot(7.5, -33);
    for (AttitudeCameraFacing facing : {AttitudeCameraFacing::forward, AttitudeCameraFacing::right,
                                        AttitudeCameraFacing::backward, AttitudeCameraFacing::left}) {
        for (bool upsideDown : {false, true}) {
            // Starts from offsets of 9, so zeroing has to replace the earlier calibration and not
            // add to it.
            AviationOverlaySettings settings = withAttitude(facing, upsideDown, {9, 9});
            FourByFourTiltSettings tilt = settings.fourByFourTilt;
            tilt.mount = AttitudeMount{facing, upsideDown};
            settings = settings.copyWith({.fourByFourTilt = tilt});

            // Both zeroings read the same raw snapshot, and the outer call must keep the attitude
            // offsets that the inner one stored.
            settings = calibrateFourByFourFromSnapshot(calibrateAttitudeFromSnapshot(settings, in), in);
            const TelemetrySnapshot out = calibrateSnapshot(settings, in);
            EXPECT_DOUBLE_EQ(out.pitchDeg, 0);
            EXPECT_DOUBLE_EQ(out.rollDeg, 0);
            EXPECT_DOUBLE_EQ(out.fourByFourPitchDeg, 0);
            EXPECT_DOUBLE_EQ(out.fourByFourRollDeg, 0);
            // Zeroing changes only the offsets; losing the mount would turn the next reading the
            // wrong way.
            EXPECT_EQ(settings.fourByFourTilt.mount, (AttitudeMount{facing, upsideDown}));
        }
    }
}

TEST(SnapshotCalibration, NotANumberStaysNotANumberAndNothingIsWrapped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 170 - (-200) gives 370, left beyond a full turn. The NaN roll must not spread to pitch.
    const TelemetrySnapshot out =
        calibrateSnapshot(withAttitude(AttitudeCameraFacing::forward, false, {-200, 0}), attitudeSnapshot(170, nan));
    EXPECT_DOUBLE_EQ(out.pitchDeg, 370);
    EXPECT_TRUE(std::isnan(out.rollDeg));
}

}  // namespace
}  // namespace kestrovan
