/*
 * Checks what a dataset reports for one moment of playback, using tracks and vectors whose answers
 * can be worked out by hand. A snapshot joins values interpolated between neighbouring samples,
 * such as speed and time of day, with values taken from a window around the moment, such as
 * vertical speed and driving g-force. Some tests call the underlying lookups directly to reach
 * cases that are awkward to set up through a dataset. Where data is lacking, some fields fall back
 * to zero while the driving g-force is left empty.
 */
#include "app/telemetry/telemetry_dataset.h"
#include "app/telemetry/telemetry_lookup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <nlohmann/json.hpp>

using namespace kestrovan;

namespace {

TelemetryRawSample rawSampleAt(double cts, std::vector<double> value, std::optional<double> date = std::nullopt) {
    return {cts, std::move(value), date};
}
double degInTelemetrySnapshot(double d) { return d * std::numbers::pi / 180.0; }

TelemetryDataset gpsDataset(std::vector<TelemetryRawSample> gps) {
    return TelemetryDataset::fromStreams(0, 30, std::move(gps), {}, {}, {}, {});
}

// A straight run north from (0, 0): speeds in m/s per second of travel.
TelemetryDataset northRun(const std::vector<double>& speeds, double stepMs = 200) {
    std::vector<TelemetryRawSample> gps;
    double north = 0;
    for (std::size_t i = 0; i < speeds.size(); ++i) {
        // Adds the mean of two neighbouring speeds times the step, so the positions agree with the
        // speed slot: 10 and 12 m/s over 200 ms add 2.2 m. The first sample has no predecessor and
        // stays at the origin.
        if (i > 0) north += (speeds[i] + speeds[i - 1]) / 2 * stepMs / 1000.0;
        gps.push_back(rawSampleAt(i * stepMs, {north / 111194.93, 0, 0, speeds[i]}));
    }
    return gpsDataset(std::move(gps));
}

TEST(TelemetrySnapshot, EmptyDatasetGivesTheZeroSnapshot) {
    const auto snapshot = TelemetryDataset::fromJson(nlohmann::ordered_json::object()).snapshotAt(1234.9);
    // The fraction is cut off, so 1234.9 ms reads 1234. Just below zero, -0.5 has to give 0 and
    // not -1.
    EXPECT_EQ(snapshot, TelemetrySnapshot::zero.copyWith({.positionMs = 1234}));
    EXPECT_EQ(TelemetryDataset().snapshotAt(-0.5).positionMs, 0);
}

TEST(TelemetrySnapshot, InterpolatesSpeedDateAndHeading) {
    const auto d = gpsDataset({rawSampleAt(0, {0, 0, 0, 10}, 36000000), rawSampleAt(1000, {0, 0, 0, 20}, 36001000)});
    const auto at250 = d.snapshotAt(250);
    // A quarter of the way from 10 to 20 m/s is 12.5 m/s, which is 45 km/h.
    EXPECT_NEAR(at250.speedMph, 12.5 * 2.23693629, 1e-9);
    EXPECT_NEAR(at250.speedMph, 27.96, 0.01);
    EXPECT_NEAR(at250.speedKmh, 45, 1e-9);
    // Halfway between the two dates is 36000500 ms, or 36000.5 s into the day.
    EXPECT_NEAR(*d.snapshotAt(500).timeOfDaySeconds, 36000.5, 1e-9);

    // The heading turns 20 degrees through north rather than 340 degrees back: a quarter of the
    // way is 355, and halfway must wrap to 0 and not read 360.
    const std::vector<SmoothedHeadingSample> series{{0, 350}, {1000, 10}};
    EXPECT_NEAR(headingSeriesAt(series, 500), 0, 1e-9);
    EXPECT_NEAR(headingSeriesAt(series, 250), 355, 1e-9);
}

TEST(TelemetrySnapshot, SampleAtBetweenEmptyAndFullTakesTheFullSide) {
    // Halfway between {4, 8} and {6} the shorter list counts as {6, 6}, which gives {5, 7}.
    const std::vector<TelemetryRawSample> list{rawSampleAt(0, {}), rawSampleAt(1000, {4, 8}), rawSampleAt(2000, {6})};
    EXPECT_EQ(sampleAt(list, 500).value, (std::vector<double>{4, 8}));
    // Fewer values on one side extend with its last value.
    EXPECT_EQ(sampleAt(list, 1500).value, (std::vector<double>{5, 7}));
    EXPECT_TRUE(sampleAt({}, 3).value.empty());
    // A time before the first sample is held at that sample, so its cts comes back and not -5.
    EXPECT_EQ(sampleAt(list, -5).cts, 0);
}

TEST(TelemetrySnapshot, HeadingAndTurnRateNeedTwoFixes) {
    // One fix has no second point to take a bearing from, so the heading and the turn rate stay at
    // 0.
    const auto one = gpsDataset({rawSampleAt(0, {0, 0, 0, 10})});
    EXPECT_EQ(one.snapshotAt(0).headingDeg, 0);
    EXPECT_EQ(one.snapshotAt(0).turnRateDegPerSec, 0);
    // Without a heading series the bearing over 200 ms is used.
    const std::vector<TelemetryRawSample> gps{rawSampleAt(0, {0, 0}), rawSampleAt(1000, {0, 0.001})};
    // The second fix lies due east on the equator, hence 90 degrees.
    EXPECT_NEAR(headingAt({}, gps, 100), 90, 1e-6);
}

TEST(TelemetrySnapshot, AttitudeFromGravityInTheCameraFrame) {
    // The first two cases show that the unit does not matter: 1 g and 9.80665 m/s² along y both
    // read level. In the tilted cases the four-by-four angles have the opposite sign to the plain
    // ones.
    struct Case { std::vector<double> vector; double pitch, roll, pitch4x4, roll4x4; } cases[] = {
        {{0, 1, 0}, 0, 0, 0, 0},
        {{0, 9.80665, 0}, 0, 0, 0, 0},
        {{0, std::cos(degInTelemetrySnapshot(10)), -std::sin(degInTelemetrySnapshot(10))}, 10, 0, -10, 0},   // nose up
        {{-std::sin(degInTelemetrySnapshot(10)), std::cos(degInTelemetrySnapshot(10)), 0}, 0, 10, 0, -10},   // right side down
        {{-1, 0, 0}, 0, 90, 0, -90},
    };
    for (const auto& c : cases) {
        const auto d = TelemetryDataset::fromStreams(0, 30, {}, {}, {}, {rawSampleAt(0, c.vector)}, {});
        const auto snap = d.snapshotAt(0);
        EXPECT_NEAR(snap.pitchDeg, c.pitch, 1e-9);
        EXPECT_NEAR(snap.rollDeg, c.roll, 1e-9);
        EXPECT_NEAR(snap.fourByFourPitchDeg, c.pitch4x4, 1e-9);
        EXPECT_NEAR(snap.fourByFourRollDeg, c.roll4x4, 1e-9);
        EXPECT_EQ(snap.fourByFourTiltSource, FourByFourTiltSource::grav);
    }
    // Without gravity the accelerometer gives the attitude and the g readings.
    const auto accl = TelemetryDataset::fromStreams(0, 30, {}, {rawSampleAt(0, {0, 9.80665 * 2, 0})}, {}, {}, {});
    const auto snap = accl.snapshotAt(0);
    // Twice 9.80665 m/s² along y is 2 g, and the attitude still reads level because only the
    // direction counts for it.
    EXPECT_NEAR(snap.gForce, 2, 1e-12);
    EXPECT_NEAR(snap.gForceY, 2, 1e-12);
    EXPECT_EQ(snap.pitchDeg, 0);
    EXPECT_EQ(snap.fourByFourTiltSource, FourByFourTiltSource::acclFallback);
}

TEST(TelemetrySnapshot, AltitudeAndVerticalSpeed) {
    // The climb is 1 m/s throughout. A window of 1.5 s is 0.025 minutes, so 1.5 m or 4.92 ft in
    // that time is about 197 ft per minute.
    const auto d = gpsDataset({rawSampleAt(0, {0, 0, 100, 0}), rawSampleAt(3000, {0, 0, 103, 0})});
    EXPECT_NEAR(d.snapshotAt(0).altitudeFt, 328.084, 1e-9);
    // 1.5 rawSampleAt window in the middle climbs 1.5 m.
    EXPECT_NEAR(d.snapshotAt(1500).verticalSpeedFpm, 1.5 * 3.28084 / 0.025, 1e-6);
}

TEST(TelemetrySnapshot, DrivingGForce) {
    // Stationary: exactly (0, 0).
    const auto still = northRun(std::vector<double>(11, 0.2));
    // The result must be present and exactly zero, since an empty value means that no g-force
    // could be worked out.
    EXPECT_EQ(still.snapshotAt(1000).drivingGForce, (DrivingGForce{0, 0}));
    // Steady 10 m/s north.
    const auto steady = northRun(std::vector<double>(11, 10));
    const auto g = steady.snapshotAt(1000).drivingGForce;
    ASSERT_TRUE(g.has_value());
    EXPECT_NEAR(g->lateralG, 0, 1e-9);
    EXPECT_NEAR(g->longitudinalG, 0, 1e-9);
    // 10 to 12 m/s within 1.2 rawSampleAt.
    std::vector<double> speeds;
    // Seven samples 200 ms apart span 1.2 s, and gaining 2 m/s in that time is about 1.67 m/s², or
    // 0.17 g.
    for (int i = 0; i <= 6; ++i) speeds.push_back(10 + 2.0 * i / 6);
    const auto accelerating = northRun(speeds);
    const auto a = accelerating.snapshotAt(600).drivingGForce;
    ASSERT_TRUE(a.has_value());
    EXPECT_NEAR(a->longitudinalG, 2.0 / 1.2 / 9.80665, 0.005);
    EXPECT_NEAR(a->lateralG, 0, 1e-9);
    // Less than 600 ms of data, or a gap over 2 rawSampleAt inside the window: none.
    EXPECT_FALSE(northRun({10, 10, 10}).snapshotAt(200).drivingGForce.has_value());
    // The first two fixes are 22 m apart, plausible for 10 m/s over 2.5 s, so it is the gap in
    // time that rules out a result.
    const auto gap = gpsDataset({rawSampleAt(0, {0, 0, 0, 10}), rawSampleAt(2500, {0.0002, 0, 0, 10}), rawSampleAt(2700, {0.00022, 0, 0, 10})});
    EXPECT_FALSE(gap.snapshotAt(2000).drivingGForce.has_value());
    // At the first fix the window is the first 600 ms.
    EXPECT_TRUE(steady.snapshotAt(0).drivingGForce.has_value());
}

TEST(TelemetrySnapshot, ComputeDrivingGForceBounds) {
    // Returns the same sample whatever the time, so the failures below come from the requested
    // moment: NaN, or 1 ms past the end of the range 0 to 1000.
    const auto constant = [](double) { return std::optional<DrivingSample>(DrivingSample{0, 10}); };
    EXPECT_FALSE(computeDrivingGForce(constant, 0, 1000, NAN).has_value());
    EXPECT_FALSE(computeDrivingGForce(constant, 0, 1000, 1001).has_value());
    EXPECT_FALSE(computeDrivingGForce([](double) { return std::optional<DrivingSample>(); }, 0, 1000, 500).has_value());
    // A NaN inside a sample must give an empty result rather than pass through into the g values.
    EXPECT_FALSE(computeDrivingGForce([](double) { return std::optional<DrivingSample>(DrivingSample{NAN, 10}); }, 0, 1000, 500));
    EXPECT_TRUE(computeDrivingGForce(constant, 0, 1000, 500).has_value());
}

TEST(TelemetrySnapshot, RepairedModeReadsTheRepairedTrack) {
    // The last argument is the repaired track. Its latitude and speed differ from the raw ones, so
    // a value read from the wrong track fails: 7 m/s is 25.2 km/h and 5 m/s is 18 km/h.
    const auto d = TelemetryDataset::fromStreams(0, 30, {rawSampleAt(0, {0, 0, 10, 5}), rawSampleAt(1000, {0, 0.001, 10, 5})}, {}, {}, {}, {},
                                                 {rawSampleAt(0, {1, 1, 20, 7}), rawSampleAt(1000, {1, 1.001, 20, 7})});
    EXPECT_NEAR(d.snapshotAt(0, TelemetryDataMode::repaired).speedKmh, 7 * 3.6, 1e-9);
    EXPECT_NEAR(*d.snapshotAt(0, TelemetryDataMode::repaired).latitude, 1, 1e-12);
    // Original mode must go on reading the raw track even though a repaired one is present.
    EXPECT_NEAR(d.snapshotAt(0, TelemetryDataMode::original).speedKmh, 5 * 3.6, 1e-9);
}

}  // namespace
