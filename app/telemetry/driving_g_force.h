#pragma once

#include <functional>
#include <optional>

namespace kestrovan {

// Driving acceleration from GPS speed and heading, in g.
struct DrivingGForce {
    double lateralG = 0;       // positive toward the right of the direction of travel
    double longitudinalG = 0;  // positive when speeding up
    bool operator==(const DrivingGForce&) const = default;
};

// Heading (degrees) and speed (m/s) at a time, or none where the GPS cannot tell.
struct DrivingSample {
    double headingDeg = 0;
    double speedMps = 0;
};

// Least-squares slopes of the east and north velocity over nine points of a ±600 ms window
// around t, clipped to [first, last]; none without enough data.
std::optional<DrivingGForce> computeDrivingGForce(const std::function<std::optional<DrivingSample>(double)>& sample,
                                                  double first, double last, double t);

}  // namespace kestrovan
