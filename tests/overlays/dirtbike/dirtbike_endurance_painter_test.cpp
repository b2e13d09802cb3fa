/*
 * Checks the endurance overlay from telemetry to pixels. A snapshot, the settings and a track go
 * through DirtbikeEnduranceViewData::from to become display texts; the painter's layout places
 * labels and seven-segment runs, and rendering draws them. One synthetic track serves most tests,
 * with a snapshot helper whose odometer agrees with it at the given position. Speed and odometer
 * in that track are independent of each other, which shows which source a reading uses. The cache
 * of track metrics is tested for sharing and release, and the repaint rule for what counts as a
 * change.
 */
#include "app/overlays/dirtbike_endurance_painter.h"

#include "app/telemetry/track_metrics_cache.h"

#include "tests/support/canvas_render.h"

#include <QImage>

#include <gtest/gtest.h>

#include <limits>

namespace kestrovan {
namespace {

constexpr double kEnduranceMph = 2.23693629;

// 100 s at one point a second from an odometer of 5 miles, 0.01 mile a second; the speed climbs to
// 20 m/s at 40 s and falls back to 5 m/s.
SharedList<TelemetryTrackPoint> enduranceTrack() {
    std::vector<TelemetryTrackPoint> points;
    for (int i = 0; i <= 100; ++i) {
        TelemetryTrackPoint p;
        p.ctsMs = i * 1000.0;
        // The drop to 5 m/s happens within one step, at i = 41, so a reading of the top speed
        // after 40 s can't be confused with the current speed.
        p.speedMps = i <= 40 ? 5 + i * 15.0 / 40 : 5;
        // 0.01 mile a second is 36 mph, whatever speedMps says.
        p.odometerMiles = 5 + i * 0.01;
        points.push_back(p);
    }
    return points;
}

// mph is the momentary speed of the snapshot alone and doesn't follow the track, so a test can
// tell it from the track's top speed.
TelemetrySnapshot enduranceSnapshotAt(double positionMs, double mph = 30) {
    TelemetrySnapshot s;
    s.positionMs = positionMs;
    s.speedMph = mph;
    s.odometerMiles = 5 + positionMs / 1000 * 0.01;
    return s;
}

DirtbikeEnduranceViewData enduranceView(const TelemetrySnapshot& snapshot, const SharedList<TelemetryTrackPoint>& track,
                                        DirtbikeEnduranceSettings::Changes changes = {}) {
    // copyWith replaces just the settings named in changes; the rest keep their defaults.
    return DirtbikeEnduranceViewData::from(DirtbikeEnduranceSettings::defaults().copyWith(changes), snapshot, track);
}

TEST(DirtbikeEndurance, ReadingsFromTheTrack) {
    const auto track = enduranceTrack();
    // Empty track: nothing ridden, the top speed is the current one.
    auto v = enduranceView(enduranceSnapshotAt(50000, 31.6), {});
    EXPECT_EQ(v.avgText, QStringLiteral("0"));
    EXPECT_EQ(v.dst1Text, QStringLiteral("0.0"));
    EXPECT_EQ(v.maxText, QStringLiteral("32"));
    EXPECT_EQ(v.speedText, QStringLiteral("32"));

    // 0.5 mile in 50 s is 36 mph; the top speed so far is the 20 m/s at 40 s.
    v = enduranceView(enduranceSnapshotAt(50000), track);
    EXPECT_EQ(v.avgText, QStringLiteral("36"));
    // 20 m/s is 44.7 mph and reads 45. The snapshot's own 30 mph is lower and the point at 50 s
    // has only 5 m/s, so the value must come from the earlier peak.
    EXPECT_EQ(v.maxText, QString::number(std::lround(20 * kEnduranceMph)));
    EXPECT_EQ(v.dst1Text, QStringLiteral("0.5"));
    // Distance over time would give 36 here as well, but a ride of only 359 ms is too short for an
    // average and reads 0.
    EXPECT_EQ(enduranceView(enduranceSnapshotAt(359), track).avgText, QStringLiteral("0"));

    // Caps.
    TelemetrySnapshot wild = enduranceSnapshotAt(1000);
    wild.odometerMiles = 50000;
    v = enduranceView(wild, {});
    wild.speedMph = 5000;
    v = enduranceView(wild, track);
    // 49,995 miles in one second goes far beyond what the display can hold, so average and
    // distance stop at their largest readings. The speed of 5000 is capped the same way below.
    EXPECT_EQ(v.avgText, QStringLiteral("999"));
    EXPECT_EQ(v.dst1Text, QStringLiteral("9999.9"));
    EXPECT_EQ(enduranceView(wild, {}).maxText, QStringLiteral("999"));

    // DST1 with reset points only after the position reads the whole ride; with one passed, since it.
    EXPECT_EQ(enduranceView(enduranceSnapshotAt(30000), track, {.odoResetPointsMs = std::vector<double>{40000}}).dst1Text,
              QStringLiteral("0.3"));
    // The reset at 10 s has passed, and the track's odometer there is 5.1: 5.3 - 5.1 = 0.2.
    EXPECT_EQ(enduranceView(enduranceSnapshotAt(30000), track, {.odoResetPointsMs = std::vector<double>{10000}}).dst1Text,
              QStringLiteral("0.2"));

    // Not-a-number readings read "--" and paint.
    TelemetrySnapshot broken = enduranceSnapshotAt(1000);
    broken.speedMph = std::numeric_limits<double>::quiet_NaN();
    broken.odometerMiles = std::numeric_limits<double>::infinity();
    broken.timeOfDaySeconds = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(enduranceView(broken, track).speedText, QStringLiteral("--"));
    // The picture isn't examined; it is enough that painting copes with these values.
    testkit::renderCanvasPainter(DirtbikeEndurancePainter(broken, DirtbikeEnduranceSettings{}, track), 300, 120);
}

TEST(DirtbikeEndurance, RunTimeAndClock) {
    const std::vector<double> resets{60000, 300000};
    // The latest reset already passed counts: 400 - 300 = 100 s.
    EXPECT_EQ(formatRunTime(runTimeSinceReset(resets, 400000)), QStringLiteral("00:01:40"));
    // Before the first reset the time runs from zero, and 59.9 s is cut to 59, not rounded up.
    EXPECT_EQ(formatRunTime(runTimeSinceReset(resets, 59900)), QStringLiteral("00:00:59"));
    // Hours grow to a third digit instead of wrapping.
    EXPECT_EQ(formatRunTime(100 * 3600000.0), QStringLiteral("100:00:00"));
    EXPECT_EQ(enduranceView(enduranceSnapshotAt(400000), {}, {.rtResetPointsMs = resets}).rtText, QStringLiteral("00:01:40"));

    struct Case {
        double positionMs;
        std::optional<int64_t> startOverride;
        std::optional<double> timeOfDay;
        const char *clock, *seconds, *meridiem;
    } cases[] = {
        {0, std::nullopt, std::nullopt, "12:00", "00", "AM"},
        {90000, std::nullopt, std::nullopt, "12:01", "30", "AM"},
        {90000, 59100, std::nullopt, "4:26", "30", "PM"},
        {2000, 86399, std::nullopt, "12:00", "01", "AM"},
        {10000, std::nullopt, 43210.0, "12:00", "10", "PM"},  // the recording's own time of day
        {10000, 3600, 43210.0, "1:00", "10", "AM"},            // the override wins
    };
    for (const Case& c : cases) {
        TelemetrySnapshot s = enduranceSnapshotAt(c.positionMs);
        s.timeOfDaySeconds = c.timeOfDay;
        const auto v = enduranceView(s, {}, {.clockStartTimeOfDaySecondsOverride = c.startOverride});
        EXPECT_EQ(v.clockText, QString::fromLatin1(c.clock)) << c.positionMs;
        EXPECT_EQ(v.clockSecondsText, QString::fromLatin1(c.seconds)) << c.positionMs;
        EXPECT_EQ(v.meridiemText, QString::fromLatin1(c.meridiem)) << c.positionMs;
    }
    // A negative time counts back from midnight, 86400 - 10, where the plain remainder would stay
    // negative.
    EXPECT_DOUBLE_EQ(wrapSecondsOfDay(-10), 86390);
}

TEST(DirtbikeEndurance, SevenSegmentLettering) {
    // Indexed by digit. Segments a to f run clockwise from the top and g is the middle bar, so 1
    // is the two bars on the right. The 6 has its top bar and the 9 its bottom bar.
    const char* table[] = {"abcdef", "bc", "abdeg", "abcdg", "bcfg", "acdfg", "acdefg", "abc", "abcdefg", "abcdfg"};
    for (int d = 0; d < 10; ++d) EXPECT_EQ(litSegments(QChar('0' + d)), QString::fromLatin1(table[d])) << d;
    EXPECT_EQ(litSegments(QLatin1Char('-')), QStringLiteral("g"));
    EXPECT_TRUE(litSegments(QLatin1Char('A')).isEmpty());
    EXPECT_DOUBLE_EQ(segmentGlyphWidth(QLatin1Char('A'), 100), 46);
    // At height 100 a digit is 58 wide and a colon 24, with 8 between neighbours: 156 in all.
    EXPECT_DOUBLE_EQ(segmentTextWidth(QStringLiteral("1:2"), 100), 58 + 24 + 58 + 2 * 8);
    // Two digits need 58 + 8 + 58 = 124, so the limit of 50 applies; height 0 gives no width.
    EXPECT_DOUBLE_EQ(fittedSegmentWidth(QStringLiteral("88"), 100, 50), 50);
    EXPECT_DOUBLE_EQ(fittedSegmentWidth(QStringLiteral("88"), 0, 50), 0);

    // Too wide: shrinks in both directions and stays centred vertically; right alignment ends at the edge.
    const QRectF rect(10, 20, 100, 100);
    const auto boxes = segmentGlyphBoxes(rect, QStringLiteral("888"), ModuleTextAlign::right);
    ASSERT_EQ(boxes.size(), 3u);
    // The three digits would be 3 × 58 + 2 × 8 = 190 wide, so everything shrinks by 100 / 190, to
    // a height of about 52.6. The text then fills the width exactly, which is why both outer edges
    // are met.
    const double k = 100 / segmentTextWidth(QStringLiteral("888"), 100);
    EXPECT_NEAR(boxes[0].box.height(), 100 * k, 1e-9);
    EXPECT_NEAR(boxes[0].box.center().y(), rect.center().y(), 1e-9);
    EXPECT_NEAR(boxes[0].box.left(), 10, 1e-9);
    EXPECT_NEAR(boxes[2].box.right(), 110, 1e-9);
    // A rectangle one pixel wide is too narrow for a readable digit and yields no boxes.
    EXPECT_TRUE(segmentGlyphBoxes(QRectF(0, 0, 1, 40), QStringLiteral("8"), ModuleTextAlign::left).empty());

    // Pixels: "-" lights the middle bar only, a letter nothing.
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    // The letter lights nothing but still takes up its width, so the 8 begins after a gap. The
    // three glyphs fit into 200 pixels at full height, which keeps the sample positions below
    // valid.
    paintSegmentText(canvas, QRectF(0, 0, 200, 100), QStringLiteral("-A8"), ModuleTextAlign::left, Qt::black);
    canvas.end();
    EXPECT_EQ(qAlpha(image.pixel(19, 50)), 255);  // "-": g
    EXPECT_EQ(qAlpha(image.pixel(19, 5)), 0);     // "-": no a
    for (int x = 47; x < 90; ++x) EXPECT_EQ(qAlpha(image.pixel(x, 50)), 0) << x;  // "A" is blank
    EXPECT_EQ(qAlpha(image.pixel(120, 5)), 255);  // "8": a
}

TEST(DirtbikeEndurance, LayoutFollowsTheFieldSwitches) {
    const auto track = enduranceTrack();
    const TelemetrySnapshot s = enduranceSnapshotAt(50000);
    const auto layoutWith = [&](DirtbikeEnduranceSettings::Changes changes) {
        // Dereferencing is fine at 600 × 280, where a layout exists; canvases that are too small
        // give none.
        return *DirtbikeEndurancePainter(s, DirtbikeEnduranceSettings::defaults().copyWith(changes), track).layout({600, 280});
    };
    const auto full = layoutWith({});
    // The pointer belongs to the layout passed in, so those whose labels are read later are kept
    // in variables.
    const auto labelNamed = [](const DirtbikeEndurancePainter::Layout& l, const char* text) -> const DirtbikeLabel* {
        for (const DirtbikeLabel& label : l.labels)
            if (label.text == QLatin1String(text)) return &label;
        return nullptr;
    };
    ASSERT_TRUE(labelNamed(full, "AVG") && labelNamed(full, "MAX") && labelNamed(full, "RT") && labelNamed(full, "DST1"));
    const auto noAvg = layoutWith({.showAvg = false});
    EXPECT_FALSE(labelNamed(noAvg, "AVG"));
    ASSERT_TRUE(labelNamed(noAvg, "MAX"));
    // Hiding AVG leaves its place empty; MAX doesn't move up.
    EXPECT_EQ(labelNamed(noAvg, "MAX")->anchor, labelNamed(full, "MAX")->anchor);
    EXPECT_GT(labelNamed(full, "MAX")->anchor.y(), labelNamed(full, "AVG")->anchor.y());
    EXPECT_FALSE(layoutWith({.showClock = false}).clockIcon);
    EXPECT_FALSE(labelNamed(layoutWith({.showRt = false}), "RT"));

    // These three switches have no effect on the layout: labels and digit runs match the full one.
    const auto ignored = layoutWith({.showSpd = false, .showDst1 = false, .showOdo = false});
    EXPECT_EQ(ignored.labels, full.labels);
    EXPECT_EQ(ignored.runs, full.runs);

    // Without the housing the display fills the canvas.
    EXPECT_EQ(layoutWith({.showOuterShell = false}).display, QRectF(24, 28, 552, 224));
    // Too narrow in one case and too low in the other; either is enough for no layout, and the
    // painter then leaves the canvas untouched.
    EXPECT_FALSE(DirtbikeEndurancePainter(s, DirtbikeEnduranceSettings{}, track).layout({119, 100}));
    EXPECT_FALSE(DirtbikeEndurancePainter(s, DirtbikeEnduranceSettings{}, track).layout({200, 43}));
    EXPECT_TRUE(testkit::isFullyTransparent(testkit::renderCanvasPainter(DirtbikeEndurancePainter(s, DirtbikeEnduranceSettings{}, track), 119, 100)));
}

TEST(DirtbikeEndurance, SurfaceOpacityZeroKeepsOnlyLabelsAndDigits) {
    const auto track = enduranceTrack();
    const TelemetrySnapshot s = enduranceSnapshotAt(50000);
    const DirtbikeEndurancePainter clear(s, DirtbikeEnduranceSettings::defaults().copyWith({.surfaceOpacity = 0}), track);
    const DirtbikeEndurancePainter solid(s, DirtbikeEnduranceSettings{}, track);
    const QImage clearImage = testkit::renderCanvasPainter(clear, 600, 280);
    const QImage solidImage = testkit::renderCanvasPainter(solid, 600, 280);
    for (const QPoint housing : {QPoint(300, 30), QPoint(40, 140)}) {
        EXPECT_EQ(qAlpha(clearImage.pixel(housing)), 0);
        EXPECT_EQ(qAlpha(solidImage.pixel(housing)), 255);
    }
    // The display's own background, between the divider and the DST1 label.
    const auto layout = *clear.layout({600, 280});
    // Taken as a share of the content area, so the point moves along with the layout.
    const QPoint background(static_cast<int>(layout.content.left() + 0.49 * layout.content.width()),
                            static_cast<int>(layout.content.top() + 0.45 * layout.content.height()));
    EXPECT_EQ(qAlpha(clearImage.pixel(background)), 0);
    EXPECT_EQ(qAlpha(solidImage.pixel(background)), 255);
    // The speed's digits are still there: a lit segment of its first glyph.
    const auto glyphs = segmentGlyphBoxes(layout.runs[0].rect, layout.runs[0].text, layout.runs[0].align);
    ASSERT_FALSE(glyphs.empty());
    const QRectF first = glyphs[0].box;
    int lit = 0;
    for (int y = static_cast<int>(first.top()); y < first.bottom(); ++y)
        for (int x = static_cast<int>(first.left()); x < first.right(); ++x) lit += qAlpha(clearImage.pixel(x, y)) == 255;
    EXPECT_GT(lit, 50);
}

TEST(DirtbikeEndurance, TrackMetricsCacheIsBuiltOncePerList) {
    // Counted relative to this value, as entries may already exist when the test starts.
    const std::size_t before = TrackMetricsCache::liveEntries();
    {
        const auto track = enduranceTrack();
        const auto copy = track;
        const auto cache = TrackMetricsCache::of(track);
        // Copies of a list share one cache. The next line shows that the list's identity decides,
        // not its content: a new list with equal points gets its own.
        EXPECT_EQ(cache, TrackMetricsCache::of(copy));
        EXPECT_NE(cache, TrackMetricsCache::of(SharedList(track.items())));
        EXPECT_EQ(TrackMetricsCache::liveEntries(), before + 1);  // the equal list above is already gone

        EXPECT_NEAR(cache->maxSpeedMphAt(-5), 5 * kEnduranceMph, 1e-9);        // before the first point
        // Between points the speed is interpolated: 5 + 20.5 × 0.375 = 12.6875 m/s.
        EXPECT_NEAR(cache->maxSpeedMphAt(20500), 12.6875 * kEnduranceMph, 1e-9);  // climbing: the interpolated speed
        EXPECT_NEAR(cache->maxSpeedMphAt(60500), 20 * kEnduranceMph, 1e-9);     // falling: the top so far
        EXPECT_NEAR(cache->maxSpeedMphAt(1e9), 20 * kEnduranceMph, 1e-9);
        EXPECT_EQ(TrackMetricsCache::of({})->maxSpeedMphAt(1000), 0);
    }
    // The block has released the list, its copy and the cache, so the entry has to be gone;
    // otherwise old tracks would pile up.
    EXPECT_EQ(TrackMetricsCache::liveEntries(), before);
}

TEST(DirtbikeEndurance, RepaintRule) {
    auto snapshot = std::make_shared<const TelemetrySnapshot>(enduranceSnapshotAt(1000));
    auto settings = std::make_shared<const DirtbikeEnduranceSettings>();
    const auto track = enduranceTrack();
    const DirtbikeEndurancePainter old(snapshot, settings, track);
    // Snapshot and settings are compared by pointer, so an equal copy of either repaints. A track
    // in a new list with equal points does not.
    EXPECT_FALSE(DirtbikeEndurancePainter(snapshot, settings, SharedList(track.items())).shouldRepaint(old));
    EXPECT_TRUE(DirtbikeEndurancePainter(std::make_shared<const TelemetrySnapshot>(*snapshot), settings, track).shouldRepaint(old));
    EXPECT_TRUE(DirtbikeEndurancePainter(snapshot, std::make_shared<const DirtbikeEnduranceSettings>(), track).shouldRepaint(old));
    std::vector<TelemetryTrackPoint> faster = track.items();
    faster.back().speedMps += 1;
    EXPECT_TRUE(DirtbikeEndurancePainter(snapshot, settings, faster).shouldRepaint(old));
    // Removes the changed point, leaving the old track one point shorter.
    faster.pop_back();
    EXPECT_TRUE(DirtbikeEndurancePainter(snapshot, settings, faster).shouldRepaint(old));
    const DirtbikeEndurancePainter empty(snapshot, settings, {});
    // Two empty tracks count as equal, though there is no last point to compare.
    EXPECT_FALSE(DirtbikeEndurancePainter(snapshot, settings, {}).shouldRepaint(empty));
}

TEST(DirtbikeEndurance, RendersEachPaletteWithAndWithoutTheHousing) {
    const auto track = enduranceTrack();
    const std::pair<DirtbikeEnduranceColorTheme, const char*> themes[] = {{DirtbikeEnduranceColorTheme::classicLcd, "classic_lcd"},
                                                                           {DirtbikeEnduranceColorTheme::nightRed, "night_red"},
                                                                           {DirtbikeEnduranceColorTheme::amberGlow, "amber_glow"},
                                                                           {DirtbikeEnduranceColorTheme::iceBlue, "ice_blue"}};
    // Saves eight pictures, four palettes with and without the housing, and makes no checks of its
    // own. At 64.3 s the run time reads 00:01:04 and the top speed comes from the peak at 40 s.
    for (const auto& [theme, name] : themes)
        for (const bool shell : {true, false}) {
            const DirtbikeEndurancePainter painter(enduranceSnapshotAt(64300),
                                                   DirtbikeEnduranceSettings::defaults().copyWith({.showOuterShell = shell, .colorTheme = theme}),
                                                   track);
            testkit::saveCanvasRender(testkit::renderCanvasPainter(painter, 640, 300), QStringLiteral("sport_overlays"),
                                      QStringLiteral("endurance_%1%2").arg(QString::fromLatin1(name), shell ? "" : "_no_shell"));
        }
}

}  // namespace
}  // namespace kestrovan
