/*
 * Turns measured pitch and roll into vehicle angles and derives the offsets that make them read
 * zero. Reading and zeroing go through the same mount step, and offsets are taken after it, so an
 * offset only fits the mount it was measured with. The functions keep no state and return new
 * values, leaving their arguments untouched.
 */
#include "app/state/snapshot_calibration.h"

namespace kestrovan {

// Pitch 10 and roll 3 from a camera facing right become pitch 3 and roll -10; hung upside down as
// well, they become -3 and 10.
PitchRoll mountedPitchRoll(PitchRoll measured, const AttitudeMount& mount) {
    const double p = measured.pitchDeg;
    const double r = measured.rollDeg;
    PitchRoll turned;
    switch (mount.facing) {
    case AttitudeCameraFacing::forward: turned = {p, r}; break;
    case AttitudeCameraFacing::right: turned = {r, -p}; break;
    case AttitudeCameraFacing::backward: turned = {-p, -r}; break;
    case AttitudeCameraFacing::left: turned = {-r, p}; break;
    }
    if (mount.upsideDown) turned = {-turned.pitchDeg, -turned.rollDeg};
    return turned;
}

PitchRoll calibratedPitchRoll(PitchRoll measured, const AttitudeMount& mount, const AttitudeCalibration& calibration) {
    const PitchRoll mounted = mountedPitchRoll(measured, mount);
    return {mounted.pitchDeg - calibration.pitchOffset, mounted.rollDeg - calibration.rollOffset};
}

TelemetrySnapshot calibrateSnapshot(const AviationOverlaySettings& settings, const TelemetrySnapshot& snapshot) {
    const PitchRoll attitude = calibratedPitchRoll({snapshot.pitchDeg, snapshot.rollDeg}, settings.attitudeMount,
                                                   settings.attitudeCalibration);
    const PitchRoll tilt = calibratedPitchRoll({snapshot.fourByFourPitchDeg, snapshot.fourByFourRollDeg},
                                               settings.fourByFourTilt.mount, settings.fourByFourTilt.calibration);
    return snapshot.copyWith({.pitchDeg = attitude.pitchDeg,
                              .rollDeg = attitude.rollDeg,
                              .fourByFourPitchDeg = tilt.pitchDeg,
                              .fourByFourRollDeg = tilt.rollDeg});
}

// Needs the raw snapshot: one already calibrated would give offsets near 0 and lose the earlier
// zeroing. If the mounted angles are 4 and -2, these become the offsets, and the next reading
// gives 4 - 4 = 0 and -2 - -2 = 0.
AviationOverlaySettings calibrateAttitudeFromSnapshot(const AviationOverlaySettings& settings,
                                                      const TelemetrySnapshot& snapshot) {
    const PitchRoll zero = mountedPitchRoll({snapshot.pitchDeg, snapshot.rollDeg}, settings.attitudeMount);
    return settings.copyWith({.attitudeCalibration = AttitudeCalibration{zero.pitchDeg, zero.rollDeg}});
}

AviationOverlaySettings calibrateFourByFourFromSnapshot(const AviationOverlaySettings& settings,
                                                        const TelemetrySnapshot& snapshot) {
    const PitchRoll zero =
        mountedPitchRoll({snapshot.fourByFourPitchDeg, snapshot.fourByFourRollDeg}, settings.fourByFourTilt.mount);
    // Copied in two levels, so the tilt's mount and its other options survive the new offsets.
    const FourByFourTiltSettings tilt =
        settings.fourByFourTilt.copyWith({.calibration = AttitudeCalibration{zero.pitchDeg, zero.rollDeg}});
    return settings.copyWith({.fourByFourTilt = tilt});
}

}  // namespace kestrovan
