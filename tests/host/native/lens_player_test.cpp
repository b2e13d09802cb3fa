/*
 * Drives LensPlayer from outside: a test opens a clip, seeks or plays, and collects frames with
 * frameForItemTime while a decode thread fills a short queue. Because that thread works on its own
 * and seek completions arrive on the main loop, results are awaited with waitUntil and not read at
 * once. Playback tests pass in a clock they move by hand, so positions follow from known steps.
 * Frames are checked by their time and often by their grey against ffmpeg, and the player's stats
 * show which ones were converted, dropped or skipped.
 */
#include "host/native/lens_player.h"

#include "tests/support/wait_until.h"
#include "tests/support/fake_program.h"
#include "tests/support/spherical_preview_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/pixel_channels.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace kestrovan {
namespace {

using testkit::green;

using testkit::waitUntil;

// A clock the test moves by hand.
struct ManualClock {
    // The value is shared so that a clock handed to a player stays valid without this object, and
    // atomic so that another thread may read it. Starting at 100 shows that players measure from
    // when they start, not from the clock's zero.
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(100.0);
    LensClock clock() const {
        // Copies the shared pointer into the lambda and does not capture this object.
        return [now = now] { return now->load(); };
    }
    // The load and the store are two steps, so only one thread may advance the clock.
    void advance(double seconds) const { now->store(now->load() + seconds); }
};

class LensPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::ScopedSupportDir();
        // The fixtures write into the folder made just before, and the cut copy below is made from
        // pair.insv, so neither order can change.
        fixtures_ = new testkit::SphericalPreviewFixtures(dir_->path());
        ASSERT_TRUE(fixtures_->makeGreyClip("grey.mp4"));
        ASSERT_TRUE(fixtures_->makeLensPair("pair.insv", 1));
        ASSERT_TRUE(fixtures_->makeLens("lens.mp4", false));
        ASSERT_TRUE(fixtures_->makeSoundOnly("sound.mp4"));
        ASSERT_TRUE(fixtures_->makeTextFile("text.mp4"));
        ASSERT_TRUE(fixtures_->makeCutCopy("pair.insv", "cut.mp4"));
    }
    static void TearDownTestSuite() {
        delete fixtures_;
        delete dir_;
    }
    static QString path(const QString& name) { return fixtures_->path(name); }

    // The grey level ffmpeg itself decodes for frame `n` of the grey clip.
    static int referenceGrey(int n) {
        return green(testkit::ffmpegDecodedPixel(path("grey.mp4"), n, 64, 32, 24, dir_->path()));
    }

    // Waits for the frame the player hands out for a time.
    static std::optional<LensFrame> frameAt(LensPlayer& player, double seconds) {
        std::optional<LensFrame> frame;
        // A frame is handed out once, so the predicate stores it as it polls. If none comes within
        // three seconds the optional stays empty, and callers must check it.
        waitUntil([&] { return (frame = player.frameForItemTime(seconds)).has_value(); }, 3000);
        return frame;
    }

    static testkit::ScopedSupportDir* dir_;
    static testkit::SphericalPreviewFixtures* fixtures_;
};

testkit::ScopedSupportDir* LensPlayerTest::dir_ = nullptr;
testkit::SphericalPreviewFixtures* LensPlayerTest::fixtures_ = nullptr;

TEST_F(LensPlayerTest, SeeksExactlyToTheFrameShownAtTheTarget) {
    auto player = LensPlayer::open(path("grey.mp4"), 0);
    ASSERT_NE(player, nullptr);
    struct Case {
        double seconds;
        int frame;
    };
    // 1 s GOPs: 1.0 s is a keyframe, the others decode from the keyframe before them.
    const std::vector<Case> cases{{1.0, 30}, {0.5, 15}, {1.05, 31}, {0.0, 0}, {1.99, 59}, {-3, 0}, {NAN, 0}, {50, 59}};
    // 1.05 * 30 = 31.5, so frame 31 is still shown, and 1.99 * 30 = 59.7 gives frame 59. Negative
    // and NaN targets go to the start, and 50 s goes to the end, where the last frame is 59.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        bool landed = false, finished = false;
        player->seek(c.seconds, [&](bool done) {
            landed = true;
            finished = done;
        });
        // The loop has not run since the seek, so a completion called directly from seek() or from
        // the decode thread would be caught here.
        EXPECT_FALSE(landed) << "completions run on the main loop";
        ASSERT_TRUE(waitUntil([&] { return landed; }));
        EXPECT_TRUE(finished);
        const double position = player->currentTimeSeconds();
        const auto frame = player->frameForItemTime(position);
        ASSERT_TRUE(frame.has_value());
        // Frames are 33 ms apart, so a millisecond allows for timestamp rounding but not for a
        // neighbouring frame.
        EXPECT_NEAR(frame->timeSeconds, c.frame / 30.0, 1e-3);
        EXPECT_NEAR(green(frame->pixels.pixel(32, 24)), referenceGrey(c.frame), 1);
    }
    EXPECT_NEAR(player->currentTimeSeconds(), *player->durationSeconds(), 1e-9) << "a seek past the end stops at the end";
}

