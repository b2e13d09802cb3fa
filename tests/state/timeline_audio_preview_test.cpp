/*
 * Checks how timeline audio is previewed: which clips get a player, where each player is sought,
 * how loud it is and when it plays, pauses or goes away. Most tests build a Fixture, whose
 * FakePlayers and clock share one FakeWorld; a test scripts that world, calls sync with a timeline
 * position and then compares the logged calls. The fake clock moves only when a test or a fake
 * sleep moves it, so those tests never wait in real time. The last two tests drive real libmpv
 * players and compare what they report, or the sound they write to a file, with the expected
 * numbers.
 */
#include "app/state/timeline_audio_preview.h"

#include "app/player/media_player_layer.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

#include <qcoro/qcorotimer.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPromise>
#include <QFuture>
#include <qcoro/qcorofuture.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace kestrovan;

namespace {

// The world the fake players live in: a clock, a call log and the positions they report.
struct FakeWorld {
    // The start value is arbitrary but above zero; only differences between readings of this clock
    // matter to the tests.
    int64_t nowMs = 10'000;
    QStringList calls;
    std::vector<int> sleeps;
    // Position reported by the next reads; when empty a player reports where it was last sought.
    std::vector<int64_t> scriptedPositions;
    // Replaces the last sought position for as long as it is set, which lets a test hold a player
    // away from its target. Entries in scriptedPositions are used up first.
    std::optional<int64_t> positionOverride;
    bool failVideoSelection = false;
    bool failOpen = false;
    std::shared_ptr<QPromise<void>> openGate;  // holds every open until finished

    // Sleeping returns at once: it records the length and moves nowMs forward by the same amount,
    // so code that waits by this clock sees time pass. Both lambdas keep a pointer to this world,
    // which must therefore outlive the preview and stay where it is.
    TimelineAudioPreview::Clock clock() {
        return {[this] { return nowMs; },
                [this](int ms) -> QCoro::Task<void> {
                    sleeps.push_back(ms);
                    nowMs += ms;
                    co_return;
                }};
    }
};

// Logs each command as "p<id> <command>", so an expected list shows both the order of the calls
// and which player got them. Position reads are not logged.
class FakePlayer : public TimelineAudioPlayer {
public:
    FakePlayer(FakeWorld& world, int id) : world_(world), id_(id) {}
    QCoro::Task<void> open(QString path, int64_t startMs) override {
        // Logged before the gate and the failure, so an open that is held or throws still shows in
        // the call log.
        log(QStringLiteral("open %1 %2").arg(path).arg(startMs));
        // The future is taken while the gate exists, so the test may drop its promise afterwards
        // without disturbing a waiting open.
        if (world_.openGate) co_await world_.openGate->future();
        if (world_.failOpen) throw std::runtime_error("cannot open");
        // Reached only by an open that succeeds. Without a script or override the player then
        // reports the start position exactly.
        position_ = startMs;
    }
    QCoro::Task<void> selectNoVideo() override {
        log("vid no");
        // Thrown after logging, as in open, so the attempt stays visible even when the caller
        // swallows the error.
        if (world_.failVideoSelection) throw std::runtime_error("no video track");
        co_return;
    }
    QCoro::Task<void> setVolume(double v) override {
        log(QStringLiteral("volume %1").arg(v));
        co_return;
    }
    QCoro::Task<void> seek(int64_t ms) override {
        log(QStringLiteral("seek %1").arg(ms));
        position_ = ms;
        co_return;
    }
    // Takes the next scripted position if there is one and removes it, so each read moves the
    // script on. After that it reports the override, or failing that the last opened or sought
    // position. Time alone never moves a fake player: playing for a second leaves its position
    // unchanged.
    int64_t positionMs() override {
        if (!world_.scriptedPositions.empty()) {
            const int64_t p = world_.scriptedPositions.front();
            world_.scriptedPositions.erase(world_.scriptedPositions.begin());
            return p;
        }
        return world_.positionOverride.value_or(position_);
    }
    QCoro::Task<void> play() override {
        log("play");
        co_return;
    }
    QCoro::Task<void> pause() override {
        log("pause");
        co_return;
    }
    void dispose() override { log("dispose"); }

private:
    void log(const QString& text) { world_.calls.append(QStringLiteral("p%1 %2").arg(id_).arg(text)); }
    FakeWorld& world_;
    int id_;
    int64_t position_ = 0;
};

// The world and the counter are declared before the preview, because the preview's factory and
// clock refer to them; members are destroyed in reverse order, so the preview goes first.
struct Fixture {
    FakeWorld world;
    int made = 0;
    // The counter is raised before use, so the first player is p1 and every replacement gets a new
    // number. That is how a test tells a reused player from a new one.
    TimelineAudioPreview preview{[this] { return std::make_unique<FakePlayer>(world, ++made); }, world.clock()};
    TimelineAudioSnapshot project;

