/*
 * Runs a RecordingController through whole sessions against a fake microphone: countdown, capture,
 * playback start, then commit, cancel or failure. Most tests build a ControllerHarness, set up its
 * fakes, call start() without awaiting it and let the event loop turn in waitUntil until the phase
 * settles. Results are read from the controller, the recorder's call log, analytics events,
 * failure reports and the WAV files on disk. Since a session clears its state when it ends, values
 * such as the recording path have to be read before stop(). The first tests cover the level
 * arithmetic and the device list that the sessions build on.
 */
#include "app/recording/recording_controller.h"

#include "app/recording/audio_input_preferences.h"
#include "app/recording/audio_recording_service.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_audio_probe.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_microphone_recorder.h"
#include "tests/support/fake_program.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#include <qcoro/qcorotimer.h>

#include <cmath>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrovan;
using namespace std::chrono_literals;

namespace {

// Member order matters. The support directory comes first and so outlives the controller, and
// `recorder` and `preferences` must precede `controller`, whose initialiser takes ownership of
// both. The two raw pointers stay usable for as long as the controller lives; the harness must not
// delete them.
struct ControllerHarness {
    testkit::ScopedSupportDir support;
    testkit::FakeCrashReporting crash;
    testkit::ProjectStateHarness project;
    testkit::RecordingAnalytics analytics;
    testkit::FakeMicrophoneRecorder* recorder = new testkit::FakeMicrophoneRecorder;
    AudioInputPreferences* preferences = new AudioInputPreferences;
    RecordingController controller{&analytics, std::unique_ptr<MicrophoneRecorder>(recorder),
                                   std::unique_ptr<AudioInputPreferences>(preferences)};
    testkit::FakeAudioProbe probe;
    QList<int> countdownSeen;
    QList<int> countdownAtStarts;

    ControllerHarness() {
        project.load({}, Timeline{});
        // With 40 ms per number the whole countdown takes about 120 ms; tests that need a longer
        // lead set their own step.
        controller.countdownStep = 40ms;
        // Without an ffmpeg the normalizer leaves takes alone, so tests see what the recorder
        // wrote.
        controller.normalizer.locateFfmpeg = [] { return std::optional<QString>(); };
        QObject::connect(&controller, &RecordingController::changed, [this] {
            // The signal fires for other changes too, levels and elapsed time among them, so a
            // number is noted when it differs from the last one; a full countdown gives 3, 2, 1.
            const int n = controller.countdownNumber();
            if (n > 0 && (countdownSeen.isEmpty() || countdownSeen.last() != n)) countdownSeen.append(n);
        });
        // Notes which number was showing when the recorder was started. Tests that assign their
        // own onStart lose this record.
        recorder->onStart = [this] { countdownAtStarts.append(controller.countdownNumber()); };
    }

    ~ControllerHarness() {
        // A start still winding down (a cancelled countdown step, a recorder wait) finishes before the controller goes.
        if (startTask) testkit::waitUntil([&] { return startTask->isReady(); }, 5000);
    }

    // The task is kept, not awaited: startRecording runs up to its first suspension and returns
    // here, so a test can look at the countdown or cancel it. A second call replaces the stored
    // task.
    void start() { startTask = std::make_shared<QCoro::Task<void>>(controller.startRecording(&project.state)); }
    // The phase alone is not enough, because the start coroutine may still have work to finish
    // after the phase has changed; waiting for isStarting to clear makes the checks that follow
    // stable.
    bool reach(RecordingPhase phase, int ms = 5000) {
        return testkit::waitUntil([&] { return controller.phase() == phase && !controller.isStarting(); }, ms);
    }
    // Hidden files are included so that a leftover ".normalized_" or ".original_" sibling counts
    // as a recording left behind. A folder that does not exist gives an empty list.
    QStringList recordings() const {
        return QDir(RecordingController::recordingsDirectory(QStringLiteral("project")))
            .entryList({QStringLiteral("*.wav")}, QDir::Files | QDir::Hidden);
    }
    // Gives nullopt when the take did not become a clip; errorText then tells why.
    std::optional<AudioClip> stop() { return testkit::awaitTask(controller.stopAndCommit(&project.state)); }
    int eventCount(const QString& name) const { return int(analytics.names().count(name)); }

    // Null until start() is called, which the destructor checks for. Being the last member, it is
    // destroyed before the controller whose coroutine it holds.
    std::shared_ptr<QCoro::Task<void>> startTask;
};

// The index of the first sample at or above full scale / 2 in a 16-bit mono WAV.
qint64 firstLoudFrame(const QString& path) {
    // Gives -1 both for a file that cannot be opened and for one without a loud sample, so callers
    // check for that before comparing positions.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    // Skips the 44-byte header, so index 0 is the first sample of the take.
    const QByteArray data = file.readAll().mid(44);
    // Two bytes make a frame: a loud sample at byte 96 is frame 48, or 1 ms at 48 kHz. The bound i
    // + 1 keeps a stray last byte from being read as half a sample.
    for (qint64 i = 0; i + 1 < data.size(); i += 2)
        if (std::abs(int(qFromLittleEndian<qint16>(data.constData() + i))) >= 16384) return i / 2;
    return -1;
}

}  // namespace

// ---- Levels

