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
#include "tests/support/null_sink_server.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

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
    ASSERT_TRUE(testkit::waitUntil([&] { return controller.elapsed() >= std::chrono::milliseconds(4000); }, 15000));
    const qint64 shownMs = controller.elapsed().count();
    const QString path = *controller.currentRecordingPath();
    testkit::awaitTask(controller.stopAndCommit(&project.state));
    testkit::waitUntil([&] { return starting->isReady(); }, 5000);
    // The sine source runs a little ahead of the clock; the running time follows what it delivered.
    const double fileMs = captureDurationSeconds(path) * 1000;
    EXPECT_NEAR(fileMs, double(shownMs), 350);
}
