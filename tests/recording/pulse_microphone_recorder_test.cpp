// Capture through the sound server against a server of the test's own with a sine source: no server
// at first, then one started later is found at the next listing, a 2 s take is recorded as 48 kHz
// mono 16-bit WAV with levels every 50 ms, metering writes nothing, a source loaded later is
// announced, and a server that stops mid-take ends the take with a complete file; a take through the
// recording controller is as long as the running time it showed.

#include "app/recording/pulse_microphone_recorder.h"

#include "app/recording/audio_input_preferences.h"
#include "app/recording/audio_recording_service.h"
#include "app/recording/recording_controller.h"
#include "app/timeline/timeline_model.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_program.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/null_sink_server.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

using namespace kestrovan;

namespace {

QString captureStreamSummary(const QString& path) {
    QProcess probe;
    probe.start(testkit::systemFfprobePath(),
                {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,bits_per_sample", "-of", "csv=p=0", path});
    probe.waitForFinished(30000);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

double captureDurationSeconds(const QString& path) {
    QProcess probe;
    probe.start(testkit::systemFfprobePath(), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    probe.waitForFinished(30000);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble();
}

QStringList filesUnder(const QString& folder) {
    QStringList files;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) files << it.next();
    return files;
}

const AudioInputDevice* sineInput(const QList<AudioInputDevice>& devices) {
    for (const AudioInputDevice& d : devices)
        if (d.id.contains("sine")) return &d;
    return nullptr;
}

}  // namespace

TEST(PulseMicrophoneRecorder, FindsALateServerRecordsMetersAndEndsWhenItStops) {
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) GTEST_SKIP() << "no PulseAudio on this machine";
    testkit::ScopedSupportDir support;
    const QByteArray previousServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + support.filePath("no-server-here").toUtf8());
    auto* recorder = new PulseMicrophoneRecorder;
    AudioRecordingService service{std::unique_ptr<MicrophoneRecorder>(recorder)};
    EXPECT_TRUE(testkit::awaitTask(service.hasMicrophonePermission()));

    // No sound server yet: nothing to list and nothing to record from.
    EXPECT_TRUE(testkit::awaitTask(service.listDevices()).isEmpty());
    EXPECT_THROW(testkit::awaitTask(service.start(std::nullopt, support.filePath("none.wav"))), AudioInputUnavailable);

    // A server started after the recorder is found at the next listing, as the panel's Retry does.
    auto server = std::make_unique<testkit::NullSinkServer>();
    ASSERT_TRUE(server->running());
    QList<AudioInputDevice> devices = testkit::awaitTask(service.listDevices());
    const AudioInputDevice* sine = sineInput(devices);
    ASSERT_NE(sine, nullptr) << devices.size();
    const QString sineId = sine->id;
    EXPECT_FALSE(sine->label.isEmpty());
    for (const AudioInputDevice& d : devices) EXPECT_FALSE(d.id.endsWith(".monitor")) << "outputs' monitors are no inputs";

    // Streams starting and stopping on a source are no news of inputs.
    int announced = 0;
    QObject::connect(&service, &AudioRecordingService::inputsChanged, [&] { ++announced; });
    QList<AudioLevelSample> samples;
    QObject::connect(&service, &AudioRecordingService::levelSampled, [&](AudioLevelSample s) { samples.append(s); });
    const QString take = support.filePath("take.wav");
    testkit::awaitTask(service.start(sineId, take));
    testkit::awaitTask(service.waitUntilRecording());
    testkit::waitUntil([] { return false; }, 2000);
    const std::optional<QString> finished = testkit::awaitTask(service.stopAndGetPath());
    ASSERT_EQ(finished, take);
    EXPECT_FALSE(service.isCapturing());
    EXPECT_EQ(captureStreamSummary(take), "pcm_s16le,48000,1,16");
    // The server's sine source fills its latency ahead of the clock, so the file holds at least the 2 s
    // recorded; every 50 ms of it gave one level reading, and the sine is well above silence.
    const double seconds = captureDurationSeconds(take);
    EXPECT_GE(seconds, 1.8);
    EXPECT_LT(seconds, 6.0);
    EXPECT_NEAR(samples.size(), seconds * 20, 3);
    ASSERT_FALSE(samples.isEmpty());
    EXPECT_GT(samples.last().currentDb, -40);
    EXPECT_LE(samples.last().currentDb, 0.01);
    EXPECT_GE(samples.last().maxDb, samples.last().currentDb);

    // Metering: levels go on arriving and no file is written anywhere.
    const QStringList filesBefore = filesUnder(support.path());
    samples.clear();
    testkit::awaitTask(service.startInputMonitor(sineId));
    testkit::waitUntil([] { return false; }, 1000);
    EXPECT_GE(samples.size(), 10);
    EXPECT_EQ(filesUnder(support.path()), filesBefore);
    testkit::awaitTask(service.stopInputMonitor());
    EXPECT_FALSE(service.isCapturing());
    EXPECT_EQ(testkit::awaitTask(service.stopAndGetPath()), std::nullopt) << "metering leaves no take";

    EXPECT_EQ(announced, 0);

    // A source that comes along is announced.
    QProcess pactl;
    pactl.start(QStandardPaths::findExecutable("pactl"), {"load-module", "module-null-source", "source_name=second_input"});
    ASSERT_TRUE(pactl.waitForFinished(10000));
    ASSERT_TRUE(testkit::waitUntil([&] { return announced > 0; }, 5000));
    EXPECT_TRUE(testkit::waitUntil([&] {
        const QList<AudioInputDevice> now = testkit::awaitTask(service.listDevices());
        return std::any_of(now.begin(), now.end(), [](const AudioInputDevice& d) { return d.id == "second_input"; });
    }, 5000));

    // The server stops during a take: the take ends by itself with a complete file, and the inputs go.
    QStringList interruptions;
    QObject::connect(&service, &AudioRecordingService::captureInterrupted, [&](const QString& m) { interruptions << m; });
    const QString cut = support.filePath("cut.wav");
    testkit::awaitTask(service.start(sineId, cut));
    testkit::awaitTask(service.waitUntilRecording());
    testkit::waitUntil([] { return false; }, 500);
    announced = 0;
    server.reset();
    qputenv("PULSE_SERVER", "unix:" + support.filePath("no-server-here").toUtf8());
    ASSERT_TRUE(testkit::waitUntil([&] { return !interruptions.isEmpty(); }, 5000));
    EXPECT_EQ(interruptions.first(), "The audio input was disconnected.");
    EXPECT_FALSE(service.isCapturing());
    EXPECT_EQ(testkit::awaitTask(service.stopAndGetPath()), cut);
    EXPECT_EQ(captureStreamSummary(cut), "pcm_s16le,48000,1,16");
    EXPECT_GT(captureDurationSeconds(cut), 0.3);
    EXPECT_TRUE(testkit::waitUntil([&] { return announced > 0; }, 5000));
    EXPECT_TRUE(testkit::awaitTask(service.listDevices()).isEmpty());

    if (previousServer.isNull()) qunsetenv("PULSE_SERVER");
    else qputenv("PULSE_SERVER", previousServer);
}

TEST(PulseMicrophoneRecorder, ATakeThroughTheControllerIsAsLongAsItsRunningTime) {
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) GTEST_SKIP() << "no PulseAudio on this machine";
    testkit::ScopedSupportDir support;
    testkit::NullSinkServer server;
    ASSERT_TRUE(server.running());
    testkit::ProjectStateHarness project;
    project.load({}, Timeline{});
    RecordingController controller(nullptr, std::make_unique<PulseMicrophoneRecorder>(), std::make_unique<AudioInputPreferences>());
    controller.countdownStep = std::chrono::milliseconds(300);
    controller.normalizer.locateFfmpeg = [] { return std::optional<QString>(); };
    testkit::awaitTask(controller.refreshInputDevices());
    const AudioInputDevice* sine = sineInput(controller.inputDevices());
    ASSERT_NE(sine, nullptr);
    testkit::awaitTask(controller.selectInputDevice(sine->id));
    auto starting = std::make_shared<QCoro::Task<void>>(controller.startRecording(&project.state));
    ASSERT_TRUE(testkit::waitUntil([&] { return controller.phase() == RecordingPhase::recording; }, 10000));
    ASSERT_TRUE(testkit::waitUntil([&] { return controller.elapsed() >= std::chrono::milliseconds(4000); }, 15000))
        << controller.errorText().value_or("no message").toStdString() << int(controller.phase()) << " " << controller.elapsed().count();
    const qint64 shownMs = controller.elapsed().count();
    const QString path = *controller.currentRecordingPath();
    testkit::awaitTask(controller.stopAndCommit(&project.state));
    testkit::waitUntil([&] { return starting->isReady(); }, 5000);
    // The sine source runs a little ahead of the clock; the running time follows what it delivered.
    const double fileMs = captureDurationSeconds(path) * 1000;
    EXPECT_NEAR(fileMs, double(shownMs), 350);
}

