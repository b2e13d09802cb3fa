/*
 * Drives the studio state through a fresh harness in each test and checks what comes out in three
 * places: the getters, a count of change announcements, and a recorded list of analytics events.
 * The order of calls inside a test matters, because later expectations build on the panel, overlay
 * or video that earlier calls left behind. The three outputs are checked separately since they
 * move separately: some calls announce without reporting, some report once the event loop runs,
 * and some change values in silence. Overlay offsets and sizes are fractions of the video frame,
 * with 1 as the far edge.
 */
#include "app/state/studio_state.h"

#include "tests/support/studio_harness.h"

#include <QColor>
#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace kestrovan;

namespace {

using Studio = testkit::StudioHarness;

// The tolerance is absolute, so it still works for an expected coordinate of 0, where a relative
// one would shrink to nothing.
bool near(QPointF a, QPointF b) { return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9; }
bool near(QSizeF a, QSizeF b) { return std::abs(a.width() - b.width()) < 1e-9 && std::abs(a.height() - b.height()) < 1e-9; }

}  // namespace

TEST(StudioState, StartsWithEveryOverlayKindDisabledInTheTray) {
    Studio s;
    ASSERT_EQ(overlayDefinitions().size(), 25u);
    for (const OverlayDefinition& d : overlayDefinitions()) {
        const OverlayUiState state = s.state.overlayState(d.id);
        EXPECT_FALSE(state.enabled) << d.id.toStdString();
        EXPECT_EQ(state.surface, OverlaySurface::tray);
        EXPECT_EQ(state.offset, QPointF(0.05, 0.05));
    }
    // Default sizes differ between overlays, so a few are pinned by value. The drop tests further
    // down rely on airspeed being 0.26 on both sides when they work out offsets.
    EXPECT_EQ(s.state.overlayState("fighterHud").size, QSizeF(0.72, 0.56));
    EXPECT_EQ(s.state.overlayState("map").size, QSizeF(0.2, 0.2));
    EXPECT_EQ(s.state.overlayState("textOverlay").size, QSizeF(0.2, 0.2));
    EXPECT_EQ(s.state.overlayState("airspeed").size, QSizeF(0.26, 0.26));
    EXPECT_EQ(s.state.overlayState("fourByFourRoll").size, QSizeF(0.24, 0.24));
    EXPECT_FALSE(s.state.isOverlayEnabled("noSuchOverlay"));
    EXPECT_EQ(s.state.exportStatus(), "Ready to export");
}

TEST(StudioState, RotationsNormaliseAndAnnounceOnlyOnChange) {
    Studio s;
    // Angles wrap into 0 to 270: -90 becomes 270, and a clockwise quarter turn from there reaches
    // 360, which is stored as 0. Both calls change the value, hence two announcements.
    s.state.setPreviewRotation(-90);
    EXPECT_EQ(s.state.previewRotation(), 270);
    s.state.rotatePreviewClockwise();
    EXPECT_EQ(s.state.previewRotation(), 0);
    EXPECT_EQ(s.announced, 2);
    // 360 wraps to 0, the value already held. The comparison must therefore come after the
    // wrapping, or this call would announce a change that nobody can see.
    s.state.setPreviewRotation(360);
    EXPECT_EQ(s.announced, 2);

    s.state.setDetectedRotation(90);
    s.state.setDetectedRotation(450);  // the same rotation: no report
    ASSERT_EQ(s.analytics.names(), QStringList{"video_rotation_detected"});
    EXPECT_EQ(s.analytics.events[0].properties.value("detected_rotation").toInt(), 90);

    // The detected 90 still applies, and the two rotations count together. With 180 the picture
    // stays on its side, so the display width is the 1080 side; with 270 it is landscape again and
    // the width is 1920.
    s.state.setPreviewRotation(180);
    EXPECT_EQ(s.state.displayVideoWidth(), 1080);
    s.state.setPreviewRotation(270);
    EXPECT_EQ(s.state.displayVideoWidth(), 1920);

    // The assign variants wrap angles just as the setters do (-180 to 180, 720 to 0) but leave the
    // announcement count alone, so a caller that needs listeners told has to see to that itself.
    const int before = s.announced;
    s.state.assignPreviewRotation(-180);
    s.state.assignContainerRotation(720);
    EXPECT_EQ(s.state.previewRotation(), 180);
    EXPECT_EQ(s.state.containerRotation(), 0);
    EXPECT_EQ(s.announced, before);
}

