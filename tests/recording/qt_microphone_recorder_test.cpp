// Capture through Qt Multimedia against a sound server of the test's own with a sine source: the
// inputs are listed, a 2 s take is recorded as 48 kHz mono 16-bit WAV and levels arrive every 50 ms.

#include "app/recording/qt_microphone_recorder.h"

#include "app/recording/audio_recording_service.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_program.h"
#include "tests/support/null_sink_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QElapsedTimer>
#include <QProcess>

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

}  // namespace

TEST(QtMicrophoneRecorder, RecordsTwoSecondsFromASineSource) {
    testkit::NullSinkServer server;  // before any Qt Multimedia call
    if (!server.running()) GTEST_SKIP() << "no PulseAudio on this machine";
    testkit::ScopedSupportDir support;
    auto* recorder = new QtMicrophoneRecorder;
    AudioRecordingService service{std::unique_ptr<MicrophoneRecorder>(recorder)};
    EXPECT_TRUE(testkit::awaitTask(service.hasMicrophonePermission()));

    QList<AudioInputDevice> devices;
    ASSERT_TRUE(testkit::waitUntil([&] {
        devices = testkit::awaitTask(service.listDevices());
        return std::any_of(devices.begin(), devices.end(), [](const AudioInputDevice& d) { return d.id.contains("sine"); });
    }, 10000));
    const auto sine = std::find_if(devices.begin(), devices.end(), [](const AudioInputDevice& d) { return d.id.contains("sine"); });
    EXPECT_FALSE(sine->label.isEmpty());

    QList<AudioLevelSample> samples;
    QList<qint64> sampleTimes;
    QElapsedTimer clock;
    QObject::connect(&service, &AudioRecordingService::levelSampled, [&](AudioLevelSample s) {
        samples.append(s);
        sampleTimes.append(clock.elapsed());
    });
    const QString take = support.filePath("take.wav");
    testkit::awaitTask(service.start(sine->id, take));
    testkit::awaitTask(service.waitUntilRecording());
    clock.start();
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
    EXPECT_NEAR(samples.size(), seconds * 20, 2);
    ASSERT_FALSE(samples.isEmpty());
    EXPECT_GT(samples.last().currentDb, -40);
    EXPECT_LE(samples.last().currentDb, 0.01);
    EXPECT_GE(samples.last().maxDb, samples.last().currentDb);
}