namespace {

// Qt's warnings while it lives, kept in order (a writer written to after it closed says so).
class CapturedQtWarnings {
public:
    CapturedQtWarnings() {
        current() = this;
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            if (type != QtDebugMsg && current()) current()->lines << message;
        });
    }
    ~CapturedQtWarnings() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QStringList lines;

private:
    static CapturedQtWarnings*& current() {
        static CapturedQtWarnings* instance = nullptr;
        return instance;
    }
    QtMessageHandler previous_ = nullptr;
};

// Sends the server SIGSTOP now and SIGCONT at the latest after `wakeAfterMs`, so a recorder that waits
// on a silent server cannot hang the test (it only fails it); wake() ends the silence sooner.
class StalledServer {
public:
    StalledServer(qint64 pid, int wakeAfterMs) : pid_(pid) {
        ::kill(pid_t(pid_), SIGSTOP);
        waker_ = std::thread([this, wakeAfterMs] {
            std::unique_lock lock(lock_);
            woken_.wait_for(lock, std::chrono::milliseconds(wakeAfterMs), [this] { return awake_; });
            ::kill(pid_t(pid_), SIGCONT);
        });
    }
    ~StalledServer() { wake(); }
    void wake() {
        {
            std::lock_guard guard(lock_);
            awake_ = true;
        }
        woken_.notify_all();
        if (waker_.joinable()) waker_.join();
    }

private:
    qint64 pid_;
    std::thread waker_;
    std::mutex lock_;
    std::condition_variable woken_;
    bool awake_ = false;
};