TEST(StudioState, VideoSelectionAndFileExtensions) {
    // The extension is lower-cased and taken from the file name. A name without a dot and a name
    // ending in one both give "unknown", and the dot in the directory "a.b" does not count.
    const std::pair<QString, QString> cases[] = {
        {"/clips/RIDE.MP4", "mp4"}, {"/clips/ride", "unknown"}, {"/clips/ride.", "unknown"}, {"a.b/c.Insv", "insv"}};
    for (const auto& [path, extension] : cases) EXPECT_EQ(StudioState::fileExtensionOf(path), extension) << path.toStdString();

    Studio s;
    s.state.setVideo("");
    EXPECT_EQ(s.state.videoPath(), QString(""));
    EXPECT_TRUE(s.analytics.events.isEmpty());
    EXPECT_EQ(s.announced, 1);
    // The account panel is opened here for the sake of its event: the common properties on it show
    // whether the state counts a video as loaded.
    s.state.openAccountPanel();
    EXPECT_TRUE(s.analytics.events.last().properties.value("has_video_loaded").toBool());

    s.state.setVideo("/v/clip.MOV");
    EXPECT_EQ(s.analytics.events.last().name, "video_selected");
    EXPECT_EQ(s.analytics.events.last().properties.value("file_extension").toString(), "mov");

    // Each side is raised to at least 1, so neither 0 nor -3 can reach code that divides by a
    // side. Setting 1 by 1 afterwards is then no change and stays silent.
    s.state.setVideoSize(0, -3);
    EXPECT_EQ(s.state.videoWidth(), 1);
    EXPECT_EQ(s.state.videoHeight(), 1);
    const int before = s.announced;
    s.state.setVideoSize(1, 1);
    EXPECT_EQ(s.announced, before);
}

TEST(StudioState, RightPanelsReportTheirOwnEvents) {
    Studio s;
    // The audio panel reports its closing but not its opening, so the event list stays empty until
    // the second toggle.
    s.state.toggleRightPanel("audio");
    EXPECT_EQ(s.state.rightPanel(), QString("audio"));
    EXPECT_TRUE(s.analytics.events.isEmpty());
    s.state.toggleRightPanel("audio");
    EXPECT_EQ(s.state.rightPanel(), std::nullopt);
    EXPECT_EQ(s.analytics.names(), QStringList{"audio_panel_closed"});

    // The record panel reports neither opening nor closing. Closing it still announces, because
    // listeners have to redraw whether or not analytics hears of it.
    s.state.toggleRightPanel("record");
    const int before = s.announced;
    s.state.closeRightPanel();
    EXPECT_EQ(s.announced, before + 1);
    EXPECT_EQ(s.analytics.names().size(), 1);
    s.state.closeRightPanel();  // nothing open: nothing happens
    EXPECT_EQ(s.announced, before + 1);

    // Asking for the overlay panel while it is open adds no second opened event, and toggling the
    // open account panel closes it. Replacing a panel reports just the new one: insta360 takes
    // over from transition at the end without a transition_panel_closed.
    s.state.toggleRightPanel("overlay");
    s.state.openOverlayPanel();  // already open
    s.state.closeRightPanel();
    s.state.openAccountPanel();
    s.state.toggleRightPanel("account");
    s.state.toggleRightPanel("export");
    s.state.closeRightPanel();
    s.state.openTransitionPanel();
    s.state.openInsta360Panel();
    EXPECT_EQ(s.analytics.names(),
              (QStringList{"audio_panel_closed", "overlay_panel_opened", "overlay_panel_closed", "account_panel_opened",
                           "account_panel_closed", "export_panel_opened", "export_panel_closed",
                           "transition_panel_opened", "insta360_panel_opened"}));
    EXPECT_EQ(s.analytics.events[1].properties.value("panel_location").toString(), "right");
    EXPECT_EQ(s.analytics.events[2].properties.value("panel_location").toString(), "right");
    // These three properties are common to the panel events, whichever panel sent them, so each
    // recorded event is checked for them.
    for (const AnalyticsEvent& e : s.analytics.events) {
        EXPECT_TRUE(e.properties.contains("has_video_loaded"));
        EXPECT_TRUE(e.properties.contains("enabled_overlay_count"));
        EXPECT_TRUE(e.properties.contains("video_overlay_count"));
    }
}