TEST(RecordingController, DbfsToTargetLevel) {
    // The scale is linear from -60 dBFS at 0 to 0 dBFS at 1, so -30 gives 30 / 60 = 0.5 and -15
    // gives 45 / 60 = 0.75. Values outside are clamped, but a value that is not finite counts as
    // silence, positive infinity included.
    const struct {
        double dbfs, level;
    } cases[] = {{-60, 0}, {-90, 0}, {NAN, 0}, {INFINITY, 0}, {-INFINITY, 0}, {0, 1}, {6, 1}, {-30, 0.5}, {-15, 0.75}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(recordingDbfsToLevel(c.dbfs), c.level) << c.dbfs;
}

TEST(RecordingController, MeterSmoothsTheLevelAndDecaysThePeak) {
    // The level covers 0.45 of the way to its target in one step: from 0 towards 0.5 that is
    // 0.225. The peak cannot lie below the level, so it rises with it.
    const RecordingMeterLevels fromZero = recordingMeterStep({0, 0}, 0.5);
    EXPECT_DOUBLE_EQ(fromZero.level, 0.225);
    EXPECT_DOUBLE_EQ(fromZero.peak, 0.225);
    // A level already at its target stays, while the peak keeps 0.92 of itself: 0.8 * 0.92 =
    // 0.736.
    const RecordingMeterLevels held = recordingMeterStep({0.5, 0.8}, 0.5);
    EXPECT_DOUBLE_EQ(held.level, 0.5);
    EXPECT_NEAR(held.peak, 0.736, 1e-12);
    // The level becomes 0.5 + 0.45 * 0.5 = 0.725, above the decayed peak of 0.6 * 0.92 = 0.552, so
    // the peak takes the level's value.
    const RecordingMeterLevels replaced = recordingMeterStep({0.5, 0.6}, 1.0);
    EXPECT_DOUBLE_EQ(replaced.peak, replaced.level) << "a level above the peak replaces it";
}

TEST(RecordingController, LevelAnnouncementsOnlyOnAVisibleChangeOrAfter100Ms) {
    ControllerHarness h;
    qint64 now = 1000;
    // The clock is the test's own, so the 100 ms limit is checked without waiting and does not
    // depend on the machine's speed.
    h.controller.monotonicNowMs = [&] { return now; };
    int announcements = 0;
    QObject::connect(&h.controller, &RecordingController::changed, [&] { ++announcements; });
    h.controller.onAmplitude(-30);  // the first change is always announced
    EXPECT_EQ(announcements, 1);
    EXPECT_DOUBLE_EQ(h.controller.inputLevel(), 0.225);
    // Each step leaves 0.55 of the distance to 0.5, so after 30 more steps the remaining change is
    // far below the 0.02 that would be announced at once.
    for (int i = 0; i < 30; ++i) h.controller.onAmplitude(-30);  // settles near 0.5
    const int settled = announcements;
    now += 50;
    h.controller.onAmplitude(-30);
    EXPECT_EQ(announcements, settled) << "a tiny change within 100 ms stays quiet";
    // The clock now reads 1110, which is 110 ms after the last announcement at 1000.
    now += 60;
    h.controller.onAmplitude(-30);
    EXPECT_EQ(announcements, settled + 1) << "after 100 ms it is announced";
    // Full scale moves the level from about 0.5 to 0.725 while the clock stands still, so it is
    // the size of the change that triggers this announcement.
    h.controller.onAmplitude(0);
    EXPECT_EQ(announcements, settled + 2) << "a change of 0.02 or more is announced at once";
}

// ---- Devices

TEST(RecordingController, DeviceChoiceFollowsTheStoredPreferenceWhenListed) {
    ControllerHarness h;
    testkit::awaitTask(h.controller.refreshInputDevices());
    EXPECT_TRUE(h.controller.devicesLoaded());
    EXPECT_EQ(h.controller.selectedDeviceId(), "mic-a") << "no preference: the first device";
    // Saving alone does not move the selection in this test; the stored id is applied by the
    // refresh that follows.
    h.preferences->saveDeviceId(QStringLiteral("mic-b"));
    testkit::awaitTask(h.controller.refreshInputDevices());
    EXPECT_EQ(h.controller.selectedDeviceId(), "mic-b");
    // A stored id that is not in the list falls back to the first device instead of leaving
    // nothing selected.
    h.preferences->saveDeviceId(QStringLiteral("unplugged"));
    testkit::awaitTask(h.controller.refreshInputDevices());
    EXPECT_EQ(h.controller.selectedDeviceId(), "mic-a");
    // With no devices there is nothing to fall back to, and the selection is empty rather than a
    // stale id.
    h.recorder->devices.clear();
    testkit::awaitTask(h.controller.refreshInputDevices());
    EXPECT_EQ(h.controller.selectedDeviceId(), std::nullopt);
}

TEST(RecordingController, SelectingADeviceStoresItAndRestartsMetering) {
    ControllerHarness h;
    testkit::awaitTask(h.controller.refreshInputDevices());
    testkit::awaitTask(h.controller.activateInputMonitoring());
    EXPECT_TRUE(h.recorder->running());
    EXPECT_EQ(h.recorder->calls.last(), "meter mic-a");
    // Once this has been awaited, the choice is stored and the meter already runs on the new
    // input, so both can be checked without waiting further.
    testkit::awaitTask(h.controller.selectInputDevice(QStringLiteral("mic-b")));
    EXPECT_EQ(h.preferences->loadDeviceId(), "mic-b");
    EXPECT_EQ(h.recorder->calls.last(), "meter mic-b");
    testkit::awaitTask(h.controller.deactivateInputMonitoring());
    EXPECT_FALSE(h.recorder->running());
}

// A microphone whose stop takes a while, as a real input's does, noting what is asked of it in a log
// that outlives it.
class SlowToStopRecorder final : public MicrophoneRecorder {
public:
    // The log is shared because the controller destroys the recorder, and the test reads the
    // entries after that.
    explicit SlowToStopRecorder(std::shared_ptr<QStringList> log) : log_(std::move(log)) {}
    QCoro::Task<bool> hasPermission() override { co_return true; }
    QCoro::Task<QList<AudioInputDevice>> listInputDevices() override {
        co_return QList<AudioInputDevice>{{QStringLiteral("mic-a"), QStringLiteral("Desk microphone")}};
    }
    QCoro::Task<void> start(std::optional<QString>, QString) override {
        capturing_ = true;
        co_return;
    }
    QCoro::Task<void> startMetering(std::optional<QString>) override {
        capturing_ = true;
        co_return;
    }
    bool isRecording() const override { return capturing_; }
    QCoro::Task<std::optional<QString>> stop() override {
        *log_ << QStringLiteral("stop");
        // Suspends in the middle of stopping. The lines after it touch members, so the recorder
        // has to stay alive until the coroutine resumes, and "stopped" reaches the log only if it
        // did.
        co_await QCoro::sleepFor(50ms);
        capturing_ = false;
        *log_ << QStringLiteral("stopped");
        co_return std::nullopt;
    }
    qint64 framesCaptured() const override { return 0; }
    void release() override { *log_ << QStringLiteral("release"); }

private:
    std::shared_ptr<QStringList> log_;
    bool capturing_ = false;
};

TEST(RecordingController, GoingWaitsForTheInputsReleaseItStarted) {
    testkit::ScopedSupportDir support;
    testkit::FakeCrashReporting crash;
    auto log = std::make_shared<QStringList>();
    auto controller = std::make_unique<RecordingController>(nullptr, std::make_unique<SlowToStopRecorder>(log),
                                                            std::make_unique<AudioInputPreferences>());
    testkit::awaitTask(controller->refreshInputDevices());
    testkit::awaitTask(controller->activateInputMonitoring());
    // Listing and metering have logged nothing, so whatever the log holds later comes from dispose
    // and the destructor.
    ASSERT_TRUE(log->isEmpty());
    // The test does not turn the event loop between these two calls or after them, so the 50 ms
    // the recorder needs to stop must be waited out inside dispose or the destructor.
    controller->dispose();
    controller.reset();
    // The input was stopped and released through the service the controller owns before it went.
    ASSERT_FALSE(log->isEmpty());
    EXPECT_TRUE(log->contains(QStringLiteral("stopped")));
    // The order counts: release comes after the stop has completed.
    EXPECT_EQ(log->last(), QStringLiteral("release"));
}

TEST(RecordingController, AListingFailureKeepsTheOldListAndReportsIt) {
    ControllerHarness h;
    testkit::awaitTask(h.controller.refreshInputDevices());
    // The second listing fails after a good one, so there is an old list of two devices to keep.
    h.recorder->listFails = true;
    testkit::awaitTask(h.controller.refreshInputDevices());
    EXPECT_EQ(h.controller.errorText(), "Could not list audio input devices.");
    EXPECT_EQ(h.controller.inputDevices().size(), 2);
    EXPECT_TRUE(h.controller.devicesLoaded());
    ASSERT_EQ(h.crash.failures.size(), 1);
    EXPECT_EQ(h.crash.failures[0].operation, FailureOperation::audio);
}

// ---- A take

TEST(RecordingController, RecordCountsDownCapturesAtOneAndStartsPlaybackAtThePlayhead) {
    ControllerHarness h;
    // A playhead away from 0 shows that the take's start and the playback position come from the
    // project and not from a default.
    h.project.state.setPlayheadMs(2500);
    std::optional<double> playbackAt;
    bool playbackDone = false;
    h.controller.onBeginPlaybackAtMs = [&](double ms) -> QCoro::Task<void> {
        playbackAt = ms;
        // The pause makes the difference visible: a controller that started playback without
        // awaiting it could reach the recording phase while playbackDone is still false.
        co_await QCoro::sleepFor(30ms);
        playbackDone = true;
    };
    h.controller.setMonitoringMute(false);
    h.controller.setTeleprompterEnabled(true);
    h.start();
    // No waiting is needed, since the countdown phase is set before startRecording first suspends.
    EXPECT_EQ(h.controller.phase(), RecordingPhase::countdown);
    h.start();  // a second Record during the countdown does nothing
    ASSERT_TRUE(h.reach(RecordingPhase::recording));
    EXPECT_EQ(h.countdownSeen, QList<int>({3, 2, 1}));
    EXPECT_EQ(h.countdownAtStarts, QList<int>({1})) << "capture begins once, while 1 shows";
    EXPECT_EQ(h.controller.countdownNumber(), 0);
    EXPECT_EQ(h.controller.recordingStartMs(), 2500);
    EXPECT_EQ(playbackAt, 2500);
    EXPECT_TRUE(playbackDone) << "the playback start is awaited";
    ASSERT_EQ(h.eventCount("audio_recording_started"), 1);
    const auto& started = h.analytics.events[h.analytics.names().indexOf("audio_recording_started")];
    EXPECT_EQ(started.properties.value("monitoring_mute"), false);
    EXPECT_EQ(started.properties.value("teleprompter_enabled"), true);
    ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.elapsed() >= 400ms; }));
    // The shown time moves in steps of 200 ms, so it is a multiple of 200 whenever it is read.
    EXPECT_EQ(h.controller.elapsed().count() % 200, 0);
    ASSERT_TRUE(h.controller.currentRecordingPath());
    EXPECT_TRUE(h.controller.currentRecordingPath()->contains(QRegularExpression("/project_media/recordings/recording_\\d+\\.wav$")));
}