// The tone of a 16-bit mono 48 kHz take from its rising zero crossings, in Hz; 0 when too short.
double takeToneHz(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray data = file.readAll().mid(44);
    const qint64 frames = data.size() / 2;
    if (frames < 4800) return 0;
    int crossings = 0;
    qint16 previous = qFromLittleEndian<qint16>(data.constData());
    for (qint64 i = 1; i < frames; ++i) {
        const qint16 sample = qFromLittleEndian<qint16>(data.constData() + 2 * i);
        if (previous < 0 && sample >= 0) ++crossings;
        previous = sample;
    }
    return crossings * 48000.0 / double(frames);
}

// Whether the data chunk of a WAV file of any layout (the normaliser's has more chunks before it)
// tells exactly the bytes that follow it.
bool dataChunkTellsTheFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    qint64 at = 12;
    while (at + 8 <= bytes.size()) {
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (bytes.mid(at, 4) == "data") return at + 8 + qint64(length) == bytes.size();
        at += 8 + qint64(length) + (length & 1);
    }
    return false;
}

qint64 headerDataBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray header = file.read(44);
    return header.size() == 44 ? qint64(qFromLittleEndian<quint32>(header.constData() + 40)) : -1;
}

struct PulseCapture {
    testkit::ScopedSupportDir support;
    testkit::NullSinkServer server;
    AudioRecordingService service{std::make_unique<PulseMicrophoneRecorder>()};
    QStringList interruptions;
    QString sineId;

    PulseCapture() {
        QObject::connect(&service, &AudioRecordingService::captureInterrupted, [this](const QString& m) { interruptions << m; });
        if (!server.running()) return;
        if (const AudioInputDevice* sine = sineInput(testkit::awaitTask(service.listDevices()))) sineId = sine->id;
    }
    // Starts a take from `input` and lets it run `ms`.
    QString record(const QString& name, const QString& input, int ms) {
        const QString path = support.filePath(name);
        testkit::awaitTask(service.start(input, path));
        testkit::awaitTask(service.waitUntilRecording());
        testkit::waitUntil([] { return false; }, ms);
        return path;
    }
};

}  // namespace

