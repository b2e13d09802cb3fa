// The record panel, its action bar and the overlay driven offscreen with a scripted microphone and a
// short countdown: Record, Cancel, Stop, the settings and the meter.

#include "app/widgets/inspector/record_right_panel.h"

#include "app/recording/audio_input_preferences.h"
#include "app/recording/recording_controller.h"
#include "app/state/studio_state.h"
#include "app/widgets/common/dialog_buttons.h"
#include "app/widgets/stage/recording_overlays.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_audio_probe.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_microphone_recorder.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrovan;
using namespace std::chrono_literals;

namespace {

// Builds the PNG path for a named grab and creates its folder first, because saving an image does
// not create missing directories. The tests ignore what save() returns, so a grab that cannot be
// written does not fail a test.
QString recordPanelScreenshot(const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/record_right_panel";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

// Member order matters here: members are built top to bottom and destroyed bottom to top. The
// panel comes last because it is given references to the studio, the controller and the project
// state, so it has to go before them.
struct RecordPanelHarness {
    testkit::ScopedSupportDir support;
    testkit::FakeCrashReporting crash;
    testkit::ProjectStateHarness project;
    testkit::RecordingAnalytics analytics;
    StudioState studio{&analytics};
    // A plain pointer kept for scripting the fake. Ownership passes to the controller on the next
    // line, so this must be declared before the controller and is not to be deleted here.
    testkit::FakeMicrophoneRecorder* recorder = new testkit::FakeMicrophoneRecorder;
    RecordingController controller{&analytics, std::unique_ptr<MicrophoneRecorder>(recorder),
                                   std::make_unique<AudioInputPreferences>()};
    testkit::FakeAudioProbe probe;
    std::unique_ptr<RecordRightPanel> panel;

    RecordPanelHarness() {
        project.load({}, Timeline{});
        project.state.audioProbe = probe.function();
        // Keeps the countdown brief for tests that only need to get past it. A test that inspects
        // the countdown itself raises this after make().
        controller.countdownStep = 60ms;
        // Reports no ffmpeg, so the tests behave the same whether or not the machine has one
        // installed.
        controller.normalizer.locateFfmpeg = [] { return std::optional<QString>(); };
    }
    // Shows the panel and returns once metering is really running, so tests start from a settled
    // state. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    RecordRightPanel& make() {
        panel = std::make_unique<RecordRightPanel>(studio, controller, project.state);
        panel->resize(340, 900);
        panel->show();
        EXPECT_TRUE(testkit::waitUntil([&] { return controller.monitoringWanted() && recorder->running(); }));
        return *panel;
    }
    // Looks the section up through the current panel on each call, so it also works after a test
    // replaces the panel. It must not be called before a panel exists or after panel.reset().
    AudioRecordingSection& section() { return *panel->section(); }
    RecordingActionBar& bar() { return *panel->actionBar(); }
};

}  // namespace

TEST(RecordRightPanel, OpeningListsInputsAndMetersTheChosenOne) {
    RecordPanelHarness h;
    // Set before make(), because metering starts as soon as the panel is shown.
    h.recorder->levels = {-30};
    RecordRightPanel& panel = h.make();
    EXPECT_FALSE(h.section().loadingLabel()->isVisible());
    ASSERT_TRUE(h.section().inputSource()->isVisible());
    EXPECT_EQ(h.section().inputSource()->count(), 2);
    EXPECT_EQ(h.section().inputSource()->itemText(0), "Desk microphone");
    EXPECT_TRUE(h.section().meter()->isVisible());
    // Levels arrive while events are processed, so this polls until the scripted -30 shows up as
    // an input level above 0.4.
    ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.inputLevel() > 0.4; }));
    EXPECT_EQ(h.recorder->calls.last(), "meter mic-a");
    // Choosing the other input restarts metering on it.
    h.section().inputSource()->setCurrentIndex(1);
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the test
    // emits it by hand to stand in for a click in the list.
    emit h.section().inputSource()->activated(1);
    ASSERT_TRUE(testkit::waitUntil([&] { return h.recorder->calls.last() == "meter mic-b"; }));
    EXPECT_EQ(h.controller.selectedDeviceId(), "mic-b");
    panel.grab().save(recordPanelScreenshot("idle"));
    // Closing the panel stops metering.
    h.panel.reset();
    // The recorder is polled rather than checked at once, since it need not have stopped by the
    // time the panel's destructor returns.
    ASSERT_TRUE(testkit::waitUntil([&] { return !h.recorder->running(); }));
    EXPECT_FALSE(h.controller.monitoringWanted());
}

