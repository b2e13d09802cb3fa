// The overlay library and settings panels, the stopwatch editor and the clip reframe panel, driven
// through their widgets.
#include "app/models/spherical_models.h"
#include "app/state/telemetry_help_actions.h"
#include "app/state/telemetry_state.h"
#include "app/telemetry/telemetry_dataset.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/inspector/overlay_panels.h"
#include "app/widgets/common/panel_header.h"
#include "app/widgets/inspector/reframe_panel.h"
#include "app/widgets/inspector/stopwatch_settings_editor.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/qt_printers.h"
#include "tests/support/widget_lookup.h"
#include "tests/support/studio_harness.h"
#include "tests/support/telemetry_state_test_access.h"

#include <QComboBox>
#include <QDir>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// Three passes rather than one, because handling an event can post further ones: a layout or
// repaint queued during the first pass is handled in the second or third. It waits for no timers,
// so work that needs real time to elapse is not covered.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Shows a panel in a window of its own, tall enough for its body.
void showPanel(QWidget& panel, int height = 900) {
    // A panel with a minimum width is given exactly that width, which is what the later checks for
    // 320 and 340 pixels measure. A panel without one keeps the width it has.
    panel.resize(panel.minimumWidth() > 0 ? panel.minimumWidth() : panel.width(), height);
    panel.show();
    settle();
}

// Keeps the row's order, so a test can join the result with commas and check the labels and their
// order in one comparison.
QStringList texts(const std::vector<FilterChip*>& chips) {
    QStringList out;
    for (const FilterChip* chip : chips) out << chip->text();
    return out;
}

// Joins the names of the checked chips with "+", so comparing with a single name also proves that
// the choice is exclusive: two checked chips give "All+Maps" and none gives an empty string.
QString checkedChip(const std::vector<FilterChip*>& chips) {
    QString out;
    for (const FilterChip* chip : chips) {
        if (chip->isChecked()) out += (out.isEmpty() ? "" : "+") + chip->text();
    }
    return out;
}

int eventCount(const testkit::RecordingAnalytics& analytics, const QString& name) {
    return int(std::count_if(analytics.events.begin(), analytics.events.end(), [&](const AnalyticsEvent& e) { return e.name == name; }));
}

// Drags a slider's thumb by pressing, moving to `to` (a slider position) and releasing.
void dragSlider(QSlider* slider, std::vector<int> positions) {
    // Setting the down flag makes Qt emit sliderPressed and sliderReleased around the value
    // changes, with no mouse events involved. The tests that expect one undo step per drag depend
    // on this bracket; bare setValue calls would not mark where the drag begins and ends.
    slider->setSliderDown(true);
    for (int position : positions) slider->setValue(position);
    slider->setSliderDown(false);
}

// Calls recorded by the help actions a workspace would publish.
struct RecordedHelp {
    // Names in the order the actions ran, so one joined string checks both which buttons were
    // wired and in what sequence they were pressed.
    QStringList calls;
    std::shared_ptr<const TelemetryHelpActions> actions() {
        // Makes one coroutine per action. The inner lambda keeps a pointer to this record, so the
        // RecordedHelp has to outlive every holder of the returned actions. The body never
        // suspends, so the name is recorded during the call itself.
        auto record = [this](const char* name) {
            return [this, name](QWidget*) -> QCoro::Task<> {
                calls << name;
                co_return;
            };
        };
        return std::make_shared<TelemetryHelpActions>(TelemetryHelpActions{record("tips"), record("sensors"), record("repair")});
    }
};

// The telemetry state holds a pointer to its analytics, so the recorder is declared first and
// destroyed last. It is a separate recorder from the studio's, whose events the chip test counts
// exactly.
struct OverlayPanels : ::testing::Test {
    testkit::StudioHarness studio;
    testkit::RecordingAnalytics telemetryAnalytics;
    TelemetryState telemetry{&telemetryAnalytics};
    testkit::ProjectStateHarness project;
};

