#include "app/telemetry/telemetry_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace kestrovan;

namespace {

TelemetryRawSample rawSample(double cts, std::vector<double> value) { return {cts, std::move(value), std::nullopt}; }
double deg(double d) { return d * std::numbers::pi / 180.0; }

TEST(TelemetrySeries, TrackPointsInLocalMetresWithOdometer) {
    const auto track = deriveTrackPoints({rawSample(0, {0, 0, 0, 10}), rawSample(1000, {0, 0.001, 0, 10})});
    ASSERT_EQ(track.size(), 2u);
    EXPECT_NEAR(track[1].xMeters, 111.19, 0.01);
    EXPECT_DOUBLE_EQ(track[1].yMeters, 0);
    EXPECT_NEAR(track[1].odometerMiles, 0.0691, 0.0001);
    EXPECT_EQ(track[0].speedNorm, 0);
    EXPECT_EQ(track[1].speedNorm, 0);
    EXPECT_EQ(deriveHeadingSeries({rawSample(0, {0, 0, 0, 10}), rawSample(1000, {0, 0.001, 0, 10})})[0].headingDeg, 90);

    EXPECT_TRUE(deriveTrackPoints({rawSample(0, {1}), rawSample(1000, {0, 0.001, 0, 10})}).empty());
    // Short samples after a complete first one fall back to the origin and speed 0.
    const auto shortOnes = deriveTrackPoints({rawSample(0, {10, 20, 0, 2}), rawSample(1, {}), rawSample(2, {11}), rawSample(3, {11, 21, 0, 4})});
    EXPECT_EQ(shortOnes[1].latitude, 10);
    EXPECT_EQ(shortOnes[2].longitude, 20);
    EXPECT_EQ(shortOnes[2].speedMps, 0);
    EXPECT_EQ(shortOnes[3].speedNorm, 1);
}

TEST(TelemetrySeries, AltitudeProfileSkipsShortSamples) {
    const auto profile = deriveAltitudeProfile({rawSample(0, {0, 0, 100}), rawSample(1, {0, 0}), rawSample(2, {0, 0, 10, 1})});
    ASSERT_EQ(profile.size(), 2u);
    EXPECT_NEAR(profile[0].altitudeFt, 328.084, 1e-9);
    EXPECT_EQ(profile[1].ctsMs, 2);
}

TEST(TelemetrySeries, DueEastHoldsNinetyThroughTheLastSample) {
    // 20 m/rawSample along the equator, one fix a second: 20 m is 0.00017966 degrees of longitude.
    std::vector<TelemetryRawSample> gps;
    for (int i = 0; i < 10; ++i) gps.push_back(rawSample(i * 1000.0, {0, i * 20.0 / 111194.93, 0, 20}));
    const auto heading = deriveHeadingSeries(gps);
    ASSERT_EQ(heading.size(), gps.size());
    for (const auto& h : heading) EXPECT_NEAR(h.headingDeg, 90.0, 1e-6) << h.ctsMs;
    EXPECT_TRUE(deriveHeadingSeries({gps[0]}).empty());
}

TEST(TelemetrySeries, SlowHeadingHoldsOrTurnsAtMostFiveDegreesPerSecond) {
    // At 1 m/rawSample the heading stays whatever the bearing; at 2 m/rawSample it turns toward it by at most 5°/rawSample.
    const auto slow = deriveHeadingSeries({rawSample(0, {0, 0, 0, 1}), rawSample(1000, {0.001, 0, 0, 1}), rawSample(2000, {0.001, 0.001, 0, 1}),
                                           rawSample(3000, {0.002, 0.001, 0, 1})});
    for (const auto& h : slow) EXPECT_NEAR(h.headingDeg, 0.0, 1e-9);
    const auto medium = deriveHeadingSeries({rawSample(0, {0, 0, 0, 2}), rawSample(1000, {0.001, 0, 0, 2}), rawSample(2000, {0.001, 0.001, 0, 2}),
                                             rawSample(3000, {0.001, 0.002, 0, 2})});
    EXPECT_NEAR(medium[0].headingDeg, 0.0, 1e-9);
    EXPECT_NEAR(medium[1].headingDeg, 5.0, 1e-9);
    EXPECT_NEAR(medium[2].headingDeg, 10.0, 1e-9);
}

TEST(TelemetrySeries, TiltFromGravityAndFallbacks) {
    // (0.5, 0.5, 0.5) sums to 1.5 and is taken as g.
    const auto first = deriveFourByFourTilt({}, {rawSample(0, {0.5, 0.5, 0.5})});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NEAR(first[0].pitchDeg, 35.26, 0.01);
    EXPECT_NEAR(first[0].rollDeg, 35.26, 0.01);
    EXPECT_EQ(first[0].source, FourByFourTiltSource::grav);
    // m/s² detected by the component sum.
    const auto metric = deriveFourByFourTilt({}, {rawSample(0, {0, 0, 9.80665})});
    EXPECT_NEAR(metric[0].pitchDeg, 90, 1e-9);
    EXPECT_EQ(metric[0].rollDeg, 0);

    const auto fallback = deriveFourByFourTilt({rawSample(0, {0, 1, 0})}, {});
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0].source, FourByFourTiltSource::acclFallback);
    // A gravity stream without a usable sample gives nothing; the accelerometer is not used then.
    EXPECT_TRUE(deriveFourByFourTilt({rawSample(0, {0, 1, 0})}, {rawSample(0, {0, 1}), rawSample(1, {0, 0, 0})}).empty());
    EXPECT_TRUE(deriveFourByFourTilt({}, {}).empty());

    // Two samples 0 ms apart: the second is the median of its window, unsmoothed.
    const auto same = deriveFourByFourTilt({}, {rawSample(0, {0, 1, 0}), rawSample(0, {0, 0, 1})});
    EXPECT_NEAR(same[1].pitchDeg, 90, 1e-9);  // the larger of (0, 90)
}