// A server that stops answering (stopped, as a hung one is) never holds the UI thread: a Stop ends the
// take at once with what was captured, and a take left running ends by itself about a second after
// the last samples, with the lost input's message; so does a take whose input the server suspends.
TEST(PulseMicrophoneRecorder, AStalledServerOrASuspendedInputEndsTheTakeAndNeverHoldsAStop) {
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) GTEST_SKIP() << "no PulseAudio on this machine";
    PulseCapture capture;
    ASSERT_TRUE(capture.server.running());
    ASSERT_FALSE(capture.sineId.isEmpty());

    {
        const QString take = capture.record("stopped.wav", capture.sineId, 500);
        StalledServer stalled(capture.server.processId(), 10000);
        QElapsedTimer stopping;
        stopping.start();
        EXPECT_EQ(testkit::awaitTask(capture.service.stopAndGetPath()), take);
        EXPECT_LT(stopping.elapsed(), 1000) << "the stop waited on the silent server";
        EXPECT_FALSE(capture.service.isCapturing());
        EXPECT_EQ(headerDataBytes(take), QFileInfo(take).size() - 44);
        EXPECT_GT(captureDurationSeconds(take), 0.3);
    }

    {
        const QString take = capture.record("stalled.wav", capture.sineId, 500);
        StalledServer stalled(capture.server.processId(), 10000);
        QElapsedTimer silence;
        silence.start();
        ASSERT_TRUE(testkit::waitUntil([&] { return !capture.interruptions.isEmpty(); }, 6000)) << "no word while the server is silent";
        EXPECT_EQ(capture.interruptions, QStringList{"The audio input was disconnected."});
        EXPECT_GT(silence.elapsed(), 500) << "a short gap is no lost input";
        EXPECT_FALSE(capture.service.isCapturing());
        EXPECT_EQ(testkit::awaitTask(capture.service.stopAndGetPath()), take);
        EXPECT_EQ(headerDataBytes(take), QFileInfo(take).size() - 44);
    }

    capture.interruptions.clear();
    {
        const QString take = capture.record("suspended.wav", capture.sineId, 500);
        ASSERT_TRUE(capture.server.pactl({"suspend-source", capture.sineId, "1"}));
        EXPECT_TRUE(testkit::waitUntil([&] { return !capture.interruptions.isEmpty(); }, 6000));
        EXPECT_EQ(capture.interruptions, QStringList{"The audio input was disconnected."});
        EXPECT_EQ(testkit::awaitTask(capture.service.stopAndGetPath()), take);
        capture.server.pactl({"suspend-source", capture.sineId, "0"});
    }
}

// The chosen input unloaded mid-take ends the take with the lost input's message: the server is not
// allowed to carry it on from another input.
TEST(PulseMicrophoneRecorder, ATakeWhoseInputGoesEndsInsteadOfMovingToAnother) {
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) GTEST_SKIP() << "no PulseAudio on this machine";
    PulseCapture capture;
    ASSERT_TRUE(capture.server.running());
    const std::optional<QString> module = capture.server.pactl(
        {"load-module", "module-sine-source", "source_name=voice_input", "rate=48000", "frequency=220"});
    ASSERT_TRUE(module);
    ASSERT_TRUE(testkit::waitUntil([&] {
        const QList<AudioInputDevice> now = testkit::awaitTask(capture.service.listDevices());
        return std::any_of(now.begin(), now.end(), [](const AudioInputDevice& d) { return d.id == "voice_input"; });
    }, 5000));
    const QString take = capture.record("moved.wav", "voice_input", 600);
    ASSERT_TRUE(capture.server.pactl({"unload-module", *module}));
    ASSERT_TRUE(testkit::waitUntil([&] { return !capture.interruptions.isEmpty(); }, 5000))
        << "the take went on from another input";
    EXPECT_EQ(capture.interruptions, QStringList{"The audio input was disconnected."});
    EXPECT_FALSE(capture.service.isCapturing());
    EXPECT_EQ(testkit::awaitTask(capture.service.stopAndGetPath()), take);
    EXPECT_NEAR(takeToneHz(take), 220, 15) << "the take holds its own input's 220 Hz only, not the other's 440 Hz";
}