TEST(RecordRightPanel, NoInputsShowsRetryAndNoMeter) {
    RecordPanelHarness h;
    // The panel is built by hand in this test, because make() would wait for metering and so run
    // past the loading state checked below.
    h.recorder->devices.clear();
    h.panel = std::make_unique<RecordRightPanel>(h.studio, h.controller, h.project.state);
    h.panel->resize(340, 900);
    h.panel->show();
    // No events have been processed on purpose since show(), so the device list is still pending
    // and the loading text can be seen.
    EXPECT_TRUE(h.section().loadingLabel()->isVisible());
    EXPECT_EQ(h.section().loadingLabel()->text(), "Loading input devices…");
    ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.devicesLoaded(); }));
    // Lets queued updates reach the widgets once the controller has its list.
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.section().emptyLabel()->isVisible());
    EXPECT_EQ(h.section().emptyLabel()->text(), "No input devices found.");
    EXPECT_TRUE(h.section().retryButton()->isVisible());
    EXPECT_FALSE(h.section().meter()->isVisible());
    EXPECT_FALSE(h.section().inputSource()->isVisible());
    // An id with an empty label, to exercise the fallback text in the list.
    h.recorder->devices = {{QStringLiteral("usb"), QString()}};
    QTest::mouseClick(h.section().retryButton(), Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil([&] { return h.section().inputSource()->isVisible(); }));
    EXPECT_EQ(h.section().inputSource()->itemText(0), "usb") << "an input without a label shows its id";
}

TEST(RecordRightPanel, TheInputListFollowsInputsComingAndGoing) {
    RecordPanelHarness h;
    h.make();
    ASSERT_EQ(h.section().inputSource()->count(), 2);
    // Unplugged: the system's news is enough, no Retry needed.
    h.recorder->devices = {{QStringLiteral("mic-b"), QStringLiteral("Headset")}};
    // Changing the fake's list does nothing visible by itself; this call plays the part of the
    // system's notification.
    h.recorder->announceInputsChanged();
    ASSERT_TRUE(testkit::waitUntil([&] { return h.section().inputSource()->count() == 1; }));
    EXPECT_EQ(h.section().inputSource()->itemText(0), "Headset");
    // The metered input, mic-a, has just vanished, so metering has to move to the one that remains
    // without the user choosing it.
    ASSERT_TRUE(testkit::waitUntil([&] { return h.recorder->calls.last() == "meter mic-b"; })) << "the meter follows";
    h.recorder->devices.clear();
    h.recorder->announceInputsChanged();
    ASSERT_TRUE(testkit::waitUntil([&] { return h.section().emptyLabel()->isVisible(); }));
    EXPECT_FALSE(h.section().meter()->isVisible());
    // An id not listed before, so the list has to recover from empty with a new input rather than
    // restore an old one.
    h.recorder->devices = {{QStringLiteral("mic-c"), QStringLiteral("USB microphone")}};
    h.recorder->announceInputsChanged();
    ASSERT_TRUE(testkit::waitUntil([&] { return h.section().inputSource()->isVisible(); }));
    EXPECT_EQ(h.section().inputSource()->itemText(0), "USB microphone");
}