TEST(RecordingController, StopAddsTheTakeAtItsStartWithTheScriptInForce) {
    const struct {
        bool teleprompter;
        QString script;
        std::optional<QString> storedScript;
        std::optional<int> storedWpm;
    } cases[] = {
        {true, QStringLiteral("  Hello there world \n"), QStringLiteral("Hello there world"), 200},
        {true, QStringLiteral("   "), std::nullopt, std::nullopt},
        {false, QStringLiteral("Hello"), std::nullopt, std::nullopt},
    };
    // A fresh harness per case keeps scripts, counters and timelines from leaking into the next.
    // The cases show that the script is trimmed, that one of blanks alone counts as none, and that
    // the speed is stored only together with a script.
    for (const auto& c : cases) {
        ControllerHarness h;
        h.project.state.audioProbe = h.probe.function();
        h.project.state.setPlayheadMs(1000);
        h.controller.setTeleprompterEnabled(c.teleprompter);
        h.controller.setTeleprompterScript(c.script);
        h.controller.selectTeleprompterSpeed(TeleprompterSpeed::fast);
        int pauses = 0, unmutes = 0;
        h.controller.onPausePlayback = [&]() -> QCoro::Task<void> { ++pauses; co_return; };
        h.controller.onEndMonitoringMute = [&]() -> QCoro::Task<void> { ++unmutes; co_return; };
        h.start();
        ASSERT_TRUE(h.reach(RecordingPhase::recording));
        // Copied now because stopping ends the session the path belongs to, and the asset's source
        // is compared with it later.
        const QString path = *h.controller.currentRecordingPath();
        // The file name is not known before capture begins, and the commit probes the file, so the
        // answer has to be registered between the two.
        h.probe.give(path, 3000, 48000, 1);
        h.project.state.setPlayheadMs(4000);  // playback moved on during the take
        const std::optional<AudioClip> clip = h.stop();
        ASSERT_TRUE(clip);
        // The clip goes to 1000, where the take began, although the playhead stands at 4000 when
        // it is stopped.
        EXPECT_EQ(clip->timelineStartMs, 1000);
        EXPECT_EQ(h.project.state.playheadMs(), 1000) << "the playhead goes back to the take's start";
        const AudioAsset* asset = h.project.state.audioAssetById(clip->assetId);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->kind, AudioAssetKind::recording);
        EXPECT_EQ(asset->sourcePath, path);
        EXPECT_EQ(asset->teleprompterScript, c.storedScript) << c.script.toStdString();
        EXPECT_EQ(asset->teleprompterWordsPerMinute, c.storedWpm) << c.script.toStdString();
        EXPECT_EQ(h.controller.phase(), RecordingPhase::idle);
        EXPECT_EQ(h.controller.elapsed(), 0ms);
        EXPECT_EQ(h.controller.recordingStartMs(), std::nullopt);
        EXPECT_EQ(pauses, 1);
        EXPECT_EQ(unmutes, 1);
        EXPECT_EQ(h.eventCount("audio_recording_stopped"), 1);
        EXPECT_EQ(h.controller.errorText(), std::nullopt);
    }
}