TEST_F(LensPlayerTest, SeeksWithAToleranceLandNearTheTargetFromQueuedFramesOrByDecodingOn) {
    auto player = LensPlayer::open(path("grey.mp4"), 0);
    ASSERT_NE(player, nullptr);
    // One frame's length at 30 fps, so a frame on either side of the target may be the answer.
    constexpr double kTolerance = 1.0 / 30.0;
    struct Case {
        const char* name;
        double seconds;
    };
    // From the start: a queued frame, then further on in the same GOP, then past a keyframe and back.
    const std::vector<Case> cases{{"queued", 0.07}, {"same GOP", 0.52}, {"next GOP", 1.41}, {"back", 0.2}, {"end", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Waiting for two converted frames means the first seek starts with frames already queued,
        // which is the path that case is for.
        ASSERT_TRUE(waitUntil([&] { return player->stats().convertedFrames >= 2; }));
        bool landed = false, finished = false;
        player->seek(c.seconds, [&](bool done) {
            landed = true;
            finished = done;
        }, kTolerance);
        EXPECT_FALSE(landed) << "completions run on the main loop";
        ASSERT_TRUE(waitUntil([&] { return landed; }));
        EXPECT_TRUE(finished);
        // The "end" case asks for 5 s, but the seek stops at the duration, so the distance is
        // measured from there.
        const double target = std::min(c.seconds, *player->durationSeconds());
        const auto frame = player->frameForItemTime(player->currentTimeSeconds());
        ASSERT_TRUE(frame.has_value());
        EXPECT_LE(std::abs(frame->timeSeconds - target), kTolerance + 1e-3) << frame->timeSeconds;
        // The tolerance leaves the exact frame open, so the returned time is turned back into a
        // frame number: 0.0667 * 30 rounds to 2. The grey then shows that the pixels belong to the
        // time stated with them.
        const int index = int(std::lround(frame->timeSeconds * 30));
        EXPECT_NEAR(green(frame->pixels.pixel(32, 24)), referenceGrey(index), 1);
    }
}

TEST_F(LensPlayerTest, HandsOutOnlyNewerFramesAtOrBeforeTheTimeAndQueuesThreeAtMost) {
    auto player = LensPlayer::open(path("grey.mp4"), 0);
    ASSERT_NE(player, nullptr);
    const auto first = frameAt(*player, 0.0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->timeSeconds, 0.0);
    EXPECT_FALSE(player->frameForItemTime(0.0).has_value()) << "nothing newer than the frame handed out";

    // Paused, the decode thread fills its queue and stops there.
    ASSERT_TRUE(waitUntil([&] { return player->stats().convertedFrames == 1 + LensPlayer::kQueuedFrameLimit; }));
    // Gives a decode thread that failed to stop at the limit time to convert one more frame. With
    // one frame handed out and three queued, the count has to stay at 4.
    QThread::msleep(50);
    EXPECT_EQ(player->stats().convertedFrames, 1u + LensPlayer::kQueuedFrameLimit);

    // 0.1 s is frame 3; frames 1 and 2 are passed over.
    const auto third = player->frameForItemTime(0.1);
    ASSERT_TRUE(third.has_value());
    EXPECT_NEAR(third->timeSeconds, 0.1, 1e-3);
    // The queue held frames 1, 2 and 3. Asking for 0.1 s took frame 3, so the two older ones count
    // as dropped without being shown.
    EXPECT_EQ(player->stats().droppedUnshownFrames, 2u);
    EXPECT_FALSE(player->frameForItemTime(0.05).has_value()) << "an older time gives nothing";
    EXPECT_FALSE(player->frameForItemTime(NAN).has_value());
}

TEST_F(LensPlayerTest, FollowsItsClockPausesAtTheEndAndHasNoTimeWithoutAClock) {
    ManualClock manual;
    auto player = LensPlayer::open(path("grey.mp4"), 0, manual.clock());
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->rate(), 0.0);
    manual.advance(5);
    // Reading the position while paused ignores the five seconds the clock has moved.
    EXPECT_EQ(player->currentTimeSeconds(), 0.0) << "paused players stand still";

    player->play();
    manual.advance(0.5);
    EXPECT_NEAR(player->currentTimeSeconds(), 0.5, 1e-9);
    player->pause();
    manual.advance(1);
    EXPECT_NEAR(player->currentTimeSeconds(), 0.5, 1e-9);
    // Setting a rate also starts a paused player: 0.25 s of clock at rate 2 adds 0.5 s to the 0.5
    // s already reached.
    player->setRate(2);
    manual.advance(0.25);
    EXPECT_NEAR(player->currentTimeSeconds(), 1.0, 1e-9);

    player->play();
    manual.advance(10);
    EXPECT_NEAR(player->currentTimeSeconds(), *player->durationSeconds(), 1e-9);
    EXPECT_EQ(player->rate(), 0.0) << "the end pauses";

    // A clock without valid times: no valid position while playing.
    auto invalid = std::make_shared<std::atomic<double>>(NAN);
    auto clockless = LensPlayer::open(path("grey.mp4"), 0, [invalid] { return invalid->load(); });
    ASSERT_NE(clockless, nullptr);
    // A paused position does not depend on the clock, so it is 0 even though the clock gives NaN.
    // Once playing, the position is NaN and the rate stays 1, so an invalid time is not taken for
    // the end.
    EXPECT_EQ(clockless->currentTimeSeconds(), 0.0);
    clockless->play();
    EXPECT_TRUE(std::isnan(clockless->currentTimeSeconds()));
    EXPECT_EQ(clockless->rate(), 1.0);
}

