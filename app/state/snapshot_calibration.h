#pragma once

#include "app/models/attitude_calibration.h"
#include "app/models/attitude_mount.h"
#include "app/models/aviation_overlay_settings.h"
#include "app/telemetry/telemetry_snapshot.h"

namespace kestrovan {

struct PitchRoll {
    double pitchDeg = 0;
    double rollDeg = 0;
    bool operator==(const PitchRoll&) const = default;
};

// The measured pitch and roll as the vehicle sees them: turned by where the camera faces, then
// negated when it hangs upside down. Nothing is wrapped or clamped.
PitchRoll mountedPitchRoll(PitchRoll measured, const AttitudeMount& mount);

// The mounted angles less the user's zero offsets.
PitchRoll calibratedPitchRoll(PitchRoll measured, const AttitudeMount& mount, const AttitudeCalibration& calibration);

// A copy of the snapshot with the attitude pair and the 4x4 pair calibrated, each by its own mount
// and offsets from the settings; every other field unchanged. The studio state calls this with the
// settings in force before any painter sees a snapshot; painters never calibrate.
TelemetrySnapshot calibrateSnapshot(const AviationOverlaySettings& settings, const TelemetrySnapshot& snapshot);

// Zeroing: the settings with offsets that make the given (uncalibrated) snapshot read 0 and 0.
AviationOverlaySettings calibrateAttitudeFromSnapshot(const AviationOverlaySettings& settings,
                                                      const TelemetrySnapshot& snapshot);
AviationOverlaySettings calibrateFourByFourFromSnapshot(const AviationOverlaySettings& settings,
                                                        const TelemetrySnapshot& snapshot);

}  // namespace kestrovan
