/*
 * Drives the overlay setters of the studio state and checks three effects together: the stored
 * settings record, the analytics report written as overlay/setting=value, and the number of change
 * announcements. The setters covered here limit their input, compare it with what is stored, and
 * skip storing when nothing relevant changed, though a few report on each call. Later tests cover
 * calibration against the camera mount, the automatic speedometer maximum, reset points and the
 * shared operation that applies a setting rule.
 */
#include "app/state/studio_state.h"

#include "app/models/aviation_settings_json.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/timeline/timeline_model.h"
#include "tests/support/studio_harness.h"

#include <QColor>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>

using namespace kestrovan;

namespace {

using Studio = testkit::StudioHarness;

// Puts the same angles into the attitude and 4x4 pairs, so one snapshot serves the calibration of
// either.
TelemetrySnapshot attitudeSnapshotInStudioStateOverlaySettings(double pitch, double roll) {
    return TelemetrySnapshot::zero.copyWith({.pitchDeg = pitch, .rollDeg = roll, .fourByFourPitchDeg = pitch,
                                             .fourByFourRollDeg = roll});
}

// One table row: the exact report expected and the call that should cause it. The call runs twice,
// so it must give the same value both times.
struct Member {
    const char* report;  // "overlay/setting=value"
    std::function<void(StudioState&)> change;
};

}  // namespace

