// The audio inspector driven offscreen: what it shows for a clip, a track or nothing, and the edits
// its fields and sliders make through the project state.

#include "app/widgets/inspector/audio_right_panel.h"

#include "app/state/studio_state.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_audio_probe.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/temp_dir.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrovan;

namespace {

// Creates the folder before each save, because QPixmap::save does not make missing directories.
// The tests ignore the result of the save, so a picture that cannot be written does not fail them.
QString audioPanelScreenshot(const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/audio_right_panel";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

// Puts a real project state and studio behind the panel and replaces only the audio probe and the
// analytics. The order of the members matters: the studio is given the address of the analytics,
// and the panel is built on the studio and the project state. Being declared last, the panel is
// destroyed first, while everything it was built on still exists.
struct AudioPanelHarness {
    testkit::ScopedSupportDir support;
    testkit::ProjectStateHarness project;
    testkit::RecordingAnalytics analytics;
    StudioState studio{&analytics};
    testkit::FakeAudioProbe probe;
    std::unique_ptr<AudioRightPanel> panel;

    AudioPanelHarness() {
        // Starts from a project with no media and an empty timeline, so the first take is the only
        // clip.
        project.load({}, Timeline{});
        project.state.audioProbe = probe.function();
    }
    // Adds a recording and returns a copy of its clip. Later edits do not show in that copy, which
    // is why the tests look the clip up again by id. The result is dereferenced unchecked, so the
    // add has to succeed.
    AudioClip addTake(double durationMs) {
        // The number of clips makes the file name, so takes added one after another get
        // take_0.wav, take_1.wav and so on.
        const QString path = support.filePath(QStringLiteral("take_%1.wav").arg(project.state.timeline().audioClips.size()));
        // Opening for writing is enough to create an empty file; the length comes from the probe,
        // which must know the path before the clip is added. Fractions of a millisecond are cut
        // off there.
        QFile(path).open(QIODevice::WriteOnly);
        probe.give(path, int64_t(durationMs), 48000, 1);
        return *testkit::awaitTask(project.state.addRecordingClip(path, std::nullopt, std::nullopt, 0));
    }
    // The panel has to be shown, since isVisible() is false for any child of a hidden window.
    AudioRightPanel& make() {
        panel = std::make_unique<AudioRightPanel>(studio, project.state);
        panel->resize(340, 720);
        panel->show();
        return *panel;
    }
};

}  // namespace

TEST(AudioRightPanel, ShowsTheClipElseTheTrackElseTheHint) {
    AudioPanelHarness h;
    AudioRightPanel& panel = h.make();
    EXPECT_TRUE(panel.hint()->isVisible());
    EXPECT_EQ(panel.hint()->text(), "Select an audio track or clip on the timeline to edit volume, fades, and trim.");
    const AudioClip clip = h.addTake(4000);
    // No selection is made here: adding the take is enough to bring up its inspector.
    ASSERT_TRUE(panel.clipInspector());
    EXPECT_FALSE(panel.hint()->isVisible());
    EXPECT_EQ(panel.clipInspector()->sourceLabel()->text(), "Recorded in Kestrovan");
    EXPECT_EQ(panel.clipInspector()->nameField()->text(), "Recording 1");
    panel.grab().save(audioPanelScreenshot("clip"));
    // Deleting the clip falls back to the track, and without a track to the hint.
    const QString trackId = clip.trackId;
    h.project.state.selectAudioTrack(trackId);
    h.project.state.selectAudioClip(clip.id);
    QTest::mouseClick(panel.clipInspector()->deleteButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(h.project.state.audioClipById(clip.id), nullptr);
    // Both outcomes are accepted, so the test does not settle whether a track outlives its last
    // clip.
    if (h.project.state.audioTrackById(trackId)) {
        EXPECT_TRUE(panel.trackInspector());
    } else {
        EXPECT_TRUE(panel.hint()->isVisible());
    }
    QCoreApplication::processEvents();
}

TEST(AudioRightPanel, ValueTextsAndSliderRanges) {
    EXPECT_EQ(audioVolumeText(1), "100%");
    // 55.5 is rounded up; cutting off the fraction would give 55%.
    EXPECT_EQ(audioVolumeText(0.555), "56%");
    EXPECT_EQ(audioVolumeText(3), "300%");
    AudioClip trimmed;
    trimmed.sourceStartMs = 1500.4;
    trimmed.durationMs = 2000;
    // The end is start plus length, 1500.4 + 2000 = 3500.4, and both ends are shown as whole
    // milliseconds.
    EXPECT_EQ(audioTrimText(trimmed), "Trim: 1500 ms → 3500 ms");
    EXPECT_EQ(audioSourceLabel(AudioAssetKind::importedFile), "Imported audio");
    EXPECT_EQ(audioSourceLabel(AudioAssetKind::videoStream), "Detached from video");
    EXPECT_EQ(audioSourceLabel(AudioAssetKind::generatedAi), "AI-generated music");

    // The longest fade is the clip's length, capped at 10000 ms and never below 1, and a step is a
    // hundredth of it: 4000 gives 40, 25000 gives 100, and 0 gives 0.01.
    const struct {
        double durationMs, maximum, step;
    } fades[] = {{4000, 4000, 40}, {25000, 10000, 100}, {0, 1, 0.01}};
    for (const auto& f : fades) {
        AudioPanelHarness h;
        AudioRightPanel& panel = h.make();
        AudioClip clip = h.addTake(std::max(1.0, f.durationMs));
        if (f.durationMs == 0) {
            // A clip of no length is not something a take can become; the inspector is given one directly.
            clip.durationMs = 0;
            // The inspector is built while the clip is still in the project, then handed the
            // zero-length copy after the removal.
            AudioClipInspector inspector(h.project.state, clip);
            h.project.state.removeAudioClip(clip.id);
            inspector.setClip(clip);
            EXPECT_EQ(inspector.fadeInRow()->maximum(), 1);
            EXPECT_EQ(inspector.fadeInRow()->slider()->value(), 0);
            continue;
        }
        ASSERT_TRUE(panel.clipInspector());
        AudioSliderRow* fadeIn = panel.clipInspector()->fadeInRow();
        EXPECT_EQ(fadeIn->maximum(), f.maximum) << f.durationMs;
        EXPECT_EQ(fadeIn->slider()->maximum(), 100);
        EXPECT_DOUBLE_EQ(fadeIn->stepSize(), f.step);
        // Position 3 of 100 means three steps: 120 ms for the 4000 ms clip and 300 ms for the
        // 25000 ms one.
        fadeIn->slider()->setValue(3);
        EXPECT_EQ(h.project.state.audioClipById(clip.id)->fadeInMs, int(3 * f.step)) << f.durationMs;
        EXPECT_EQ(fadeIn->valueLabel()->text(), QStringLiteral("%1 ms").arg(int(3 * f.step)));
    }
}

TEST(AudioRightPanel, SlidersSwitchesAndNameFieldEditTheClip) {
    AudioPanelHarness h;
    AudioRightPanel& panel = h.make();
    const AudioClip clip = h.addTake(5000);
    AudioClipInspector* inspector = panel.clipInspector();
    ASSERT_TRUE(inspector);
    // The volume is set past the slider's end: the text shows the true 300% while the handle stops
    // at its maximum, which stands for 200%.
    h.project.state.setAudioClipVolume(clip.id, 3);
    EXPECT_EQ(inspector->volumeRow()->valueLabel()->text(), "300%");
    EXPECT_EQ(inspector->volumeRow()->slider()->value(), inspector->volumeRow()->slider()->maximum());
    // A quarter of the 0 to 2 range is 0.5. The tolerance below allows for the integer division.
    inspector->volumeRow()->slider()->setValue(inspector->volumeRow()->slider()->maximum() / 4);
    EXPECT_NEAR(h.project.state.audioClipById(clip.id)->volume, 0.5, 0.001);
    EXPECT_EQ(inspector->volumeRow()->valueLabel()->text(), "50%");

    // Clicks near the left edge, because QTest otherwise aims at the centre, which on a stretched
    // check box can miss the part that reacts.
    QTest::mouseClick(inspector->muteSwitch(), Qt::LeftButton, {}, QPoint(8, inspector->muteSwitch()->height() / 2));
    EXPECT_TRUE(h.project.state.audioClipById(clip.id)->muted);

    inspector->nameField()->setFocus();
    inspector->nameField()->selectAll();
    // The typed text replaces the selection; the name is stored without its outer spaces once
    // Return is pressed.
    QTest::keyClicks(inspector->nameField(), "  Intro  ");
    QTest::keyClick(inspector->nameField(), Qt::Key_Return);
    EXPECT_EQ(h.project.state.audioClipById(clip.id)->name, "Intro");
    inspector->nameField()->selectAll();
    QTest::keyClicks(inspector->nameField(), "   ");
    QTest::keyClick(inspector->nameField(), Qt::Key_Return);
    EXPECT_EQ(h.project.state.audioClipById(clip.id)->name, "Intro") << "a blank name is ignored";

    inspector->fadeOutRow()->slider()->setValue(10);
    // The clip lasts 5000 ms, so a step is 50 ms and position 10 gives 500.
    EXPECT_EQ(h.project.state.audioClipById(clip.id)->fadeOutMs, 500);
    QTest::mouseClick(inspector->resetButton(), Qt::LeftButton);
    // Looked up after the click, so the pointer describes the clip as the reset left it.
    const AudioClip* reset = h.project.state.audioClipById(clip.id);
    EXPECT_EQ(reset->volume, 1);
    EXPECT_FALSE(reset->muted);
    EXPECT_EQ(reset->fadeOutMs, 0);
    EXPECT_EQ(inspector->fadeOutRow()->slider()->value(), 0);
}

TEST(AudioRightPanel, TrackInspectorEditsTheTrack) {
    AudioPanelHarness h;
    AudioRightPanel& panel = h.make();
    const AudioClip clip = h.addTake(3000);
    // The new take is selected, and a selected clip wins over a track, so it is cleared first.
    h.project.state.selectAudioClip(std::nullopt);
    h.project.state.selectAudioTrack(clip.trackId);
    AudioTrackInspector* inspector = panel.trackInspector();
    ASSERT_TRUE(inspector);
    EXPECT_FALSE(panel.clipInspector());
    EXPECT_EQ(inspector->volumeRow()->valueLabel()->text(), "100%");
    inspector->nameField()->selectAll();
    QTest::keyClicks(inspector->nameField(), "Narration");
    QTest::keyClick(inspector->nameField(), Qt::Key_Return);
    EXPECT_EQ(h.project.state.audioTrackById(clip.trackId)->name, "Narration");
    QTest::mouseClick(inspector->muteSwitch(), Qt::LeftButton, {}, QPoint(8, inspector->muteSwitch()->height() / 2));
    EXPECT_TRUE(h.project.state.audioTrackById(clip.trackId)->muted);
    inspector->volumeRow()->slider()->setValue(inspector->volumeRow()->slider()->maximum());
    // The far end of the track's slider is also a volume of 2, or 200%.
    EXPECT_NEAR(h.project.state.audioTrackById(clip.trackId)->volume, 2, 0.001);
    panel.grab().save(audioPanelScreenshot("track"));
}