TEST(RecordingController, StoppedBucketsFollowTheElapsedTime) {
    const struct {
        std::int64_t ms;
        const char* bucket;
    } cases[] = {{4800, "lt_5s"},   {5000, "lt_30s"}, {29800, "lt_30s"},
                 {30000, "lt_2m"},  {119800, "lt_2m"}, {120000, "gte_2m"}};
    // The limits belong to the longer bucket: 5000 ms is already "lt_30s". The values 4800, 29800
    // and 119800 are the last 200 ms steps before each limit.
    for (const auto& c : cases) EXPECT_EQ(recordingDurationBucket(c.ms), c.bucket) << c.ms;

    ControllerHarness h;
    h.start();
    ASSERT_TRUE(h.reach(RecordingPhase::recording));
    ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.elapsed() >= 200ms; }));
    h.stop();
    const auto& stopped = h.analytics.events[h.analytics.names().indexOf("audio_recording_stopped")];
    EXPECT_EQ(stopped.properties.value("duration_ms_bucket"), "lt_5s");
}

TEST(RecordingController, CancelDuringTheCountdownOrTheTakeLeavesNoFile) {
    // The number is the countdown step at which the session is cancelled; 0 stands for a take
    // already being recorded.
    for (int cancelAt : {3, 2, 1, 0}) {
        ControllerHarness h;
        int unmutes = 0;
        h.controller.onEndMonitoringMute = [&]() -> QCoro::Task<void> { ++unmutes; co_return; };
        h.start();
        if (cancelAt > 0)
            ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.countdownNumber() == cancelAt; }));
        else
            ASSERT_TRUE(h.reach(RecordingPhase::recording));
        // Capture begins at 1, so from there on a file exists that cancelling has to delete; at 3
        // and 2 there is none yet. The path is waited for because the number may show slightly
        // before the file is there.
        if (cancelAt <= 1) {
            ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.currentRecordingPath().has_value(); }));
            EXPECT_EQ(h.recordings().size(), 1) << cancelAt;
        } else {
            EXPECT_TRUE(h.recordings().isEmpty()) << cancelAt;
        }
        testkit::awaitTask(h.controller.cancelSession());
        ASSERT_TRUE(h.reach(RecordingPhase::idle));
        // Long enough for a countdown that was not stopped to have gone on.
        testkit::waitUntil([] { return false; }, 150);
        EXPECT_EQ(h.controller.phase(), RecordingPhase::idle) << cancelAt;
        EXPECT_TRUE(h.recordings().isEmpty()) << cancelAt;
        EXPECT_FALSE(h.recorder->running()) << cancelAt;
        EXPECT_EQ(h.eventCount("audio_recording_cancelled"), 1);
        // The started event belongs to the recording phase, so a session cancelled in its
        // countdown reports a cancellation without a start.
        EXPECT_EQ(h.eventCount("audio_recording_started"), cancelAt == 0 ? 1 : 0);
        // The monitoring mute is lifted once whichever step the cancel came at, so playback sound
        // returns even when nothing was recorded.
        EXPECT_EQ(unmutes, 1);
    }
}