TEST(RecordRightPanel, RecordThenCancel) {
    RecordPanelHarness h;
    RecordRightPanel& panel = h.make();
    // The overlay is never shown in this test. grab() renders it offscreen, and wantsToShow() is
    // checked instead of isVisible().
    RecordingCountdownOverlay overlay;
    overlay.setController(&h.controller);
    overlay.resize(640, 360);
    EXPECT_TRUE(h.bar().recordButton()->isVisible());
    EXPECT_EQ(h.bar().recordButton()->text(), "Record");
    // Slows the countdown after make() and before the click, so that the number 3 stays up long
    // enough for the checks and grabs below.
    h.controller.countdownStep = 400ms;
    QTest::mouseClick(h.bar().recordButton(), Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.countdownNumber() == 3; }));
    EXPECT_TRUE(h.bar().startingLabel()->isVisible());
    EXPECT_EQ(h.bar().startingLabel()->text(), "Starting…");
    EXPECT_TRUE(h.bar().cancelButton()->isVisible());
    EXPECT_FALSE(h.bar().recordButton()->isVisible());
    // Every setting is locked while busy.
    EXPECT_FALSE(h.section().inputSource()->isEnabled());
    EXPECT_FALSE(h.section().muteSwitch()->isEnabled());
    EXPECT_FALSE(h.section().teleprompterSwitch()->isEnabled());
    EXPECT_TRUE(overlay.wantsToShow());
    const QImage countdown = overlay.grab().toImage();
    countdown.save(recordPanelScreenshot("countdown_overlay"));
    // The preview is dimmed to 45 % black around the white number.
    const QColor corner = countdown.pixelColor(5, 5);
    // 45 % of 255 is 114.75, which rounds to 115; the tolerance of 3 absorbs rounding in the
    // painting. The corner is used because the number is drawn away from it.
    EXPECT_NEAR(corner.alpha(), 115, 3);
    panel.grab().save(recordPanelScreenshot("countdown"));
    QTest::mouseClick(h.bar().cancelButton(), Qt::LeftButton);
    // Both conditions are needed: the phase and the starting flag are separate, and Record is only
    // expected back once neither reports a session.
    ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.phase() == RecordingPhase::idle && !h.controller.isStarting(); }));
    EXPECT_TRUE(h.bar().recordButton()->isVisible());
    EXPECT_TRUE(h.bar().recordButton()->isEnabled());
    EXPECT_TRUE(h.section().inputSource()->isEnabled());
    EXPECT_EQ(h.analytics.names().count("audio_recording_cancelled"), 1);
    ASSERT_TRUE(testkit::waitUntil([&] { return h.recorder->running(); })) << "metering resumes";
}

TEST(RecordRightPanel, RecordThenStopAddsTheClipAndSaysSo) {
    RecordPanelHarness h;
    RecordRightPanel& panel = h.make();
    RecordingCountdownOverlay overlay;
    overlay.setController(&h.controller);
    overlay.resize(640, 360);
    QTest::mouseClick(h.bar().recordButton(), Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.phase() == RecordingPhase::recording; }));
    // Lets some time build up, so that the label is compared during a running take and not at its
    // very first moment.
    ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.elapsed() >= 200ms; }));
    EXPECT_TRUE(h.bar().stopButton()->isVisible());
    EXPECT_TRUE(h.bar().discardButton()->isVisible());
    EXPECT_TRUE(h.bar().elapsedLabel()->isVisible());
    // The controller's time is read again here, after the label was updated. The two agree because
    // the text only has whole seconds: around 200 ms both give 00:00.
    EXPECT_EQ(h.bar().elapsedLabel()->text(), formatRecordingElapsed(h.controller.elapsed()));
    const QImage rec = overlay.grab().toImage();
    rec.save(recordPanelScreenshot("rec_overlay"));
    // The pill's red dot sits 72 px below the top, left of the centre; the preview is not dimmed.
    EXPECT_EQ(rec.pixelColor(5, 5).alpha(), 0);
    bool redFound = false;
    // The overlay is 640 wide, so its centre is x = 320. The scan covers the 40 pixels left of it
    // on row 87 and accepts any strongly red pixel, so small layout shifts do not break the test.
    for (int x = 280; x < 320 && !redFound; ++x) {
        const QColor c = rec.pixelColor(x, 72 + 15);
        redFound = c.red() > 200 && c.green() < 100;
    }
    EXPECT_TRUE(redFound);
    panel.grab().save(recordPanelScreenshot("recording"));
    // Read while the take is still running, and dereferenced without a check, so it relies on the
    // recording phase reached above.
    const QString path = *h.controller.currentRecordingPath();
    // Must come before Stop: it makes the probe recognise the recorded file as audio. The next
    // test leaves this out and gets the error instead of a clip.
    h.probe.give(path, 800, 48000, 1);
    QTest::mouseClick(h.bar().stopButton(), Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil([&] { return h.bar().noticeLabel()->isVisible(); }));
    EXPECT_EQ(h.bar().noticeLabel()->text(), "Recording added to timeline.");
    EXPECT_EQ(h.project.state.timeline().audioClips.size(), 1u);
    EXPECT_EQ(h.controller.phase(), RecordingPhase::idle);
}