TEST(TelemetrySeries, TiltDeadBandWritesZeroButKeepsTheRunningValue) {
    // Settle at 0.02°: outputs read 0 while the smoothing keeps going from 0.02.
    const double a = deg(0.02);
    std::vector<TelemetryRawSample> grav;
    for (int i = 0; i < 50; ++i) grav.push_back(rawSample(i * 100.0, {0, std::cos(a), std::sin(a)}));
    grav.push_back(rawSample(5000, {0, std::cos(deg(10)), std::sin(deg(10))}));
    grav.push_back(rawSample(5100, {0, std::cos(deg(10)), std::sin(deg(10))}));
    const auto tilt = deriveFourByFourTilt({}, grav);
    EXPECT_EQ(tilt[49].pitchDeg, 0.0);
    // Smoothing toward the median of (0.02, 0.02, 10) = 0.02 is still 0.02 after the jump.
    EXPECT_EQ(tilt[50].pitchDeg, 0.0);
    // The next step starts from 0.02, not 0: one step toward 10 over 100 ms with a rate-shortened constant.
    const double rate = std::clamp(std::abs(10.0 - 0.02) / 0.1 / 120.0, 0.0, 1.0);
    const double expected = 0.02 + (1 - std::exp(-100.0 / (240.0 - rate * 150.0))) * (10.0 - 0.02);
    EXPECT_NEAR(tilt[51].pitchDeg, expected, 1e-6);
}

TEST(TelemetrySeries, LevelAndTiltedCameraAxes) {
    // Camera frame: x right, y up, z out of the back. Level is gravity on +y.
    const auto level = deriveFourByFourTilt({}, {rawSample(0, {0, 1, 0})});
    EXPECT_EQ(level[0].pitchDeg, 0);
    EXPECT_EQ(level[0].rollDeg, 0);
    const auto noseUp = deriveFourByFourTilt({}, {rawSample(0, {0, std::cos(deg(10)), -std::sin(deg(10))})});
    EXPECT_NEAR(noseUp[0].pitchDeg, -10, 1e-9);
    const auto rightDown = deriveFourByFourTilt({}, {rawSample(0, {-std::sin(deg(10)), std::cos(deg(10)), 0})});
    EXPECT_NEAR(rightDown[0].rollDeg, -10, 1e-9);
}

TEST(TelemetrySeries, BearingAndDistanceHelpers) {
    EXPECT_EQ(bearingBetween(rawSample(0, {1, 1}), rawSample(0, {1, 1})), 0.0);
    EXPECT_FALSE(bearingBetween(rawSample(0, {1}), rawSample(0, {1, 1})).has_value());
    EXPECT_NEAR(*bearingBetween(rawSample(0, {0, 0}), rawSample(0, {-1, 0})), 180.0, 1e-9);
    EXPECT_NEAR(*bearingBetween(rawSample(0, {0, 0}), rawSample(0, {0, -1})), 270.0, 1e-9);
    EXPECT_NEAR(haversineMeters(0, 0, 0, 1), 111194.93, 0.01);
}

}  // namespace
