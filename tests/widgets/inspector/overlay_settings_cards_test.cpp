// The per-kind overlay settings cards inside the "Overlay Settings" panel: every control is driven
// through the real panel and checked against the stored settings and the recorded reports.
#include "app/overlays/kinds/overlay_kind_registry.h"
#include "app/state/telemetry_state.h"
#include "app/telemetry/telemetry_dataset.h"
#include "app/widgets/inspector/overlay_panels.h"
#include "app/widgets/inspector/overlay_settings_cards.h"
#include "app/widgets/inspector/stopwatch_settings_editor.h"
#include "tests/support/fake_telemetry_sources.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/qt_printers.h"
#include "tests/support/studio_harness.h"
#include "tests/support/telemetry_state_test_access.h"
#include "tests/support/timeline_builders.h"
#include "tests/support/widget_lookup.h"

#include <QComboBox>
#include <QDateTime>
#include <QTimeZone>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace kestrovan {
namespace {

using testkit::buttonWithText;
using testkit::visibleLabelTexts;

// Drags a step slider by steps, as a pointer drag would.
void dragSteps(QSlider* slider, std::vector<int> steps) {
    // The slider is marked as held before the first value and released after the last, because the
    // cards report at the release. In a drag over {3, 4}, step 3 is stored but not reported.
    slider->setSliderDown(true);
    for (int step : steps) slider->setValue(step);
    slider->setSliderDown(false);
}

// Types key by key, so the field goes through its own input handling, and commits with Return. It
// settles before returning because a commit can change the field's name and text; callers
// expecting that look the field up again.
void typeAndReturn(QLineEdit* field, const QString& text) {
    field->clear();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
    testkit::settleScreen();
}

// Holds one settings panel over the studio, telemetry and project state. open() loads a project
// with one selected clip, builds the panel and clears the reports; the lookups then search the
// card's editor afresh on each call, and settings() reads what was stored. The settings and
// telemetry outlast open(), so a test that opens several cards carries earlier changes along. The
// panel is declared last, which destroys it before the states it refers to.
struct OverlayCards : ::testing::Test {
    testkit::StudioHarness studio;
    testkit::RecordingAnalytics telemetryAnalytics;
    TelemetryState telemetry{&telemetryAnalytics};
    testkit::ProjectStateHarness project;
    std::unique_ptr<OverlaySettingsRightPanel> panel;