TEST(RecordRightPanel, StopWithoutAClipShowsTheErrorNotTheNotice) {
    RecordPanelHarness h;
    h.make();
    QTest::mouseClick(h.bar().recordButton(), Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.phase() == RecordingPhase::recording; }));
    QTest::mouseClick(h.bar().stopButton(), Qt::LeftButton);  // the probe finds no audio
    ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.phase() == RecordingPhase::idle; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(h.bar().noticeLabel()->isVisible());
    EXPECT_TRUE(h.bar().errorLabel()->isVisible());
    // Only the start of the message is compared, so any detail that follows it may vary.
    EXPECT_TRUE(h.bar().errorLabel()->text().startsWith("Could not add the recording to the timeline."));
}

TEST(RecordRightPanel, ClosingThePanelDuringATakeDoesNotStopIt) {
    RecordPanelHarness h;
    h.make();
    QTest::mouseClick(h.bar().recordButton(), Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.phase() == RecordingPhase::recording; }));
    h.panel.reset();
    // The condition is never true, so this simply keeps events running for a while, giving a
    // wrongly triggered stop the chance to happen before the checks.
    testkit::waitUntil([] { return false; }, 100);
    EXPECT_EQ(h.controller.phase(), RecordingPhase::recording);
    EXPECT_TRUE(h.recorder->running());
    // The recorder is still running, but for the take: the closed panel no longer asks for
    // metering.
    EXPECT_FALSE(h.controller.monitoringWanted());
    h.panel = std::make_unique<RecordRightPanel>(h.studio, h.controller, h.project.state);
    // The new panel is never shown, so isVisible() would be false for all its children.
    // isVisibleTo() asks whether the button would appear if the panel did.
    EXPECT_TRUE(h.bar().stopButton()->isVisibleTo(h.panel.get()));
    EXPECT_TRUE(h.bar().discardButton()->isVisibleTo(h.panel.get()));
    // Ends the take and waits for that to finish, so the harness is not torn down around a live
    // session.
    testkit::awaitTask(h.controller.cancelSession());
}

TEST(RecordRightPanel, TeleprompterSettingsAndWpmField) {
    RecordPanelHarness h;
    h.make();
    EXPECT_FALSE(h.section().teleprompterSettings()->isVisible());
    // Clicks near the left edge instead of QTest's default, the widget's centre, because a check
    // box can ignore clicks in the blank space beyond its indicator and text.
    QTest::mouseClick(h.section().teleprompterSwitch(), Qt::LeftButton, {}, QPoint(8, h.section().teleprompterSwitch()->height() / 2));
    EXPECT_TRUE(h.controller.teleprompterEnabled());
    ASSERT_TRUE(h.section().teleprompterSettings()->isVisible());
    EXPECT_EQ(h.section().estimateLabel()->text(), "Estimated read time: —");
    QString script;
    // Gives 160 words and a trailing space, which must not count as another word. At the default
    // 160 wpm this is exactly one minute.
    for (int i = 0; i < 160; ++i) script += QStringLiteral("word ");
    h.section().scriptField()->setPlainText(script);
    EXPECT_EQ(h.controller.teleprompterScript(), script);
    EXPECT_EQ(h.section().estimateLabel()->text(), "Estimated read time: 1:00 (160 words @ 160 wpm)");
    ASSERT_EQ(h.section().speedChips().size(), 4);
    EXPECT_TRUE(h.section().speedChips()[1]->isSelected());
    EXPECT_FALSE(h.section().wpmField()->isVisible());

    QTest::mouseClick(h.section().speedChips()[3], Qt::LeftButton);  // Custom
    EXPECT_TRUE(h.controller.usesCustomWpm());
    ASSERT_TRUE(h.section().wpmField()->isVisible());
    EXPECT_EQ(h.section().wpmField()->text(), "190");
    h.section().wpmField()->setFocus();
    // Selecting everything makes the typed digit replace 190 instead of being appended to it.
    h.section().wpmField()->selectAll();
    QTest::keyClicks(h.section().wpmField(), "0");
    // Zero is raised to 1, the lowest speed accepted, which also keeps the read time estimate from
    // dividing by zero.
    EXPECT_EQ(h.controller.customWpm(), 1);
    EXPECT_EQ(h.section().wpmField()->text(), "1") << "the clamped value shows";
    h.section().wpmField()->selectAll();
    QTest::keyClick(h.section().wpmField(), Qt::Key_Backspace);
    EXPECT_EQ(h.controller.customWpm(), 1) << "clearing the field keeps the value";
    // Keys arrive one at a time: the letters are dropped, then the field passes through 2 and 24
    // before it reaches 240.
    QTest::keyClicks(h.section().wpmField(), "abc240");
    EXPECT_EQ(h.section().wpmField()->text(), "240") << "digits only";
    EXPECT_EQ(h.controller.customWpm(), 240);

    QTest::mouseClick(h.section().speedChips()[0], Qt::LeftButton);  // Slow
    EXPECT_FALSE(h.controller.usesCustomWpm());
    EXPECT_EQ(h.controller.wordsPerMinute(), 130);

    // Switching the teleprompter off hides its settings and keeps the script.
    QTest::mouseClick(h.section().teleprompterSwitch(), Qt::LeftButton, {}, QPoint(8, h.section().teleprompterSwitch()->height() / 2));
    EXPECT_FALSE(h.section().teleprompterSettings()->isVisible());
    EXPECT_EQ(h.controller.teleprompterScript(), script);

    // A take locks the script and chips.
    QTest::mouseClick(h.section().teleprompterSwitch(), Qt::LeftButton, {}, QPoint(8, h.section().teleprompterSwitch()->height() / 2));
    QTest::mouseClick(h.bar().recordButton(), Qt::LeftButton);
    // Waits for busy rather than for the recording phase, since the lock already applies during
    // the countdown.
    ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.busy(); }));
    EXPECT_FALSE(h.section().scriptField()->isEnabled());
    for (FilterChip* chip : h.section().speedChips()) EXPECT_FALSE(chip->isEnabled());
    testkit::awaitTask(h.controller.cancelSession());
}