// Walks one panel through its filter chips, then destroys it and builds another on the same studio
// state, which shows that the choice is kept in the state and not in the widget.
TEST_F(OverlayPanels, GaugesChipsFilterTheGridReportOnlyRealChangesAndSurviveReopening) {
    // Opens the left panel in the state first; without it, the check after the close button that
    // no left panel is open would hold from the start.
    studio.state.toggleGaugesPanel();
    auto panel = std::make_unique<OverlayPanel>(studio.state, telemetry, project.state);
    showPanel(*panel);
    EXPECT_EQ(panel->width(), 320);
    EXPECT_EQ(panel->header()->title(), "Gauges");
    EXPECT_EQ(texts(panel->chips()->chips()).join(","), "All,Maps,Aviation,Dirt Bike,Car / Track,4x4,Snowboarding");
    EXPECT_EQ(checkedChip(panel->chips()->chips()), "All");
    EXPECT_TRUE(panel->list()->hint()->isVisible());
    EXPECT_EQ(panel->list()->hint()->text(), "Drag an overlay into the timeline");

    // "All": every non-text overlay in catalogue order, cells 0.93 wide to high.
    std::vector<QString> expected;
    // The expected ids are taken from the catalogue itself, so a new overlay needs no change here.
    // Text overlays are left out because the gauges panel does not offer them.
    for (const OverlayDefinition& d : overlayDefinitions()) {
        if (d.category != OverlayCategoryId::text) expected.push_back(d.id);
    }
    std::vector<QString> shown;
    for (OverlayLibraryTile* tile : panel->list()->visibleTiles()) shown.push_back(tile->definition().id);
    // An empty catalogue would make the comparison below pass without proving anything, and the
    // ratio helper would then read the front of an empty list.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(shown, expected);
    // Looks up the first visible tile on every call, since a filter change alters which tiles are
    // shown. Tile sizes are whole pixels, hence the tolerance of 0.01 wherever the ratio is
    // compared.
    const auto ratio = [&] {
        const OverlayLibraryTile* tile = panel->list()->visibleTiles().front();
        return double(tile->width()) / tile->height();
    };
    EXPECT_NEAR(ratio(), 0.93, 0.01);
    panel->grab().save(testkit::screenPicturePath("inspector_panels", "1-gauges-all"));

    studio.forget();
    // The chip number is the position in the row checked above: 0 is All, 2 Aviation, 4 Car /
    // Track and 6 Snowboarding. The last entry matters, because the repeated click after the loop
    // expects Snowboarding to be the chosen chip.
    const struct {
        int chip;
        OverlayCategoryId category;
        const char* name;
        double ratio;
    } taps[] = {{4, OverlayCategoryId::carTrack, "carTrack", 1.0},
                {2, OverlayCategoryId::aviation, "aviation", 0.93},
                {6, OverlayCategoryId::snowboarding, "snowboarding", 0.98}};
    for (const auto& tap : taps) {
        // Drops what the previous tap recorded, so the counts of one event and one announcement
        // belong to this tap alone.
        studio.forget();
        QTest::mouseClick(panel->chips()->chips()[tap.chip], Qt::LeftButton);
        settle();
        EXPECT_EQ(studio.state.gaugesCategoryFilter(), tap.category);
        // Stops the test if the count is wrong, because the next lines index the first event.
        ASSERT_EQ(studio.analytics.events.size(), 1) << tap.name;
        EXPECT_EQ(studio.analytics.events[0].name, "overlay_category_opened");
        EXPECT_EQ(studio.analytics.events[0].properties.value("overlay_category"), tap.name);
        EXPECT_EQ(studio.analytics.events[0].properties.value("selection_source"), "gauges_filter");
        EXPECT_EQ(studio.announced, 1);
        EXPECT_NEAR(ratio(), tap.ratio, 0.01) << tap.name;
        for (OverlayLibraryTile* tile : panel->list()->visibleTiles()) EXPECT_EQ(tile->definition().category, tap.category);
    }
    // The chosen chip again: nothing reported, nothing announced, still chosen.
    studio.forget();
    QTest::mouseClick(panel->chips()->chips()[6], Qt::LeftButton);
    EXPECT_TRUE(studio.analytics.events.isEmpty());
    EXPECT_EQ(studio.announced, 0);
    EXPECT_EQ(checkedChip(panel->chips()->chips()), "Snowboarding");
    panel->grab().save(testkit::screenPicturePath("inspector_panels", "2-gauges-snowboarding"));

    // "All" reports "all"; the choice lives in the studio state, so a new panel shows it.
    QTest::mouseClick(panel->chips()->chips()[1], Qt::LeftButton);
    QTest::mouseClick(panel->header()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(studio.state.leftPanel());
    // The new panel is constructed before the assignment deletes the old one, so for a moment both
    // exist on the same state.
    panel = std::make_unique<OverlayPanel>(studio.state, telemetry, project.state);
    EXPECT_EQ(checkedChip(panel->chips()->chips()), "Maps");
    QTest::mouseClick(panel->chips()->chips()[0], Qt::LeftButton);
    // Reads the last event because the click on Maps has been recorded since the list was last
    // cleared.
    EXPECT_EQ(studio.analytics.events.back().properties.value("overlay_category"), "all");
}

// Each case sets a complete telemetry state on one long-lived panel, so the notice has to follow
// changes in both directions, appearing and disappearing, and not just be right when built.
TEST_F(OverlayPanels, TheTelemetryNoticeFollowsItsRulesAndItsButtonsNeedPublishedHelp) {
    RecordedHelp help;
    OverlayPanel panel(studio.state, telemetry, project.state);
    showPanel(panel);
    const QString noData = "This clip has no telemetry data, so telemetry gauges won't have data. Stopwatch still works.";
    const QString unusable = "This clip has no usable telemetry, so telemetry gauges won't have data. Stopwatch still works.";
    // Taken together the rows say that a notice needs a video, a load that ended as failed or
    // ready, and data not in repaired mode. A failed load uses the "no telemetry data" text, a
    // ready one the "no usable telemetry" text. Repair is offered only for a ready load that has
    // not been repaired, and stays visible while it runs.
    struct Case {
        const char* name;
        bool video;
        TelemetryLoadStatus status;
        bool dataset, repairing, repaired;
        TelemetryDataMode mode;
        std::optional<QString> message;  // none: no notice
        bool repairShown;
        const char* repairText;
    } cases[] = {
        {"no video", false, TelemetryLoadStatus::failed, false, false, false, TelemetryDataMode::original, std::nullopt, false, ""},
        {"extracting", true, TelemetryLoadStatus::extracting, false, false, false, TelemetryDataMode::original, std::nullopt, false, ""},
        {"idle", true, TelemetryLoadStatus::idle, false, false, false, TelemetryDataMode::original, std::nullopt, false, ""},
        {"failed", true, TelemetryLoadStatus::failed, false, false, false, TelemetryDataMode::original, noData, false, ""},
        {"ready, no dataset", true, TelemetryLoadStatus::ready, false, false, false, TelemetryDataMode::original, unusable, true, "Repair telemetry"},
        {"ready, unusable", true, TelemetryLoadStatus::ready, true, false, false, TelemetryDataMode::original, unusable, true, "Repair telemetry"},
        {"repairing", true, TelemetryLoadStatus::ready, true, true, false, TelemetryDataMode::original, unusable, true, "Repairing\u2026"},
        {"repaired, original mode", true, TelemetryLoadStatus::ready, true, false, true, TelemetryDataMode::original, unusable, false, ""},
        {"repaired mode", true, TelemetryLoadStatus::ready, true, false, true, TelemetryDataMode::repaired, std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        if (c.video) studio.state.setVideo("/media/clip.mp4");
        else studio.state.closeVideo();
        // The previous case may have published help, and the checks below need the buttons to
        // start out hidden, so the actions are withdrawn before every case.
        telemetry.helpActions.setValue(nullptr);
        // A default-built dataset stands for a load that finished with nothing usable in it; it
        // leads to the same notice as a ready load with no dataset at all.
        TelemetryStateTestAccess::set(telemetry, c.status, c.dataset ? std::optional<TelemetryDataset>(TelemetryDataset{}) : std::nullopt,
                                      c.repairing, c.repaired, c.mode);
        settle();
        // A mismatch ends the whole test here, since the checks that follow read the text and
        // buttons of a notice that should be on screen.
        ASSERT_EQ(panel.notice()->isVisible(), c.message.has_value()) << c.name;
        EXPECT_FALSE(panel.sensorsButton()->isVisible()) << c.name;
        // Cases without a notice end here, so for them the help actions stay unpublished.
        if (!c.message) continue;
        EXPECT_EQ(panel.notice()->message()->text(), *c.message) << c.name;
        EXPECT_FALSE(panel.notice()->tipsButton()->isVisible()) << c.name;  // nothing published

        // Published while the panel is already showing, so the buttons must react to the change of
        // value and not only read it when the panel is built.
        telemetry.helpActions.setValue(help.actions());
        settle();
        EXPECT_TRUE(panel.sensorsButton()->isVisible()) << c.name;
        EXPECT_TRUE(panel.notice()->tipsButton()->isVisible()) << c.name;
        EXPECT_EQ(panel.notice()->repairButton()->isVisible(), c.repairShown) << c.name;
        if (c.repairShown) {
            EXPECT_EQ(panel.notice()->repairButton()->text(), c.repairText) << c.name;
            // During a repair the button remains in place with its "Repairing…" text but cannot be
            // pressed a second time.
            EXPECT_EQ(panel.notice()->repairButton()->isEnabled(), !c.repairing) << c.name;
        }
        if (QString(c.name) == "ready, unusable") panel.grab().save(testkit::screenPicturePath("inspector_panels", "3-gauges-unusable-telemetry"));
    }
    // The last case of the table ends in repaired mode with no notice and no help published. Both
    // are set again here, since otherwise there would be no tips or repair button to click.
    TelemetryStateTestAccess::set(telemetry, TelemetryLoadStatus::ready);
    telemetry.helpActions.setValue(help.actions());
    settle();
    QTest::mouseClick(panel.notice()->tipsButton(), Qt::LeftButton);
    QTest::mouseClick(panel.notice()->repairButton(), Qt::LeftButton);
    QTest::mouseClick(panel.sensorsButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(help.calls.join(","), "tips,repair,sensors");
    EXPECT_EQ(panel.sensorsButton()->toolTip(), "Telemetry sensors");
}

TEST_F(OverlayPanels, ADraggedTileCarriesItsIdShowsDimmedAndClearsTheDropHoverFlag) {
    OverlayPanel panel(studio.state, telemetry, project.state);
    showPanel(panel);
    // Any tile but the first would do; with the second, a drag that carried the id of the first
    // tile by mistake would fail the id check.
    OverlayLibraryTile* tile = panel.list()->visibleTiles()[1];
    std::optional<OverlayTimelineDragPayload> carried;
    double opacityDuring = 0;
    std::optional<bool> flagAtStart;
    // Starts out raised, so reading false inside the runner proves that the tile lowers the flag
    // before the drag begins.
    project.state.overlayPreviewDropHoverActive.setValue(true);
    // The runner takes the place of the real drag loop and samples the payload, the opacity and
    // the flag while the drag is in progress. It raises the flag again before returning, so the
    // final check shows that the tile lowers it a second time after the drag.
    OverlayLibraryTile::setDragRunner([&](QDrag& drag) {
        carried = OverlayTimelineDragPayload::readFrom(*drag.mimeData());
        opacityDuring = tile->tileOpacity();
        flagAtStart = project.state.overlayPreviewDropHoverActive.value();
        project.state.overlayPreviewDropHoverActive.setValue(true);  // hovered the preview, then dropped elsewhere
    });
    // A pointer drag: press, then move past the drag distance.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), tile->mapToGlobal(QPointF(20, 20)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tile, &press);
    // A move event names no button of its own and reports the left one as held. The pointer
    // travels 40 pixels on each axis, well beyond Qt's default drag distance of 10.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 60), tile->mapToGlobal(QPointF(60, 60)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tile, &move);
    // The runner is shared by all tiles and captures this test's locals by reference, so it is
    // removed before they go out of scope. No ASSERT may be placed between setting and clearing
    // it, because an early return would leave it dangling.
    OverlayLibraryTile::setDragRunner({});
    // Still empty if the runner was never called or the mime data held no readable payload; either
    // way the lines below could not read it.
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->overlayId, tile->definition().id);
    EXPECT_DOUBLE_EQ(opacityDuring, 0.45);
    EXPECT_EQ(flagAtStart, false);
    EXPECT_FALSE(project.state.overlayPreviewDropHoverActive.value());
    EXPECT_DOUBLE_EQ(tile->tileOpacity(), 1.0);
}

TEST_F(OverlayPanels, TheSettingsPanelShowsTheSelectedClipsCardWithItsDataRangeWhereOffered) {
    // Four clips on four rows cover the cases: one without a data range, one with it, one whose
    // overlay id is not in the catalogue, and a stopwatch with its own editor.
    project.loadClips({testkit::videoClip("v", 0, 0, 20000)},
                      {testkit::overlayClip("map", 0, 0, 5000, "map"), testkit::overlayClip("track", 1, 0, 5000, "trackOutline"),
                       testkit::overlayClip("odd", 2, 0, 5000, "noSuchOverlay"), testkit::overlayClip("watch", 3, 0, 5000, "stopwatch")});
    studio.state.toggleRightPanel("overlay");
    OverlaySettingsRightPanel panel(studio.state, telemetry, project.state);
    showPanel(panel);
    EXPECT_EQ(panel.width(), 340);
    EXPECT_EQ(panel.header()->title(), "Overlay Settings");
    EXPECT_TRUE(panel.list()->settingsHint()->isVisible());
    EXPECT_EQ(panel.list()->settingsHint()->text(), "Select an overlay clip in the timeline to edit its settings.");

    // Writes the selection straight into the state through the test access and not through a click
    // on the timeline, so the changed signal is emitted by hand to make the panel read it.
    const auto select = [&](const QString& id) {
        ProjectStateTestAccess::selectedOverlayClipId(project.state) = id;
        project.state.setPlayheadMs(project.state.playheadMs());  // any change announces
        emit project.state.changed();
        settle();
    };
    select("odd");
    // A clip with an unknown overlay id is treated like no selection: the hint stays and no card
    // is built.
    EXPECT_TRUE(panel.list()->settingsHint()->isVisible());
    EXPECT_EQ(panel.list()->card(), nullptr);

    select("map");
    ASSERT_NE(panel.list()->card(), nullptr);
    EXPECT_FALSE(panel.list()->settingsHint()->isVisible());
    EXPECT_EQ(panel.list()->card()->dataRange(), nullptr);

    select("track");
    ASSERT_NE(panel.list()->card(), nullptr);
    // The card is asked for again at each step and no pointer to it is kept, so the test holds
    // even if a change of selection or setting rebuilds it.
    ASSERT_NE(panel.list()->card()->dataRange(), nullptr);
    EXPECT_TRUE(panel.list()->card()->dataRange()->choice()->segment(0)->isChecked());
    QTest::mouseClick(panel.list()->card()->dataRange()->choice()->segment(1), Qt::LeftButton);
    settle();
    // Checks the clip in the project as well as the button, since a segment could look checked
    // without the choice having been written.
    EXPECT_EQ(selectedOverlayClip(project.state)->dataRange, OverlayDataRange::fullRecording);
    EXPECT_TRUE(panel.list()->card()->dataRange()->choice()->segment(1)->isChecked());
    EXPECT_EQ(panel.list()->card()->removeButton()->toolTip(), "Remove overlay clip");
    panel.grab().save(testkit::screenPicturePath("inspector_panels", "4-overlay-settings-track"));
    QTest::mouseClick(panel.list()->card()->removeButton(), Qt::LeftButton);
    settle();
    // Four clips were loaded, so three remain. The removed clip was the selected one, which is why
    // the hint comes back.
    EXPECT_EQ(project.state.timeline().overlayClips.size(), 3u);
    EXPECT_TRUE(panel.list()->settingsHint()->isVisible());

    select("watch");
    ASSERT_NE(panel.list()->card(), nullptr);
    EXPECT_NE(qobject_cast<StopwatchSettingsEditor*>(panel.list()->card()->editor()), nullptr);
    panel.grab().save(testkit::screenPicturePath("inspector_panels", "5-overlay-settings-stopwatch"));
    QTest::mouseClick(panel.header()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(studio.state.rightPanel());
}

// ---- Stopwatch editor

struct StopwatchEditorTest : ::testing::Test {
    testkit::ProjectStateHarness project;

    // Puts a single stopwatch clip with the id "watch" over a 60 second video. Without data the
    // clip has no stopwatch record at all, which is the case where the editor has to show its
    // defaults.
    void load(double startMs, double endMs, std::optional<StopwatchOverlayData> data = std::nullopt) {
        OverlayClip clip = testkit::overlayClip("watch", 0, startMs, endMs, "stopwatch");
        clip.stopwatch = std::move(data);
        project.loadClips({testkit::videoClip("v", 0, 0, 60000)}, {clip});
        project.bindWorkspace();
    }
    // Relies on load having placed exactly one overlay clip. Call it again after each edit and do
    // not keep the reference, since an edit may replace the list it points into.
    const OverlayClip& clip() const { return project.state.timeline().overlayClips.front(); }
    // Gathers the setting names from every report since the test began. Nothing clears the list,
    // so a later check sees the earlier names too and also proves that nothing extra was reported
    // in between.
    QStringList settingReports() const {
        QStringList out;
        for (const AnalyticsEvent& e : project.analytics.events) {
            if (e.name == "overlay_setting_changed") out << e.properties.value("setting").toString();
        }
        return out;
    }
};

TEST_F(StopwatchEditorTest, TheLiveSectionFollowsThePlayheadAndTheMarkers) {
    load(1000, 11000);
    StopwatchSettingsEditor editor(project.state, "watch");
    showPanel(editor, 700);
    // The clip starts at 1000 ms, so 500 lies before it. Outside the clip there is no moment to
    // attach a marker to, hence both buttons are disabled and the time reads zero.
    project.state.setPlayheadMs(500);
    EXPECT_EQ(editor.statusLabel()->text(), "Move the playhead into this stopwatch clip.");
    EXPECT_FALSE(editor.mainButton()->isEnabled());
    EXPECT_FALSE(editor.resetButton()->isEnabled());
    EXPECT_EQ(editor.timeLabel()->text(), "00:00.0");

    // Start at 2 s and stop at 5 s of the clip, then look at 7 s.
    project.state.setPlayheadMs(3000);
    EXPECT_EQ(editor.mainButton()->text(), "Start here");
    QTest::mouseClick(editor.mainButton(), Qt::LeftButton);
    // Called by hand after each edit to bring the editor up to date with the clip; the playhead
    // moves in this test need no such call.
    editor.refresh();
    project.state.setPlayheadMs(6000);
    EXPECT_EQ(editor.statusLabel()->text(), "Running at playhead");
    EXPECT_EQ(editor.mainButton()->text(), "Stop here");
    QTest::mouseClick(editor.mainButton(), Qt::LeftButton);
    editor.refresh();
    project.state.setPlayheadMs(8000);
    EXPECT_EQ(editor.statusLabel()->text(), "Stopped at playhead");
    // The start was placed at 3000 and the stop at 6000 on the timeline, so the watch ran for 3
    // seconds. At 8000 it still reads 3.0 because time after the stop does not count.
    EXPECT_EQ(editor.timeLabel()->text(), "00:03.0");
    EXPECT_EQ(editor.mainButton()->text(), "Resume here");
    EXPECT_EQ(settingReports().join(","), "start,stop");

    // At the clip's last instant a stopped watch cannot start; reset still can.
    project.state.setPlayheadMs(11000);
    EXPECT_FALSE(editor.mainButton()->isEnabled());
    EXPECT_TRUE(editor.resetButton()->isEnabled());
    project.state.setPlayheadMs(9000);
    QTest::mouseClick(editor.mainButton(), Qt::LeftButton);  // resume
    editor.refresh();
    project.state.setPlayheadMs(11000);
    // The same last instant as before, but now the watch is running: stopping there is allowed,
    // while starting was not.
    EXPECT_EQ(editor.mainButton()->text(), "Stop here");
    EXPECT_TRUE(editor.mainButton()->isEnabled());
    editor.grab().save(testkit::screenPicturePath("inspector_panels", "6-stopwatch-running"));
}

// Each row is a pair of buttons: the first seeks to the marker, the second removes it.
TEST_F(StopwatchEditorTest, MarkerRowsSeekRemoveAndClear) {
    StopwatchOverlayData data;
    data.markers = {{1500, StopwatchAction::start, 0, false}, {3000, StopwatchAction::restore, 2000, true}};
    load(10000, 20000, data);
    StopwatchSettingsEditor editor(project.state, "watch");
    showPanel(editor, 800);
    ASSERT_EQ(editor.markerRows().size(), 2u);
    // Marker times count from the start of the clip, but the row shows timeline time: 10000 + 1500
    // = 11500 ms, written as 00:11.50.
    EXPECT_EQ(editor.markerRows()[0].first->text(), "Start / resume \u00B7 00:11.50");
    EXPECT_TRUE(editor.markerRows()[1].first->text().startsWith("Timing after edit \u00B7 "));
    EXPECT_EQ(editor.markerRows()[0].second->toolTip(), "Remove marker");
    // Taken just before the click, so seeks made while loading or showing the editor do not affect
    // the comparison.
    const int seeks = project.seeks;
    QTest::mouseClick(editor.markerRows()[0].first, Qt::LeftButton);
    settle();
    EXPECT_EQ(project.seeks, seeks + 1);

    QTest::mouseClick(editor.markerRows()[1].second, Qt::LeftButton);
    editor.refresh();
    settle();
    ASSERT_EQ(clip().stopwatch->markers.size(), 1u);
    EXPECT_EQ(clip().stopwatch->markers[0].action, StopwatchAction::start);
    QTest::mouseClick(editor.clearButton(), Qt::LeftButton);
    editor.refresh();
    // Clearing removes the markers but keeps the stopwatch record, so a chosen look is not lost
    // with them.
    EXPECT_TRUE(clip().stopwatch->markers.empty());
    EXPECT_FALSE(editor.clearButton()->isVisible());
    EXPECT_EQ(settingReports().join(","), "remove_marker,clear");
}

TEST_F(StopwatchEditorTest, LookChoicesWriteOnceEachFromTheDefaults) {
    load(0, 10000);
    StopwatchSettingsEditor editor(project.state, "watch");
    showPanel(editor, 800);
    // No data yet: the defaults show.
    EXPECT_TRUE(editor.designTiles()[0]->isChecked());
    EXPECT_EQ(editor.precisionBox()->currentText(), "Tenths");
    EXPECT_TRUE(editor.accentButtons()[0]->isChecked());
    EXPECT_EQ(editor.accentButtons()[0]->toolTip(), "Amber");
    EXPECT_EQ(editor.opacityLabel()->text(), "Background opacity 100%");
    EXPECT_EQ(editor.designTiles()[1]->sizeHint().width() - 12, 76);

    // The clip has no record yet, so the first choice has to create a full one: the design comes
    // from the click and the precision from the defaults that were on display.
    QTest::mouseClick(editor.designTiles()[1], Qt::LeftButton);
    ASSERT_TRUE(clip().stopwatch);
    EXPECT_EQ(clip().stopwatch->design, StopwatchDesign::strip);
    EXPECT_EQ(clip().stopwatch->precision, StopwatchPrecision::tenths);  // a full record
    EXPECT_TRUE(editor.designTiles()[1]->isChecked());
    EXPECT_FALSE(editor.designTiles()[0]->isChecked());

    // Setting the index in code does not make Qt emit activated, which is reserved for choices by
    // the user, so the signal is emitted by hand on the next line.
    editor.precisionBox()->setCurrentIndex(2);
    emit editor.precisionBox()->activated(2);
    EXPECT_EQ(clip().stopwatch->precision, StopwatchPrecision::hundredths);
    // An index of -1 must write nothing. The full list of reports further down confirms it, with
    // "precision" appearing only once.
    emit editor.precisionBox()->activated(-1);  // an empty choice

    QTest::mouseClick(editor.accentButtons()[3], Qt::LeftButton);
    EXPECT_EQ(clip().stopwatch->accentColor, 0xFFB8F57Au);
    editor.refresh();
    EXPECT_TRUE(editor.accentButtons()[3]->isChecked());

    // One drag from 100 % to 40 %: the label and the clip follow, the drag is one step and one report.
    const QStringList before = settingReports();
    // Both counts are taken before the drag, so the checks after it see only what the drag added.
    const size_t steps = project.state.undoStack().size();
    editor.opacitySlider()->setSliderDown(true);
    // The slider counts in thousandths, so 700 is an opacity of 0.7 and is shown as 70%. Each move
    // reaches the clip at once, while the undo step and the report are limited to one for the
    // whole drag.
    editor.opacitySlider()->setValue(700);
    EXPECT_EQ(editor.opacityLabel()->text(), "Background opacity 70%");
    EXPECT_DOUBLE_EQ(clip().stopwatch->backgroundOpacity, 0.7);
    editor.opacitySlider()->setValue(400);
    EXPECT_EQ(editor.opacityLabel()->text(), "Background opacity 40%");
    EXPECT_DOUBLE_EQ(clip().stopwatch->backgroundOpacity, 0.4);
    editor.opacitySlider()->setSliderDown(false);
    EXPECT_DOUBLE_EQ(clip().stopwatch->backgroundOpacity, 0.4);
    EXPECT_EQ(project.state.undoStack().size(), steps + 1);
    EXPECT_EQ(settingReports().mid(before.size()).join(","), "background");
    EXPECT_EQ(settingReports().join(","), "design,precision,accent,background");
    editor.grab().save(testkit::screenPicturePath("inspector_panels", "7-stopwatch-look"));

    // A colour outside the table checks none.
    project.state.updateStopwatch("watch", clip().stopwatch->copyWith({.accentColor = 0xFF123456u}), "accent");
    editor.refresh();
    for (AccentColorButton* button : editor.accentButtons()) EXPECT_FALSE(button->isChecked());
}

TEST_F(StopwatchEditorTest, AClipThatIsGoneShowsNothing) {
    load(0, 10000);
    StopwatchSettingsEditor editor(project.state, "elsewhere");
    showPanel(editor, 400);
    // The project holds a clip, but not the one the editor was given, so the editor collapses to
    // no height instead of showing defaults.
    EXPECT_EQ(editor.height(), 0);
    QTest::mouseClick(editor.mainButton(), Qt::LeftButton);  // hidden, does nothing
    // The click must not create a record on the clip that does exist.
    EXPECT_FALSE(clip().stopwatch);
}

// ---- Reframe panel

struct ReframePanelTest : ::testing::Test {
    testkit::StudioHarness studio;
    testkit::ProjectStateHarness project;

    // The spherical info on the asset decides which controls the panel shows, not the settings on
    // the clip. Reframe settings are attached only when keyframes are given, so a test can also
    // start from a clip that has none. With assetMissing the clip is loaded into a project without
    // any assets.
    void loadClip(bool spherical, std::vector<ReframeKeyframe> keyframes = {}, bool assetMissing = false) {
        Timeline timeline;
        VideoClip clip = testkit::videoClip("clip", 0, 0, 120000);
        if (!keyframes.empty()) {
            Insta360ClipSettings settings;
            settings.keyframes = std::move(keyframes);
            clip.insta360 = settings;
        }
        timeline.videoClips = {clip};
        MediaAsset asset = testkit::mediaAsset("asset", 1920, 1080, 120000);
        if (spherical) asset.spherical = SphericalAssetInfo{};
        project.load(assetMissing ? std::vector<MediaAsset>{} : std::vector<MediaAsset>{asset}, timeline);
    }
    // Dereferences the lookup, so one of the loads must have run first. It looks the clip up
    // afresh on each call and therefore shows the state after the latest edit or undo.
    const VideoClip& clip() { return *project.state.videoClipById("clip"); }
};

// Takes one open panel through four states in turn: no clip, a clip without its asset, a flat clip
// and a spherical one. Each reload has to replace what the previous state displayed.
TEST_F(ReframePanelTest, ThePanelShowsTheControlsOfTheClipUnderThePlayhead) {
    Insta360ReframePanel panel(studio.state, project.state);
    showPanel(panel);
    EXPECT_EQ(panel.header()->title(), "Clip Reframe");
    EXPECT_TRUE(panel.message()->isVisible());
    EXPECT_EQ(panel.message()->text(), "Select a video clip on the timeline to reframe.");
    loadClip(false, {}, true);
    settle();
    EXPECT_EQ(panel.message()->text(), "Reframe is available for video clips.");
    loadClip(false);
    settle();
    EXPECT_FALSE(panel.message()->isVisible());
    EXPECT_TRUE(panel.flatControls()->isVisible());
    loadClip(true);
    settle();
    EXPECT_TRUE(panel.sphericalControls()->isVisible());
    EXPECT_FALSE(panel.flatControls()->isVisible());
}

TEST_F(ReframePanelTest, OneYawDragIsOneUndoStepAndStartsAKeyframeAtThePlayhead) {
    loadClip(true);
    project.state.setPlayheadMs(4000);
    Insta360ReframePanel panel(studio.state, project.state);
    showPanel(panel);
    Insta360ReframeControls* c = panel.sphericalControls();
    EXPECT_EQ(c->hint()->text(), "Drag to pan \u00B7 scroll to zoom \u00B7 Shift+drag to roll. Your first move starts a keyframe; add more with \u25C6.");
    EXPECT_EQ(c->keyframes()->status()->text(), "Static view");
    EXPECT_FALSE(c->keyframes()->clearButton()->isVisible());
    EXPECT_FALSE(c->keyframes()->lockButton()->isVisible());
    EXPECT_EQ(c->resetButton()->toolTip(), "Reset static view");
    EXPECT_FALSE(project.state.canUndo());

    // One step is 0.36° counted from the middle at 500, so 750 gives 250 × 0.36 = 90. The three
    // moves must edit one and the same keyframe and not add one each.
    dragSlider(c->yaw()->slider(), {600, 700, 750});  // 36°, 72°, 90°
    ASSERT_TRUE(clip().insta360);
    ASSERT_EQ(clip().insta360->keyframes.size(), 1u);
    // The clip starts at zero on the timeline and in its source, so the playhead time and the
    // source time are equal here.
    EXPECT_DOUBLE_EQ(clip().insta360->keyframes[0].sourceTimeMs, 4000);
    EXPECT_NEAR(clip().insta360->keyframes[0].viewport.yawDeg, 90, 0.5);
    EXPECT_EQ(c->yaw()->valueLabel()->text(), "90");
    EXPECT_EQ(c->keyframes()->status()->text(), "Editing keyframe");
    EXPECT_TRUE(c->keyframes()->clearButton()->isVisible());
    EXPECT_TRUE(c->keyframes()->lockButton()->isVisible());
    EXPECT_EQ(c->keyframes()->lockButton()->toolTip(), "Lock position \u2014 hold this view, then cut");
    EXPECT_TRUE(c->hint()->text().startsWith("Editing the keyframe at 0:04"));
    panel.grab().save(testkit::screenPicturePath("inspector_panels", "8-reframe-360"));
    project.state.undo();
    settle();
    // Undo may leave the clip with no settings or with settings that hold no keyframes; both count
    // as a static view.
    EXPECT_FALSE(clip().insta360 && !clip().insta360->keyframes.empty());
    // A single undo has emptied the history, which proves that the whole drag was recorded as one
    // step.
    EXPECT_FALSE(project.state.canUndo());
}

TEST_F(ReframePanelTest, KeyframesAfterThePlayheadPresetsLockDeleteAndClear) {
    // A field of view of 170 with the globe preset gives the pitch drag below something to change:
    // the preset name must go while the 170 stays.
    ReframeKeyframe globe = testkit::reframeKeyframe(67400, 10);
    globe.viewport.fovDeg = 170;
    globe.viewport.fovPresetId = "globe";
    loadClip(true, {globe, testkit::reframeKeyframe(90000, 20), testkit::reframeKeyframe(100000, 30)});
    Insta360ReframePanel panel(studio.state, project.state);
    showPanel(panel);
    Insta360ReframeControls* c = panel.sphericalControls();
    // All keyframes lie after the playhead: the first is current.
    EXPECT_EQ(c->hint()->text(), "Editing the keyframe at 1:07 \u00B7 drag adjusts it, \u25C6 adds a new one.");
    EXPECT_EQ(checkedChip(c->presetChips()), "Globe");
    EXPECT_EQ(texts(c->presetChips()).join(","), "Linear,Ultra Wide,MegaView,Globe,Narrow");
    // Pitch on a globe view turns the preset to linear and keeps the field of view.
    dragSlider(c->pitch()->slider(), {600});
    EXPECT_EQ(checkedChip(c->presetChips()), "Linear");
    EXPECT_NEAR(c->fov()->value(), 170, 0.5);
    EXPECT_EQ(c->fov()->valueLabel()->text(), "170");

    QTest::mouseClick(c->presetChips()[4], Qt::LeftButton);
    EXPECT_EQ(checkedChip(c->presetChips()), "Narrow");
    EXPECT_EQ(c->fov()->valueLabel()->text(), "55");

    QTest::mouseClick(c->keyframes()->lockButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(c->keyframes()->lockButton()->toolTip(), "Unlock position (resume gliding)");
    // Read as a colour with alpha, so the comparison also requires the icon to be fully opaque.
    EXPECT_EQ(QColor::fromRgba(c->keyframes()->lockButton()->property("iconColor").toUInt()), QColor(0x6E, 0xE7, 0xFF));

    // Delete takes the highlighted keyframe at 67.4 s although the playhead stands at 0.
    EXPECT_EQ(c->keyframes()->deleteButton()->toolTip(), "Delete the highlighted keyframe");
    QTest::mouseClick(c->keyframes()->deleteButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(clip().insta360->keyframes.size(), 2u);
    // Checks which keyframe went, not just how many: choosing by the playhead at 0 could have
    // removed another one.
    for (const ReframeKeyframe& k : clip().insta360->keyframes) EXPECT_NE(k.sourceTimeMs, 67400);
    MessageBar* bar = MessageBar::current(&panel);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), "Keyframe deleted");
    // The bar's action takes the deletion back, so the count returns to three.
    QTest::mouseClick(bar->actionButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(clip().insta360->keyframes.size(), 3u);

    QTest::mouseClick(c->keyframes()->clearButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(clip().insta360->keyframes.empty());
    ASSERT_NE(MessageBar::current(&panel), nullptr);
    // The current bar is looked up again, because the pointer kept above belongs to the earlier
    // deletion message.
    EXPECT_EQ(MessageBar::current(&panel)->text(), "Cleared all keyframes");
    EXPECT_EQ(c->keyframes()->status()->text(), "Static view");

    QTest::mouseClick(c->resetButton(), Qt::LeftButton);
    EXPECT_EQ(MessageBar::current(&panel)->text(), "View reset");
}

TEST_F(ReframePanelTest, CalibrationSlidersClampAndRecordNoHistory) {
    loadClip(true);
    Insta360ReframePanel panel(studio.state, project.state);
    showPanel(panel);
    Insta360ReframeControls* c = panel.sphericalControls();
    EXPECT_EQ(c->blend()->valueLabel()->text(), "0.10");
    EXPECT_EQ(c->radius()->valueLabel()->text(), "0.529");
    EXPECT_EQ(c->lens()->valueLabel()->text(), "102");
    EXPECT_EQ(c->rear()->valueLabel()->text(), "-1");
    dragSlider(c->lens()->slider(), {1000});
    // The end of the lens slider is 114, which is tighter than the limit of 125 that the state
    // itself enforces for values set in code further down.
    EXPECT_DOUBLE_EQ(studio.state.insta360RealtimeCalibration().maxThetaDeg, 114);
    EXPECT_EQ(c->lens()->valueLabel()->text(), "114");
    // Calibration belongs to the studio state and not to the project, so dragging its sliders
    // leaves nothing to undo.
    EXPECT_FALSE(project.state.canUndo());

    studio.forget();
    studio.state.setInsta360RealtimeCalibration(studio.state.insta360RealtimeCalibration().copyWith({.maxThetaDeg = 130}));
    EXPECT_DOUBLE_EQ(studio.state.insta360RealtimeCalibration().maxThetaDeg, 125);
    EXPECT_EQ(studio.announced, 1);
    // Setting the value already in place announces nothing, so the count stays at one.
    studio.state.setInsta360RealtimeCalibration(studio.state.insta360RealtimeCalibration());
    EXPECT_EQ(studio.announced, 1);
    QTest::mouseClick(c->calibrationResetButton(), Qt::LeftButton);
    EXPECT_EQ(studio.state.insta360RealtimeCalibration(), NativeSphericalPreviewCalibration{});
    EXPECT_EQ(c->lens()->valueLabel()->text(), "102");

    const NativeSphericalPreviewCalibration wild{0.1, 10, 1, 400};
    // The first two values lie below their limits and are raised, the last two lie above and are
    // lowered, so each field is tested on one side.
    EXPECT_EQ(wild.clamped(), (NativeSphericalPreviewCalibration{0.4, 85, 0.35, 180}));
}

TEST_F(ReframePanelTest, FlatZoomAndCentreMoveTheCropWindow) {
    // Zoom 1 is the largest window that fits and zoom 12 has sides of one twelfth. From the full
    // frame, zoom 12 keeps the centre at 0.5, so the left edge is 0.5 - 1/24, about 0.458.
    const struct {
        FractionRect current;
        double zoom;
        FractionRect expected;
    } cases[] = {
        {{0, 0, 1, 1}, 12, {0.5 - 1.0 / 24, 0.5 - 1.0 / 24, 1.0 / 12, 1.0 / 12}},
        {{0, 0.25, 1, 0.5}, 1, {0, 0.25, 1, 0.5}},
        {{0.25, 0, 0.5, 1}, 1, {0.25, 0, 0.5, 1}},  // too tall: full height, width at the ratio
    };
    for (const auto& c : cases) {
        const FractionRect r = zoomedCropRect(c.current, c.zoom);
        EXPECT_NEAR(r.left, c.expected.left, 1e-9);
        EXPECT_NEAR(r.top, c.expected.top, 1e-9);
        EXPECT_NEAR(r.width, c.expected.width, 1e-9);
        EXPECT_NEAR(r.height, c.expected.height, 1e-9);
    }
    // A centre of 0.95 with a width of 0.4 would put the left edge at 0.75. The furthest it may go
    // is 1 - 0.4 = 0.6, and the window is moved back rather than made narrower.
    const FractionRect moved = movedCropRect({0.1, 0.1, 0.4, 0.4}, 0.95, std::nullopt);
    EXPECT_NEAR(moved.left, 0.6, 1e-9);  // kept inside the frame
    EXPECT_NEAR(moved.width, 0.4, 1e-9);
    // 750000 ms is 750 seconds, or 12 minutes and 30 seconds. The next line shows that a negative
    // position is held at zero.
    EXPECT_EQ(reframeKeyframePositionText(750000, 0), "12:30");
    EXPECT_EQ(reframeKeyframePositionText(-5, 0), "0:00");

    loadClip(false);
    Insta360ReframePanel panel(studio.state, project.state);
    showPanel(panel);
    FlatReframeControls* f = panel.flatControls();
    ASSERT_TRUE(f->isVisible());
    EXPECT_EQ(f->keyframes()->status()->text(), "Static view");
    // The zoom range from 1 to 12 spans 11, so zoom 2 lies one eleventh of the way along. The cast
    // drops the fraction, so the zoom lands slightly under 2 and the width slightly over 0.5,
    // hence the wider tolerance below.
    dragSlider(f->zoom()->slider(), {int(InspectorSliderRow::steps * (2.0 - 1) / 11)});
    const FractionRect crop = clip().framing.cropRect;
    EXPECT_NEAR(crop.width, 0.5, 0.01);
    EXPECT_EQ(f->zoom()->valueLabel()->text(), "2.0x");
    dragSlider(f->x()->slider(), {100});
    EXPECT_NEAR(clip().framing.cropRect.width, crop.width, 1e-9);
    // The thumb asks for a centre close to the left edge, but a window half as wide as the frame
    // cannot go below 0.25. The left edge therefore stops at 0, and the label shows the centre
    // actually reached.
    EXPECT_NEAR(clip().framing.cropRect.left, 0, 1e-9);
    EXPECT_EQ(f->x()->valueLabel()->text(), "0.25");
    panel.grab().save(testkit::screenPicturePath("inspector_panels", "9-reframe-flat"));
    // Two drags were made, zoom and then x, so exactly two undos must empty the history.
    project.state.undo();
    project.state.undo();
    EXPECT_FALSE(project.state.canUndo());

    // A very small window shows its real zoom while the thumb rests at the end.
    project.state.setClipCropRect("clip", {0.4, 0.4, 0.05, 0.05});
    settle();
    // The label is worked out from the window, 1 / 0.05 = 20, although the slider ends at 12. The
    // thumb stays at its last step and the crop is not forced back into the slider's range.
    EXPECT_EQ(f->zoom()->valueLabel()->text(), "20.0x");
    EXPECT_EQ(f->zoom()->slider()->value(), InspectorSliderRow::steps);
}

}  // namespace
}  // namespace kestrovan