// While an export runs its panel keeps the progress in view: selecting an overlay, a transition or
// an audio lane leaves it; the header's buttons still switch; once the export ends selections open
// their panels again.
TEST(StudioState, TheExportPanelStaysWhileItsExportRuns) {
    Studio s;
    s.state.toggleRightPanel("export");
    s.state.setExportRunning("Preparing export");
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // three lambdas would have three different types and the braced list could not be deduced.
    const auto selections = {+[](StudioState& st) { st.openOverlayPanel(); }, +[](StudioState& st) { st.openTransitionPanel(); },
                             +[](StudioState& st) { st.showAudioRightPanel(); }};
    for (auto select : selections) {
        select(s.state);
        EXPECT_EQ(s.state.rightPanel(), QString("export"));
    }
    // Progress reports must not release the hold: moving to a new stage at 0.4 is still a running
    // export.
    s.state.setExportStage("Rendering", 0.4);
    s.state.openOverlayPanel();
    EXPECT_EQ(s.state.rightPanel(), QString("export"));
    s.state.toggleRightPanel("account");
    EXPECT_EQ(s.state.rightPanel(), QString("account")) << "an explicit switch is the user's";
    s.state.openOverlayPanel();
    EXPECT_EQ(s.state.rightPanel(), QString("overlay")) << "only the export panel is held";
    // The export panel is brought back while the export is still running, so that completion is
    // the one thing that can explain why the next selection gets through.
    s.state.toggleRightPanel("export");
    s.state.setExportComplete({"/tmp/out.mp4"}, "/tmp");
    s.state.openOverlayPanel();
    EXPECT_EQ(s.state.rightPanel(), QString("overlay"));
}

TEST(StudioState, DroppingAndResizingOverlaysClampsTheirGeometry) {
    Studio s;
    // The drop point becomes the overlay's centre. Airspeed is 0.26 wide, so a drop at 0.5 puts
    // its corner at 0.5 - 0.13 = 0.37.
    s.state.moveOverlayToVideo("airspeed", {0.5, 0.5});
    EXPECT_TRUE(near(s.state.overlayState("airspeed").offset, {0.37, 0.37}));
    // A drop by the corner moves the overlay in whole, never leaving a part of it outside the frame.
    s.state.moveOverlayToVideo("airspeed", {0.0, 0.0});
    EXPECT_TRUE(near(s.state.overlayState("airspeed").offset, {0, 0}));
    // Centring would put the corner at 0.87 and 0.84. The largest corner that keeps the whole
    // overlay inside is 1 - 0.26 = 0.74, so both axes stop there.
    s.state.moveOverlayToVideo("airspeed", {1.0, 0.97});
    EXPECT_TRUE(near(s.state.overlayState("airspeed").offset, {0.74, 0.74}));
    s.state.moveOverlayToVideo("airspeed", {0.0, 0.0});
    // This refers to an element inside the event list, so it has to be read before another event
    // is appended, which may move the storage. The overlay count is 1 although airspeed was
    // dropped four times.
    const AnalyticsEvent& dropped = s.analytics.events.last();
    EXPECT_EQ(dropped.name, "overlay_surface_changed");
    EXPECT_EQ(dropped.properties.value("surface").toString(), "video");
    EXPECT_EQ(dropped.properties.value("selection_source").toString(), "drag_drop");
    EXPECT_EQ(dropped.properties.value("position_zone").toString(), "top_left");
    EXPECT_EQ(dropped.properties.value("overlay_category").toString(), "aviation");
    EXPECT_EQ(dropped.properties.value("video_overlay_count").toInt(), 1);

    // Live geometry neither announces nor reports, and leaves tray overlays alone.
    const int announced = s.announced;
    const qsizetype events = s.analytics.events.size();
    const OverlayUiState trayBefore = s.state.overlayState("heading");
    s.state.setOverlayGeometry("heading", {0.4, 0.4}, {0.5, 0.5});
    EXPECT_EQ(s.state.overlayState("heading"), trayBefore);
    // Airspeed keeps equal sides: a request for 0.2 by 0.3 gives 0.3 on both.
    s.state.setOverlayGeometry("airspeed", {0.1, 0.1}, {0.2, 0.3});
    EXPECT_TRUE(near(s.state.overlayState("airspeed").size, {0.3, 0.3}));
    s.state.moveOverlayToVideo("dirtbikeCompass", {0.5, 0.5});
    // The compass may have unequal sides, and each is limited on its own: 0.1 rises to 0.22 and
    // 1.2 falls to 0.95. Unlike a drop, live geometry may hang over the edge by a quarter of the
    // width, so the offset 2.0 is cut to 1 - 0.75 * 0.22 = 0.835.
    s.state.setOverlayGeometry("dirtbikeCompass", {2.0, 0.0}, {0.1, 1.2});
    EXPECT_TRUE(near(s.state.overlayState("dirtbikeCompass").size, {0.22, 0.95}));
    EXPECT_TRUE(near(s.state.overlayState("dirtbikeCompass").offset, {1 - 0.75 * 0.22, 0.0}));
    s.state.setOverlayGeometry("noSuchOverlay", {0, 0}, {1, 1});
    EXPECT_EQ(s.announced, announced + 1);  // only the compass drop
    EXPECT_EQ(s.analytics.events.size(), events + 1);

    // Size buckets and deferred reports.
    const std::pair<double, const char*> buckets[] = {{0.19, "small"}, {0.2, "medium"}, {0.45, "large"}, {0.75, "oversized"}};
    for (const auto& [size, bucket] : buckets) EXPECT_EQ(StudioState::sizeBucket(size), bucket);
    // These reports wait for the event loop, so the list does not grow until processEvents runs,
    // and they then arrive in call order. Index events holds the compass drop, which makes events
    // + 1 the first of them. Airspeed is 0.3 wide by now, hence medium.
    s.state.trackOverlayResized("airspeed");
    s.state.trackOverlayMoved("airspeed");
    EXPECT_EQ(s.analytics.events.size(), events + 1);
    QCoreApplication::processEvents();
    ASSERT_EQ(s.analytics.events.size(), events + 3);
    EXPECT_EQ(s.analytics.events[events + 1].name, "overlay_resized");
    EXPECT_EQ(s.analytics.events[events + 1].properties.value("width_bucket").toString(), "medium");
    EXPECT_EQ(s.analytics.events[events + 2].name, "overlay_moved");
}