TEST(RecordingController, CancelWhileTheRecorderIsStartingLeavesNoRecorderAndNoFile) {
    ControllerHarness h;
    // The recorder has been asked to start but reports itself recording only 300 ms later, which
    // leaves a gap for the cancel to fall into.
    h.recorder->recordsAfterMs = 300;
    h.start();
    ASSERT_TRUE(testkit::waitUntil([&] { return h.recorder->calls.filter("start").size() == 1; }));
    EXPECT_FALSE(h.recorder->isRecording());
    testkit::awaitTask(h.controller.cancelSession());
    ASSERT_TRUE(testkit::waitUntil([&] { return !h.controller.isStarting(); }));
    // Longer than the recorder's 300 ms, so a start that survived the cancel would show up in the
    // checks below.
    testkit::waitUntil([] { return false; }, 400);
    EXPECT_FALSE(h.recorder->running());
    EXPECT_TRUE(h.recordings().isEmpty());
    EXPECT_EQ(h.controller.phase(), RecordingPhase::idle);
    // Cancelling is the user's own choice, so the abandoned start must not turn into an error
    // message.
    EXPECT_EQ(h.controller.errorText(), std::nullopt);
}

TEST(RecordingController, StartFailuresEndIdleWithTheirMessages) {
    const QString startMessage = QStringLiteral("Could not start recording. Check microphone permissions.");
    // The first two cases are conditions the user can put right, so they have their own messages
    // and no failure report; the others share the general message and are reported once.
    const struct {
        const char* name;
        std::function<void(ControllerHarness&)> arrange;
        QString message;
        int crashReports;
    } cases[] = {
        {"no device", [](ControllerHarness& h) { h.recorder->devices.clear(); },
         QStringLiteral("No audio input devices were found on this computer."), 0},
        {"no permission", [](ControllerHarness& h) { h.recorder->permission = false; },
         QStringLiteral("Microphone access is required. Open System Settings > Privacy & Security > Microphone and allow Kestrovan."), 0},
        {"start fails", [](ControllerHarness& h) { h.recorder->startFails = true; }, startMessage, 1},
        {"never records",
         [](ControllerHarness& h) {
             h.recorder->recordsAfterMs = -1;
             // The recorder will not report recording in this case, so the deadline ends the wait;
             // it is shortened to keep the test quick.
             h.controller.service().startDeadline = 150ms;
         },
         startMessage, 1},
        {"playback fails",
         [](ControllerHarness& h) {
             h.controller.onBeginPlaybackAtMs = [](double) -> QCoro::Task<void> {
                 // The unreachable co_return makes the lambda a coroutine. The exception is then
                 // stored in the task and thrown where the controller awaits it, not at the call.
                 throw std::runtime_error("seek failed");
                 co_return;
             };
         },
         startMessage, 1},
    };
    for (const auto& c : cases) {
        ControllerHarness h;
        c.arrange(h);
        h.start();
        // Waits for the start to end in whatever phase, so that the phase itself can be checked
        // with the case's name.
        ASSERT_TRUE(testkit::waitUntil([&] { return !h.controller.isStarting(); })) << c.name;
        EXPECT_EQ(h.controller.phase(), RecordingPhase::idle) << c.name;
        EXPECT_EQ(h.controller.errorText(), c.message) << c.name;
        EXPECT_TRUE(h.recordings().isEmpty()) << c.name;
        EXPECT_FALSE(h.recorder->running()) << c.name;
        EXPECT_EQ(h.crash.failures.size(), c.crashReports) << c.name;
        if (c.crashReports) EXPECT_EQ(h.crash.failures[0].operation, FailureOperation::audio);
    }
}

TEST(RecordingController, CommitErrors) {
    {
        ControllerHarness h;
        // The recorder stops normally but its file is gone, so the commit has to notice this
        // before it tries to add the take.
        h.recorder->dropFileOnStop = true;
        h.start();
        ASSERT_TRUE(h.reach(RecordingPhase::recording));
        EXPECT_EQ(h.stop(), std::nullopt);
        EXPECT_EQ(h.controller.errorText(), "Recording file was not created.");
        EXPECT_EQ(h.controller.phase(), RecordingPhase::idle);
    }
    {
        ControllerHarness h;
        h.project.state.audioProbe = [](QString) -> QCoro::Task<AudioProbeResult> {
            // A probe that throws is a failure and is reported, unlike one that answers "no
            // audio", which the next test covers.
            throw std::runtime_error("probe crashed");
            co_return AudioProbeResult{};
        };
        h.start();
        ASSERT_TRUE(h.reach(RecordingPhase::recording));
        EXPECT_EQ(h.stop(), std::nullopt);
        EXPECT_EQ(h.controller.errorText(), "Could not save the recording.");
        ASSERT_EQ(h.crash.failures.size(), 1);
        EXPECT_EQ(h.crash.failures[0].operation, FailureOperation::audio);
    }
}

