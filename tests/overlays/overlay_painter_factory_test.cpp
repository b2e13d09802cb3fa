/*
 * Builds painters by overlay id and looks inside them to see what reached them. request() supplies
 * one small fixed reading, createOverlayPainter() turns it into a painter behind the CanvasPainter
 * interface, and as<T>() recovers the concrete type so its members can be read. The tests cover
 * which class an id yields, what is passed through from the request, the slope skin that is
 * overridden, and the defaults used when stopwatch or text content is absent.
 */
#include "app/overlays/overlay_painter_factory.h"

#include "app/models/overlay_catalog.h"
#include "app/overlays/acceleration_painter.h"
#include "app/overlays/airspeed_gauge_painter.h"
#include "app/overlays/car_speed_painter.h"
#include "app/overlays/driving_g_force_painter.h"
#include "app/overlays/fighter_hud_painter.h"
#include "app/overlays/four_by_four_pitch_roll_painter.h"
#include "app/overlays/lap_timer_painter.h"
#include "app/overlays/dirtbike_compass_painter.h"
#include "app/overlays/dirtbike_endurance_painter.h"
#include "app/overlays/dirtbike_speedometer_painter.h"
#include "app/overlays/dirtbike_trip_gauge_painter.h"
#include "app/overlays/elevation_profile_painter.h"
#include "app/overlays/snow_descent_rail_painter.h"
#include "app/overlays/snow_descent_rate_painter.h"
#include "app/overlays/snow_slope_angle_painter.h"
#include "app/overlays/stopwatch_overlay_painter.h"
#include "app/overlays/text_overlay_canvas_painter.h"
#include "app/overlays/track_outline_painter.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// Later expectations repeat these values: heading 77, speed 30, two track points and one altitude
// point. Changing one here means changing those checks too. Settings and stopwatch content stay as
// a new request has them unless a test sets them.
OverlayPainterRequest request(const char* id) {
    OverlayPainterRequest r;
    r.overlayId = QString::fromLatin1(id);
    r.snapshot.speedMph = 30;
    r.snapshot.headingDeg = 77;
    r.snapshot.drivingGForce = DrivingGForce{0.1, 0.2};
    r.trackPoints = std::vector<TelemetryTrackPoint>{{.ctsMs = 0}, {.ctsMs = 100, .xMeters = 5}};
    r.altitudeProfile = std::vector<TelemetryAltitudePoint>{{0, 10}};
    return r;
}

// The result only borrows the painter: it is valid while the unique_ptr lives, which is why tests
// that use it over several statements keep the painter in a local. It is null if the painter is of
// another class.
template <typename T>
const T* as(const std::unique_ptr<CanvasPainter>& painter) {
    return dynamic_cast<const T*>(painter.get());
}