    // The settings panel with one clip of `overlayId` selected; returns its card.
    SelectedOverlaySettings* open(const QString& overlayId, std::vector<OverlayClip> more = {}) {
        std::vector<OverlayClip> clips{testkit::overlayClip("c1", 0, 0, 5000, overlayId)};
        // Extra clips go in after c1, which stays the one that gets selected.
        for (OverlayClip& clip : more) clips.push_back(std::move(clip));
        project.loadClips({testkit::videoClip("v", 0, 0, 20000)}, clips);
        project.state.selectOverlayClip(QStringLiteral("c1"));
        // The new panel is fully built before the assignment destroys the old one. Widget pointers
        // taken before a call to open() are dead after it.
        panel = std::make_unique<OverlaySettingsRightPanel>(studio.state, telemetry, project.state);
        panel->resize(340, 1600);
        panel->show();
        testkit::settleScreen();
        // Drops whatever loading and showing the panel recorded, so a test can compare the
        // complete report list with what its own clicks caused.
        studio.forget();
        return panel->list()->card();
    }
    // Null for a card whose kind has no settings body, so the helpers below need a kind that has
    // one.
    QWidget* body() const { return panel->list()->card()->editor(); }
    const AviationOverlaySettings& settings() const { return studio.state.overlaySettings(); }
    void click(const QString& text) {
        QAbstractButton* button = buttonWithText(body(), text);
        // A failed ASSERT leaves this helper but not the test that called it, which goes on with
        // its next line.
        ASSERT_NE(button, nullptr) << text.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        testkit::settleScreen();
    }
    SettingSwitch* toggle(const QString& label) const { return testkit::widgetNamed<SettingSwitch>(body(), label); }
    // Sliders are found by the fixed part of their caption, such as "Zoom:", since the value shown
    // after it changes with the drag.
    QSlider* slider(const QString& caption) const { return testkit::widgetNamed<QSlider>(body(), caption); }
    bool shows(const QString& text) const { return visibleLabelTexts(body()).contains(text); }
    void shot(const QString& name) { panel->grab().save(testkit::screenPicturePath("overlay_settings", name)); }
    // Puts a finished dataset in place and marks it ready without going through a load. Settling
    // lets the buttons that depend on telemetry update before they are checked.
    void activateTelemetry(TelemetryDataset dataset) {
        TelemetryStateTestAccess::set(telemetry, TelemetryLoadStatus::ready, std::move(dataset));
        testkit::settleScreen();
    }
};

// ---- Every card slider

TEST_F(OverlayCards, EachSliderDragFollowsLiveAndEndsAsOneReportedChange) {
    // Each reader returns the stored setting as a double, so one loop can compare settings of
    // different types.
    const struct {
        const char* overlay;
        const char* caption;
        std::function<double(const AviationOverlaySettings&)> stored;
    } sliders[] = {
        {"snowSlopeAngle", "Snow spray:", [](const AviationOverlaySettings& s) { return s.snowSlopeAngle.sprayIntensity; }},
        {"snowDescentRail", "Visual intensity:", [](const AviationOverlaySettings& s) { return s.snowDescentRailVisualIntensity; }},
        {"fourByFourPitch", "Pitch range:", [](const AviationOverlaySettings& s) { return s.fourByFourTilt.pitchDialRangeDeg; }},
        {"fourByFourRoll", "Roll range:", [](const AviationOverlaySettings& s) { return s.fourByFourTilt.rollDialRangeDeg; }},
        {"dirtbikeSpeed", "Gauge opacity:", [](const AviationOverlaySettings& s) { return s.speedometer.gaugeOpacity; }},
        {"dirtbikeTrip", "Gauge opacity:", [](const AviationOverlaySettings& s) { return s.tripGauge.gaugeOpacity; }},
        {"dirtbikeEndurance", "Surface opacity:", [](const AviationOverlaySettings& s) { return s.endurance.surfaceOpacity; }},
        {"dirtbikeCompass", "Background opacity:", [](const AviationOverlaySettings& s) { return s.dirtbikeCompassBackgroundOpacity; }},
        {"fighterHud", "Glow strength:", [](const AviationOverlaySettings& s) { return s.hudGlowStrength; }},
        {"map", "Opacity:", [](const AviationOverlaySettings& s) { return s.mapSettings.layerOpacity; }},
        {"airspeed", "Gauge background:", [](const AviationOverlaySettings& s) { return s.gaugeBackgroundOpacity; }},
        {"dirtbikeAltitudeGraph", "Fill transparency:", [](const AviationOverlaySettings& s) { return s.dirtbikeAltitudeFillOpacity; }},
    };
    for (const auto& row : sliders) {
        SCOPED_TRACE(std::string(row.overlay) + " " + row.caption);
        open(row.overlay);
        studio.state.selectOverlay(row.overlay);  // the options shared by several kinds report for the selected one
        QSlider* handle = slider(row.caption);
        ASSERT_NE(handle, nullptr);
        const double before = row.stored(settings());
        const int start = handle->value();
        // Goes to the end farther from the thumb: with a range of 0 to 20, a start at 16 goes to 0
        // and a start at 5 goes to 20.
        const int end = start > handle->maximum() / 2 ? handle->minimum() : handle->maximum();
        handle->setSliderDown(true);
        for (int i = 1; i <= 8; ++i) {
            // Multiplying before dividing makes i = 8 land exactly on the end. From 16 to 0 the
            // stops are 14, 12, 10, 8 and so on.
            handle->setValue(start + (end - start) * i / 8);
            // Halfway through, with the slider still held, the store must already differ; checking
            // only after the release could not tell a live write from a late one.
            if (i == 4) EXPECT_NE(row.stored(settings()), before) << "the gauge follows the thumb";
        }
        EXPECT_TRUE(studio.settingReports().isEmpty()) << "nothing is reported while the thumb moves";
        handle->setSliderDown(false);
        testkit::settleScreen();
        EXPECT_EQ(studio.settingReports().size(), 1) << studio.settingReports().join(", ").toStdString();
        EXPECT_NE(row.stored(settings()), before);
        // The same slider pointer is used after the release, so the card has to keep its slider
        // through the stored change, and the refresh must not move the thumb.
        EXPECT_EQ(handle->value(), end);
    }
}

// ---- Snow and 4x4

TEST_F(OverlayCards, SnowCardsReportEachControlAndTheSpeedUnitsFollowTheReadoutSwitch) {
    // Each row names the overlay to open, the control to click and the one report expected, in the
    // form overlay/setting=value.
    const struct {
        const char* overlay;
        const char* control;  // a chip or segment text, or "switch:<label>"
        const char* report;
    } rows[] = {
        {"snowDescentRate", "M/S", "snowDescentRate/unit=metersPerSecond"},
        {"snowDescentRate", "Left", "snowDescentRate/readouts_side=left"},
        {"snowDescentRail", "KPH", "snowDescentRail/speed_unit=kph"},
        {"snowDescentRail", "Meters", "snowDescentRail/altitude_unit=meters"},
        {"snowDescentRail", "switch:Show elevation readout", "snowDescentRail/show_altitude_readout=false"},
        {"snowDescentRail", "switch:Vert dropped counter", "snowDescentRail/show_vert_drop_counter=false"},
        {"snowDescentRail", "switch:Snow spray tail", "snowDescentRail/show_snow_spray_tail=false"},
        {"snowSlopeAngle", "Ski", "snowSlopeAngle/slope_line_sport=ski"},
    };
    for (const auto& row : rows) {
        open(row.overlay);
        const QString control = row.control;
        // The prefix "switch:" is seven characters long, so mid(7) leaves the switch's label.
        if (control.startsWith("switch:")) {
            ASSERT_NE(toggle(control.mid(7)), nullptr) << row.control;
            QTest::mouseClick(toggle(control.mid(7)), Qt::LeftButton);
        } else {
            click(control);
        }
        // Compares the whole list, so a second report from the same click fails as well. open()
        // emptied the list for this row.
        EXPECT_EQ(studio.settingReports(), QStringList{row.report}) << row.control;
    }
    open("snowDescentRail");
    EXPECT_TRUE(shows("Effects"));
    EXPECT_EQ(slider("Visual intensity:")->value(), 16);  // 0.78 sits nearest step 16
    shot("card-snow-descent-rail");

    // Slope angle: units only while the speed readout shows, with the stored unit chosen.
    studio.state.setSlopeLineSpeedUnit(SpeedometerUnit::kph);
    // The unit was stored before this card was built, so the chosen segment checked below must
    // come from the store.
    open("snowSlopeAngle");
    studio.state.setSlopeLineShowSpeedReadout(false);
    testkit::settleScreen();
    EXPECT_FALSE(shows("Speed units"));
    // The unit buttons stay in the card and are hidden. isVisibleTo asks whether the button would
    // show if the body did, whatever the state of the window around it.
    EXPECT_FALSE(buttonWithText(body(), "KPH")->isVisibleTo(body()));
    QTest::mouseClick(toggle("Show speed readout"), Qt::LeftButton);
    testkit::settleScreen();
    EXPECT_TRUE(shows("Speed units"));
    EXPECT_TRUE(buttonWithText(body(), "KPH")->isChecked());
    EXPECT_FALSE(buttonWithText(body(), "MPH")->isChecked());

    // Percent captions round half away from zero; the slider moves in 0.05 steps.
    studio.state.setSlopeLineSprayIntensity(0.725);
    testkit::settleScreen();
    // 0.725 is 72.5 %, which goes up to 73.
    EXPECT_TRUE(shows("Snow spray: 73%"));
    studio.forget();
    dragSteps(slider("Snow spray:"), {3, 4});
    // Step 4 times 0.05 is 0.2. Step 3, passed on the way, was 0.15 and must not appear in the
    // reports.
    EXPECT_DOUBLE_EQ(settings().snowSlopeAngle.sprayIntensity, 0.2);
    EXPECT_EQ(studio.settingReports(), QStringList{"snowSlopeAngle/spray_intensity=0.2"}) << "one report for the drag";
    EXPECT_TRUE(shows("Snow spray: 20%"));
    shot("card-snow-slope-angle");
}

TEST_F(OverlayCards, FourByFourMountCalibrationAndSwitchesFollowTheirRules) {
    open("fourByFourPitch");
    EXPECT_TRUE(shows("Source: No accelerometer data"));
    // Calibration needs both telemetry and a video; the next checks add them one at a time, and
    // the button stays disabled until both are there.
    EXPECT_FALSE(buttonWithText(body(), "Set Straight & Level")->isEnabled());
    activateTelemetry(testkit::drivingDataset(10000));
    EXPECT_FALSE(buttonWithText(body(), "Set Straight & Level")->isEnabled()) << "no video loaded";
    studio.state.setVideo("/media/drive.mp4");
    // The expected offsets further down are read at 2000, so the fraction in the position must not
    // affect the result.
    studio.state.notePlaybackPositionMs(2000.4);
    testkit::settleScreen();
    ASSERT_TRUE(buttonWithText(body(), "Set Straight & Level")->isEnabled());

    // Facing left, upside down: the snapshot's pair turned (-r, p) and negated.
    auto* position = testkit::widgetNamed<QComboBox>(body(), "Camera position");
    ASSERT_NE(position, nullptr);
    // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the user, so
    // the signal is sent by hand. Index 3 is left, as the stored mount shows.
    position->setCurrentIndex(3);
    emit position->activated(3);
    QTest::mouseClick(toggle("Camera upside down"), Qt::LeftButton);
    testkit::settleScreen();
    EXPECT_EQ(settings().fourByFourTilt.mount.facing, AttitudeCameraFacing::left);
    EXPECT_TRUE(settings().fourByFourTilt.mount.upsideDown);
    studio.forget();
    // Read before the click, so the expected offsets come from the unturned pitch and roll.
    const TelemetrySnapshot raw = telemetry.snapshotAt(2000);
    click("Set Straight & Level");
    // Facing left turns the pair (p, r) into (-r, p), and upside down negates it to (r, -p). The
    // pitch offset is therefore the raw roll, and the roll offset is the negated raw pitch.
    EXPECT_DOUBLE_EQ(settings().fourByFourTilt.calibration.pitchOffset, raw.fourByFourRollDeg + 0.0);
    EXPECT_DOUBLE_EQ(settings().fourByFourTilt.calibration.rollOffset, -raw.fourByFourPitchDeg + 0.0);
    EXPECT_EQ(studio.settingReports(), QStringList{"fourByFourPitch/calibration=snapshot"});
    TelemetrySnapshot tilted;
    tilted.fourByFourPitchDeg = 4;
    tilted.fourByFourRollDeg = -2;
    // With pitch 4 and roll -2 the turn gives (2, 4) and the negation (-2, -4), the offsets shown
    // below.
    studio.state.calibrateFourByFourFromSnapshot(tilted);
    testkit::settleScreen();
    EXPECT_TRUE(shows("Offsets: pitch -2.00°, roll -4.00°"));

    // Another camera position zeroes the offsets and reports the mount in two events.
    studio.forget();
    position->setCurrentIndex(1);
    emit position->activated(1);
    emit position->activated(-1);  // an empty choice is ignored
    testkit::settleScreen();
    EXPECT_TRUE(shows("Offsets: pitch 0.00°, roll 0.00°"));
    // Both parts of the mount are reported although only the facing changed. The upside down flag
    // keeps its stored value, true.
    EXPECT_EQ(studio.settingReports(), (QStringList{"fourByFourPitch/mount_facing=right", "fourByFourPitch/mount_upside_down=true"}));
    studio.forget();
    emit position->activated(1);  // the stored position again
    click("Reset");               // both offsets already 0
    // Choosing the stored position again and resetting offsets that are already zero change
    // nothing, so neither may report.
    EXPECT_TRUE(studio.settingReports().isEmpty());

    // The horizon switch reports for the selected overlay only.
    QTest::mouseClick(toggle("Show horizon"), Qt::LeftButton);
    EXPECT_FALSE(settings().fourByFourTilt.showHorizon);
    // The setting was stored all the same; what is missing is the report, because this overlay is
    // not yet the selected one in the studio state.
    EXPECT_TRUE(studio.settingReports().isEmpty());
    studio.state.selectOverlay("fourByFourRoll");
    testkit::settleScreen();
    studio.forget();
    QTest::mouseClick(toggle("Show horizon"), Qt::LeftButton);
    // This is the second click on the same switch: the first turned the horizon off unreported, so
    // this one reports true.
    EXPECT_EQ(studio.settingReports(), QStringList{"fourByFourRoll/show_horizon=true"});

    // Dial ranges in 5° steps from 10 to 90.
    QSlider* pitch = slider("Pitch range:");
    // From 10 to 90 in steps of 5 there are 80 / 5 = 16 steps, and step n stands for 10 + 5n
    // degrees.
    EXPECT_EQ(pitch->maximum(), 16);
    dragSteps(pitch, {16});
    EXPECT_DOUBLE_EQ(settings().fourByFourTilt.pitchDialRangeDeg, 90);
    dragSteps(pitch, {0});
    EXPECT_DOUBLE_EQ(settings().fourByFourTilt.pitchDialRangeDeg, 10);
    EXPECT_TRUE(shows("Pitch range: 10°"));
    studio.forget();
    // The stored range is 10 after the drag to step 0, so 10.05 differs by 0.05 and falls under
    // the limit.
    studio.state.setFourByFourPitchDialRange(10.05);
    EXPECT_TRUE(studio.settingReports().isEmpty()) << "changes under 0.1° are not stored";
    click("Right");  // the roll markings' segment (pitch's "Right" comes first)
    // The lookup lands on the pitch markings' segment, so it is the pitch side that changes.
    EXPECT_EQ(settings().fourByFourTilt.pitchMarkingsSide, GaugeMarkingsSide::right);
    shot("card-four-by-four");
}

// ---- Dirt bike

TEST(EnduranceClockTimes, ParseAndFormatTwelveHourTimes) {
    // 4:35 pm is 16 × 3600 + 35 × 60 = 59700 seconds. Without a suffix the time counts as morning,
    // so 4:35 is 16500. Hours run from 1 to 12, which rejects 16:35 and 0:30. Minutes need two
    // digits, which rejects 7:5, and minutes or seconds of 60 are refused. Spaces around the parts
    // and the case of the suffix do not matter.
    const struct {
        const char* text;
        std::optional<int> seconds;
    } parses[] = {{"16:35", std::nullopt},     {"4:35 pm", 59700},         {"12:00 AM", 0},       {"12:00 PM", 43200},
                  {"7:5", std::nullopt},       {"4:35", 16500},            {" 4 : 35 : 10 Pm ", 59710},
                  {"0:30", std::nullopt},      {"4:60", std::nullopt},     {"4:35:60", std::nullopt}, {"later", std::nullopt}};
    for (const auto& p : parses) EXPECT_EQ(parseClockTime12h(p.text), p.seconds) << p.text;
    EXPECT_EQ(formatClockTime12h(0), "12:00:00 AM");
    EXPECT_EQ(formatClockTime12h(59700), "4:35:00 PM");
    // Seconds outside one day wrap around: noon plus 86400 is noon again, and -1 is the last
    // second of the day before.
    EXPECT_EQ(formatClockTime12h(43200 + 86400), "12:00:00 PM");
    EXPECT_EQ(formatClockTime12h(-1), "11:59:59 PM");
}

// Builds three GPS samples 100 ms apart. The first carries no date, so finding the time of day
// means looking on to a later sample; with no date passed in, none of them has one.
TelemetryDataset datedDrive(std::optional<double> firstDateMs) {
    std::vector<TelemetryRawSample> gps;
    gps.push_back({0, {47.0, 8.0, 400.0, 10.0}, std::nullopt});
    gps.push_back({100, {47.0001, 8.0, 400.0, 10.0}, firstDateMs});
    gps.push_back({200, {47.0002, 8.0, 400.0, 10.0}, firstDateMs ? std::optional(*firstDateMs + 200) : std::nullopt});
    return TelemetryDataset::fromStreams(0.2, 30, std::move(gps), {}, {}, {}, {});
}

TEST_F(OverlayCards, TheEnduranceClockFieldFollowsTheOverrideOrTheGpsTime) {
    open("dirtbikeEndurance");
    QLineEdit* field = testkit::lineEditStartingWith(body(), "endurance-clock-start-");
    ASSERT_NE(field, nullptr);
    // The name holds the time shown and then the source: "auto" without an override, the
    // override's seconds with one.
    EXPECT_EQ(field->objectName(), "endurance-clock-start-12:00:00 AM-auto");
    EXPECT_EQ(field->text(), "12:00:00 AM");
    EXPECT_FALSE(buttonWithText(body(), "GoPro")->isEnabled());
    EXPECT_TRUE(shows("No GoPro time found; defaulting to 12:00:00 AM until set."));

    const double date = double(QDateTime(QDate(2024, 1, 1), QTime(16, 35, 10), QTimeZone::utc()).toMSecsSinceEpoch());
    // 16:35:10 is 16 × 3600 + 35 × 60 + 10 = 59710 seconds into the UTC day.
    EXPECT_EQ(gpsTimeOfDaySeconds(datedDrive(date)), 59710);
    EXPECT_EQ(gpsTimeOfDaySeconds(datedDrive(std::nullopt)), std::nullopt);
    activateTelemetry(datedDrive(date));
    // Looked up again because the name contains the shown time, which the new telemetry has
    // changed.
    field = testkit::lineEditStartingWith(body(), "endurance-clock-start-");
    EXPECT_EQ(field->text(), "4:35:10 PM");
    EXPECT_TRUE(shows("Clock follows GoPro telemetry time-of-day."));
    ASSERT_TRUE(buttonWithText(body(), "GoPro")->isEnabled());
    click("GoPro");
    EXPECT_TRUE(studio.settingReports().isEmpty()) << "no override to clear";

    // The field takes twelve hour times, so hour 16 is refused: nothing is stored, and the same
    // field stays usable for the next entry.
    typeAndReturn(field, "16:35");
    EXPECT_EQ(field->text(), "16:35") << "rejected text stays";
    typeAndReturn(field, "12:00 am");
    // Midnight is stored as 0, which is a real override; an unset override is an empty optional,
    // so the code must not treat 0 as missing.
    EXPECT_EQ(settings().endurance.clockStartTimeOfDaySecondsOverride, 0);
    field = testkit::lineEditStartingWith(body(), "endurance-clock-start-");
    EXPECT_EQ(field->objectName(), "endurance-clock-start-12:00:00 AM-0");
    EXPECT_TRUE(shows("Manual start time override enabled."));
    // One report for two entries shows that the refused 16:35 reported nothing.
    EXPECT_EQ(studio.settingReports(), QStringList{"dirtbikeEndurance/clock_start_override=true"});
    shot("card-dirtbike-endurance");
    // Clears the override, after which the field goes back to the GPS time and the change is
    // reported as false.
    click("Use GoPro");
    EXPECT_FALSE(settings().endurance.clockStartTimeOfDaySecondsOverride.has_value());
    EXPECT_EQ(testkit::lineEditStartingWith(body(), "endurance-clock-start-")->text(), "4:35:10 PM");
    EXPECT_EQ(studio.settingReports().last(), "dirtbikeEndurance/clock_start_override=false");
}

TEST_F(OverlayCards, TheSpeedometerMaxFieldClampsConvertsAndFollowsAutomaticMode) {
    open("dirtbikeSpeed");
    // The field's name carries the value and the unit, so it is looked up on each use instead of
    // being kept.
    const auto field = [&] { return testkit::lineEditStartingWith(body(), "speedometer-max-"); };
    // Telemetry holds no data yet, so automatic mode has no peak to go by and uses the base of 80
    // mph.
    studio.state.setSpeedometerMaxSpeedAuto(&telemetry);
    testkit::settleScreen();
    EXPECT_EQ(field()->objectName(), "speedometer-max-80.0-mph");
    EXPECT_TRUE(buttonWithText(body(), "Auto"));
    EXPECT_TRUE(shows("Auto mode: base 80/130 with video-peak override."));
    click("KMH");
    // In automatic mode each unit has its own base. 80 mph converted would be about 128.7, but the
    // field shows 130.
    EXPECT_EQ(field()->text(), "130");
    click("MPH");

    studio.forget();
    typeAndReturn(field(), "fast");
    EXPECT_EQ(field()->text(), "fast");
    EXPECT_TRUE(studio.settingReports().isEmpty());
    typeAndReturn(field(), "1000");
    // 1000 is cut to the upper limit of 500, and typing a number also ends automatic mode.
    EXPECT_DOUBLE_EQ(settings().speedometer.maxSpeed, 500);
    EXPECT_FALSE(settings().speedometer.maxSpeedIsAuto);
    EXPECT_EQ(field()->text(), "500");
    EXPECT_TRUE(shows("Manual max speed set."));
    EXPECT_TRUE(shows("Max speed (MPH)"));
    EXPECT_TRUE(buttonWithText(body(), "Reset Auto"));

    typeAndReturn(field(), "100");
    click("KMH");
    // A manual maximum is converted with the unit: 100 mph × 1.609344 = 160.9344 km/h. The store
    // keeps the full value, the text shows it whole and the name shows one decimal.
    EXPECT_NEAR(settings().speedometer.maxSpeed, 160.9344, 1e-9);
    EXPECT_EQ(field()->text(), "161");
    EXPECT_EQ(field()->objectName(), "speedometer-max-160.9-kph");
    EXPECT_TRUE(shows("Max speed (KMH)"));

    // 39 m/s is 140.4 km/h: rounded up to 145.
    activateTelemetry(testkit::drivingDataset(2000, 100, 39));
    click("Reset Auto");
    // The peak of 140.4 km/h lies above the automatic base of 130, so the peak decides.
    EXPECT_DOUBLE_EQ(settings().speedometer.maxSpeed, 145);
    EXPECT_EQ(studio.settingReports().last(), "dirtbikeSpeed/max_speed_auto=true");

    // The digital readout row belongs to the classic dial only.
    EXPECT_TRUE(toggle("Classic digital readout")->isVisibleTo(body()));
    click("Digital HUD");
    // The row stays in the card and is hidden, so the lookup still finds it.
    EXPECT_FALSE(toggle("Classic digital readout")->isVisibleTo(body()));
    shot("card-dirtbike-speed");
}

TEST_F(OverlayCards, TripResetsAltitudeFillAndCompassFollowTheirRules) {
    open("dirtbikeTrip");
    EXPECT_FALSE(buttonWithText(body(), "Reset trip")->isEnabled());
    EXPECT_TRUE(buttonWithText(body(), "Neo Grid")->isVisibleTo(body()));
    click("Rally Strip");
    // The Neo Grid button belongs to the style that was chosen before, so it disappears with the
    // change to the Rally Strip.
    EXPECT_FALSE(buttonWithText(body(), "Neo Grid")->isVisibleTo(body()));
    click("KM");
    EXPECT_EQ(settings().tripGauge.unit, SpeedometerUnit::kph);
    activateTelemetry(testkit::drivingDataset(10000));
    // Telemetry alone is not enough; a video must be loaded as well before a reset point can be
    // set.
    EXPECT_FALSE(buttonWithText(body(), "Reset trip")->isEnabled()) << "no video";
    studio.state.setVideo("/media/drive.mp4");
    studio.state.notePlaybackPositionMs(3000);
    testkit::settleScreen();
    studio.forget();
    click("Reset trip");
    // The second click comes at the same playback position, 3000 ms, so it adds no second point
    // and makes no report.
    click("Reset trip");
    EXPECT_EQ(settings().tripGauge.tripResetPointsMs, std::vector<double>{3000});
    EXPECT_EQ(studio.settingReports(), QStringList{"dirtbikeTrip/reset_point_added=true"});
    EXPECT_TRUE(shows("Configured resets: 1"));
    shot("card-dirtbike-trip");

    open("dirtbikeAltitudeGraph");
    ColorSwatchRow* swatches = body()->findChild<ColorSwatchRow*>();
    ASSERT_NE(swatches, nullptr);
    // With automatic colours the swatches exist but stay hidden until Solid is chosen.
    EXPECT_FALSE(swatches->isVisibleTo(body()));
    EXPECT_TRUE(shows("Auto colors from ride speed (green → yellow → orange → red)."));
    click("Solid");
    EXPECT_TRUE(swatches->isVisibleTo(body()));
    ASSERT_EQ(swatches->swatches().size(), 5u);
    studio.forget();
    QTest::mouseClick(swatches->swatches()[0], Qt::LeftButton);  // the stored colour
    EXPECT_TRUE(studio.settingReports().isEmpty());
    QTest::mouseClick(swatches->swatches()[2], Qt::LeftButton);
    EXPECT_EQ(settings().dirtbikeAltitudeFillColor.rgba(), 0xFFF97316u);
    // The report writes the ARGB colour as a decimal number: 0xFFF97316 is 4294538006.
    EXPECT_EQ(studio.settingReports(), QStringList{"dirtbikeAltitudeGraph/fill_color=4294538006"});
    dragSteps(slider("Fill transparency:"), {20});
    // The caption speaks of transparency while the store holds opacity, its complement. Step 20 is
    // 100 % transparent, so the opacity becomes 0.
    EXPECT_DOUBLE_EQ(settings().dirtbikeAltitudeFillOpacity, 0);
    EXPECT_TRUE(shows("Fill transparency: 100%"));
    shot("card-dirtbike-altitude");

    open("dirtbikeCompass");
    QTest::mouseClick(toggle("Digital readout"), Qt::LeftButton);
    EXPECT_EQ(studio.settingReports(), QStringList{"dirtbikeCompass/digital_readout=false"});
    EXPECT_TRUE(shows("Background opacity: 25%"));
}

// ---- Aviation and HUD

TEST_F(OverlayCards, AirspeedBandsShowInTheUnitAndNormaliseWhatIsCommitted) {
    open("airspeed");
    // Finds a band by its label and a dash, since the shown number follows in the name and changes
    // with each edit.
    const auto band = [&](const QString& label) { return testkit::lineEditStartingWith(body(), label + "-"); };
    click("KPH");
    EXPECT_EQ(band("Scale Min")->text(), "74");
    typeAndReturn(band("Scale Min"), "100");
    // Bands are stored in knots whatever unit is shown: 100 km/h / 1.852 is 53.996 kt.
    EXPECT_NEAR(settings().airspeedBands.min, 53.996, 0.001);
    click("MPH");
    typeAndReturn(band("Scale Min"), "100");
    // The same typed 100 now means miles per hour: 100 × 1.609344 / 1.852 is 86.898 kt.
    EXPECT_NEAR(settings().airspeedBands.min, 86.898, 0.001);
    click("Knots");

    studio.state.setAirspeedBand("min", 40);
    testkit::settleScreen();
    studio.forget();
    typeAndReturn(band("Scale Max"), "5");
    // The maximum must stay at least 10 above the minimum. With the minimum at 40, the typed 5
    // becomes 50.
    EXPECT_DOUBLE_EQ(settings().airspeedBands.max, 50);
    EXPECT_EQ(band("Scale Max")->text(), "50");
    typeAndReturn(band("Scale Min"), "600");
    // 600 is limited to 450, and the maximum, still 50, is pushed up to 460 to keep the gap of 10.
    EXPECT_DOUBLE_EQ(settings().airspeedBands.min, 450);
    EXPECT_DOUBLE_EQ(settings().airspeedBands.max, 460);
    typeAndReturn(band("White Start"), "455");
    typeAndReturn(band("White End"), "451");
    // White End 451 lies below the White Start just set to 455, so it is raised to meet it; the
    // band may be empty but not reversed.
    EXPECT_DOUBLE_EQ(settings().airspeedBands.whiteEnd, settings().airspeedBands.whiteStart);
    studio.forget();
    typeAndReturn(band("Red Line"), "458");
    typeAndReturn(band("Red Line"), "458");
    // The same number committed twice reports twice. This card does not compare with the stored
    // value first, unlike the mount and clock controls.
    EXPECT_EQ(studio.settingReports(), (QStringList{"airspeed/band_redStart=458.0", "airspeed/band_redStart=458.0"}));
    QTest::mouseClick(toggle("Airspeed digital readout"), Qt::LeftButton);
    EXPECT_EQ(studio.settingReports().last(), "airspeed/digital_readout=false");
    shot("card-airspeed");
}

TEST_F(OverlayCards, AttitudeAltimeterAndHudCardsCalibrateZeroAndStyle) {
    open("attitude");
    EXPECT_FALSE(buttonWithText(body(), "Set Straight & Level")->isEnabled());
    studio.state.setAttitudeMount({.facing = AttitudeCameraFacing::right});
    TelemetrySnapshot level;
    level.pitchDeg = 10;
    level.rollDeg = 4;
    studio.state.calibrateAttitudeFromSnapshot(level);
    testkit::settleScreen();
    // Facing right turns (p, r) into (r, -p), so pitch 10 and roll 4 give the offsets 4 and -10.
    EXPECT_TRUE(shows("Offsets: pitch 4.00°, roll -10.00°"));
    QTest::mouseClick(toggle("Camera upside down"), Qt::LeftButton);  // zeroes first
    studio.state.calibrateAttitudeFromSnapshot(level);
    testkit::settleScreen();
    // Upside down negates the turned pair, giving -4 and 10. The same snapshot is used, so the
    // change of sign comes from the mount alone.
    EXPECT_TRUE(shows("Offsets: pitch -4.00°, roll 10.00°"));
    studio.forget();
    auto* position = testkit::widgetNamed<QComboBox>(body(), "Camera position");
    emit position->activated(1);  // "Right" again
    EXPECT_TRUE(studio.settingReports().isEmpty());
    // No overlay selected in the workspace: the gauge background is stored without a report.
    dragSteps(slider("Gauge background:"), {10});
    // Step 10 times 0.05 is 0.5.
    EXPECT_DOUBLE_EQ(settings().gaugeBackgroundOpacity, 0.5);
    EXPECT_TRUE(studio.settingReports().isEmpty());
    activateTelemetry(testkit::drivingDataset(10000));
    studio.state.setVideo("/media/drive.mp4");
    testkit::settleScreen();
    click("Set Straight & Level");
    EXPECT_EQ(studio.settingReports(), QStringList{"attitude/calibration=snapshot"});
    shot("card-attitude");

    open("altitude");
    // The button is part of the card all the time; whether it shows tells whether a zero reference
    // is set.
    const auto referenceShown = [&] { return buttonWithText(body(), "Use measured elevation")->isVisibleTo(body()); };
    EXPECT_FALSE(referenceShown());
    // Enabled at once, because the telemetry and the video given to the attitude card above are
    // still loaded.
    EXPECT_TRUE(buttonWithText(body(), "Set current elevation to 0")->isEnabled());
    studio.state.notePlaybackPositionMs(2000);
    click("Set current elevation to 0");
    const double expectedFt = telemetry.snapshotAt(2000).altitudeFt;
    // The reference is stored unrounded, while the label below shows it rounded to whole feet.
    EXPECT_DOUBLE_EQ(settings().altimeterZeroReferenceFt, expectedFt);
    EXPECT_TRUE(referenceShown());
    EXPECT_TRUE(shows(QStringLiteral("Zero reference: %1 ft").arg(std::llround(expectedFt))));
    click("Set current elevation to 0");
    // The position has not moved since the first click, so the altitude is equal and the second
    // click changes nothing.
    EXPECT_EQ(studio.settingReports().size(), 1) << "the same altitude again reports nothing";
    shot("card-altimeter");
    click("Use measured elevation");
    EXPECT_FALSE(referenceShown());
    TelemetrySnapshot nearZero;
    nearZero.altitudeFt = 0.004;
    studio.state.setAltimeterZeroReference(nearZero);
    testkit::settleScreen();
    // 0.004 ft is close enough to zero to count as no reference, so the button stays hidden.
    EXPECT_FALSE(referenceShown());

    open("fighterHud");
    ColorSwatchRow* colours = body()->findChild<ColorSwatchRow*>();
    ASSERT_EQ(colours->swatches().size(), 3u);
    QTest::mouseClick(colours->swatches()[1], Qt::LeftButton);
    QTest::mouseClick(toggle("Glow"), Qt::LeftButton);
    testkit::settleScreen();
    EXPECT_TRUE(slider("Glow strength:")->isVisibleTo(body())) << "shown with the glow off too";
    click("Meters");
    QTest::mouseClick(toggle("Trend markers"), Qt::LeftButton);
    // The reports follow the order of the clicks. The colour is again a decimal ARGB value:
    // 4283495423 is 0xFF50F3FF.
    EXPECT_EQ(studio.settingReports(), (QStringList{"fighterHud/color=4283495423", "fighterHud/glow_enabled=false",
                                                    "fighterHud/altitude_unit=meters", "fighterHud/show_trend_markers=false"}));
    EXPECT_TRUE(shows("Attitude calibration (shared with Attitude overlay)"));
    shot("card-fighter-hud");
}

// ---- Map

TEST_F(OverlayCards, TheMapCardStoresAFreshRecordForEveryControlAndTheRouteSpanEditsTheClip) {
    open("map");
    // Looks the selector up in the map's own body on each call, and counts a missing one as not
    // shown.
    const auto rangeShown = [&] {
        auto* range = body()->findChild<DataRangeSelector*>();
        return range && range->isVisibleTo(body());
    };
    EXPECT_TRUE(rangeShown());
    EXPECT_FALSE(slider("Zoom:")->isVisibleTo(body()));
    click("Rounded");  // the chosen chip still stores and reports
    // The map reports its style whichever control was used, so a click on a corner chip reads
    // "streets".
    EXPECT_EQ(studio.settingReports(), QStringList{"map/settings=streets"});
    click("Follow");
    EXPECT_FALSE(rangeShown());
    EXPECT_TRUE(shows("Zoom: 15"));
    dragSteps(slider("Zoom:"), {7});
    EXPECT_EQ(settings().mapSettings.followZoom, 18);
    EXPECT_TRUE(shows("Zoom: 18"));

    // The card has more than one way to find a combo box; the first one in the body is the map
    // style.
    auto* style = body()->findChildren<QComboBox*>().front();
    style->setCurrentIndex(1);
    emit style->activated(1);
    emit style->activated(-1);
    studio.forget();
    dragSteps(slider("Opacity:"), {15});
    // Step 15 times 0.05 is 0.75.
    EXPECT_DOUBLE_EQ(settings().mapSettings.layerOpacity, 0.75);
    // An opacity change reports the style too. It also shows that index 1 was stored as satellite
    // and that the empty choice of -1 left it alone.
    EXPECT_EQ(studio.settingReports(), QStringList{"map/settings=satellite"});

    ColorSwatchRow* swatches = body()->findChild<ColorSwatchRow*>();
    EXPECT_FALSE(swatches->isVisibleTo(body()));
    click("Solid color");
    EXPECT_TRUE(swatches->isVisibleTo(body()));
    EXPECT_EQ(swatches->swatches().size(), 6u);
    QTest::mouseClick(swatches->swatches()[3], Qt::LeftButton);
    EXPECT_EQ(settings().mapSettings.trailColor.rgba(), 0xFFEF4444u);
    studio.forget();
    QTest::mouseClick(swatches->swatches()[3], Qt::LeftButton);  // the stored colour still stores a fresh record
    EXPECT_EQ(studio.settingReports(), QStringList{"map/settings=satellite"});
    QTest::mouseClick(toggle("Route trail"), Qt::LeftButton);
    testkit::settleScreen();
    // Turning the trail off hides all its colour controls, the swatches as well as the choice of
    // mode.
    EXPECT_FALSE(swatches->isVisibleTo(body()));
    EXPECT_FALSE(buttonWithText(body(), "By speed")->isVisibleTo(body()));
    QTest::mouseClick(toggle("Show north arrow"), Qt::LeftButton);
    EXPECT_TRUE(settings().mapSettings.showNorthArrow);
    shot("card-map-follow");

    // The route span edits the clip, in the history, not the settings.
    click("Overview");
    ASSERT_TRUE(rangeShown());
    // A copy, not a reference, so the comparison after the click would notice a change to the
    // stored record.
    const MapOverlaySettings before = settings().mapSettings;
    studio.forget();
    click("Full recording");
    EXPECT_EQ(selectedOverlayClip(project.state)->dataRange, OverlayDataRange::fullRecording);
    EXPECT_TRUE(buttonWithText(body(), "Full recording")->isChecked());
    EXPECT_EQ(settings().mapSettings, before);
    EXPECT_TRUE(studio.settingReports().isEmpty());
    // The span is part of the clip, so the edit goes on the project's undo history and makes no
    // setting report.
    EXPECT_TRUE(project.state.canUndo());
    // The selector used above was found in the map's body. The card around it adds none, so the
    // range does not appear twice.
    EXPECT_EQ(panel->list()->card()->dataRange(), nullptr) << "the map card carries its own";
    shot("card-map-overview");
}

// ---- Dispatch

TEST_F(OverlayCards, TheDispatchPicksABodyByIdThenByCategory) {
    // An empty name means the card itself still opens but has no settings body. Kinds that share a
    // body, such as the two 4x4 dials, repeat the same name.
    const struct {
        const char* overlay;
        const char* body;  // object name of the body, "" for none
    } rows[] = {
        {"heading", ""},           {"turnCoordinator", ""},        {"verticalSpeed", ""},
        {"trackOutline", ""},      {"carSpeed", ""},               {"lapTimer", ""},
        {"acceleration", ""},      {"map", "map-settings"},        {"airspeed", "aviation-settings-airspeed"},
        {"fighterHud", "aviation-settings-fighterHud"},            {"dirtbikeCompass", "dirtbike-settings-dirtbikeCompass"},
        {"fourByFourRoll", "four-by-four-settings"},               {"snowDescentRate", "snow-settings-snowDescentRate"},
        {"dirtbikeEndurance", "dirtbike-settings-dirtbikeEndurance"}, {"snowSlopeAngle", "snow-settings-snowSlopeAngle"},
        {"altitude", "aviation-settings-altitude"},                {"attitude", "aviation-settings-attitude"},
        {"dirtbikeSpeed", "dirtbike-settings-dirtbikeSpeed"},      {"dirtbikeTrip", "dirtbike-settings-dirtbikeTrip"},
        {"dirtbikeAltitudeGraph", "dirtbike-settings-dirtbikeAltitudeGraph"},
        {"fourByFourPitch", "four-by-four-settings"},              {"snowDescentRail", "snow-settings-snowDescentRail"},
    };
    for (const auto& row : rows) {
        SelectedOverlaySettings* card = open(row.overlay);
        ASSERT_NE(card, nullptr) << row.overlay;
        // A missing editor is turned into an empty string, so it can be compared with the "" rows.
        EXPECT_EQ(card->editor() ? card->editor()->objectName() : QString(), row.body) << row.overlay;
        shot(QStringLiteral("dispatch-") + row.overlay);
    }
    open("carGForce");
    // This kind has a plain label with an explanation as its body, in place of controls.
    auto* note = qobject_cast<QLabel*>(body());
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().startsWith("GPS estimate of cornering, acceleration and braking."));
    EXPECT_TRUE(note->text().endsWith("Use Repair Telemetry for noisy GPS."));
    shot("card-car-gforce");