// A take that yields no clip is never lost silently: the message names the file, which stays put.
TEST(RecordingController, ATakeWithoutAClipIsKeptAndNamed) {
    ControllerHarness h;
    h.project.state.audioProbe = h.probe.function();  // answers "no audio" for every file
    h.start();
    ASSERT_TRUE(h.reach(RecordingPhase::recording));
    // Read before stopping, as the message is checked against the name of this very file.
    const QString path = *h.controller.currentRecordingPath();
    EXPECT_EQ(h.stop(), std::nullopt);
    EXPECT_EQ(h.controller.errorText(),
              QStringLiteral("Could not add the recording to the timeline. The take was kept as %1.")
                  .arg(QFileInfo(path).fileName()));
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST(RecordingController, ATakeLeftUnderItsBackupNameIsMovedBackBeforeAdding) {
    ControllerHarness h;
    h.project.state.audioProbe = h.probe.function();
    const QString fake = testkit::writeFakeProgram(
        h.support.filePath("ffmpeg"), "last=''; for a in \"$@\"; do last=\"$a\"; done\nprintf normalised > \"$last\"\n");
    h.controller.normalizer.locateFfmpeg = [fake] { return std::optional<QString>(fake); };
    // Both the move of the normalised file and the move back fail: the recording sits under ".original_".
    h.controller.normalizer.moveFile = [](const QString& from, const QString& to) {
        // Moves to a name starting with ".original_" are carried out and others refused:
        // recording_1.wav can become .original_recording_1.wav, but nothing can be moved onto
        // recording_1.wav through this function.
        return QFileInfo(to).fileName().startsWith(".original_") ? QFile::rename(from, to) : false;
    };
    h.start();
    ASSERT_TRUE(h.reach(RecordingPhase::recording));
    const QString path = *h.controller.currentRecordingPath();
    h.probe.give(path, 2000, 48000, 1);
    const std::optional<AudioClip> clip = h.stop();
    // The clip's asset refers to the recording's own path, so the file has to be there, with no
    // backup left next to it.
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(RecordingAudioNormalizer::backupPath(path)));
    ASSERT_TRUE(clip) << "the recovered take is added";
    EXPECT_EQ(h.controller.errorText(), std::nullopt);
}

// Capture starts at "1", a second before playback: that lead is cut so the narration lines up with the picture.
TEST(RecordingController, ThePreRollBeforePlaybackIsCutFromTheTake) {
    ControllerHarness h;
    // A longer step than the harness uses makes the lead large enough to tell apart from timing
    // noise.
    h.controller.countdownStep = 300ms;
    h.controller.normalizer.locateFfmpeg = [] { return std::optional<QString>(); };
    h.controller.onBeginPlaybackAtMs = [&](double) -> QCoro::Task<void> {
        co_await QCoro::sleepFor(80ms);  // the workspace's seek and play
        // The click marks in the recorded samples the moment playback began, so the cut can be
        // measured in the file itself.
        h.recorder->click();             // playback starts: the reader begins now
    };
    h.start();
    ASSERT_TRUE(h.reach(RecordingPhase::recording));
    testkit::waitUntil([] { return false; }, 500);
    const QString path = *h.controller.currentRecordingPath();
    const qint64 preRoll = h.controller.preRollFrames();
    // At 48 kHz a millisecond is 48 frames, so one step of 300 ms is 14400 frames.
    EXPECT_GT(preRoll, 48 * 300) << "at least the last countdown step was captured before playback";
    const std::optional<AudioClip> clip = h.stop();
    ASSERT_TRUE(clip);
    const qint64 clickFrame = firstLoudFrame(path);
    ASSERT_GE(clickFrame, 0);
    // The limit is 48 * 20 = 960 frames. A lead left in place would put the click about 380 ms in,
    // 300 for the step and 80 for the seek.
    EXPECT_LE(clickFrame, 48 * 20) << "the click lies within 20 ms of the clip's start";
    // The size without the header, in two-byte frames. Dividing by 48 gives milliseconds, so 24000
    // frames should make a clip of 500 ms, give or take 5.
    const qint64 keptFrames = (QFileInfo(path).size() - 44) / 2;
    EXPECT_NEAR(clip->durationMs, keptFrames / 48.0, 5);
    EXPECT_LT(clip->durationMs, 700) << "about 0.5 s after playback, not the 0.9 s captured";
}

TEST(RecordingController, Settings) {
    ControllerHarness h;
    EXPECT_TRUE(h.controller.monitoringMuted());
    EXPECT_EQ(h.controller.customWpm(), 190);
    EXPECT_EQ(h.controller.wordsPerMinute(), 160);
    // Custom speeds are held between 1 and 600 words per minute, and setting one also switches to
    // it.
    h.controller.setCustomWpm(0);
    EXPECT_EQ(h.controller.customWpm(), 1);
    EXPECT_TRUE(h.controller.usesCustomWpm());
    h.controller.setCustomWpm(700);
    EXPECT_EQ(h.controller.customWpm(), 600);
    EXPECT_EQ(h.controller.wordsPerMinute(), 600);
    h.controller.selectTeleprompterSpeed(TeleprompterSpeed::normal);
    EXPECT_FALSE(h.controller.usesCustomWpm()) << "the chosen preset switches back from the custom value";
    EXPECT_EQ(h.controller.wordsPerMinute(), 160);
    int muteCalls = 0;
    h.controller.onMonitoringMuteChanged = [&] { ++muteCalls; };
    // Muting is on from the start, so the first call changes nothing and must not notify; the
    // second one does, which makes one call in total.
    h.controller.setMonitoringMute(true);
    h.controller.setMonitoringMute(false);
    EXPECT_EQ(muteCalls, 1);
    EXPECT_FALSE(h.controller.showsTeleprompter());
}