TEST(OverlayPainterFactory, EveryCatalogIdGivesItsPainterAndUnknownIdsNone) {
    struct Case {
        const char* id;
        bool (*is)(const CanvasPainter*);
    };
    // The pointer argument is there only to let T be deduced; its value is never read. The unary
    // plus turns the inner lambda, which captures nothing, into the plain function pointer that
    // Case stores.
    const auto is = []<typename T>(T*) { return +[](const CanvasPainter* p) { return dynamic_cast<const T*>(p) != nullptr; }; };
    const Case cases[] = {
        {"map", is((MapOverlayPainter*)nullptr)},
        {"airspeed", is((AirspeedGaugePainter*)nullptr)},
        {"fighterHud", is((FighterHudPainter*)nullptr)},
        {"dirtbikeSpeed", is((DirtbikeSpeedometerPainter*)nullptr)},
        {"dirtbikeTrip", is((DirtbikeTripGaugePainter*)nullptr)},
        {"dirtbikeEndurance", is((DirtbikeEndurancePainter*)nullptr)},
        {"trackOutline", is((TrackOutlinePainter*)nullptr)},
        {"dirtbikeAltitudeGraph", is((DirtbikeAltitudeGraphPainter*)nullptr)},
        {"dirtbikeCompass", is((DirtbikeCompassPainter*)nullptr)},
        {"carSpeed", is((CarSpeedPainter*)nullptr)},
        {"carGForce", is((DrivingGForcePainter*)nullptr)},
        {"stopwatch", is((StopwatchOverlayPainter*)nullptr)},
        {"lapTimer", is((LapTimerPainter*)nullptr)},
        {"acceleration", is((AccelerationPainter*)nullptr)},
        {"fourByFourPitch", is((FourByFourPitchRollPainter*)nullptr)},
        {"fourByFourRoll", is((FourByFourPitchRollPainter*)nullptr)},
        {"fourByFourPitchRoll", is((FourByFourPitchRollPainter*)nullptr)},
        {"snowDescentRail", is((SnowDescentRailPainter*)nullptr)},
        {"snowDescentRate", is((SnowDescentRatePainter*)nullptr)},
        {"snowSlopeAngle", is((SnowSlopeAnglePainter*)nullptr)},
        {"textOverlay", is((TextOverlayCanvasPainter*)nullptr)},
    };
    for (const Case& c : cases) {
        const auto painter = createOverlayPainter(request(c.id));
        ASSERT_TRUE(painter) << c.id;
        EXPECT_TRUE(c.is(painter.get())) << c.id;
    }
    // The table checks classes; this loop only asks that each catalog id yields some painter,
    // which covers entries the table leaves out. The Latin-1 bytes are a temporary that lasts
    // until the full expression ends, long enough for request() to make its QString.
    for (const OverlayDefinition& definition : overlayDefinitions())
        EXPECT_TRUE(createOverlayPainter(request(definition.id.toLatin1().constData()))) << definition.id.toStdString();
    for (const char* id : {"speedo", "", "Map", "fourByFour"}) EXPECT_FALSE(createOverlayPainter(request(id))) << id;
}

TEST(OverlayPainterFactory, FourByFourModesAndRecordsArePassedThrough) {
    const auto dual = createOverlayPainter(request("fourByFourPitchRoll"));
    EXPECT_EQ(as<FourByFourPitchRollPainter>(dual)->mode(), FourByFourGaugeMode::dual);
    // Three ids share this painter class, so the mode is what tells them apart. The unnamed
    // painter lives until the end of the full expression, after mode() has been called.
    EXPECT_EQ(as<FourByFourPitchRollPainter>(createOverlayPainter(request("fourByFourRoll")))->mode(),
              FourByFourGaugeMode::roll);

    OverlayPainterRequest r = request("map");
    r.mapBasemap = std::make_shared<const MapBasemap>(MapBasemap{QImage(4, 4, QImage::Format_ARGB32), {}, 14, 256, 512, 2});
    const auto map = createOverlayPainter(r);
    const auto* mapPainter = as<MapOverlayPainter>(map);
    ASSERT_TRUE(mapPainter->basemap);
    // Comparing shared pointers compares addresses: the painter must hold the very basemap of the
    // request, not an equal copy.
    EXPECT_EQ(mapPainter->basemap, r.mapBasemap);
    EXPECT_EQ(mapPainter->basemap->zoom, 14);
    EXPECT_EQ(mapPainter->trackPoints.size(), 2u);
    EXPECT_EQ(mapPainter->settings, r.settings.mapSettings);

    const auto compass = createOverlayPainter(request("dirtbikeCompass"));
    const auto* compassPainter = as<DirtbikeCompassPainter>(compass);
    EXPECT_EQ(compassPainter->headingDeg, 77.0);
    EXPECT_TRUE(compassPainter->showDigitalReadout);
    EXPECT_EQ(compassPainter->backgroundOpacity, 0.25);

    OverlayPainterRequest dash = request("dirtbikeEndurance");
    dash.settings = dash.settings.copyWith({.endurance = DirtbikeEnduranceSettings::defaults().copyWith({.showAvg = false})});
    const auto endurance = createOverlayPainter(dash);
    const auto* endurancePainter = as<DirtbikeEndurancePainter>(endurance);
    EXPECT_EQ(endurancePainter->snapshot->speedMph, 30);
    EXPECT_FALSE(endurancePainter->settings->showAvg);
    EXPECT_TRUE(endurancePainter->track.sharesItemsWith(dash.trackPoints));
    // Every build hands the gauge objects of its own, so a rebuilt card repaints.
    EXPECT_TRUE(createOverlayPainter(dash)->shouldRepaint(*endurance));

    const auto trip = createOverlayPainter(request("dirtbikeTrip"));
    EXPECT_EQ(as<DirtbikeTripGaugePainter>(trip)->settings->style, DirtbikeTripStyle::classicRoller);
    EXPECT_EQ(as<DirtbikeTripGaugePainter>(trip)->track.size(), 2u);
    const auto speed = createOverlayPainter(request("dirtbikeSpeed"));
    EXPECT_EQ(as<DirtbikeSpeedometerPainter>(speed)->snapshot->speedMph, 30);
    EXPECT_EQ(*as<DirtbikeSpeedometerPainter>(speed)->settings, DirtbikeSpeedometerSettings::defaults());
    // Both painters come from identical requests, so the repaint is asked for although no value
    // has changed.
    EXPECT_TRUE(createOverlayPainter(request("dirtbikeSpeed"))->shouldRepaint(*speed));

    const auto lap = createOverlayPainter(request("lapTimer"));
    EXPECT_EQ(as<LapTimerPainter>(lap)->trackPoints().size(), 2u);
    const auto gForce = createOverlayPainter(request("carGForce"));
    EXPECT_EQ(as<DrivingGForcePainter>(gForce)->gForce(), (DrivingGForce{0.1, 0.2}));

    const auto rate = createOverlayPainter(request("snowDescentRate"));
    EXPECT_EQ(as<SnowDescentRatePainter>(rate)->altitudePoints.size(), 1u);
}