TEST(StudioState, SurfacesResetsAndClosingTheVideo) {
    Studio s;
    // Overlays can be placed before a video is chosen; the drops do not depend on one being
    // loaded.
    s.state.moveOverlayToVideo("airspeed", {0.5, 0.5});
    s.state.moveOverlayToVideo("heading", {0.8, 0.8});
    s.state.setVideo("/v/a.mp4");
    // Called without a surface, this sends the overlay back to the tray but leaves it enabled.
    // Disabling it is the job of resetOverlay below.
    s.state.setOverlaySurface("heading");
    EXPECT_EQ(s.state.overlayState("heading").surface, OverlaySurface::tray);
    EXPECT_TRUE(s.state.overlayState("heading").enabled);
    s.state.resetOverlay("heading");
    const AnalyticsEvent& reset = s.analytics.events.last();
    EXPECT_EQ(reset.name, "overlay_removed_or_reset");
    // The event describes the overlay after the reset. A position zone makes sense just for an
    // overlay on the video, so the key is absent for the tray. The offset survives: 0.8 - 0.13 =
    // 0.67.
    EXPECT_FALSE(reset.properties.value("enabled").toBool());
    EXPECT_EQ(reset.properties.value("surface").toString(), "tray");
    EXPECT_FALSE(reset.properties.contains("position_zone"));
    EXPECT_TRUE(near(s.state.overlayState("heading").offset, {0.67, 0.67}));

    // Unknown ids are ignored by all three calls, with no event and no entry created on the way.
    const qsizetype events = s.analytics.events.size();
    s.state.resetOverlay("noSuchOverlay");
    s.state.setOverlaySurface("noSuchOverlay");
    s.state.moveOverlayToVideo("noSuchOverlay", {0.5, 0.5});
    EXPECT_EQ(s.analytics.events.size(), events);

    s.state.closeVideo();
    // The counts are taken after closing has moved the overlays to the tray: none on the video,
    // but airspeed still enabled. Reading them earlier would report one on the video.
    const AnalyticsEvent& closed = s.analytics.events.last();
    EXPECT_EQ(closed.name, "video_closed");
    EXPECT_EQ(closed.properties.value("video_overlay_count").toInt(), 0);
    EXPECT_EQ(closed.properties.value("enabled_overlay_count").toInt(), 1);
    EXPECT_FALSE(closed.properties.value("has_video_loaded").toBool());
    EXPECT_EQ(s.state.overlayState("airspeed").surface, OverlaySurface::tray);
    EXPECT_TRUE(s.state.overlayState("airspeed").enabled);
    EXPECT_EQ(s.state.videoWidth(), 1920);
}

