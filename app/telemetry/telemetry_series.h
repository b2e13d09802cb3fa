#pragma once

#include "app/telemetry/telemetry_raw_sample.h"

#include <numbers>
#include <optional>
#include <vector>

namespace kestrovan {

// Series derived once from a dataset's raw samples; times are the samples' cts in milliseconds.

struct TelemetryTrackPoint {
    double ctsMs = 0;
    double xMeters = 0;        // east of the first fix
    double yMeters = 0;        // north of the first fix
    double speedMps = 0;
    double speedNorm = 0;      // 0..1 over the track's speed range
    double odometerMiles = 0;
    double latitude = 0;
    double longitude = 0;
    bool operator==(const TelemetryTrackPoint&) const = default;
};

struct SmoothedHeadingSample {
    double ctsMs = 0;
    double headingDeg = 0;  // 0 up to 360, clockwise from north
    bool operator==(const SmoothedHeadingSample&) const = default;
};

struct TelemetryAltitudePoint {
    double ctsMs = 0;
    double altitudeFt = 0;
    bool operator==(const TelemetryAltitudePoint&) const = default;
};

enum class FourByFourTiltSource { grav, acclFallback, none };

struct FourByFourTiltSample {
    double ctsMs = 0;
    double pitchDeg = 0;
    double rollDeg = 0;
    FourByFourTiltSource source = FourByFourTiltSource::none;
    bool operator==(const FourByFourTiltSample&) const = default;
};

namespace telemetry_units {
inline constexpr double earthRadiusMeters = 6371000.0;
inline constexpr double metersPerMile = 1609.344;
inline constexpr double feetPerMeter = 3.28084;
inline constexpr double standardGravity = 9.80665;
inline constexpr double radToDeg = 180.0 / std::numbers::pi;
}  // namespace telemetry_units

// `value` wrapped into [0, modulus): headings and angles of any sign.
double positiveModulo(double value, double modulus);

// Great-circle distance in metres between two positions in degrees.
double haversineMeters(double lat1, double lon1, double lat2, double lon2);
// Initial bearing from a to b in degrees (0 up to 360); none when either has fewer than 2 values.
std::optional<double> bearingBetween(const TelemetryRawSample& a, const TelemetryRawSample& b);

std::vector<TelemetryTrackPoint> deriveTrackPoints(const std::vector<TelemetryRawSample>& gps);
std::vector<SmoothedHeadingSample> deriveHeadingSeries(const std::vector<TelemetryRawSample>& gps);
std::vector<TelemetryAltitudePoint> deriveAltitudeProfile(const std::vector<TelemetryRawSample>& gps);
// From gravity when that stream has samples, else from the accelerometer. Vectors are in the camera
// frame (x right, y up, z out of the back): level is gravity on +y.
std::vector<FourByFourTiltSample> deriveFourByFourTilt(const std::vector<TelemetryRawSample>& accl,
                                                        const std::vector<TelemetryRawSample>& grav);

// A three-axis accelerometer or gravity vector in g: components whose absolute sum exceeds 6 are
// taken as m/s² and divided by standard gravity.
void normalizeToG(double& x, double& y, double& z);

}  // namespace kestrovan