    Fixture() {
        project.tracks = {AudioTrack{.id = "t1"}, AudioTrack{.id = "t2"}};
        AudioAsset music;
        music.id = "music";
        music.sourcePath = "/m/music.wav";
        AudioAsset voice;
        voice.id = "voice";
        voice.sourcePath = "/m/voice.wav";
        AudioAsset pathless;
        pathless.id = "pathless";
        project.assets = {music, voice, pathless};
        // The clip covers timeline 0 to 10,000 and starts 5,000 into its source, so timeline
        // position t plays source position 5,000 + t. The seek targets in the tests below follow
        // from this sum.
        project.clips = {clip("a", "t1", "music", 0, 5000, 10'000)};
    }
    static AudioClip clip(QString id, QString track, QString asset, double start, double sourceStart, double duration) {
        AudioClip c;
        c.id = id;
        c.trackId = track;
        c.assetId = asset;
        c.timelineStartMs = start;
        c.sourceStartMs = sourceStart;
        c.durationMs = duration;
        return c;
    }
    // Runs one sync to its end and lets its exception through, which the failing-open test relies
    // on.
    void sync(double t, bool playing, bool hard = false) { testkit::awaitTask(preview.sync(project, t, playing, hard)); }
    // Returns the log and leaves it empty, so each comparison covers just the calls since the last
    // take.
    QStringList takeCalls() { return std::exchange(world.calls, {}); }
};

TEST(AudioClipGain, FadesVolumesAndMutes) {
    AudioTrack track{.id = "t"};
    // The clip covers 1,000 to 11,000 on the timeline; the times below are timeline times, not
    // offsets into the clip.
    AudioClip clip = Fixture::clip("c", "t", "a", 1000, 0, 10'000);
    clip.fadeInMs = 1000;
    // 500 ms into a 1,000 ms fade gives 500 / 1,000 = 0.5.
    EXPECT_DOUBLE_EQ(audioClipGainAt(clip, track, 1500), 0.5);
    clip.fadeInMs = 0;
    clip.fadeOutMs = 2000;
    // 500 ms before the end at 11,000, inside a 2,000 ms fade-out, gives 500 / 2,000 = 0.25.
    EXPECT_DOUBLE_EQ(audioClipGainAt(clip, track, 10'500), 0.25);
    clip.fadeOutMs = 0;
    clip.volume = 3;
    track.volume = 2;
    // Multiplying the raw volumes would give 6; the expected gain of 4 shows that there is an
    // upper limit.
    EXPECT_DOUBLE_EQ(audioClipGainAt(clip, track, 2000), 4.0);
    EXPECT_EQ(audioClipGainAt(clip, track, 999), 0.0);
    EXPECT_EQ(audioClipGainAt(clip, track, 11'000), 0.0);  // the end is outside
    track.muted = true;
    EXPECT_EQ(audioClipGainAt(clip, track, 2000), 0.0);
    track.muted = false;
    clip.muted = true;
    EXPECT_EQ(audioClipGainAt(clip, track, 2000), 0.0);
}

TEST(TimelineAudioPreview, NewPlayerOpensSeeksSettlesAndPlays) {
    Fixture f;
    f.project.clips[0].volume = 3;
    f.project.tracks[0].volume = 2;
    // The player takes a while to land near the target: two reads far away, then close.
    f.world.scriptedPositions = {0, 200, 5'950};
    // Timeline 1,000.4 plus the source offset of 5,000 is 6,000.4, which is opened and sought as
    // 6,000. The gain of 4 still becomes volume 100, the top of the player's scale.
    f.sync(1000.4, true);
    EXPECT_EQ(f.takeCalls(), (QStringList{"p1 open /m/music.wav 6000", "p1 vid no", "p1 volume 100", "p1 seek 6000", "p1 play"}));
    // The reads 0 and 200 are too far from 6,000, and each costs one 25 ms sleep. The third,
    // 5,950, is 50 ms off and counts as settled, so no third sleep follows.
    EXPECT_EQ(f.world.sleeps, (std::vector<int>{25, 25}));
    EXPECT_TRUE(f.preview.isPlayerPlaying("a"));

    // A player that never settles is read 24 times, 25 ms apart.
    Fixture g;
    // Holds the reported position at 0 while the target is 6,000, so no read can ever count as
    // settled.
    g.world.positionOverride = 0;
    g.sync(1000, false);
    EXPECT_EQ(g.world.sleeps.size(), 24u);

    // A failing video-track selection is ignored; a failing open reaches the caller.
    Fixture h;
    h.world.failVideoSelection = true;
    h.sync(0, false);
    EXPECT_EQ(h.preview.playerCount(), 1);
    Fixture k;
    k.world.failOpen = true;
    EXPECT_THROW(k.sync(0, false), std::runtime_error);
    // The throwing step must clear the syncing flag too, or later calls would look as if a step
    // were still running.
    EXPECT_FALSE(k.preview.isSyncing());
}

TEST(TimelineAudioPreview, AudibilityMutedTracksAndPlayerLifetimes) {
    Fixture f;
    f.project.clips.push_back(Fixture::clip("quiet", "t2", "voice", 0, 0, 10'000));
    f.project.clips.back().volume = 0.001;  // exactly the threshold: inaudible
    // This clip's asset exists but has no source path, while the next clip names an asset the
    // project does not contain. Neither may get a player, and neither may make the sync fail.
    f.project.clips.push_back(Fixture::clip("nopath", "t2", "pathless", 0, 0, 10'000));
    f.project.clips.push_back(Fixture::clip("noasset", "t2", "gone", 0, 0, 10'000));
    f.sync(1000, true);
    EXPECT_EQ(f.preview.playerCount(), 1);
    EXPECT_NE(f.preview.playerFor("a"), nullptr);
    EXPECT_EQ(f.preview.playerFor("quiet"), nullptr);
    f.takeCalls();

    // Muting the track keeps the player, silent and paused.
    f.project.tracks[0].muted = true;
    // Clock and timeline both move on by 100 ms while the fake player stays at 6,000. That lag is
    // small enough that no seek appears in the expected calls.
    f.world.nowMs += 100;
    f.sync(1100, true);
    EXPECT_EQ(f.takeCalls(), (QStringList{"p1 volume 0", "p1 pause"}));
    EXPECT_EQ(f.preview.playerCount(), 1);
    EXPECT_FALSE(f.preview.isPlayerPlaying("a"));
    EXPECT_EQ(f.preview.appliedVolume("a"), 0);
    f.project.tracks[0].muted = false;

    // A volume change below 0.5 on the 0..100 scale is not applied.
    f.preview.setVolume(0.996);
    f.sync(1200, false);
    EXPECT_FALSE(f.takeCalls().filter("volume").isEmpty());  // from 0 back to 99.6
    // 0.999 is 99.9 on the player's scale, 0.3 away from the 99.6 already applied, so it stays
    // below the step that is sent.
    f.preview.setVolume(0.999);
    f.sync(1300, false);
    EXPECT_TRUE(f.takeCalls().filter("volume").isEmpty());

    // A changed path gets a new player; leaving the clip disposes it.
    f.project.assets[0].sourcePath = "/m/music-2.wav";
    f.sync(1400, false);
    EXPECT_EQ(f.takeCalls().mid(0, 2), (QStringList{"p1 dispose", "p2 open /m/music-2.wav 6400"}));
    // The clip ends at 10,000, so 20,000 is outside it. The player was already paused, hence a
    // dispose with no pause before it.
    f.sync(20'000, false);
    EXPECT_EQ(f.takeCalls(), QStringList{"p2 dispose"});
    EXPECT_EQ(f.preview.playerCount(), 0);

    // Suppressed: every player goes and nothing plays.
    f.sync(1000, true);
    f.takeCalls();
    f.preview.setSuppressed(true);
    f.sync(1100, true);
    // This player was playing, so it is paused before it is disposed.
    EXPECT_EQ(f.takeCalls(), (QStringList{"p3 pause", "p3 dispose"}));
    f.sync(1200, true);
    EXPECT_TRUE(f.takeCalls().isEmpty());
    f.preview.setSuppressed(false);
    f.sync(1200, true);
    f.preview.dispose();
    // The players before this one were disposed and their calls taken already, so the single
    // dispose belongs to the player made after suppression ended.
    EXPECT_EQ(f.takeCalls().filter("dispose").size(), 1);
}

TEST(TimelineAudioPreview, DriftCorrectionWhilePlaying) {
    Fixture f;
    f.sync(1000, true);  // opened and sought at 6,000
    f.takeCalls();
    // Each case moves the clock and the timeline by advanceMs, then sets where the player claims
    // to be. The timeline goes through 2,000, 2,100, 2,200, 3,200 and 4,200, so the targets are
    // 7,000, 7,100, 7,200, 8,200 and 9,200. The cases build on each other: a seek in one affects
    // how soon the next may come, so their order matters.
    struct Case { int64_t advanceMs; int64_t playerPosition; bool holdOff; bool seeks; } cases[] = {
        {1000, 6700, false, false},   // target 7,000: 300 behind
        {100, 6700, false, true},     // 1,100 ms since the seek, 400 behind (target 7,100)
        {100, 6500, false, false},    // 100 ms after that seek
        {1000, 7000, true, false},    // 800 behind but held off
        {1000, 7000, false, true},    // the hold-off has passed
    };
    double t = 1000;
    for (const auto& c : cases) {
        f.world.nowMs += c.advanceMs;
        t += c.advanceMs;
        // Must come after the clock has moved, since the hold-off counts from the moment of this
        // call.
        if (c.holdOff) f.preview.holdOffResync();
        f.world.positionOverride = c.playerPosition;
        f.sync(t, true);
        const bool sought = !f.takeCalls().filter("seek").isEmpty();
        EXPECT_EQ(sought, c.seeks) << "at " << t;
    }
    // Paused or hard sync: always positioned exactly.
    f.world.positionOverride = std::nullopt;
    // The timeline moves on by just 10 ms and the clock not at all, yet a seek is expected because
    // this sync is not playing.
    f.sync(t + 10, false);
    EXPECT_FALSE(f.takeCalls().filter("seek").isEmpty());
}

TEST(TimelineAudioPreview, CallsDuringAStepCollapseIntoOne) {
    Fixture f;
    // With the gate in place the first step stops inside open, which leaves time to make three
    // more calls while it runs.
    f.world.openGate = std::make_shared<QPromise<void>>();
    f.world.openGate->start();
    auto first = f.preview.sync(f.project, 1000, false, false);
    EXPECT_TRUE(f.preview.isSyncing());
    auto second = f.preview.sync(f.project, 2000, true, false);
    auto third = f.preview.sync(f.project, 3000, true, true);
    auto fourth = f.preview.sync(f.project, 4000, true, false);
    // Finished before it is dropped: destroying a QPromise that has not finished cancels its
    // future.
    f.world.openGate->finish();
    f.world.openGate.reset();
    testkit::awaitTask(std::move(first));
    testkit::awaitTask(std::move(second));
    testkit::awaitTask(std::move(third));
    testkit::awaitTask(std::move(fourth));
    // Four calls make two steps: the one that was held, and a single one for the three calls that
    // came in meanwhile.
    EXPECT_EQ(f.preview.stepCount(), 2);
    EXPECT_FALSE(f.preview.isSyncing());
    // The second step used the last position with the hard sync of the middle call.
    const QStringList calls = f.takeCalls();
    // The last call asked for timeline 4,000, and 4,000 + 5,000 = 9,000; positions 2,000 and 3,000
    // were never the target of this last seek.
    EXPECT_EQ(calls.filter("seek").last(), "p1 seek 9000");
    EXPECT_EQ(calls.last(), "p1 play");
}

TEST(TimelineAudioPreview, PlaysThroughLibmpvWithTheNullOutput) {
    if (!initializeMediaPlayerLayer()) GTEST_SKIP() << "libmpv is not available";
    testkit::ScopedSupportDir support;
    const QString wav = support.filePath("tone.wav");
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=8", wav}));
    // Plain pointers to players the preview owns. They must not be used after a sync that drops
    // the player, as the one past the clip's end does.
    std::vector<MpvTimelineAudioPlayer*> made;
    TimelineAudioPreview preview([&] {
        // The null output needs no sound card, so the test can run on a machine without one.
        auto player = std::make_unique<MpvTimelineAudioPlayer>(QMap<QString, QString>{{"ao", "null"}});
        made.push_back(player.get());
        return player;
    });
    TimelineAudioSnapshot project;
    project.tracks = {AudioTrack{.id = "t1"}};
    AudioAsset asset;
    asset.id = "tone";
    asset.sourcePath = wav;
    project.assets = {asset};
    AudioClip clip = Fixture::clip("a", "t1", "tone", 0, 1000, 6000);
    clip.volume = 0.5;
    project.clips = {clip};

    testkit::awaitTask(preview.sync(project, 2000, false, true));
    ASSERT_EQ(made.size(), 1u);
    // Timeline 2,000 plus the clip's source start of 1,000 is 3,000. The tolerance allows for a
    // real player landing near the target, not on it.
    EXPECT_NEAR(double(made[0]->positionMs()), 3000, 120);
    EXPECT_NEAR(made[0]->volume(), 50, 0.01);
    EXPECT_TRUE(made[0]->isPaused());
    testkit::awaitTask(preview.sync(project, 2000, true, false));
    EXPECT_FALSE(made[0]->isPaused());
    // Playback here runs in real time, so the test keeps handling events until the player has
    // advanced 300 ms, and gives up after 5 seconds.
    QElapsedTimer clock;
    clock.start();
    while (made[0]->positionMs() < 3300 && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GE(made[0]->positionMs(), 3300);  // it plays
    testkit::awaitTask(preview.sync(project, 9000, true, false));  // past the clip
    EXPECT_EQ(preview.playerCount(), 0);

    // A file that cannot be played fails the sync.
    project.assets[0].sourcePath = support.filePath("missing.wav");
    EXPECT_ANY_THROW(testkit::awaitTask(preview.sync(project, 2000, false, false)));
    preview.dispose();
}

// A mono take is heard on both sides of a stereo output at the level the export gives it, not
// 3 dB lower as mpv's own stereo conversion would make it; a stereo file stays as it is.
TEST(TimelineAudioPreview, MonoSoundReachesBothSidesAtItsLevel) {
    if (!initializeMediaPlayerLayer()) GTEST_SKIP() << "libmpv is not available";
    testkit::ScopedSupportDir support;
    const double amplitude = 0.1;  // -20 dBFS
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << channels << " channels");
        const QString source = support.filePath(QStringLiteral("tone%1.wav").arg(channels));
        // One channel's 1 kHz sine as an ffmpeg expression. The stereo source repeats it after a
        // "|", so both of its channels carry the same tone.
        const QString tone = QStringLiteral("%1*sin(2*PI*1000*t)").arg(amplitude);
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i",
                                              QStringLiteral("aevalsrc=%1:s=48000:d=1").arg(channels == 1 ? tone : tone + "|" + tone),
                                              "-c:a", "pcm_f32le", source}));
        const QString heard = support.filePath(QStringLiteral("heard%1.wav").arg(channels));
        {
            // The file output stands in for a stereo sound card; it takes the sound as fast as it comes.
            MpvTimelineAudioPlayer player({{"ao", "pcm"}, {"ao-pcm-file", heard}, {"audio-channels", "stereo"}});
            testkit::awaitTask(player.open(source, 0));
            testkit::awaitTask(player.play());
            // The source lasts 1,000 ms. Waiting for 950 leaves enough sound in the file without
            // depending on the position ever reaching the exact end.
            QElapsedTimer clock;
            clock.start();
            while (player.positionMs() < 950 && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // The player is disposed and destroyed before the block ends, so ffmpeg reads the file
            // after its writer is gone.
            player.dispose();
        }
        QProcess decode;
        // Decodes to raw interleaved 32-bit floats, left then right, which is the layout the index
        // 2 * i + side below expects.
        decode.start(testkit::systemFfmpegPath(), {"-v", "error", "-i", heard, "-ac", "2", "-f", "f32le", "pipe:1"});
        ASSERT_TRUE(decode.waitForFinished(30000));
        const QByteArray pcm = decode.readAllStandardOutput();
        const auto* samples = reinterpret_cast<const float*>(pcm.constData());
        const qsizetype frames = pcm.size() / qsizetype(2 * sizeof(float));
        // Also protects the loop below, which reads frames up to 23,999 without checking the size
        // again.
        ASSERT_GT(frames, 24000);
        for (int side = 0; side < 2; ++side) {
            double sum = 0;
            for (qsizetype i = 4800; i < 24000; ++i) sum += double(samples[2 * i + side]) * samples[2 * i + side];
            // A sine's mean square is half its squared peak, so the root of twice the mean square
            // gives the peak back. For a peak of 0.1 that is -20 dB; the start of the file is left
            // out of the average.
            const double peakDb = 20 * std::log10(std::sqrt(2 * sum / (24000 - 4800)));
            // The tolerance of 0.5 dB is far below 3 dB, so a mono tone lowered by the usual
            // stereo conversion would fail here.
            EXPECT_NEAR(peakDb, 20 * std::log10(amplitude), 0.5) << "side " << side;
        }
    }
}

}  // namespace