TEST(RecordingController, RecordingsFolderOfAProject) {
    testkit::ScopedSupportDir support;
    const QString folder = RecordingController::recordingsDirectory(QStringLiteral("a/b c"));
    // The slash and the space both become underscores; a slash left in the id would add a
    // directory level.
    EXPECT_EQ(folder, support.path() + "/data/Kestrovan/projects/a_b_c_media/recordings");
    const QString path = RecordingController::newRecordingPath(QStringLiteral("a/b c"));
    // Asking for a new path also creates the folder, so a recorder can open the file directly.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QFileInfo(path).fileName().contains(QRegularExpression("^recording_\\d{13}\\.wav$")));
}

// ---- Takes that end by themselves, inputs that come and go, folders that cannot be written

namespace {

// Counts the frames by file size and checks the header against it on the way. One second of 48 kHz
// mono is a file of 96044 bytes: 96000 of data, 48000 frames. A file that cannot be read or is
// shorter than its header gives -1.
qint64 wavDataFrames(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray header = file.read(44);
    if (header.size() != 44) return -1;
    // Bytes 40 to 43 hold the data size in little-endian order. A header that was not completed
    // after the last write would differ from the real size here.
    EXPECT_EQ(qint64(qFromLittleEndian<quint32>(header.constData() + 40)), file.size() - 44) << "the header tells the data";
    return (file.size() - 44) / 2;
}

}  // namespace

TEST(RecordingController, TheTakeIsAsLongAsWhatWasCaptured) {
    // An input that delivers twice as fast as the clock (a source running ahead): the running time and
    // the file agree with what was captured, not with the clock.
    ControllerHarness h;
    // Delivers two seconds of sound per second of real time, so a duration taken from the clock
    // would come out at about half the file's length.
    h.recorder->speed = 2.0;
    h.project.state.audioProbe = h.probe.function();
    h.start();
    ASSERT_TRUE(h.reach(RecordingPhase::recording));
    ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.elapsed() >= 1600ms; }, 10000));
    const qint64 shownMs = h.controller.elapsed().count();
    // Read while the session is running, as is the path, because both describe the take in
    // progress.
    const qint64 preRoll = h.controller.preRollFrames();
    const QString path = *h.controller.currentRecordingPath();
    h.probe.give(path, shownMs, 48000, 1);
    ASSERT_TRUE(h.stop());
    const qint64 keptMs = wavDataFrames(path) / 48;
    EXPECT_GT(preRoll, 0) << "what came during the countdown is cut";
    // One 200 ms tick of the clock is 400 ms of this input; the shown time is floored to its 200 ms step.
    EXPECT_GE(keptMs, shownMs);
    // The allowance is 400 ms for one tick of this input, up to 200 ms lost by rounding the shown
    // time down, and 50 ms to spare.
    EXPECT_LE(keptMs, shownMs + 650) << "shown " << shownMs << " ms, kept " << keptMs << " ms";
}

namespace {

const QString kRecordingFolderMessage =
    QStringLiteral("Could not write to the recordings folder. Check that the disk has space and the folder can be written.");

}  // namespace

TEST(RecordingController, ARecordingsFolderThatCannotBeMadeHasItsOwnMessage) {
    ControllerHarness h;
    // A plain file where the project's media folder belongs: the recordings folder cannot be made.
    const QString media = QFileInfo(RecordingController::recordingsDirectory(QStringLiteral("project"))).path();
    // Creates the folders above the media folder but not the media folder itself, whose name the
    // plain file takes.
    QDir().mkpath(QFileInfo(media).path());
    QFile blocker(media);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    h.start();
    ASSERT_TRUE(testkit::waitUntil([&] { return !h.controller.isStarting(); }));
    EXPECT_EQ(h.controller.phase(), RecordingPhase::idle);
    EXPECT_EQ(h.controller.errorText(), kRecordingFolderMessage);
    EXPECT_FALSE(h.recorder->running());
}