TEST_F(LensPlayerTest, DropsLateFramesBeforeConvertingThemAndJumpsAheadWhenFarBehind) {
    struct Case {
        double jumpSeconds;
        double shownSeconds;  // the frame shown once the player has caught up
        uint64_t minimumLate;
        uint64_t skipsAhead;
    };
    // 0.4 s behind: frames 3 to 11 are decoded and dropped unconverted. 1.0 s behind: decoding jumps
    // to the keyframe at 1.0 s instead of working through the late frames.
    const std::vector<Case> cases{{0.4, 0.4, 9, 0}, {1.0, 1.0, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jumpSeconds);
        ManualClock manual;
        auto player = LensPlayer::open(path("grey.mp4"), 0, manual.clock());
        ASSERT_NE(player, nullptr);
        // Waiting for a full queue gives the counts a known start: frames 0, 1 and 2 are
        // converted, and decoding goes on from frame 3.
        ASSERT_TRUE(waitUntil([&] { return player->stats().convertedFrames == LensPlayer::kQueuedFrameLimit; }));
        player->play();
        manual.advance(c.jumpSeconds);
        std::optional<LensFrame> shown;
        ASSERT_TRUE(waitUntil([&] {
            // An older queued frame may be handed out first, so the newest one is kept and polling
            // goes on. The margin of 0.01 s is well under a frame's length.
            if (auto frame = player->frameForItemTime(player->currentTimeSeconds())) shown = frame;
            return shown && shown->timeSeconds > c.shownSeconds - 0.01;
        }));
        EXPECT_NEAR(shown->timeSeconds, c.shownSeconds, 1e-3);
        const LensPlayer::Stats stats = player->stats();
        // At 0.4 s frame 12 is due, and frames 3 to 11 make the nine late ones.
        EXPECT_GE(stats.droppedLateFrames, c.minimumLate);
        EXPECT_EQ(stats.skipsAhead, c.skipsAhead);
        // The frames queued before playing, the one shown, and at most a queue's worth after it.
        EXPECT_LE(stats.convertedFrames, uint64_t(2 * LensPlayer::kQueuedFrameLimit + 1)) << "late frames are not converted";
    }
}