// With every file limited to 512 KiB, a take runs into the limit at about 5.4 s: the capture stops once,
// nothing writes to the ended file, the file's header tells the whole frames it holds, the take is on
// the timeline with the reason in words, and the normaliser (under the same limit) leaves it whole.
TEST(PulseMicrophoneRecorder, ATakeThatMeetsAFileSizeLimitEndsOnceAndGoesOnTheTimeline) {
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) GTEST_SKIP() << "no PulseAudio on this machine";
    testkit::ScopedSupportDir support;
    testkit::NullSinkServer server;
    ASSERT_TRUE(server.running());
    testkit::ProjectStateHarness project;
    project.load({}, Timeline{});
    RecordingController controller(nullptr, std::make_unique<PulseMicrophoneRecorder>(), std::make_unique<AudioInputPreferences>());
    controller.countdownStep = std::chrono::milliseconds(300);
    controller.normalizer.locateFfmpeg = [] { return std::optional<QString>(testkit::systemFfmpegPath()); };
    testkit::awaitTask(controller.refreshInputDevices());
    const AudioInputDevice* sine = sineInput(controller.inputDevices());
    ASSERT_NE(sine, nullptr);
    testkit::awaitTask(controller.selectInputDevice(sine->id));
    QStringList notices;
    QObject::connect(&controller, &RecordingController::noticeRaised, [&](const QString& text, bool) { notices << text; });
    CapturedQtWarnings warnings;
    QString path;
    {
        testkit::ScopedFileSizeLimit limit(512 * 1024);
        ASSERT_TRUE(limit.applied());
        auto starting = std::make_shared<QCoro::Task<void>>(controller.startRecording(&project.state));
        ASSERT_TRUE(testkit::waitUntil([&] { return controller.phase() == RecordingPhase::recording; }, 10000));
        path = *controller.currentRecordingPath();
        ASSERT_TRUE(testkit::waitUntil([&] { return controller.phase() == RecordingPhase::idle; }, 20000))
            << "the take ran on past the limit";
        testkit::waitUntil([&] { return starting->isReady(); }, 5000);
    }
    const QString said =
        "The recording could not be written. The file is larger than the disk allows. Recording stopped; what was "
        "recorded before was kept.";
    EXPECT_EQ(controller.errorText().value_or("none").toStdString(), said.toStdString());
    EXPECT_EQ(notices.join("|").toStdString(), said.toStdString());
    ASSERT_EQ(project.state.timeline().audioClips.size(), 1u);
    const AudioClip clip = project.state.timeline().audioClips.front();
    EXPECT_EQ(project.state.audioAssetById(clip.assetId)->sourcePath, path);
    EXPECT_LE(QFileInfo(path).size(), 512 * 1024);
    EXPECT_EQ(captureStreamSummary(path), "pcm_s16le,48000,1,16");
    EXPECT_TRUE(dataChunkTellsTheFile(path));
    // The test server's sine source hands over 2 s at once, which the take's start cuts as lead-in.
    const double seconds = captureDurationSeconds(path);
    EXPECT_GT(seconds, 2.5) << "what was recorded before the limit is kept";
    EXPECT_NEAR(clip.durationMs, seconds * 1000, 100);
    for (const QString& line : warnings.lines) EXPECT_FALSE(line.contains("not open")) << line.toStdString();
}

// The Record panel's opening: the list is read, then the chosen input metered, while the server's
// news of inputs restarts the meter; the level readings arrive and nothing is resumed twice.
TEST(PulseMicrophoneRecorder, OpeningTheRecordPanelMetersTheChosenInput) {
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) GTEST_SKIP() << "no PulseAudio on this machine";
    testkit::ScopedSupportDir support;
    testkit::NullSinkServer server;
    ASSERT_TRUE(server.running());
    RecordingController controller(nullptr, std::make_unique<PulseMicrophoneRecorder>(), std::make_unique<AudioInputPreferences>());
    for (int opening = 0; opening < 3; ++opening) {
        auto panel = std::make_shared<QCoro::Task<void>>([](RecordingController* c) -> QCoro::Task<void> {
            co_await c->refreshInputDevices();
            co_await c->activateInputMonitoring();
        }(&controller));
        ASSERT_TRUE(testkit::waitUntil([&] { return panel->isReady(); }, 10000));
        EXPECT_TRUE(testkit::waitUntil([&] { return controller.inputLevel() > 0; }, 6000)) << opening;
        testkit::awaitTask(controller.deactivateInputMonitoring());
    }
}
