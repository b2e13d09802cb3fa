/*
 * Drives the recording service with a fake recorder, so timing and results can be checked without
 * a microphone. A test sets when the fake starts to record, awaits the service's tasks, and then
 * looks at the elapsed time, the service's state or the calls the fake has noted.
 */
#include "app/recording/audio_recording_service.h"

#include "tests/support/await_task.h"
#include "tests/support/fake_microphone_recorder.h"
#include "tests/support/temp_dir.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace kestrovan;

namespace {

// The order of the members matters: `recorder` must be set before `service` takes ownership of it,
// and the service is destroyed before the support folder. The raw pointer is valid only as long as
// the service keeps the recorder.
struct ServiceHarness {
    testkit::ScopedSupportDir support;
    testkit::FakeMicrophoneRecorder* recorder = new testkit::FakeMicrophoneRecorder;
    AudioRecordingService service{std::unique_ptr<MicrophoneRecorder>(recorder)};
};

}  // namespace

TEST(AudioRecordingService, WaitUntilRecordingPollsEvery25Ms) {
    ServiceHarness h;
    h.recorder->recordsAfterMs = 30;
    testkit::awaitTask(h.service.start(std::nullopt, h.support.filePath("take.wav")));
    QElapsedTimer clock;
    clock.start();
    testkit::awaitTask(h.service.waitUntilRecording());
    // Checks at 0, 25 and 50 ms: the third one finds the recorder running.
    EXPECT_GE(clock.elapsed(), 45);
    // Leaves 100 ms above the expected 50 ms for a busy machine.
    EXPECT_LT(clock.elapsed(), 150);
}

TEST(AudioRecordingService, ARecorderThatNeverRecordsFailsAfterTwoSeconds) {
    ServiceHarness h;
    h.recorder->recordsAfterMs = -1;
    testkit::awaitTask(h.service.start(std::nullopt, h.support.filePath("take.wav")));
    QElapsedTimer clock;
    clock.start();
    try {
        testkit::awaitTask(h.service.waitUntilRecording());
        FAIL() << "expected a failure";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Audio recorder did not start in time.");
    }
    // The wait may end 10 ms short of the two seconds or run up to half a second over.
    EXPECT_GE(clock.elapsed(), 1990);
    EXPECT_LT(clock.elapsed(), 2500);
}

TEST(AudioRecordingService, MonitoringMetersTheChosenInputAndStoppingEndsIt) {
    ServiceHarness h;
    testkit::awaitTask(h.service.startInputMonitor(QStringLiteral("mic-b")));
    EXPECT_TRUE(h.service.isCapturing());
    EXPECT_TRUE(h.service.isMonitoring());
    EXPECT_EQ(h.recorder->calls.last(), "meter mic-b");
    testkit::awaitTask(h.service.stopInputMonitor());
    EXPECT_FALSE(h.service.isCapturing());
    EXPECT_FALSE(h.service.isMonitoring());
}

TEST(AudioRecordingService, StoppingAnIdleMonitorDoesNothing) {
    ServiceHarness h;
    EXPECT_NO_THROW(testkit::awaitTask(h.service.stopInputMonitor()));
    // The empty list shows that the stop never reached the recorder.
    EXPECT_TRUE(h.recorder->calls.isEmpty());
}

TEST(AudioRecordingService, StopAndGetPathAnswersTheTake) {
    ServiceHarness h;
    const QString take = h.support.filePath("take.wav");
    testkit::awaitTask(h.service.start(QStringLiteral("mic-a"), take));
    EXPECT_EQ(testkit::awaitTask(h.service.stopAndGetPath()), take);
    // A take's path is handed out once; a second stop has nothing left to answer.
    EXPECT_EQ(testkit::awaitTask(h.service.stopAndGetPath()), std::nullopt);
}