TEST_F(LensPlayerTest, ALaterSeekCutsAnEarlierOneShortAndBothComplete) {
    auto player = LensPlayer::open(path("grey.mp4"), 0);
    ASSERT_NE(player, nullptr);
    std::vector<std::pair<int, bool>> completions;
    // Both seeks are asked for before the loop runs, so the first is overtaken. It must still be
    // answered, with false and ahead of the second.
    player->seek(0.5, [&](bool finished) { completions.push_back({1, finished}); });
    player->seek(1.5, [&](bool finished) { completions.push_back({2, finished}); });
    ASSERT_TRUE(waitUntil([&] { return completions.size() == 2; }));
    EXPECT_EQ(completions[0], std::make_pair(1, false));
    EXPECT_EQ(completions[1], std::make_pair(2, true));
    const auto frame = player->frameForItemTime(1.5);
    ASSERT_TRUE(frame.has_value());
    EXPECT_NEAR(frame->timeSeconds, 1.5, 1e-3);

    // A player that goes away with a seek asked for still answers it once: unfinished when the seek was
    // still in flight, finished when its decoder thread landed it first.
    std::optional<bool> last;
    int answers = 0;
    player->seek(0.2, [&](bool finished) {
        ++answers;
        last = finished;
    });
    // The completion may arrive after the player is gone and writes to local variables, so the
    // test has to wait for it before returning.
    player.reset();
    ASSERT_TRUE(waitUntil([&] { return last.has_value(); }));
    // This predicate is never true, so the wait runs its full 50 ms and would catch a second
    // answer.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(answers, 1);
}

TEST_F(LensPlayerTest, ChoosesStreamsAmongVideoStreamsAndOpensByContent) {
    const auto front = LensPlayer::open(path("pair.insv"), 0);
    const auto back = LensPlayer::open(path("pair.insv"), 1);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(back, nullptr);
    const auto frontFrame = frameAt(*front, 0);
    const auto backFrame = frameAt(*back, 0);
    ASSERT_TRUE(frontFrame && backFrame);
    // The back lens is the front's pattern negated.
    const uint32_t f = frontFrame->pixels.pixel(40, 200), b = backFrame->pixels.pixel(40, 200);
    // Bits 16 to 23 hold red. A value v in one lens is 255 - v in the other, so the two add up to
    // 255, and 12 levels allow for compression losses.
    EXPECT_NEAR(int(f >> 16 & 0xff) + int(b >> 16 & 0xff), 255, 12);
    EXPECT_EQ(LensPlayer::open(path("pair.insv"), 2), nullptr) << "an index equal to the count is no stream";
    EXPECT_EQ(LensPlayer::open(path("pair.insv"), -1), nullptr);
    for (const char* name : {"sound.mp4", "text.mp4", "cut.mp4", "missing.mp4"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LensPlayer::open(path(name), 0), nullptr);
    }
}

TEST_F(LensPlayerTest, AFileThatBreaksOffEndsItsFramesAndKeepsTheLastOne) {
    // The index first, then only half of the frames' data.
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-i", path("lens.mp4"), "-c", "copy", "-movflags", "+faststart", "-f", "mp4",
                                          path("faststart.mp4")}));
    // Because the index was moved to the front, the first half of the file still has it. The
    // player can open the movie and learns its full duration.
    QFile whole(path("faststart.mp4"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile half(path("broken.mp4"));
    ASSERT_TRUE(half.open(QIODevice::WriteOnly));
    half.write(bytes.left(bytes.size() / 2));
    // Closing flushes the bytes to disk before the player opens the file by name.
    half.close();

    ManualClock manual;
    auto player = LensPlayer::open(path("broken.mp4"), 0, manual.clock());
    ASSERT_NE(player, nullptr);
    player->play();
    // The clock moves one frame at a time, waiting for each frame, until frames stop coming.
    double lastTime = -1;
    int misses = 0;
    // Stops after four steps in a row without a frame, or after 70 steps at most, so a player that
    // never runs dry cannot hang the test.
    for (int step = 0; step < 70 && misses < 4; ++step) {
        manual.advance(1.0 / 30);
        const bool arrived = waitUntil([&] {
            auto frame = player->frameForItemTime(player->currentTimeSeconds());
            if (frame) lastTime = frame->timeSeconds;
            return frame.has_value();
        }, 400);
        // A frame that arrives clears the count, so one slow frame is not taken for the end of the
        // file.
        misses = arrived ? 0 : misses + 1;
    }
    manual.advance(5);
    EXPECT_GT(lastTime, 0.1);
    EXPECT_LT(lastTime, 1.9) << "the frames end where the file breaks off";
    // The position runs on with the clock to the duration the index states, although the frames
    // stopped earlier.
    EXPECT_NEAR(player->currentTimeSeconds(), *player->durationSeconds(), 1e-9);
}

}  // namespace
}  // namespace kestrovan