// Each member stores one new record, reports once with its id, setting and value text, announces
// once, and a repeat of the same value changes nothing.
TEST(StudioStateOverlaySettings, EveryTabledMemberStoresReportsAndAnnouncesOnce) {
    using S = StudioState;
    // Each value has to differ from the initial setting, or the first call would count as no
    // change. Some rows also show limits: opacity -3 is reported as 0.0, pitch range 5 as 10.0 and
    // roll range 95 as 90.0. Colours are reported as the decimal form of their 32-bit ARGB value,
    // so 0xFF000000 appears as 4278190080.
    const Member members[] = {
        {"airspeed/digital_readout=false", [](S& s) { s.setAirspeedDigitalReadout(false); }},
        {"dirtbikeCompass/digital_readout=false", [](S& s) { s.setDirtbikeCompassDigitalReadout(false); }},
        {"dirtbikeAltitudeGraph/show_altitude_readout=false", [](S& s) { s.setDirtbikeAltitudeShowAltitudeReadout(false); }},
        {"dirtbikeAltitudeGraph/show_speed_readout=false", [](S& s) { s.setDirtbikeAltitudeShowSpeedReadout(false); }},
        {"snowDescentRail/show_speed_readout=false", [](S& s) { s.setSnowDescentRailShowSpeedReadout(false); }},
        {"snowDescentRail/show_altitude_readout=false", [](S& s) { s.setSnowDescentRailShowAltitudeReadout(false); }},
        {"snowDescentRail/show_top_speed_burst=false", [](S& s) { s.setSnowDescentRailShowTopSpeedBurst(false); }},
        {"snowDescentRail/show_vert_drop_counter=false", [](S& s) { s.setSnowDescentRailShowVertDropCounter(false); }},
        {"snowDescentRail/show_snow_spray_tail=false", [](S& s) { s.setSnowDescentRailShowSnowSprayTail(false); }},
        {"snowSlopeAngle/show_speed_readout=true", [](S& s) { s.setSlopeLineShowSpeedReadout(true); }},
        {"fourByFourPitch/show_numeric_readout=false", [](S& s) { s.setFourByFourShowNumericReadout(false); }},
        {"fourByFourPitch/show_horizon=false", [](S& s) { s.setFourByFourShowHorizon(false); }},
        {"dirtbikeEndurance/show_avg=false", [](S& s) { s.setEnduranceShowAvg(false); }},
        {"dirtbikeEndurance/show_max=false", [](S& s) { s.setEnduranceShowMax(false); }},
        {"dirtbikeEndurance/show_rt=false", [](S& s) { s.setEnduranceShowRt(false); }},
        {"dirtbikeEndurance/show_clock=false", [](S& s) { s.setEnduranceShowClock(false); }},
        {"dirtbikeEndurance/show_outer_shell=false", [](S& s) { s.setEnduranceShowOuterShell(false); }},
        {"dirtbikeSpeed/show_classic_digital_readout=false", [](S& s) { s.setSpeedometerShowClassicDigitalReadout(false); }},
        {"fighterHud/glow_enabled=false", [](S& s) { s.setHudGlowEnabled(false); }},
        {"fighterHud/show_cardinals=false", [](S& s) { s.setHudShowCardinals(false); }},
        {"fighterHud/show_digital_heading=false", [](S& s) { s.setHudShowDigitalHeading(false); }},
        {"fighterHud/show_trend_markers=false", [](S& s) { s.setHudShowTrendMarkers(false); }},

        {"airspeed/unit=kph", [](S& s) { s.setAirspeedUnit(AviationAirspeedUnit::kph); }},
        {"dirtbikeAltitudeGraph/speed_unit=kph", [](S& s) { s.setDirtbikeAltitudeSpeedUnit(SpeedometerUnit::kph); }},
        {"dirtbikeAltitudeGraph/altitude_unit=meters", [](S& s) { s.setDirtbikeAltitudeUnit(DirtbikeAltitudeUnit::meters); }},
        {"dirtbikeAltitudeGraph/fill_mode=solid", [](S& s) { s.setDirtbikeAltitudeFillMode(DirtbikeAltitudeFillMode::solid); }},
        {"snowDescentRail/speed_unit=kph", [](S& s) { s.setSnowDescentRailSpeedUnit(SpeedometerUnit::kph); }},
        {"snowDescentRail/altitude_unit=meters", [](S& s) { s.setSnowDescentRailAltitudeUnit(DirtbikeAltitudeUnit::meters); }},
        {"snowDescentRail/readouts_side=left", [](S& s) { s.setSnowDescentRailReadoutsSide(GaugeMarkingsSide::left); }},
        {"snowDescentRate/unit=metersPerSecond", [](S& s) { s.setSnowDescentRateUnit(SnowVerticalSpeedUnit::metersPerSecond); }},
        {"snowDescentRate/readouts_side=left", [](S& s) { s.setSnowDescentRateReadoutsSide(GaugeMarkingsSide::left); }},
        {"snowSlopeAngle/speed_unit=kph", [](S& s) { s.setSlopeLineSpeedUnit(SpeedometerUnit::kph); }},
        {"snowSlopeAngle/slope_line_sport=ski", [](S& s) { s.setSlopeLineSport(SlopeLineSport::ski); }},
        {"fourByFourPitch/markings_side=right", [](S& s) { s.setFourByFourPitchMarkingsSide(GaugeMarkingsSide::right); }},
        {"fourByFourRoll/markings_side=left", [](S& s) { s.setFourByFourRollMarkingsSide(GaugeMarkingsSide::left); }},
        {"fourByFourPitch/style=neon", [](S& s) { s.setFourByFourStyle(FourByFourGaugeStyle::neon); }},
        {"dirtbikeEndurance/color_theme=iceBlue", [](S& s) { s.setEnduranceColorTheme(DirtbikeEnduranceColorTheme::iceBlue); }},
        {"dirtbikeTrip/unit=kph", [](S& s) { s.setTripGaugeUnit(SpeedometerUnit::kph); }},
        {"dirtbikeTrip/style=rallyStrip", [](S& s) { s.setTripGaugeStyle(DirtbikeTripStyle::rallyStrip); }},
        {"dirtbikeTrip/roller_style=modernMono", [](S& s) { s.setTripGaugeRollerStyle(DirtbikeTripRollerStyle::modernMono); }},
        {"dirtbikeSpeed/style=digitalHud", [](S& s) { s.setSpeedometerStyle(DirtbikeSpeedStyle::digitalHud); }},
        {"fighterHud/speed_unit=mph", [](S& s) { s.setHudSpeedUnit(HudSpeedUnit::mph); }},
        {"fighterHud/altitude_unit=meters", [](S& s) { s.setHudAltitudeUnit(HudAltitudeUnit::meters); }},

        {"dirtbikeCompass/background_opacity=0.5", [](S& s) { s.setDirtbikeCompassBackgroundOpacity(0.5); }},
        {"dirtbikeAltitudeGraph/fill_opacity=0.5", [](S& s) { s.setDirtbikeAltitudeFillOpacity(0.5); }},
        {"snowDescentRail/visual_intensity=0.5", [](S& s) { s.setSnowDescentRailVisualIntensity(0.5); }},
        {"snowSlopeAngle/spray_intensity=0.5", [](S& s) { s.setSlopeLineSprayIntensity(0.5); }},
        {"dirtbikeEndurance/surface_opacity=0.5", [](S& s) { s.setEnduranceSurfaceOpacity(0.5); }},
        {"dirtbikeTrip/opacity=0.5", [](S& s) { s.setTripGaugeOpacity(0.5); }},
        {"dirtbikeSpeed/opacity=0.0", [](S& s) { s.setSpeedometerOpacity(-3); }},
        {"fighterHud/glow_strength=0.5", [](S& s) { s.setHudGlowStrength(0.5); }},
        {"fourByFourPitch/gauge_background_opacity=0.5", [](S& s) { s.setGaugeBackgroundOpacity(0.5); }},
        {"fourByFourPitch/dial_range_deg=10.0", [](S& s) { s.setFourByFourPitchDialRange(5); }},
        {"fourByFourRoll/dial_range_deg=90.0", [](S& s) { s.setFourByFourRollDialRange(95); }},

        {"dirtbikeAltitudeGraph/fill_color=4278190080", [](S& s) { s.setDirtbikeAltitudeFillColor(QColor::fromRgba(0xFF000000)); }},
        {"fighterHud/color=4294901760", [](S& s) { s.setHudColor(QColor::fromRgba(0xFFFF0000)); }},
    };
    for (const Member& member : members) {
        // A new studio for each row keeps one setting's change from hiding or adding to another's.
        Studio s;
        // Options shared by several gauges report for the selected overlay, so without a selection
        // their rows would have no report to match.
        s.state.selectOverlay("fourByFourPitch");
        // Clears what the selection itself recorded, leaving the counts below to the setter alone.
        s.forget();
        const AviationOverlaySettings before = s.state.overlaySettings();
        member.change(s.state);
        EXPECT_EQ(s.settingReports(), QStringList{member.report});
        EXPECT_EQ(s.announced, 1) << member.report;
        EXPECT_NE(s.state.overlaySettings(), before) << member.report;

        // Taken after the first change, so the repeat is compared with the stored and possibly
        // clamped value. For the roll range, 95 is limited to 90 again and must be seen as equal
        // to it.
        const AviationOverlaySettings after = s.state.overlaySettings();
        member.change(s.state);
        EXPECT_EQ(s.announced, 1) << member.report << " repeated";
        EXPECT_EQ(s.state.overlaySettings(), after) << member.report;
    }
}

