/*
 * Runs the GPS repair on synthetic tracks with planted faults and checks both the returned samples
 * and the summary counters. A clean northward drive is the baseline; tests then add spikes,
 * pauses, gaps or malformed entries. Rejected samples keep their place in the result and get new
 * values, interpolated between valid neighbours across short gaps and held at a valid value
 * otherwise. The closing tests cover the time lookups and the step that adds the repaired series
 * to a dataset.
 */
#include "app/telemetry/telemetry_repair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrovan;

namespace {

// A NaN time or coordinate makes a sample malformed for the repair.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// Metres per degree of latitude on the repair's sphere.
constexpr double kMetersPerDegree = 6371000.0 * M_PI / 180.0;

// Northward driving at `speed` m/s, one sample every `stepMs`.
std::vector<RawTelemetryPoint> drive(int count, double stepMs, double speed, double startCts = 0, double startLat = 47.0) {
    std::vector<RawTelemetryPoint> points;
    for (int i = 0; i < count; ++i) {
        const double cts = startCts + i * stepMs;
        // The position follows from speed and elapsed time, so distance and reported speed agree
        // and the track gives the repair nothing to reject. At 10 m/s and 100 ms, successive
        // samples are 1 m apart. startCts shifts the times only; the latitude still begins at
        // startLat.
        points.push_back({cts, {startLat + speed * (i * stepMs / 1000.0) / kMetersPerDegree, 8.0, 400.0, speed}});
    }
    return points;
}

TEST(TelemetryRepair, TooFewSamplesGiveFixedSummaries) {
    const auto empty = repairTelemetrySamples({});
    EXPECT_TRUE(empty.samples.empty());
    EXPECT_EQ(empty.summary.totalSamples, 0);
    EXPECT_EQ(empty.summary.repairedCoverageRatio, 0.0);
    EXPECT_EQ(empty.summary.confidenceScore, 0.0);
    EXPECT_EQ(empty.summary.warnings, QStringList{"No GPS samples to repair."});

    // A lone valid point comes back unchanged with full coverage, but with a fixed confidence of
    // 0.45 because nothing can confirm it.
    const RawTelemetryPoint one{100, {47, 8, 400, 3}};
    const auto single = repairTelemetrySamples({one});
    ASSERT_EQ(single.samples.size(), 1u);
    EXPECT_EQ(single.samples[0], one);
    EXPECT_EQ(single.summary.repairedCoverageRatio, 1.0);
    EXPECT_EQ(single.summary.confidenceScore, 0.45);
    EXPECT_EQ(single.summary.warnings, QStringList{"Not enough valid GPS points for repair."});

    // Two entries have a NaN latitude and one a NaN time, which leaves a single valid point and
    // the same result as above. The total still counts the four inputs.
    const auto malformed = repairTelemetrySamples({one, {200, {kNan, 8, 0, 0}}, {300, {kNan, 8}}, {kNan, {47, 8}}});
    EXPECT_EQ(malformed.samples, std::vector<RawTelemetryPoint>{one});
    EXPECT_EQ(malformed.summary.totalSamples, 4);
    EXPECT_EQ(malformed.summary.malformedSamplesRemoved, 3);
    EXPECT_EQ(malformed.summary.confidenceScore, 0.45);
}

TEST(TelemetryRepair, NormalisationSortsAndMergesNearlyEqualTimes) {
    const auto normalized = normalizeTelemetrySamples(
        {{200, {47.1, 8}}, {100, {47.0, 8}}, {100.0005, {47.2, 8}}, {150, {47.3}}});
    ASSERT_EQ(normalized.samples.size(), 2u);
    // After sorting, 100 and 100.0005 merge and the later value, 47.2, wins. The sample at 150 has
    // one value, too few for a position. The merged and the short sample make up the two dropped.
    EXPECT_EQ(normalized.samples[0].value[0], 47.2);
    EXPECT_EQ(normalized.samples[1].cts, 200.0);
    EXPECT_EQ(normalized.droppedCount, 2);
}

TEST(TelemetryRepair, CleanDrivingStaysUntouched) {
    // At 18 samples a second the points are about 56 ms and 0.56 m apart.
    const auto points = drive(60, 1000.0 / 18, 10);
    const auto result = repairTelemetrySamples(points);
    EXPECT_EQ(result.samples, points);
    EXPECT_EQ(result.summary.repairedCoverageRatio, 1.0);
    EXPECT_EQ(result.summary.confidenceScore, 1.0);
    EXPECT_EQ(result.summary.warnings, QStringList{"No significant outliers were detected."});
}

TEST(TelemetryRepair, SampleFiveMillisecondsAfterItsPredecessorIsAnOutlier) {
    auto points = drive(30, 100, 10);
    // Index 15 keeps the list in time order. The copy repeats the position of sample 14, so it is
    // the 5 ms spacing that gets it rejected, not a jump.
    points.insert(points.begin() + 15, RawTelemetryPoint{points[14].cts + 5, points[14].value});
    const auto result = repairTelemetrySamples(points);
    EXPECT_EQ(result.summary.hardOutlierSamplesRemoved, 1);
    EXPECT_EQ(result.summary.interpolatedSamples, 1);
}

TEST(TelemetryRepair, StartAtRestIsExcludedAndHeld) {
    std::vector<RawTelemetryPoint> points;
    for (int i = 0; i < 20; ++i) points.push_back({i * 100.0, {47.0, 8.0, 400.0, 0.3}});
    // The drive starts at 2000 ms from the same latitude where the resting samples stood, so the
    // join itself is no jump.
    for (const auto& p : drive(80, 100, 10, 2000)) points.push_back(p);
    const auto result = repairTelemetrySamples(points);
    const double n = double(points.size());
    EXPECT_EQ(result.summary.startupSamplesExcluded, 20);
    EXPECT_EQ(result.summary.heldSamples, 20);
    EXPECT_EQ(result.summary.hardOutlierSamplesRemoved, 0);
    // With 20 resting and 80 moving samples n is 100, so the expected score is 0.7.
    EXPECT_DOUBLE_EQ(result.summary.confidenceScore, 1 - 30 / n);
    EXPECT_EQ(result.summary.warnings,
              (QStringList{"Excluded startup GPS lock-on segment.", "Long gaps were held at last valid telemetry value."}));
    // No valid value exists before the start-up segment, so it is filled backwards from the first
    // moving sample. The times stay as they were.
    EXPECT_EQ(result.samples[0].value, points[20].value);
    EXPECT_EQ(result.samples[19].cts, points[19].cts);
}

TEST(TelemetryRepair, PositionSpikeAndItsSuccessorAreInterpolated) {
    auto points = drive(72, 1000.0 / 18, 10);
    // Moves one sample 300 m north within 56 ms. The next sample is rejected too, since getting
    // back to the track is just as large a jump.
    points[40].value[0] += 300 / kMetersPerDegree;
    const auto result = repairTelemetrySamples(points);
    EXPECT_EQ(result.summary.hardOutlierSamplesRemoved, 2);
    EXPECT_EQ(result.summary.interpolatedSamples, 2);
    EXPECT_EQ(result.summary.heldSamples, 0);
    EXPECT_EQ(result.summary.warnings, QStringList{"Removed GPS outlier samples."});
    const auto original = drive(72, 1000.0 / 18, 10);
    // Samples 39 and 42 frame the run. The drive is a straight line at constant speed, so linear
    // interpolation lands on the original positions to within about 0.1 mm.
    EXPECT_NEAR(result.samples[40].value[0], original[40].value[0], 1e-9);
    EXPECT_NEAR(result.samples[41].value[0], original[41].value[0], 1e-9);
}

TEST(TelemetryRepair, LongGapsAndTrailingRunsAreHeld) {
    // A rejected run between valid samples 5 s apart: held at the earlier value.
    auto points = drive(10, 500, 10);
    for (const auto& p : drive(10, 500, 10, 9500)) points.push_back(p);
    // The first drive ends at 4500 ms and the second starts at 9500 ms. This sample sits between
    // them at 6500 ms, about 111 km off the track.
    points.insert(points.begin() + 10, RawTelemetryPoint{points[9].cts + 2000, {48.0, 8.0, 400.0, 10}});
    const auto gap = repairTelemetrySamples(points);
    EXPECT_EQ(gap.samples[10].value, points[9].value);
    EXPECT_GE(gap.summary.heldSamples, 1);

    // A spike at the very end: held at the last valid value.
    auto tail = drive(30, 100, 10);
    // One degree is about 111 km. With no valid sample after it there is nothing to interpolate
    // towards, so index 28 supplies the value.
    tail.back().value[0] += 1.0;
    const auto trailing = repairTelemetrySamples(tail);
    EXPECT_EQ(trailing.samples.back().value, tail[28].value);
    EXPECT_EQ(trailing.summary.heldSamples, 1);
}

TEST(TelemetryRepair, WhenEverythingIsRejectedTheInputComesBack) {
    // A start-up sample at rest, a sample 5 ms later that starts moving, and a jump of 200 m in 2.5 s:
    // the first is start-up, the other two fail the jump test.
    const std::vector<RawTelemetryPoint> points{{0, {47.0, 8.0, 400.0, 0.0}},
                                                {5, {47.0, 8.0, 400.0, 2.0}},
                                                {2505, {47.0 + 200 / kMetersPerDegree, 8.0, 400.0, 2.0}}};
    const auto result = repairTelemetrySamples(points);
    // With no valid sample left there is nothing to interpolate between or to hold, so the points
    // come back as given and both fill counters stay at 0.
    EXPECT_EQ(result.summary.repairedCoverageRatio, 0.0);
    EXPECT_EQ(result.samples, points);
    EXPECT_EQ(result.summary.heldSamples, 0);
    EXPECT_EQ(result.summary.interpolatedSamples, 0);
}

TEST(TelemetryRepair, InterpolationWidensToTheLongerValueList) {
    std::vector<RawTelemetryPoint> points = drive(12, 100, 10);
    // Latitude and speed stay as the drive made them, so the sample remains valid and only the
    // length of its list changes.
    points[5].value = {points[5].value[0], 8.0, 400.0, 10, 1, 2, 3, 4, 5};
    points[6].value[0] += 1.0;  // a spike; the sample after it goes too, so 5 and 8 frame the run
    const auto result = repairTelemetrySamples(points);
    ASSERT_EQ(result.samples[6].value.size(), 9u);
    // Slot 8 reads 5 from the longer list and 10 (the last slot) from the shorter, a third of the way.
    EXPECT_NEAR(result.samples[6].value[8], 5 + 5.0 / 3, 1e-9);
    EXPECT_EQ(result.summary.interpolatedSamples, 2);
}

TEST(TelemetryRepair, FirstIndexAtOrAfterAndSampleDates) {
    const std::vector<RawTelemetryPoint> points{{0, {}}, {10, {}}, {20, {}}};
    // A time before the first sample gives index 0 and an exact match gives its own index. Past
    // the end, or for an empty list, the result is -1, which must be checked before indexing.
    EXPECT_EQ(firstIndexAtOrAfter(points, -5), 0);
    EXPECT_EQ(firstIndexAtOrAfter(points, 10), 1);
    EXPECT_EQ(firstIndexAtOrAfter(points, 11), 2);
    EXPECT_EQ(firstIndexAtOrAfter(points, 21), -1);
    EXPECT_EQ(firstIndexAtOrAfter({}, 0), -1);

    const SharedList<TelemetryRawSample> raw(std::vector<TelemetryRawSample>{
        {0, {}, 1000.0}, {100, {}, 2000.0}, {200, {}, std::nullopt}});
    // Before the first sample its date is used, and at 50 ms the result is halfway between 1000
    // and 2000. At 150 ms the later sample has no date, so the earlier one stands. Past the end
    // the last sample decides, and it has none.
    EXPECT_EQ(interpolatedSampleDate(raw, -1), 1000.0);
    EXPECT_EQ(interpolatedSampleDate(raw, 50), 1500.0);
    EXPECT_EQ(interpolatedSampleDate(raw, 150), 2000.0);
    EXPECT_FALSE(interpolatedSampleDate(raw, 300).has_value());
    EXPECT_FALSE(interpolatedSampleDate({}, 0).has_value());
}

TEST(TelemetryRepair, RepairedDatasetKeepsTheRawSeriesAndAddsRepairedOnes) {
    std::vector<TelemetryRawSample> gps;
    // The date advances in step with the sample time, so the date expected at a repaired sample is
    // simply the offset plus its time.
    for (const auto& p : drive(40, 100, 10)) gps.push_back({p.cts, p.value, 1.7e12 + p.cts});
    gps[20].value[0] += 1.0;
    const TelemetryDataset raw = TelemetryDataset::fromStreams(4, 30, gps, {}, {}, {}, {});
    const TelemetryDataset repaired = repairDatasetGps(raw);
    EXPECT_EQ(repaired.gps, raw.gps);
    EXPECT_EQ(repaired.trackPoints, raw.trackPoints);
    EXPECT_TRUE(repaired.hasRepairedSeries());
    ASSERT_EQ(repaired.repairedGps.size(), gps.size());
    EXPECT_EQ(repaired.repairedGps[20].date, 1.7e12 + gps[20].cts);
    EXPECT_NE(repaired.repairedGps[20].value, gps[20].value);
    ASSERT_TRUE(repaired.repairSummary.has_value());
    // The spike at 20 and the sample after it, as in the spike test above.
    EXPECT_EQ(repaired.repairSummary->hardOutlierSamplesRemoved, 2);
}

}  // namespace
