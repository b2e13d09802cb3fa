// Every slider of the side panels that edits the project, driven the way a user drags it: the
// project follows each value while the thumb moves, with no undo step of its own, and the whole
// drag is one undo step that undo takes back; a key step on a focused slider is a step of its own.

#include "app/widgets/inspector/audio_right_panel.h"
#include "app/widgets/inspector/stopwatch_settings_editor.h"
#include "app/widgets/inspector/text_clip_settings_editor.h"
#include "app/widgets/inspector/text_editor_fields.h"
#include "app/widgets/inspector/text_editor_tabs.h"
#include "tests/support/manual_delay_timers.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/studio_harness.h"
#include "tests/support/widget_lookup.h"

#include <QPointer>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrovan {
namespace {

// Loads one project with clips for the panels to edit, opens the panel that owns a slider, and
// drives that slider through setSliderDown and setValue or key clicks while watching the undo
// stack and the project's fingerprint. The fixture's helpers return the raw QSlider, the case
// table pairs a name with an opener, and two tests run the whole table. The others cover a panel
// torn down mid drag and the setting report of a title slider. SetUp must run before a panel is
// shown. The window is declared after the harnesses, so it and its panels are destroyed before the
// state they refer to.
struct SliderGestures : ::testing::Test {
    testkit::ProjectStateHarness project;
    testkit::StudioHarness studio;
    testkit::ManualDelayTimers timers;
    std::unique_ptr<QWidget> window;

    // A project with a video, a stopwatch, a title and an audio clip on its track.
    void SetUp() override {
        Timeline timeline;
        timeline.videoClips = {testkit::videoClip("v", 0, 0, 20000)};
        OverlayClip watch = testkit::overlayClip("watch", 0, 0, 5000, "stopwatch");
        OverlayClip title = testkit::overlayClip("title", 1, 0, 5000, "textOverlay");
        title.text = defaultTextOverlay();
        timeline.overlayClips = {watch, title};
        AudioTrack track;
        track.id = QStringLiteral("track");
        timeline.audioTracks = {track};
        timeline.audioClips = {testkit::audioClip("sound", 0, 4000)};
        project.load({testkit::mediaAsset(QStringLiteral("asset"))}, timeline);
        // The table tests call SetUp themselves, on top of the call gtest makes, so this may
        // replace a window that already exists; the assignment destroys the old one together with
        // its children.
        window = std::make_unique<QWidget>();
        provideStudioState(window.get(), &studio.state);
        // Qt installs the layout on the window passed as parent, which then owns it; show()
        // reaches it through window->layout().
        new QVBoxLayout(window.get());
    }