TEST(StudioState, SelectingAnOverlayOpensItsPanel) {
    Studio s;
    s.state.selectOverlayCategory(OverlayCategoryId::aviation);
    // Choosing a category reports an event of its own, which is cleared so that the counts below
    // start from the selection.
    s.analytics.events.clear();
    s.state.selectOverlay("textOverlay");
    EXPECT_EQ(s.state.leftPanel(), QString("text"));
    // A text overlay opens the text panel and leaves the gauges filter as the user set it.
    // Selecting a gauge further down moves the filter to that gauge's category, so that it appears
    // in the list.
    EXPECT_EQ(s.state.gaugesCategoryFilter(), OverlayCategoryId::aviation);
    EXPECT_EQ(s.analytics.names(), QStringList{"overlay_selected"});
    EXPECT_EQ(s.analytics.events[0].properties.value("selection_source").toString(), "workspace_overlay");
    // Selecting the current overlay again, or an unknown one, reports nothing.
    s.state.selectOverlay("textOverlay");
    s.state.selectOverlay("noSuchOverlay");
    EXPECT_EQ(s.analytics.events.size(), 1);

    s.state.selectOverlay("dirtbikeSpeed");
    EXPECT_EQ(s.state.leftPanel(), QString("gauges"));
    EXPECT_EQ(s.state.gaugesCategoryFilter(), OverlayCategoryId::dirtbike);
    // Closing the panel also drops the selection.
    s.state.closePanel();
    EXPECT_EQ(s.state.leftPanel(), std::nullopt);
    EXPECT_EQ(s.state.selectedOverlayId(), std::nullopt);
}

TEST(StudioState, SettingValuesAreReportedAsText) {
    // Whole doubles keep one decimal, so 45.0 differs from the integer 12 in the report. A colour
    // is written as its unsigned ARGB number in decimal: 0xFF22D3EE is 4280472558, which would
    // turn negative if read as a signed int.
    const std::pair<QVariant, QString> cases[] = {
        {true, "true"},   {45.0, "45.0"},  {0.5, "0.5"},   {1.0, "1.0"},  {12, "12"},
        {QString("kph"), "kph"}, {QColor::fromRgba(0xFF22D3EE), "4280472558"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(StudioState::settingValueText(value), text) << text.toStdString();

    Studio s;
    // The event takes its overlay id from the selection, so with nothing selected there is nothing
    // to report.
    s.state.trackSelectedOverlaySetting("opacity", 0.5);
    EXPECT_TRUE(s.analytics.events.isEmpty());
    s.state.selectOverlay("dirtbikeTrip");
    s.state.trackSelectedOverlaySetting("opacity", 1.0);
    const AnalyticsEvent& e = s.analytics.events.last();
    EXPECT_EQ(e.name, "overlay_setting_changed");
    EXPECT_EQ(e.properties.value("overlay_id").toString(), "dirtbikeTrip");
    EXPECT_EQ(e.properties.value("setting").toString(), "opacity");
    EXPECT_EQ(e.properties.value("value").toString(), "1.0");
}

TEST(StudioState, LeftPanelTogglesReportThroughTheFunnel) {
    Studio s;
    s.state.toggleGaugesPanel();
    s.state.toggleGaugesPanel();
    s.state.selectOverlayCategory(OverlayCategoryId::dirtbike);
    s.state.toggleGaugesPanel();
    s.state.toggleTextPanel();  // switches panels
    EXPECT_EQ(s.state.leftPanel(), QString("text"));
    s.state.toggleTransitionsPanel();
    s.state.toggleTransitionsPanel();
    s.state.toggleAiAudioPanel();
    // Switching from one panel to another reports just the opening, so there is no closed event
    // between gauges and text. Transitions has event names of its own, and opening aiAudio adds
    // nothing to the list.
    ASSERT_EQ(s.analytics.names(), (QStringList{"overlay_panel_opened", "overlay_panel_closed", "overlay_category_opened",
                                                "overlay_panel_opened", "overlay_panel_opened", "transitions_panel_opened",
                                                "transitions_panel_closed"}));
    const auto category = [&](int i) { return s.analytics.events[i].properties.value("overlay_category").toString(); };
    // An opening of gauges carries the category filter, "all" until one is chosen and "dirtbike"
    // afterwards, whereas a closing carries the panel's id.
    EXPECT_EQ(category(0), "all");
    EXPECT_EQ(s.analytics.events[0].properties.value("selection_source").toString(), "icon_rail");
    EXPECT_EQ(category(1), "gauges");
    EXPECT_EQ(category(3), "dirtbike");
    EXPECT_EQ(category(4), "text");
    EXPECT_EQ(s.state.leftPanel(), QString("aiAudio"));

    // Closing from a panel header reports the open panel's id; with nothing open it does nothing.
    s.state.closePanel();
    EXPECT_EQ(s.analytics.names().last(), "overlay_panel_closed");
    EXPECT_EQ(s.analytics.events.last().properties.value("overlay_category").toString(), "aiAudio");
    const int announced = s.announced;
    s.state.closePanel();
    EXPECT_EQ(s.announced, announced);
}