TEST(RecordingController, AReadOnlyRecordingsFolderHasItsOwnMessage) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    ControllerHarness h;
    const QString recordings = RecordingController::recordingsDirectory(QStringLiteral("project"));
    ASSERT_TRUE(QDir().mkpath(recordings));
    // The owner may still enter and list the folder, so it is found to exist and the attempt fails
    // at creating the file.
    ASSERT_TRUE(QFile::setPermissions(recordings, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    h.start();
    ASSERT_TRUE(testkit::waitUntil([&] { return !h.controller.isStarting(); }));
    // Write access is given back before the checks, because files cannot be removed from a folder
    // its owner may not write to.
    QFile::setPermissions(recordings, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(h.controller.phase(), RecordingPhase::idle);
    EXPECT_EQ(h.controller.errorText(), kRecordingFolderMessage);
    EXPECT_TRUE(h.recordings().isEmpty());
}

TEST(RecordingController, AnInputThatWentAwayIsNamedAndLeavesTheList) {
    ControllerHarness h;
    testkit::awaitTask(h.controller.refreshInputDevices());
    ASSERT_EQ(h.controller.selectedDeviceId(), "mic-a");
    // Unplugged before Record, before the list heard of it.
    h.recorder->devices = {{QStringLiteral("mic-b"), QStringLiteral("Headset")}};
    // Replaces the harness's own onStart. The controller still believes in "mic-a", so the failure
    // comes from the recorder while it starts.
    h.recorder->onStart = [] { throw AudioInputUnavailable("The selected audio input is not connected."); };
    h.start();
    ASSERT_TRUE(testkit::waitUntil([&] { return !h.controller.isStarting(); }));
    EXPECT_EQ(h.controller.phase(), RecordingPhase::idle);
    // The message is the exception's text with the advice added after it.
    EXPECT_EQ(h.controller.errorText(), "The selected audio input is not connected. Choose another input.");
    EXPECT_EQ(h.controller.inputDevices().size(), 1) << "the list was read again";
    EXPECT_EQ(h.controller.selectedDeviceId(), "mic-b");
    EXPECT_TRUE(h.recordings().isEmpty());

    // The system's own news of the change lists again without taking the message away.
    const int listings = int(h.recorder->calls.count("list"));
    h.recorder->announceInputsChanged();
    // Waits for one more "list" entry than before the announcement; checking the message earlier
    // could pass before the new listing had run.
    ASSERT_TRUE(testkit::waitUntil([&] { return h.recorder->calls.count("list") > listings; }));
    EXPECT_EQ(h.controller.errorText(), "The selected audio input is not connected. Choose another input.");
}

TEST(RecordingController, TheListAndTheMeterFollowInputsComingAndGoing) {
    ControllerHarness h;
    h.recorder->onStart = {};
    testkit::awaitTask(h.controller.refreshInputDevices());
    testkit::awaitTask(h.controller.activateInputMonitoring());
    ASSERT_EQ(h.recorder->calls.last(), "meter mic-a");

    h.recorder->devices = {{QStringLiteral("mic-b"), QStringLiteral("Headset")}};
    h.recorder->announceInputsChanged();
    // The chosen input is gone from the list, so the meter moves to the one that remains without a
    // call from the test.
    ASSERT_TRUE(testkit::waitUntil([&] { return h.recorder->calls.last() == "meter mic-b"; }));
    EXPECT_EQ(h.controller.inputDevices().size(), 1);
    EXPECT_EQ(h.controller.selectedDeviceId(), "mic-b");
    // News that changes nothing for the chosen input leaves its meter running.
    const int starts = int(h.recorder->calls.filter("meter").size());
    h.recorder->devices.append({QStringLiteral("mic-d"), QStringLiteral("Webcam")});
    h.recorder->announceInputsChanged();
    ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.inputDevices().size() == 2; }));
    // Gives a needless restart of the meter 50 ms to appear; without the wait the count would be
    // compared too early.
    testkit::waitUntil([] { return false; }, 50);
    EXPECT_EQ(h.recorder->calls.filter("meter").size(), starts);
    h.recorder->devices.removeLast();

    // Plays an unplugged last input in three steps: the list empties, the running capture breaks
    // off, and the system announces the change.
    h.recorder->devices.clear();
    h.recorder->interrupt(QStringLiteral("The audio input was disconnected."));
    h.recorder->announceInputsChanged();
    ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.inputDevices().isEmpty(); }));
    EXPECT_EQ(h.controller.selectedDeviceId(), std::nullopt);
    EXPECT_FALSE(h.recorder->running());
    EXPECT_EQ(h.controller.inputLevel(), 0);
    EXPECT_EQ(h.controller.errorText(), std::nullopt) << "metering that stops is no news for the user";

    h.recorder->devices = {{QStringLiteral("mic-c"), QStringLiteral("USB microphone")}};
    h.recorder->announceInputsChanged();
    // Monitoring was not switched off when the inputs vanished, so metering resumes on the new one
    // without a second activateInputMonitoring.
    ASSERT_TRUE(testkit::waitUntil([&] { return h.recorder->calls.last() == "meter mic-c"; }));
    EXPECT_TRUE(h.recorder->running());
}

TEST(RecordingController, ATakeThatEndsByItselfIsKeptAndExplained) {
    for (const QString reason : {QStringLiteral("The audio input was disconnected."),
                                 QStringLiteral("The recording could not be written (No space left on device).")}) {
        ControllerHarness h;
        h.project.state.audioProbe = h.probe.function();
        h.start();
        ASSERT_TRUE(h.reach(RecordingPhase::recording));
        ASSERT_TRUE(testkit::waitUntil([&] { return h.controller.elapsed() >= 400ms; }));
        const QString path = *h.controller.currentRecordingPath();
        // The take is committed without a call to stop(), so the probe's answer must be in place
        // before the interruption.
        h.probe.give(path, 400, 48000, 1);
        h.recorder->interrupt(reason);
        ASSERT_TRUE(h.reach(RecordingPhase::idle)) << reason.toStdString();
        // The recorder's reason comes first, followed by a sentence telling the user that the take
        // was kept.
        EXPECT_EQ(h.controller.errorText(), reason + " Recording stopped; what was recorded before was kept.");
        EXPECT_EQ(h.project.state.timeline().audioClips.size(), 1u) << "the take is on the timeline";
        // At least 300 ms, or 14400 frames, must survive of the 400 ms shown; the frames are
        // counted in the file, as the probe's duration is made up.
        EXPECT_GT(wavDataFrames(path), 48 * 300);
        // A take that ends by itself is counted as stopped once, just like one the user ends.
        EXPECT_EQ(h.eventCount("audio_recording_stopped"), 1);
    }
}
