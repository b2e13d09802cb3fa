#pragma once

#include "app/telemetry/driving_g_force.h"
#include "app/telemetry/telemetry_series.h"

#include <optional>

namespace kestrovan {

// The values of one dataset at one instant; every overlay painter draws from one of these.
struct TelemetrySnapshot {
    double positionMs = 0;
    double speedMph = 0;
    double speedKmh = 0;
    double altitudeFt = 0;
    double pitchDeg = 0;   // camera attitude, nose up positive
    double rollDeg = 0;    // camera attitude, right side down positive
    double headingDeg = 0;
    double turnRateDegPerSec = 0;
    double verticalSpeedFpm = 0;
    double odometerMiles = 0;
    double trackX = 0;
    double trackY = 0;
    std::optional<DrivingGForce> drivingGForce;
    double gForce = 0;
    double gForceX = 0;
    double gForceY = 0;
    double fourByFourPitchDeg = 0;
    double fourByFourRollDeg = 0;
    FourByFourTiltSource fourByFourTiltSource = FourByFourTiltSource::none;
    std::optional<double> timeOfDaySeconds;
    std::optional<double> latitude;
    std::optional<double> longitude;

    static const TelemetrySnapshot zero;

    struct Changes {
        std::optional<double> positionMs, pitchDeg, rollDeg, odometerMiles, trackX, trackY, fourByFourPitchDeg,
            fourByFourRollDeg;
    };
    TelemetrySnapshot copyWith(const Changes& changes) const;

    bool operator==(const TelemetrySnapshot&) const = default;
};

}  // namespace kestrovan
