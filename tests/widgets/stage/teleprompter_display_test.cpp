// The teleprompter's lead-in, hand-off and scrolling, stepped with a test clock, and what it paints.

#include "app/widgets/stage/teleprompter_display.h"

#include "app/recording/audio_input_preferences.h"
#include "app/recording/recording_controller.h"
#include "app/widgets/stage/recording_overlays.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_microphone_recorder.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

using namespace kestrovan;
using namespace std::chrono_literals;

namespace {

// The folder is created on each call because QImage and QPixmap saves do not make missing
// directories. The images are only for looking at by eye; no test reads them back.
QString teleprompterScreenshot(const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/teleprompter";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

// Every ninth word ends its line, so the script has many lines and overflows the viewport. The
// count sets the read time: 160 words at 160 words per minute is 60 s.
QString wordsOf(int count) {
    QString script;
    for (int i = 0; i < count; ++i) script += (i % 9 == 8) ? QStringLiteral("word\n") : QStringLiteral("word ");
    return script;
}

// The display's clock lambda captures this struct's address, so an instance must stay where it was
// constructed; a moved-to copy would leave the clock reading the old object.
struct SteppedDisplay {
    qint64 nowUs = 0;
    std::unique_ptr<TeleprompterDisplay> display;

    explicit SteppedDisplay(const TeleprompterInputs& inputs, QSize size = {340, 600}) {
        // The display starts with empty inputs and gets the real ones last, once the test clock,
        // size and visibility are in place. A countdown or scroll begun by setInputs is then timed
        // from nowUs = 0 and not from real time.
        display = std::make_unique<TeleprompterDisplay>(TeleprompterInputs{}, nullptr);
        display->nowUs = [this] { return nowUs; };
        display->resize(size);
        display->show();
        display->setInputs(inputs);
    }
    // Moves the clock in one jump and then runs a single tick, so even a ten-second step is one
    // frame.
    void advance(qint64 us) {
        nowUs += us;
        display->onTick();
    }
};

}  // namespace

TEST(TeleprompterDisplay, LeadInOffsets) {
    // The resting line is 0.38 of the viewport height, 0.38 * 400 = 152. Reading 1200 units in 60
    // s is 20 per second, and 3.7 s of that adds 74, giving 226.
    EXPECT_DOUBLE_EQ(teleprompterLeadInOffset(60s, 0, 1200, 400), 152 + 1200.0 / 60e6 * 3.7e6);
    EXPECT_NEAR(teleprompterLeadInOffset(60s, 0, 1200, 400), 226, 1e-9);
    // At full progress 0.7 s of travel is left: 152 + 20 * 0.7 = 166.
    EXPECT_NEAR(teleprompterLeadInOffset(60s, 1, 1200, 400), 166, 1e-9);
    EXPECT_NEAR(teleprompterLeadInOffset(60s, 5, 1200, 400), 166, 1e-9) << "progress is clamped";
    // A viewport without height gives 0, while a zero read time or zero extent drops only the
    // travel and leaves 152, with no division by zero.
    EXPECT_EQ(teleprompterLeadInOffset(60s, 0, 1200, 0), 0);
    EXPECT_NEAR(teleprompterLeadInOffset(0s, 0, 1200, 400), 152, 1e-9);
    EXPECT_NEAR(teleprompterLeadInOffset(60s, 0, 0, 400), 152, 1e-9);
}

TEST(TeleprompterDisplay, CountdownHandsOffToScrollingWithoutAJump) {
    SteppedDisplay s({.script = wordsOf(160), .wordsPerMinute = 160, .isCountdown = true});
    TeleprompterDisplay& d = *s.display;
    EXPECT_TRUE(d.tickerRunning());
    const double h = d.viewportHeight();
    ASSERT_GT(d.scrollExtent(), 0);
    EXPECT_NEAR(d.textTop(), teleprompterLeadInOffset(60s, 0, d.scrollExtent(), h), 1e-6);
    s.advance(3'000'000);
    EXPECT_DOUBLE_EQ(d.countdownProgress(), 1);
    const double topAtHandoff = d.textTop();
    // The text top is the anchor at 0.38 of the height minus the scroll offset. The text still
    // sits below the anchor here, so the expected offset is negative, by 0.7 s of travel.
    const double expectedHandoff = 0.38 * h - topAtHandoff;
    EXPECT_NEAR(d.handoffOffset(), expectedHandoff, 1e-6);
    d.setInputs({.script = wordsOf(160), .wordsPerMinute = 160, .isScrolling = true});
    EXPECT_NEAR(d.scrollOffset(), expectedHandoff, 1e-6);
    EXPECT_NEAR(d.textTop(), topAtHandoff, 1e-6) << "scrolling continues where the countdown left the text";
    // The first line reaches the anchor 0.7 s later.
    s.advance(700'000);
    EXPECT_NEAR(d.scrollOffset(), 0, 0.05);
    // From the hand-off the whole extent takes the read time plus the lead-in.
    s.advance(60'000'000 - 1000);
    EXPECT_LT(d.scrollOffset(), d.scrollExtent());
    s.advance(2000);
    EXPECT_NEAR(d.scrollOffset(), d.scrollExtent(), 0.01);
    // Finishing returns the text to the anchor line and stops the ticker.
    d.setInputs({.script = wordsOf(160), .wordsPerMinute = 160});
    EXPECT_EQ(d.scrollOffset(), 0);
    EXPECT_NEAR(d.textTop(), 0.38 * h, 1e-6);
    EXPECT_FALSE(d.tickerRunning());
}

TEST(TeleprompterDisplay, ASpeedChangeAppliesFromTheNextFrame) {
    SteppedDisplay s({.script = wordsOf(160), .wordsPerMinute = 160, .isScrolling = true});
    TeleprompterDisplay& d = *s.display;
    EXPECT_EQ(d.scrollOffset(), 0) << "a display made while recording starts at offset 0";
    s.advance(10'000'000);
    const double slowRate = d.scrollOffset() / 10.0;
    EXPECT_NEAR(slowRate, d.scrollExtent() / 60.0, 0.01);
    // Doubling the words per minute halves the read time to 30 s, so the rate should about double;
    // the 1.5 factor below leaves slack. The offset is sampled after the change so that only the
    // next second's movement is measured.
    d.setInputs({.script = wordsOf(160), .wordsPerMinute = 320, .isScrolling = true});
    const double before = d.scrollOffset();
    s.advance(1'000'000);
    EXPECT_GT(d.scrollOffset() - before, slowRate * 1.5);
}

TEST(TeleprompterDisplay, AnEmptyScriptShowsTheHintAndNeverScrolls) {
    // A script of blanks only must count as empty, even with scrolling switched on.
    SteppedDisplay s({.script = QStringLiteral("   "), .wordsPerMinute = 160, .isScrolling = true});
    TeleprompterDisplay& d = *s.display;
    s.advance(5'000'000);
    EXPECT_EQ(d.scrollOffset(), 0);
    EXPECT_EQ(d.scrollExtent(), 0);
    EXPECT_TRUE(d.readTimeText().isEmpty());
    const QImage image = d.grab().toImage();
    image.save(teleprompterScreenshot("empty"));
    // Some light hint text lies in the middle of the viewport.
    bool light = false;
    const int y = d.viewportRect().center().y();
    for (int x = 20; x < 320 && !light; ++x)
        for (int dy = -12; dy <= 12 && !light; ++dy) light = image.pixelColor(x, y + dy).lightness() > 100;
    EXPECT_TRUE(light);
}

TEST(TeleprompterDisplay, PaintsTheFocusBandAndAReadTime) {
    SteppedDisplay s({.script = wordsOf(160), .wordsPerMinute = 160});
    TeleprompterDisplay& d = *s.display;
    EXPECT_EQ(d.readTimeText(), "1:00");
    const QImage image = d.grab().toImage();
    image.save(teleprompterScreenshot("idle"));
    const QRect viewport = d.viewportRect();
    // The band's top edge lies 18 above 40% of the viewport height. Widget coordinates are used as
    // image pixels, which needs a device pixel ratio of 1.
    const int bandTop = viewport.top() + int(0.4 * viewport.height() - 18);
    // The band's lines span from x = 16 to width - 16, lighter than the background beside them.
    const QColor background = image.pixelColor(5, bandTop);
    bool lineFound = false;
    // Column 17 is just inside the band and column 5 just outside it. One row either way absorbs
    // rounding of the edge.
    for (int dy = -1; dy <= 1 && !lineFound; ++dy) lineFound = image.pixelColor(17, bandTop + dy) != background;
    EXPECT_TRUE(lineFound);
}

TEST(RecordingTeleprompterPanel, FollowsTheController) {
    testkit::ScopedSupportDir support;
    testkit::ProjectStateHarness project;
    project.load({}, Timeline{});
    testkit::RecordingAnalytics analytics;
    RecordingController controller(&analytics, std::make_unique<testkit::FakeMicrophoneRecorder>(),
                                   std::make_unique<AudioInputPreferences>());
    // A short step keeps the real-time countdown brief, yet it must last long enough for the wait
    // below to see it.
    controller.countdownStep = 30ms;
    controller.setTeleprompterEnabled(true);
    controller.setTeleprompterScript(wordsOf(40));
    RecordingTeleprompterPanel panel;
    panel.resize(340, 600);
    // The script is set before the panel is attached, so the next check shows that attaching picks
    // up existing state.
    panel.setController(&controller);
    EXPECT_EQ(panel.display()->inputs().script, wordsOf(40));
    auto task = controller.startRecording(&project.state);
    // The panel's display runs on its own clock here, so the test waits for state flags and does
    // not check exact offsets. The countdown has to be seen before scrolling, which proves the
    // order.
    ASSERT_TRUE(testkit::waitUntil([&] { return panel.display()->inputs().isCountdown; }));
    ASSERT_TRUE(testkit::waitUntil([&] { return panel.display()->inputs().isScrolling; }));
    EXPECT_TRUE(panel.display()->tickerRunning());
    panel.grab().save(teleprompterScreenshot("recording"));
    testkit::awaitTask(controller.cancelSession());
    // Nothing is polled after the cancel: once its task has finished, the display must already be
    // reset.
    EXPECT_FALSE(panel.display()->inputs().isScrolling);
    EXPECT_EQ(panel.display()->scrollOffset(), 0);
    EXPECT_FALSE(panel.display()->tickerRunning());
}