    // A stopwatch clip gets its own editor; another stopwatch clip a fresh one.
    open("stopwatch", {testkit::overlayClip("c2", 1, 0, 5000, "stopwatch")});
    // The guarded pointer becomes null if the first editor is deleted, so a new editor placed at
    // the same address cannot be mistaken for the old one.
    QPointer<QWidget> first = body();
    ASSERT_NE(qobject_cast<StopwatchSettingsEditor*>(first.data()), nullptr);
    project.state.selectOverlayClip(QStringLiteral("c2"));
    testkit::settleScreen();
    ASSERT_NE(qobject_cast<StopwatchSettingsEditor*>(body()), nullptr);
    // Both clips are stopwatches, so a card that went by the kind alone would keep the first
    // editor, which is bound to the other clip.
    EXPECT_NE(body(), first.data());
    EXPECT_EQ(panel->list()->card()->clipId(), "c2");
    project.state.selectOverlayClip(std::nullopt);
    testkit::settleScreen();
    // With no clip selected there is no card, so body() must not be called from here on.
    EXPECT_EQ(panel->list()->card(), nullptr);
}

// A kind naming a card family no card file registered would silently show no settings.
TEST(OverlaySettingsCardKeys, EveryCardFamilyAKindNamesHasAMaker) {
    // Counts the kinds that name a family; without it the loop would pass even if it had checked
    // none.
    int withCards = 0;
    for (const OverlayKind* kind : overlayKinds()) {
        // A kind may go without a card; an empty family says so and needs no maker.
        if (kind->card.family.isEmpty()) continue;
        ++withCards;
        EXPECT_NE(overlaySettingsCardMaker(kind->card.family), nullptr) << kind->definition.id.toStdString();
    }
    EXPECT_GT(withCards, 0);
    // An unregistered family gives null instead of some default maker, which is what makes the
    // check in the loop meaningful.
    EXPECT_EQ(overlaySettingsCardMaker(QStringLiteral("speedo")), nullptr);
}

}  // namespace
}  // namespace kestrovan