TEST(RecordingInputLevelMeter, SegmentsPeakAndColours) {
    // The meter has 24 segments: 0.5 × 24 = 12. A faint 0.01 gives 0.24 and is rounded up, so any
    // small sound lights one segment, while exact silence lights none. Levels above 1 are capped
    // at 24.
    EXPECT_EQ(RecordingInputLevelMeter::litSegments(0.5), 12);
    EXPECT_EQ(RecordingInputLevelMeter::litSegments(0.01), 1);
    EXPECT_EQ(RecordingInputLevelMeter::litSegments(1.0), 24);
    EXPECT_EQ(RecordingInputLevelMeter::litSegments(0), 0);
    EXPECT_EQ(RecordingInputLevelMeter::litSegments(3), 24);
    // The peak is counted from 1, unlike segmentColor() and segmentRect(), which count from 0.
    EXPECT_EQ(RecordingInputLevelMeter::peakIndex(0.5), 12) << "the twelfth segment, index 11";
    // The colour bands are 0 to 14 green, 15 to 19 yellow and 20 to 23 red. The checks below take
    // both ends of each band, so a boundary that moves by one is caught.
    const QColor green = RecordingInputLevelMeter::segmentColor(0);
    const QColor yellow = RecordingInputLevelMeter::segmentColor(15);
    const QColor red = RecordingInputLevelMeter::segmentColor(20);
    EXPECT_EQ(RecordingInputLevelMeter::segmentColor(14), green);
    EXPECT_EQ(RecordingInputLevelMeter::segmentColor(19), yellow);
    EXPECT_EQ(RecordingInputLevelMeter::segmentColor(23), red);
    EXPECT_NE(green, yellow);
    EXPECT_NE(yellow, red);

    RecordingInputLevelMeter meter;
    meter.resize(46 + 24 * 10, 14);
    // Level and peak are equal, so the peak marker falls on the last lit segment, index 11.
    meter.setLevels(0.5, 0.5);
    const QImage image = meter.grab().toImage();
    const auto centre = [&](int i) { return image.pixelColor(meter.segmentRect(i).center().toPoint()); };
    EXPECT_EQ(centre(0), green);
    EXPECT_EQ(centre(11), green);
    EXPECT_NE(centre(12), green) << "segment 12 is not lit";
    // The peak marker draws a light border on segment 11.
    const QRectF peak = meter.segmentRect(11);
    // Samples the top pixel row above the segment's centre, where the border runs, and compares it
    // with the fill in the middle of the same segment.
    EXPECT_GT(image.pixelColor(int(peak.center().x()), 0).lightness(), centre(11).lightness());
}

// Minutes do not roll over into hours, so 100 minutes reads 100:00, and both parts are padded to
// at least two digits.
TEST(RecordingActionBar, ElapsedText) {
    EXPECT_EQ(formatRecordingElapsed(65s), "01:05");
    EXPECT_EQ(formatRecordingElapsed(100min), "100:00");
    EXPECT_EQ(formatRecordingElapsed(0s), "00:00");
}