TEST(OverlayPainterFactory, SlopeOverlayAlwaysUsesTheSlopeLineSkin) {
    OverlayPainterRequest r = request("snowSlopeAngle");
    SnowSlopeAngleSettings slope = r.settings.snowSlopeAngle;
    slope.skin = SnowSlopeAngleSkin::alpineDial;
    slope.sprayIntensity = 0.3;
    // The request carries the alpineDial skin and a spray intensity of 0.3. The skin comes out as
    // slopeLine while 0.3 survives, so the override does not discard the rest of the record.
    r.settings = r.settings.copyWith({.snowSlopeAngle = slope});
    const auto painter = createOverlayPainter(r);
    const auto* slopePainter = as<SnowSlopeAnglePainter>(painter);
    EXPECT_EQ(slopePainter->skin, SnowSlopeAngleSkin::slopeLine);
    EXPECT_EQ(slopePainter->sprayIntensity, 0.3);
}

TEST(OverlayPainterFactory, StopwatchAndTextWithoutContentUseTheirDefaults) {
    const auto stopwatch = createOverlayPainter(request("stopwatch"));
    const auto* sw = as<StopwatchOverlayPainter>(stopwatch);
    // With no data or time in the request, the stopwatch falls back to 24800 ms and a single
    // marker at 0. Counting from there gives 24 seconds and 800 ms, shown as "00:24" followed by
    // ".8".
    EXPECT_EQ(sw->timeMs(), 24800);
    EXPECT_EQ(sw->data().design, StopwatchDesign::compact);
    ASSERT_EQ(sw->data().markers.size(), 1u);
    EXPECT_EQ(sw->data().markers[0].timeMs, 0);
    EXPECT_EQ(sw->wholeText() + sw->fractionText(), QStringLiteral("00:24.8"));

    const auto text = createOverlayPainter(request("textOverlay"));
    const TextOverlayPainter& title = as<TextOverlayCanvasPainter>(text)->painter();
    EXPECT_EQ(title.referenceHeight(), 200);
    EXPECT_EQ(title.timing(), (TextClipTiming{1000, 3000}));
    EXPECT_EQ(title.data().content, QStringLiteral("Your text"));
    EXPECT_EQ(title.data().presetId, QStringLiteral("clean"));
    EXPECT_EQ(title.data().style.fontSizeFrac, 0.07);

    OverlayPainterRequest r = request("stopwatch");
    r.stopwatchData = StopwatchOverlayData::defaults();
    r.stopwatchTimeMs = 5000;
    const auto given = createOverlayPainter(r);
    // Supplied content is used instead of the fallback. At 5000 ms the default data still reads
    // 00:00, where counting from the fallback's marker at 0 would have given 00:05.
    EXPECT_EQ(as<StopwatchOverlayPainter>(given)->wholeText(), QStringLiteral("00:00"));
}

}  // namespace
}  // namespace kestrovan