    // Puts `panel` in the window and shows it.
    template <typename Panel>
    Panel* show(Panel* panel) {
        // Adding the panel to the layout makes it a child of the window, so window.reset() deletes
        // the panel too.
        window->layout()->addWidget(panel);
        window->resize(340, 1100);
        window->show();
        testkit::settleScreen();
        return panel;
    }
    // The clip is selected before the panel is built. A name other than Volume or Fade in falls
    // through to the fade out slider.
    QSlider* audioClipSlider(const char* which) {
        project.state.selectAudioClip(QStringLiteral("sound"));
        auto* panel = show(new AudioRightPanel(studio.state, project.state));
        AudioClipInspector* inspector = panel->clipInspector();
        if (QLatin1String(which) == QLatin1String("Volume")) return inspector->volumeRow()->slider();
        if (QLatin1String(which) == QLatin1String("Fade in")) return inspector->fadeInRow()->slider();
        return inspector->fadeOutRow()->slider();
    }
    // Tracking and Line height are taken from the text tab as the editor opens. Any other label is
    // looked up on the style tab, which has to be selected and settled first.
    QSlider* textSlider(const QString& label) {
        auto* editor = show(new TextClipSettingsEditor(project.state, QStringLiteral("title"), nullptr, timers));
        if (label == QLatin1String("Tracking")) return editor->textTab()->tracking()->row()->slider();
        if (label == QLatin1String("Line height")) return editor->textTab()->lineHeight()->row()->slider();
        editor->setSelectedTab(TextEditorTab::style);
        testkit::settleScreen();
        return editor->styleTab()->slider(label)->row()->slider();
    }
    ProjectEditSnapshot present() const { return project.state.captureEditSnapshot(); }
    size_t steps() const { return project.state.undoStack().size(); }
};

// The opener is a function because the slider does not exist until the case has its own project
// and window.
struct SliderCase {
    const char* name;
    std::function<QSlider*(SliderGestures&)> open;
};

const SliderCase kSliderCases[] = {
    {"audio clip volume", [](SliderGestures& t) { return t.audioClipSlider("Volume"); }},
    {"audio clip fade in", [](SliderGestures& t) { return t.audioClipSlider("Fade in"); }},
    {"audio clip fade out", [](SliderGestures& t) { return t.audioClipSlider("Fade out"); }},
    {"audio track volume",
     [](SliderGestures& t) {
         t.project.state.selectAudioTrack(QStringLiteral("track"));
         return t.show(new AudioRightPanel(t.studio.state, t.project.state))->trackInspector()->volumeRow()->slider();
     }},
    {"stopwatch background opacity",
     [](SliderGestures& t) { return t.show(new StopwatchSettingsEditor(t.project.state, QStringLiteral("watch")))->opacitySlider(); }},
    {"title tracking", [](SliderGestures& t) { return t.textSlider(QStringLiteral("Tracking")); }},
    {"title line height", [](SliderGestures& t) { return t.textSlider(QStringLiteral("Line height")); }},
};

TEST_F(SliderGestures, ADragFollowsLiveAndIsOneUndoStep) {
    for (const SliderCase& c : kSliderCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        QSlider* slider = c.open(*this);
        ASSERT_NE(slider, nullptr);
        const ProjectEditSnapshot before = present();
        const size_t stepsBefore = steps();
        const int start = slider->value();
        // Heads for the end with more room. With a range of 0 to 100, a start at 30 goes to 100
        // and a start at 80 goes to 0.
        const int target = start - slider->minimum() < slider->maximum() - start ? slider->maximum() : slider->minimum();
        // Twelve positions towards the far end, as a pointer drag passes them.
        slider->setSliderDown(true);
        for (int i = 1; i <= 12; ++i) {
            // Multiplying before dividing keeps rounding from adding up: from 30 to 100 the stops
            // are 35, 41, 47 and so on, and i = 12 lands exactly on the target.
            slider->setValue(start + (target - start) * i / 12);
            testkit::settleScreen();
        }
        EXPECT_FALSE(present().sameFingerprint(before)) << "the project follows the thumb";
        EXPECT_EQ(steps(), stepsBefore) << "no step while the thumb moves";
        slider->setSliderDown(false);
        testkit::settleScreen();
        EXPECT_EQ(steps(), stepsBefore + 1) << "the drag is one step";
        // A transaction left open would take in later edits, which would then get no step of their
        // own.
        EXPECT_FALSE(project.state.hasOpenTransaction());
        project.state.undo();
        testkit::settleScreen();
        EXPECT_TRUE(present().sameFingerprint(before)) << "undo takes the whole drag back";
        // Drops this case's panel before the next SetUp loads a project under it.
        window.reset();
    }
}

// A key step has no press and release around it, so each value change must complete its own undo
// step. Counting after each click catches a first step that stays open and swallows the second.
TEST_F(SliderGestures, AKeyStepOnAFocusedSliderIsOneStepEach) {
    for (const SliderCase& c : kSliderCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        QSlider* slider = c.open(*this);
        ASSERT_NE(slider, nullptr);
        slider->setFocus();
        const size_t stepsBefore = steps();
        // Towards the side with more room, so both steps move the value.
        const Qt::Key key = slider->value() - slider->minimum() > slider->maximum() - slider->value() ? Qt::Key_PageDown : Qt::Key_PageUp;
        QTest::keyClick(slider, key);
        testkit::settleScreen();
        EXPECT_EQ(steps(), stepsBefore + 1);
        QTest::keyClick(slider, key);
        testkit::settleScreen();
        EXPECT_EQ(steps(), stepsBefore + 2);
        EXPECT_FALSE(project.state.hasOpenTransaction());
        window.reset();
    }
}

TEST_F(SliderGestures, APanelRebuiltMidDragStillLeavesOneStep) {
    QSlider* slider = audioClipSlider("Fade out");
    // Becomes null when the slider is deleted; the raw pointer must not be used after that.
    QPointer<QSlider> held(slider);
    slider->setSliderDown(true);
    slider->setValue(slider->maximum() / 2);
    testkit::settleScreen();
    ASSERT_TRUE(project.state.hasOpenTransaction());
    // Selecting the track instead drops the clip's inspector while its slider is held.
    project.state.selectAudioTrack(QStringLiteral("track"));
    project.state.selectAudioClip(std::nullopt);
    testkit::settleScreen();
    // Objects passed to deleteLater go away when their DeferredDelete event is delivered, so it is
    // sent by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(held.isNull()) << "the clip's inspector is gone";
    EXPECT_FALSE(project.state.hasOpenTransaction()) << "later edits record their own steps again";
    // An absolute count: loading and selecting added no steps, so the single one is the drag that
    // the teardown cut short.
    EXPECT_EQ(steps(), 1u);
    project.state.undo();
    EXPECT_EQ(project.state.audioClipById(QStringLiteral("sound"))->fadeOutMs, 0);
    project.state.setAudioClipVolume(QStringLiteral("sound"), 0.5);
    EXPECT_EQ(steps(), 1u) << "the next edit is a step of its own";
}

TEST_F(SliderGestures, ATitleSliderReportsItsSettingOnceWhereTheDragEnds) {
    QSlider* slider = textSlider(QStringLiteral("Tracking"));
    // Clears what opening the editor and its tab may have recorded, so the counts below belong to
    // the drag.
    studio.forget();
    slider->setSliderDown(true);
    for (int position : {100, 300, 500, 700}) slider->setValue(position);
    EXPECT_TRUE(studio.settingReports().isEmpty());
    slider->setSliderDown(false);
    EXPECT_EQ(studio.settingReports().size(), 1);
    // value(0) gives an empty string for an empty list, so a missing report fails the comparison
    // instead of reading past the end.
    EXPECT_TRUE(studio.settingReports().value(0).startsWith("textOverlay/letter_spacing"));
}

}  // namespace
}  // namespace kestrovan
