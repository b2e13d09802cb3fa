/*
 * Checks the two series derived from a descent: loss of altitude per second, and slope angle from
 * altitude and distance together. Synthetic 10 Hz recordings with a known rate go in, and the
 * tests work out by hand what the window, the smoothing and the limits should make of them. Both
 * series remember a fingerprint of their input, which tells whether they still fit a list. Both
 * are cached per list object, so the lifetime of the lists decides when an entry disappears.
 */
#include "app/telemetry/snow_descent_rate_series.h"
#include "app/telemetry/snow_slope_angle_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace kestrovan {
namespace {

using AltitudeList = SharedList<TelemetryAltitudePoint>;
using TrackList = SharedList<TelemetryTrackPoint>;

// A steady descent: altitude falls by `feetPerSecond` and the track runs `metersPerSecond`, 10 Hz.
std::vector<TelemetryAltitudePoint> steadyAltitudes(double seconds, double startFt, double feetPerSecond, double t0 = 0) {
    // Both ends are included, so 60 seconds give 601 points and the last one lies exactly at
    // 60,000 ms.
    std::vector<TelemetryAltitudePoint> points;
    for (int i = 0; i <= static_cast<int>(seconds * 10); ++i)
        points.push_back({t0 + i * 100.0, startFt - feetPerSecond * i / 10.0});
    return points;
}

std::vector<TelemetryTrackPoint> steadyTrack(double seconds, double metersPerSecond, double t0 = 0) {
    std::vector<TelemetryTrackPoint> points;
    for (int i = 0; i <= static_cast<int>(seconds * 10); ++i) {
        TelemetryTrackPoint p;
        p.ctsMs = t0 + i * 100.0;
        // The run is given in metres and stored in miles, and the series turns it back into
        // metres.
        p.odometerMiles = metersPerSecond * i / 10.0 / telemetry_units::metersPerMile;
        points.push_back(p);
    }
    return points;
}

TEST(DescentRateSeries, SteadyLossGivesFourFeetPerSecondAndSmoothsTowardsIt) {
    // 10 ft over 2.5 s is 4 ft/s; the first sample sits at the start, where the window is half held.
    const auto points = steadyAltitudes(60, 5000, 4);
    const SnowDescentRateSeries series = computeDescentRateSeries(points);
    ASSERT_GT(series.timesMs.size(), 100u);
    EXPECT_EQ(series.timesMs[1] - series.timesMs[0], 200);
    EXPECT_NEAR(series.rates[0], 2.0, 1e-9);  // only 1.25 s of real change inside the window
    EXPECT_LT(series.rates[5], 4.0);
    // Sample 100 lies at 20 seconds, long after the window has left the held start, and the
    // smoothing has all but closed the remaining distance to 4.
    EXPECT_NEAR(series.rates[100], 4.0, 1e-6);
    EXPECT_NEAR(series.maxRate, 4.0, 1e-6);
    EXPECT_EQ(series.pointCount, points.size());
    // EMA 0.25: the second sample moves a quarter of the way from the first to its raw value.
    const double raw1 = (altitudeAt(points, 200 - 1250) - altitudeAt(points, 200 + 1250)) / 2.5;
    EXPECT_NEAR(series.rates[1], 0.25 * raw1 + 0.75 * series.rates[0], 1e-9);
}

TEST(DescentRateSeries, DegenerateListsGiveTheirFixedShapes) {
    // No point and a single point give the shared empty object itself, not a new series with equal
    // contents.
    const auto empty = descentRateSeriesFor(AltitudeList{});
    EXPECT_EQ(empty, SnowDescentRateSeries::empty());
    EXPECT_EQ(descentRateSeriesFor(AltitudeList{std::vector<TelemetryAltitudePoint>{{5, 100}}}), SnowDescentRateSeries::empty());
    EXPECT_EQ(empty->timesMs, std::vector<double>{0.0});
    EXPECT_EQ(empty->maxRate, 0);

    // Three points within 0.9 ms are too short a span to resample. The result has the same single
    // zero sample as the empty series, but it keeps the list's count and first time, so it can be
    // recognised as belonging to this list.
    const SnowDescentRateSeries flat = computeDescentRateSeries({{10, 100}, {10.5, 90}, {10.9, 80}});
    EXPECT_EQ(flat.timesMs, std::vector<double>{0.0});
    EXPECT_EQ(flat.rates, std::vector<double>{0.0});
    EXPECT_EQ(flat.pointCount, 3u);
    EXPECT_EQ(flat.firstCtsMs, 10);

    // The times run backwards, so no grid can be laid from first to last. One zero sample at the
    // first point's time is left.
    const SnowDescentRateSeries descending = computeDescentRateSeries({{5000, 100}, {1000, 50}});
    EXPECT_EQ(descending.timesMs, std::vector<double>{5000.0});
    EXPECT_EQ(descending.rates, std::vector<double>{0.0});

    // A corrupt timestamp does not resample 1e15 ms of recording.
    const SnowDescentRateSeries corrupt = computeDescentRateSeries({{0, 100}, {1e15, 50}});
    EXPECT_EQ(corrupt.timesMs.size(), 1u);
    EXPECT_EQ(corrupt.pointCount, 2u);
}

TEST(DescentRateSeries, CacheKeepsOneSeriesPerListObject) {
    // The cache is shared by the whole process and other tests may have left entries, so sizes are
    // compared with this starting value.
    const std::size_t before = descentRateSeriesCacheSize();
    AltitudeList list(steadyAltitudes(20, 1000, 2));
    const auto first = descentRateSeriesFor(list);
    {
        const AltitudeList copy = list;  // the same list object, shared
        EXPECT_EQ(descentRateSeriesFor(copy), first);
        EXPECT_EQ(descentRateSeriesCacheSize(), before + 1);
    }

    AltitudeList equal(steadyAltitudes(20, 1000, 2));  // equal contents, another object
    const auto other = descentRateSeriesFor(equal);
    EXPECT_NE(other, first);
    EXPECT_EQ(descentRateSeriesFor(equal), other);
    // The series differ as objects but not in their values: the cache goes by the identity of the
    // list and does not compare contents.
    EXPECT_EQ(other->rates, first->rates);
    EXPECT_EQ(descentRateSeriesCacheSize(), before + 2);

    // Assigning an empty list releases the last holder of the old list object. `first` still holds
    // its series, so the entry follows the life of the list and not that of the series.
    list = AltitudeList{};
    EXPECT_EQ(descentRateSeriesCacheSize(), before + 1);  // the entry went with its list
    equal = AltitudeList{};
    EXPECT_EQ(descentRateSeriesCacheSize(), before);
}

TEST(DescentRateSeries, StaleSeriesAreRecognised) {
    const SnowDescentRateSeries series = computeDescentRateSeries(steadyAltitudes(20, 1000, 2));
    auto grown = steadyAltitudes(20, 1000, 2);
    EXPECT_TRUE(isSeriesCurrent(series, grown));
    grown.push_back({grown.back().ctsMs + 100, 900});
    EXPECT_FALSE(isSeriesCurrent(series, grown));  // another length
    auto shifted = steadyAltitudes(20, 1000, 2);
    // The length stays the same, so the count alone would miss this change.
    shifted.back().ctsMs += 50;
    EXPECT_FALSE(isSeriesCurrent(series, shifted));  // another end time
}

TEST(SeriesSampling, HoldsTheEndsAndInterpolatesBetween) {
    // Two entries lie 0.0005 ms apart with very different values. Dividing by such a gap would
    // blow up small differences in time, so a query between them gets a fixed value.
    const std::vector<double> times{100, 300, 300.0005, 500};
    const std::vector<double> values{2, 6, 100, 10};
    EXPECT_EQ(sampleSeriesAt(times, values, 0), 2);
    EXPECT_EQ(sampleSeriesAt(times, values, 900), 10);
    EXPECT_DOUBLE_EQ(sampleSeriesAt(times, values, 200), 4);
    // Halfway between 100 at about 300 ms and 10 at 500 ms, so the upper entry of the close pair
    // is the one used for later times.
    EXPECT_NEAR(sampleSeriesAt(times, values, 400), 55, 0.001);
    EXPECT_EQ(sampleSeriesAt(times, values, 300.0002), 6);  // times under 0.001 ms apart: the lower value
    EXPECT_EQ(sampleSeriesAt(std::vector<double>{}, std::vector<double>{}, 5), 0);
}

TEST(SeriesSampling, PeakIntensityIsASmoothstepFrom85To90Percent) {
    EXPECT_EQ(peakIntensity(100, 85), 0);
    // 87.5 is halfway from 85 to 90, so t = 0.5 and 3t² - 2t³ = 0.75 - 0.25 = 0.5.
    EXPECT_DOUBLE_EQ(peakIntensity(100, 87.5), 0.5);
    EXPECT_EQ(peakIntensity(100, 90), 1);
    EXPECT_EQ(peakIntensity(100, 120), 1);
    // The value is far above this tiny peak, yet the result is 0: a peak close to nothing does not
    // count as one. The same goes for a peak that is not a number.
    EXPECT_EQ(peakIntensity(0.01, 5), 0);
    EXPECT_EQ(peakIntensity(std::numeric_limits<double>::quiet_NaN(), 5), 0);
}

TEST(SlopeAngleSeries, EmptyAndBarelyOverlappingLists) {
    const TrackList track(steadyTrack(30, 10));
    const AltitudeList one(std::vector<TelemetryAltitudePoint>{{0, 100}});
    const std::size_t before = slopeAngleSeriesCacheSize();
    EXPECT_EQ(slopeAngleSeriesFor(track, one), SnowSlopeAngleSeries::empty());
    EXPECT_EQ(slopeAngleSeriesFor(TrackList{}, AltitudeList(steadyAltitudes(30, 100, 1))), SnowSlopeAngleSeries::empty());
    EXPECT_EQ(slopeAngleSeriesCacheSize(), before);  // the cache was not touched

    // The altitude list starts where the track ends: under 1 ms of overlap.
    const AltitudeList late(steadyAltitudes(30, 100, 1, 30000 - 0.5));
    const auto series = slopeAngleSeriesFor(track, late);
    EXPECT_EQ(series->timesMs, std::vector<double>{0.0});
    EXPECT_EQ(series->anglesDeg, std::vector<double>{0.0});
    // The flat series still records the fingerprint of both lists, which sets it apart from the
    // shared empty one.
    EXPECT_EQ(series->trackCount, track.size());
    EXPECT_EQ(series->altitudeLastMs, late.back().ctsMs);
    EXPECT_EQ(slopeAngleSeriesFor(track, late), series);  // cached like any other
}

TEST(SlopeAngleSeries, RawAngleFromDropAndRunWithinTheWindow) {
    struct Case {
        const char* name;
        double metersPerSecond;  // run: 4 s window
        double feetPerSecondDrop;
        std::optional<double> expectedDeg;
    };
    const double ftPerM = 1 / 0.3048;
    // Over the 4 s window, 10 m/s makes a run of 40 m and 0.75 m/s a drop of 3 m. The next three
    // rows give no angle: the drop is too small, the run too short, or the ground rises. The last
    // drops 160 m over 50 m, about 73 degrees, and is capped at 60.
    const Case cases[] = {
        {"3 m over 40 m", 10, 0.75 * ftPerM, std::atan2(3.0, 40.0) * 180 / std::numbers::pi},
        {"0.5 m over 40 m", 10, 0.125 * ftPerM, std::nullopt},
        {"3 m over 10 m", 2.5, 0.75 * ftPerM, std::nullopt},
        {"a climb", 10, -0.75 * ftPerM, std::nullopt},
        {"steeper than 60", 12.5, 40 * ftPerM, 60.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto series = buildSlopeAngleSeries(steadyTrack(60, c.metersPerSecond), steadyAltitudes(60, 3000, c.feetPerSecondDrop));
        // Well inside the recording, where the window sees only the steady part.
        const double middle = sampleSeriesAt(series, 30000);
        if (c.expectedDeg) {
            EXPECT_NEAR(middle, *c.expectedDeg, 0.01);
        } else {
            EXPECT_EQ(middle, 0);  // no raw angle anywhere: the start reads 0 and nothing follows
        }
    }
    // Pins the expected value as a plain number, since the table works it out with a formula of
    // its own.
    EXPECT_NEAR(std::atan2(3.0, 40.0) * 180 / std::numbers::pi, 4.289, 0.001);
}

TEST(SlopeAngleSeries, SmoothingHoldsGapsAndLimitsJumps) {
    // Flat for 20 s (no raw angle), 5° for 40 s, then a gap of flat ground, then 25°.
    std::vector<TelemetryTrackPoint> track;
    std::vector<TelemetryAltitudePoint> altitudes;
    double odometerM = 0, altitudeM = 3000;
    // 1600 steps of 100 ms make 160 seconds of recording.
    for (int i = 0; i <= 1600; ++i) {
        const double t = i * 100.0;
        const double seconds = t / 1000;
        const double angle = seconds < 20 ? 0 : seconds < 60 ? 5 : seconds < 100 ? 0 : 25;
        TelemetryTrackPoint p;
        p.ctsMs = t;
        p.odometerMiles = odometerM / telemetry_units::metersPerMile;
        track.push_back(p);
        altitudes.push_back({t, altitudeM / 0.3048});
        // The point is stored before the totals advance, so a step's angle shows from the next
        // point on. The distance grows by 1 m per step even on the flat, which leaves the missing
        // drop as the reason for no raw angle there.
        odometerM += 1.0;  // 10 m/s
        // For 1 m of run the drop is the tangent of the angle, so the window should find the same
        // angle again.
        altitudeM -= std::tan(angle * std::numbers::pi / 180) * 1.0;
    }
    const SnowSlopeAngleSeries series = buildSlopeAngleSeries(track, altitudes);
    EXPECT_EQ(sampleSeriesAt(series, 5000), 0);                  // no raw angle yet: 0
    EXPECT_NEAR(sampleSeriesAt(series, 55000), 5, 0.05);        // settled on 5°
    // At 62 s the window no longer touches the slope that ended at 60 s, so the value taken here
    // is the one the gap should keep.
    const double held = sampleSeriesAt(series, 62000);
    EXPECT_NEAR(sampleSeriesAt(series, 90000), held, 1e-9);     // the gap holds the last value
    // After the first raw angle (which is taken as it is), no step exceeds 0.2 × 5.5.
    double largestStep = 0;
    // Samples are 500 ms apart, so index 60 is at 30 s. That is well past the first raw angle near
    // 20 s, whose full jump from 0 is allowed and would break the limit.
    for (std::size_t i = 60; i < series.anglesDeg.size(); ++i)
        largestStep = std::max(largestStep, series.anglesDeg[i] - series.anglesDeg[i - 1]);
    EXPECT_LE(largestStep, 1.1 + 1e-9);  // the 5° → 25° jump moves at most 0.2 × 5.5 per sample
    // Limited steps must still add up: the steep part lasts 60 s, or about 120 samples, which is
    // ample to climb from 5 to above 20 degrees.
    EXPECT_GT(sampleSeriesAt(series, 160000), 20);
    EXPECT_DOUBLE_EQ(series.maxAngleDeg, *std::max_element(series.anglesDeg.begin(), series.anglesDeg.end()));
}

TEST(SlopeAngleSeries, NonNumericAndCorruptTimes) {
    auto track = steadyTrack(10, 10);
    auto altitudes = steadyAltitudes(10, 3000, 3);
    altitudes.front().ctsMs = std::numeric_limits<double>::quiet_NaN();
    const SnowSlopeAngleSeries nanStart = buildSlopeAngleSeries(track, altitudes);
    ASSERT_EQ(nanStart.timesMs.size(), 1u);
    // NaN compares unequal to itself, so the time needs isnan and not an equality check.
    EXPECT_TRUE(std::isnan(nanStart.timesMs[0]));
    EXPECT_EQ(nanStart.anglesDeg, std::vector<double>{0.0});

    // A corrupt last timestamp: no 1e15 / 500 samples, the flat shape with the lists' fingerprint.
    auto corruptTrack = steadyTrack(10, 10);
    auto corruptAltitudes = steadyAltitudes(10, 3000, 3);
    // Both lists get the corrupt end because the series spans their overlap: a sane end in one of
    // them would keep the range short and never reach the limit.
    corruptTrack.back().ctsMs = 1e15;
    corruptAltitudes.back().ctsMs = 1e15;
    const SnowSlopeAngleSeries corrupt = buildSlopeAngleSeries(corruptTrack, corruptAltitudes);
    EXPECT_EQ(corrupt.timesMs, std::vector<double>{0.0});
    EXPECT_EQ(corrupt.trackLastMs, 1e15);
    EXPECT_TRUE(corrupt.matchesInputs(corruptTrack, corruptAltitudes));
}

TEST(SlopeAngleSeries, InterpolationOfDistanceAndAltitude) {
    std::vector<TelemetryTrackPoint> track(3);
    track[0].ctsMs = 0;
    track[1].ctsMs = 1000;
    track[1].odometerMiles = 1;
    track[2].ctsMs = 1000.0005;
    track[2].odometerMiles = 5;
    // Times outside the track hold the nearest end: the start distance before it and the full 5
    // miles after it.
    EXPECT_EQ(trackDistanceMetersAt(track, -5), 0);
    EXPECT_DOUBLE_EQ(trackDistanceMetersAt(track, 500), 0.5 * 1609.344);
    EXPECT_DOUBLE_EQ(trackDistanceMetersAt(track, 5000), 5 * 1609.344);
    EXPECT_DOUBLE_EQ(trackDistanceMetersAt(track, 1000.0002), 1609.344);  // under 0.001 ms apart: the lower point
    const std::vector<TelemetryAltitudePoint> altitudes{{0, 1000}, {100, 2000}};
    // Interpolated in feet to 1500 and then converted to metres with 0.3048.
    EXPECT_DOUBLE_EQ(altitudeMetersAt(altitudes, 50), 1500 * 0.3048);
    EXPECT_DOUBLE_EQ(altitudeMetersAt(altitudes, 200), 2000 * 0.3048);
    EXPECT_EQ(altitudeMetersAt({}, 200), 0);
}

TEST(SlopeAngleSeries, FingerprintNoticesEndsButNotInnerPoints) {
    const auto track = steadyTrack(10, 10);
    const auto altitudes = steadyAltitudes(10, 3000, 3);
    const SnowSlopeAngleSeries series = buildSlopeAngleSeries(track, altitudes);
    EXPECT_TRUE(series.matchesInputs(track, altitudes));

    struct Change {
        const char* name;
        void (*apply)(std::vector<TelemetryTrackPoint>&, std::vector<TelemetryAltitudePoint>&);
        bool matches;
    };
    // Changes at the ends count from about 0.001 ms in time, and a NaN must count as a change even
    // though comparisons with it are false. The last row marks the limit of the fingerprint: edits
    // between the ends go unnoticed, so a list changed there would keep its old series.
    const Change changes[] = {
        {"another count", [](auto& t, auto&) { t.pop_back(); }, false},
        {"first time", [](auto& t, auto&) { t.front().ctsMs += 0.001; }, false},
        {"last time", [](auto&, auto& a) { a.back().ctsMs -= 0.001; }, false},
        {"last odometer", [](auto& t, auto&) { t.back().odometerMiles += 0.000001; }, false},
        {"last altitude", [](auto&, auto& a) { a.back().altitudeFt += 0.001; }, false},
        {"NaN altitude", [](auto&, auto& a) { a.back().altitudeFt = std::numeric_limits<double>::quiet_NaN(); }, false},
        {"tiny difference", [](auto& t, auto&) { t.back().ctsMs += 0.0009; }, true},
        {"inner points only", [](auto& t, auto& a) { t[5].odometerMiles = 7; a[5].altitudeFt = -40; }, true},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        // Fresh copies for this row, so that changes do not pile up from one to the next.
        auto t = track;
        auto a = altitudes;
        c.apply(t, a);
        EXPECT_EQ(series.matchesInputs(t, a), c.matches);
    }
}

TEST(SlopeAngleSeries, CacheIsKeyedByBothListObjects) {
    const std::size_t before = slopeAngleSeriesCacheSize();
    TrackList track(steadyTrack(30, 10));
    const AltitudeList altitudes(steadyAltitudes(30, 3000, 3));
    const auto series = slopeAngleSeriesFor(track, altitudes);
    EXPECT_EQ(slopeAngleSeriesFor(track, altitudes), series);  // the very same object

    // Builds a new list object from the same items. It gets its own series with equal angles, so
    // the altitude list is part of the key just as the track is.
    const AltitudeList altitudeCopy(altitudes.items());
    const auto forCopy = slopeAngleSeriesFor(track, altitudeCopy);
    EXPECT_NE(forCopy, series);
    EXPECT_EQ(slopeAngleSeriesFor(track, altitudeCopy), forCopy);
    EXPECT_EQ(forCopy->anglesDeg, series->anglesDeg);

    TrackList trackCopy(track.items());
    EXPECT_NE(slopeAngleSeriesFor(trackCopy, altitudes), series);
    // Three series exist by now, two for `track` and one for `trackCopy`, but the size counts
    // tracks, so it has grown by 2.
    EXPECT_EQ(slopeAngleSeriesCacheSize(), before + 2);
    track = TrackList{};
    EXPECT_EQ(slopeAngleSeriesCacheSize(), before + 1);  // its whole inner map went with it
    // The altitude lists are still alive here, so the release of the track alone is enough to
    // clear the entry.
    trackCopy = TrackList{};
    EXPECT_EQ(slopeAngleSeriesCacheSize(), before);
}

}  // namespace
}  // namespace kestrovan
