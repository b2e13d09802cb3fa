// The real camera sample, through the extraction tool, into a dataset.
#include "app/telemetry/telemetry_dataset.h"

#include "tests/support/fixture_telemetry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace kestrovan;

namespace {

// Takes the vector by value, so the sort leaves the caller's order alone. An even count gives the
// upper of the two middle values, so {1, 2, 3, 4} reads index 2, which is 3. The input must not be
// empty, because index 0 would then be out of range.
double median(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    return xs[xs.size() / 2];
}

class TelemetryFixture : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so the tests share a single extraction and parse.
    static void SetUpTestSuite() {
        const QString path = testkit::fixtureTelemetryDocumentPath();
        // A failed assertion returns from this function with dataset_ still null; SetUp then stops
        // the tests before d() can dereference it.
        ASSERT_FALSE(path.isEmpty());
        dataset_ = new TelemetryDataset(parseTelemetryDatasetFromFile(path));
    }
    static void TearDownTestSuite() {
        delete dataset_;
        dataset_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(dataset_, nullptr); }
    static const TelemetryDataset& d() { return *dataset_; }

private:
    static inline TelemetryDataset* dataset_ = nullptr;
};

TEST_F(TelemetryFixture, HealthyWithGpsAndMotionSensors) {
    const auto rows = d().sensorAvailability();
    EXPECT_EQ(rows[0].status, TelemetrySensorHealthStatus::available);
    EXPECT_EQ(rows[1].status, TelemetrySensorHealthStatus::available);
    EXPECT_EQ(rows[2].status, TelemetrySensorHealthStatus::available);
    EXPECT_EQ(rows[3].status, TelemetrySensorHealthStatus::missing);
    EXPECT_EQ(rows[4].status, TelemetrySensorHealthStatus::missing);
    EXPECT_EQ(d().healthSummary().status, TelemetryDatasetHealthStatus::healthy);
    // The tolerance allows 0.044 to 0.056 miles, roughly 71 to 90 m.
    EXPECT_NEAR(d().trackPoints.back().odometerMiles, 0.05, 0.006);
}

TEST_F(TelemetryFixture, SnapshotInSteadyFlight) {
    const auto snap = d().snapshotAt(8000);
    EXPECT_GE(snap.speedMph, 17);
    EXPECT_LE(snap.speedMph, 19);
    EXPECT_GE(snap.headingDeg, 326);
    EXPECT_LE(snap.headingDeg, 337);
    EXPECT_GE(snap.altitudeFt, 50);
    EXPECT_LE(snap.altitudeFt, 58);
    // Fits the missing gravity row in the availability test: the tilt has to come from the
    // accelerometer.
    EXPECT_EQ(snap.fourByFourTiltSource, FourByFourTiltSource::acclFallback);
}

TEST_F(TelemetryFixture, LastHeadingDoesNotSwingTowardNorth) {
    const auto& h = d().headingSeries;
    ASSERT_GE(h.size(), 2u);
    double delta = std::abs(h.back().headingDeg - h[h.size() - 2].headingDeg);
    // Takes the shorter way round the circle: 359.5 against 0.2 differs by 359.3, which becomes
    // 0.7 and passes.
    delta = std::min(delta, 360 - delta);
    EXPECT_LT(delta, 1.0);
}

TEST_F(TelemetryFixture, CameraReadsLevelInSteadyFlight) {
    std::vector<double> pitch, roll, pitch4, roll4;
    for (double t = 4000; t <= 11000; t += 1000.0 / d().frameRate) {
        const auto s = d().snapshotAt(t);
        pitch.push_back(std::abs(s.pitchDeg));
        roll.push_back(std::abs(s.rollDeg));
        pitch4.push_back(std::abs(s.fourByFourPitchDeg));
        roll4.push_back(std::abs(s.fourByFourRollDeg));
    }
    EXPECT_LT(median(pitch), 5);
    EXPECT_LT(median(roll), 5);
    EXPECT_LT(median(pitch4), 5);
    EXPECT_LT(median(roll4), 5);
    // The medians tolerate brief excursions, but the four-by-four angles must stay within 5
    // degrees at each sampled frame.
    EXPECT_LE(*std::max_element(pitch4.begin(), pitch4.end()), 5);
    EXPECT_LE(*std::max_element(roll4.begin(), roll4.end()), 5);
}

}  // namespace