TEST(StudioStateOverlaySettings, SharedOptionsWithoutSelectionStoreAndAnnounceButReportNothing) {
    Studio s;
    // With no overlay selected there is no id to report under, but the change must still be stored
    // and announced. That is why the count reaches 2 while the event list stays empty.
    s.state.setFourByFourStyle(FourByFourGaugeStyle::retro);
    s.state.setGaugeBackgroundOpacity(0.3);
    EXPECT_EQ(s.state.overlaySettings().fourByFourTilt.style, FourByFourGaugeStyle::retro);
    EXPECT_DOUBLE_EQ(s.state.overlaySettings().gaugeBackgroundOpacity, 0.3);
    EXPECT_EQ(s.announced, 2);
    EXPECT_TRUE(s.analytics.events.isEmpty());
}

TEST(StudioStateOverlaySettings, NumbersClampAndIgnoreChangesBelowTheirThreshold) {
    Studio s;
    // Moving to 0.5 first makes the clamped 1.0 a real change; 1.4 against a stored 1.0 would be
    // ignored.
    s.state.setTripGaugeOpacity(0.5);
    s.state.setTripGaugeOpacity(1.4);
    EXPECT_DOUBLE_EQ(s.state.overlaySettings().tripGauge.gaugeOpacity, 1.0);
    EXPECT_EQ(s.settingReports().last(), "dirtbikeTrip/opacity=1.0");
    // 0.9995 is only 0.0005 from the stored 1.0, too little to count. NaN is dropped as well, so
    // the announcement count stays at the two earlier changes.
    s.state.setTripGaugeOpacity(0.9995);
    s.state.setTripGaugeOpacity(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(s.state.overlaySettings().tripGauge.gaugeOpacity, 1.0);
    EXPECT_EQ(s.announced, 2);

    s.state.setFourByFourPitchDialRange(95);
    EXPECT_DOUBLE_EQ(s.state.overlaySettings().fourByFourTilt.pitchDialRangeDeg, 90.0);
    // 89.95 lies within the limits, yet it is only 0.05 from the stored 90, which is below the
    // smallest change for a dial range.
    s.state.setFourByFourPitchDialRange(89.95);
    EXPECT_DOUBLE_EQ(s.state.overlaySettings().fourByFourTilt.pitchDialRangeDeg, 90.0);
}

TEST(StudioStateOverlaySettings, SpeedometerMaximumUnitAndAutomaticMaximum) {
    Studio s;
    ASSERT_TRUE(s.state.overlaySettings().speedometer.maxSpeedIsAuto);
    // Entering the stored value while automatic still switches the automatic maximum off.
    s.state.setSpeedometerMaxSpeed(s.state.overlaySettings().speedometer.maxSpeed);
    EXPECT_FALSE(s.state.overlaySettings().speedometer.maxSpeedIsAuto);
    EXPECT_EQ(s.settingReports(), QStringList{"dirtbikeSpeed/max_speed=80.0"});
    // The maximum is manual by now, so the usual comparison applies again and a step of 0.005 is
    // ignored.
    s.state.setSpeedometerMaxSpeed(80.005);
    EXPECT_EQ(s.announced, 1);

    // A manual maximum is converted with the unit and not rounded: 80 mph x 1.609344 = 128.74752
    // km/h. The conversion is announced once and reported as a unit change, with no separate
    // report for the maximum.
    s.state.setSpeedometerUnit(SpeedometerUnit::kph, nullptr);
    EXPECT_NEAR(s.state.overlaySettings().speedometer.maxSpeed, 128.74752, 1e-9);
    EXPECT_EQ(s.settingReports().last(), "dirtbikeSpeed/unit=kph");
    s.state.setSpeedometerUnit(SpeedometerUnit::kph, nullptr);
    EXPECT_EQ(s.announced, 2);

    // Entries are capped at 500, and the report carries the capped value, not the 600 that was
    // entered.
    s.state.setSpeedometerMaxSpeed(600);
    EXPECT_DOUBLE_EQ(s.state.overlaySettings().speedometer.maxSpeed, 500);
    EXPECT_EQ(s.settingReports().last(), "dirtbikeSpeed/max_speed=500.0");

    // Automatic: every call stores and reports; a unit change then takes the automatic value.
    s.state.setSpeedometerMaxSpeedAuto(nullptr);
    s.state.setSpeedometerMaxSpeedAuto(nullptr);
    // Skips the three earlier reports: the 80 maximum, the unit and the 500 maximum. The second
    // automatic call reports again although the mode was already on.
    EXPECT_EQ(s.settingReports().mid(3), (QStringList{"dirtbikeSpeed/max_speed_auto=true", "dirtbikeSpeed/max_speed_auto=true"}));
    EXPECT_DOUBLE_EQ(s.state.overlaySettings().speedometer.maxSpeed, 130);
    // The automatic value for the new unit replaces the old one. Converting 130 km/h would give
    // about 80.8, not 80.
    s.state.setSpeedometerUnit(SpeedometerUnit::mph, nullptr);
    EXPECT_DOUBLE_EQ(s.state.overlaySettings().speedometer.maxSpeed, 80);
    EXPECT_TRUE(s.state.overlaySettings().speedometer.maxSpeedIsAuto);
}

TEST(StudioStateOverlaySettings, AutomaticMaximumFollowsThePeakSpeed) {
    struct Case {
        double peakMps;
        double kph, mph;
    };
    // 30 m/s is 108 km/h or about 67 mph, so the minimums of 130 and 80 hold. 50 m/s is exactly
    // 180 km/h and about 111.8 mph, which becomes 115. 200 m/s is 720 km/h, cut to 500, while its
    // 447.4 mph becomes 450.
    const Case cases[] = {{0, 130, 80}, {30, 130, 80}, {50, 180, 115}, {200, 500, 450}};
    for (const Case& c : cases) {
        std::vector<TelemetryTrackPoint> points(3);
        // The peak sits on the middle point, so reading only the first or last sample would miss
        // it.
        points[1].speedMps = c.peakMps;
        const SharedList<TelemetryTrackPoint> track(std::move(points));
        EXPECT_DOUBLE_EQ(StudioState::autoSpeedometerMax(track, SpeedometerUnit::kph), c.kph) << c.peakMps;
        EXPECT_DOUBLE_EQ(StudioState::autoSpeedometerMax(track, SpeedometerUnit::mph), c.mph) << c.peakMps;
    }
    // The cast selects the overload that takes a telemetry state. Having no telemetry gives the
    // same 130 as a track whose peak is zero.
    EXPECT_DOUBLE_EQ(StudioState::autoSpeedometerMax(static_cast<const TelemetryState*>(nullptr), SpeedometerUnit::kph), 130);

    // Applying announces only when the automatic maximum moves, and never reports.
    Studio s;
    s.state.applyAutoSpeedometerMax(nullptr);
    EXPECT_EQ(s.announced, 0);  // 80 mph already
    // Entering 200 turns the automatic mode off. Applying must then leave it alone, although 200
    // differs from the automatic 80.
    s.state.setSpeedometerMaxSpeed(200);
    s.forget();
    s.state.applyAutoSpeedometerMax(nullptr);
    EXPECT_EQ(s.announced, 0);  // manual maximum
}

TEST(StudioStateOverlaySettings, ResetPointsAddAndRemoveWithinHalfAMillisecond) {
    Studio s;
    s.state.addTripResetPoint(1000);
    // 1000.3 is within half a millisecond of 1000 and is taken as the same point, so the list
    // keeps the first value.
    s.state.addTripResetPoint(1000.3);
    EXPECT_EQ(s.state.overlaySettings().tripGauge.tripResetPointsMs, std::vector<double>{1000});
    // 0.6 ms away is far enough to be a point of its own.
    s.state.addTripResetPoint(1000.6);
    EXPECT_EQ(s.state.overlaySettings().tripGauge.tripResetPointsMs, (std::vector<double>{1000, 1000.6}));
    // A negative time is limited to 0 and goes to the front, because the list stays in time order
    // and not in order of entry.
    s.state.addTripResetPoint(-4);
    EXPECT_EQ(s.state.overlaySettings().tripGauge.tripResetPointsMs, (std::vector<double>{0, 1000, 1000.6}));
    // Three reports for four calls: the merged 1000.3 changed nothing and so reported nothing.
    EXPECT_EQ(s.settingReports(), QStringList(3, "dirtbikeTrip/reset_point_added=true"));

    Studio r;
    r.state.addTripResetPoint(1000);
    r.state.addTripResetPoint(2000);
    r.forget();
    // 0.6 ms from the nearest point removes nothing and announces nothing; 1000.4 is close enough
    // to remove 1000.
    r.state.removeTripResetPointNear(1000.6);
    EXPECT_EQ(r.announced, 0);
    r.state.removeTripResetPointNear(1000.4);
    EXPECT_EQ(r.state.overlaySettings().tripGauge.tripResetPointsMs, std::vector<double>{2000});
    EXPECT_EQ(r.settingReports(), QStringList{"dirtbikeTrip/reset_point_removed=true"});

    r.state.addEnduranceRtResetPoint(50);
    r.state.addEnduranceOdoResetPoint(70);
    r.state.removeRtResetPointNear(50);
    // 70.5 is exactly 0.5 ms from 70 and still matches, so the limit itself is included when
    // removing.
    r.state.removeOdoResetPointNear(70.5);
    EXPECT_TRUE(r.state.overlaySettings().endurance.rtResetPointsMs.empty());
    EXPECT_TRUE(r.state.overlaySettings().endurance.odoResetPointsMs.empty());
    // The first report belongs to the trip point removed above. The two endurance lists are
    // separate and report under their own names.
    EXPECT_EQ(r.settingReports().mid(1),
              (QStringList{"dirtbikeEndurance/rt_reset_point_added=true", "dirtbikeEndurance/odo_reset_point_added=true",
                           "dirtbikeEndurance/rt_reset_point_removed=true", "dirtbikeEndurance/odo_reset_point_removed=true"}));
}

TEST(StudioStateOverlaySettings, EnduranceClockStartClampsAndClears) {
    Studio s;
    // With no override set there is nothing to clear, so this must not announce.
    s.state.clearEnduranceClockStartTimeOverride();
    EXPECT_EQ(s.announced, 0);
    // The value is a second of the day, so 90000 is limited to 86399, or 23:59:59. Setting 86399
    // next equals the stored result and is ignored.
    s.state.setEnduranceClockStartOverride(90000);
    EXPECT_EQ(s.state.overlaySettings().endurance.clockStartTimeOfDaySecondsOverride, 86399);
    s.state.setEnduranceClockStartOverride(86399);
    EXPECT_EQ(s.announced, 1);
    s.state.setEnduranceClockStartOverride(-5);
    EXPECT_EQ(s.state.overlaySettings().endurance.clockStartTimeOfDaySecondsOverride, 0);
    // Clearing returns to no override at all, which differs from the stored 0 that means midnight.
    s.state.clearEnduranceClockStartTimeOverride();
    EXPECT_EQ(s.state.overlaySettings().endurance.clockStartTimeOfDaySecondsOverride, std::nullopt);
    // The report says only whether an override exists, not its time, so setting 86399 and then 0
    // produces the same text twice.
    EXPECT_EQ(s.settingReports(), (QStringList{"dirtbikeEndurance/clock_start_override=true",
                                               "dirtbikeEndurance/clock_start_override=true",
                                               "dirtbikeEndurance/clock_start_override=false"}));
}

TEST(StudioStateOverlaySettings, CalibrationsFollowTheCameraMount) {
    Studio s;
    // Only the facing is given; a mount part left out keeps its current value.
    s.state.setAttitudeMount({.facing = AttitudeCameraFacing::right});
    s.state.calibrateAttitudeFromSnapshot(attitudeSnapshotInStudioStateOverlaySettings(5, 2));
    // Facing right turns pitch 5 and roll 2 into 2 and -5, and those turned angles are what gets
    // stored as offsets.
    EXPECT_EQ(s.state.overlaySettings().attitudeCalibration, (AttitudeCalibration{2, -5}));

    // Changing only the upside-down flag zeroes the calibration and still reports the facing.
    s.forget();
    s.state.setAttitudeMount({.upsideDown = true});
    // Offsets measured under the old mount would be wrong under the new one, so changing the mount
    // discards them.
    EXPECT_EQ(s.state.overlaySettings().attitudeCalibration, AttitudeCalibration{});
    EXPECT_EQ(s.settingReports(), (QStringList{"attitude/mount_facing=right", "attitude/mount_upside_down=true"}));
    EXPECT_EQ(s.announced, 1);
    // Both parts equal the stored mount, so the count stays at 1 and the mount counts as
    // unchanged.
    s.state.setAttitudeMount({.facing = AttitudeCameraFacing::right, .upsideDown = true});
    EXPECT_EQ(s.announced, 1);

    s.state.calibrateAttitudeFromSnapshot(attitudeSnapshotInStudioStateOverlaySettings(5, 2));
    // Upside down negates the turned angles, so the same snapshot now stores -2 and 5 in place of
    // 2 and -5.
    EXPECT_EQ(s.state.overlaySettings().attitudeCalibration, (AttitudeCalibration{-2, 5}));
    // The calibrated instant reads level.
    const TelemetrySnapshot shown = s.state.calibrateSnapshot(attitudeSnapshotInStudioStateOverlaySettings(5, 2));
    EXPECT_DOUBLE_EQ(shown.pitchDeg, 0);
    EXPECT_DOUBLE_EQ(shown.rollDeg, 0);

    s.forget();
    s.state.resetAttitudeCalibration();
    // The offsets are already zero by the second reset, so only the first one reports.
    s.state.resetAttitudeCalibration();
    EXPECT_EQ(s.settingReports(), QStringList{"attitude/calibration=reset"});

    // The 4x4 pair reports through the roll gauge only while it is selected.
    s.forget();
    s.state.calibrateFourByFourFromSnapshot(attitudeSnapshotInStudioStateOverlaySettings(3, 1));
    // Selecting the roll gauge between the calls moves the later reports from the pitch id to the
    // roll id, though both gauges share one set of tilt settings.
    s.state.selectOverlay("fourByFourRoll");
    s.state.resetFourByFourCalibration();
    s.state.setFourByFourMount({.facing = AttitudeCameraFacing::left});
    EXPECT_EQ(s.settingReports(), (QStringList{"fourByFourPitch/calibration=snapshot", "fourByFourRoll/calibration=reset",
                                               "fourByFourRoll/mount_facing=left", "fourByFourRoll/mount_upside_down=false"}));
}

TEST(StudioStateOverlaySettings, AltimeterZeroIgnoresNonFiniteAndTinyChanges) {
    Studio s;
    // The altitude in the zero snapshot matches the stored reference, so there is nothing to
    // store.
    s.state.setAltimeterZeroReference(TelemetrySnapshot::zero.copyWith({}));
    TelemetrySnapshot high = TelemetrySnapshot::zero;
    high.altitudeFt = std::numeric_limits<double>::infinity();
    // An infinite altitude is ignored, so the reset that follows still finds the initial reference
    // and stays silent too.
    s.state.setAltimeterZeroReference(high);
    s.state.resetAltimeterZeroReference();
    EXPECT_EQ(s.announced, 0);
    high.altitudeFt = 1234.5;
    s.state.setAltimeterZeroReference(high);
    // 0.005 ft from the stored 1234.5 is too small a step, so only the first finite reference and
    // the final reset are reported.
    high.altitudeFt = 1234.505;
    s.state.setAltimeterZeroReference(high);
    s.state.resetAltimeterZeroReference();
    EXPECT_EQ(s.settingReports(), (QStringList{"altitude/zero_reference_ft=1234.5", "altitude/zero_reference_ft=0"}));
    EXPECT_DOUBLE_EQ(s.state.overlaySettings().altimeterZeroReferenceFt, 0);
}

TEST(StudioStateOverlaySettings, AirspeedBandsConvertToKnotsAndAlwaysReport) {
    Studio s;
    s.state.setAirspeedUnit(AviationAirspeedUnit::kph);
    // The entry is read in the selected unit and stored in knots: 100 / 1.852 is about 53.996.
    s.state.setAirspeedBand("min", 100);
    EXPECT_NEAR(s.state.overlaySettings().airspeedBands.min, 100 / 1.852, 1e-9);
    EXPECT_NEAR(s.state.overlaySettings().airspeedBands.min, 53.996, 1e-3);
    const AirspeedBands bands = s.state.overlaySettings().airspeedBands;
    // An unknown edge name leaves the bands as they were, yet it is still reported and announced,
    // unlike an unchanged value elsewhere.
    s.state.setAirspeedBand("noSuchEdge", 100);
    EXPECT_EQ(s.state.overlaySettings().airspeedBands, bands);
    // The reports carry the number as entered, 100.0, and not the converted knots. The first
    // report, skipped here, is the unit change.
    EXPECT_EQ(s.settingReports().mid(1), (QStringList{"airspeed/band_min=100.0", "airspeed/band_noSuchEdge=100.0"}));
    EXPECT_EQ(s.announced, 3);
}

TEST(StudioStateOverlaySettings, MapSettingsAndColoursCompareAsTheyShould) {
    Studio s;
    // Passing the stored settings object itself counts as no change.
    s.state.setMapSettings(s.state.overlaySettings().mapSettings);
    EXPECT_EQ(s.announced, 0);
    const MapOverlaySettings equal = s.state.overlaySettings().mapSettings;
    // An equal copy is reported, so equal contents alone do not make a map change a no-op. Code
    // that passes a copy back will cause a report.
    s.state.setMapSettings(equal);
    EXPECT_EQ(s.settingReports(), QStringList{"map/settings=streets"});

    s.state.setDirtbikeAltitudeFillColor(QColor(Qt::red));
    // 0xFF22D3EE is 4280472558 as an unsigned number. Full alpha takes it past the signed 32-bit
    // range, where a signed conversion would print a negative value.
    s.state.setDirtbikeAltitudeFillColor(QColor::fromRgba(0xFF22D3EE));
    EXPECT_EQ(s.settingReports().last(), "dirtbikeAltitudeGraph/fill_color=4280472558");
}

TEST(StudioStateOverlaySettings, LivePreviewCalibrationClampsAndResetsWithoutReporting) {
    Studio s;
    EXPECT_EQ(s.state.insta360RealtimeCalibration(), (NativeSphericalPreviewCalibration{0.529, 102.0, 0.1, -1.0}));
    // All four fields are limited separately: 0.9 to 0.56, 10 up to 85, -1 up to 0 and 400 down to
    // 180.
    s.state.setInsta360RealtimeCalibration({0.9, 10, -1, 400});
    EXPECT_EQ(s.state.insta360RealtimeCalibration(), (NativeSphericalPreviewCalibration{0.56, 85, 0, 180}));
    // The comparison has to come after the limits, since these raw numbers differ from the last
    // ones but end as the same four values.
    s.state.setInsta360RealtimeCalibration({0.6, 80, -2, 500});  // clamps to the same values
    EXPECT_EQ(s.announced, 1);
    s.state.resetInsta360RealtimeCalibration();
    EXPECT_EQ(s.state.insta360RealtimeCalibration(), (NativeSphericalPreviewCalibration{0.529, 102.0, 0.1, -1.0}));
    EXPECT_EQ(s.announced, 2);
    // Preview calibration announces its changes but sends no analytics, neither when set nor when
    // reset.
    EXPECT_TRUE(s.analytics.events.isEmpty());
}

// The one settings operation follows the rule it is given, not limits of its own: its clamp and
// smallest change, the record the field lies in, and the overlay it reports for.
TEST(StudioStateOverlaySettings, TheSettingOperationFollowsTheRuleItIsGiven) {
    // The last three numbers are the lower limit, the upper limit and the smallest change. They
    // are narrower than the setting needs, so a result of 0.8 can only come from this rule.
    const OverlaySettingRule<FighterHudSettings, double> narrowGlow{&FighterHudSettings::hudGlowStrength, "fighterHud",
                                                                     "glow_strength", 0.2, 0.8, 0.05};
    Studio s;
    s.state.changeOverlaySetting(narrowGlow, 0.95);
    EXPECT_DOUBLE_EQ(s.state.overlaySettings().hudGlowStrength, 0.8);
    s.state.changeOverlaySetting(narrowGlow, 0.76);  // less than 0.05 away
    // 0.0 is raised to 0.2, which is well over 0.05 from the stored 0.8, so it is stored and
    // reported as 0.2.
    s.state.changeOverlaySetting(narrowGlow, 0.0);
    EXPECT_DOUBLE_EQ(s.state.overlaySettings().hudGlowStrength, 0.2);
    EXPECT_EQ(s.settingReports(), (QStringList{"fighterHud/glow_strength=0.8", "fighterHud/glow_strength=0.2"}));
    EXPECT_EQ(s.announced, 2);

    // A field of a nested record: the record's own copy applies its limits again, and only that record changes.
    const OverlaySettingRule<DirtbikeTripGaugeSettings, double> wideOpacity{&DirtbikeTripGaugeSettings::gaugeOpacity,
                                                                            "dirtbikeTrip", "opacity", 0.0, 5.0, 0.001};
    const AviationOverlaySettings before = s.state.overlaySettings();
    s.state.changeOverlaySetting(wideOpacity, 0.25);
    EXPECT_DOUBLE_EQ(s.state.overlaySettings().tripGauge.gaugeOpacity, 0.25);
    // Putting the old trip record back must give the earlier settings exactly, which shows that no
    // other record was touched.
    EXPECT_EQ(s.state.overlaySettings().withRecord(before.tripGauge), before);
    s.state.changeOverlaySetting(wideOpacity, 3.0);
    EXPECT_DOUBLE_EQ(s.state.overlaySettings().tripGauge.gaugeOpacity, 1.0);

    // No overlay id: reported for the selected overlay, or not at all.
    const OverlaySettingRule<SnowOverlaySettings, bool> sharedGlow{&SnowOverlaySettings::snowDescentRailShowTerrainEnergyGlow,
                                                                   nullptr, "show_terrain_energy_glow"};
    s.forget();
    // Nothing is selected yet, so the value is stored but there is no id to report under.
    s.state.changeOverlaySetting(sharedGlow, false);
    EXPECT_FALSE(s.state.overlaySettings().snowDescentRailShowTerrainEnergyGlow);
    EXPECT_TRUE(s.settingReports().isEmpty());
    s.state.selectOverlay("snowDescentRail");
    s.forget();
    // The value goes back to true because a repeated false would be no change and would report
    // nothing, even with an overlay selected.
    s.state.changeOverlaySetting(sharedGlow, true);
    EXPECT_EQ(s.settingReports(), QStringList{"snowDescentRail/show_terrain_energy_glow=true"});
    EXPECT_EQ(s.announced, 1);
}
