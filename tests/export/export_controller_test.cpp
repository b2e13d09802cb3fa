/*
 * Exercises the export controller from its plain helpers up to real child processes. The first
 * tests check status fields, analytics buckets and failure texts without starting a process. The
 * Controller fixture then supplies a support folder, recorders for analytics and crash reports and
 * a process registry, and its tests build their own controller over them. Small shell scripts
 * stand in for ffmpeg, so a test can choose the error output, exit code and run time.
 * MixMuxAndPublish adds real media and a logging wrapper around the real ffmpeg, and follows sound
 * from the mix through the mux to the published file.
 */
#include "app/export/export_analytics.h"
#include "app/export/export_canceled.h"
#include "app/export/export_controller.h"
#include "app/export/export_failure_message.h"
#include "app/export/export_output.h"
#include "app/export/export_temp_directory.h"
#include "app/export/ffmpeg_capabilities.h"
#include "app/export/ffmpeg_failure.h"
#include "app/util/native_call_error.h"
#include "app/state/studio_state.h"
#include "app/util/install_paths.h"
#include "app/diagnostics/subprocess_registry.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_program.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace kestrovan {
namespace {

using testkit::waitUntil;

// Six setter calls give six notifications in total, although a call such as setExportComplete
// changes several fields. A setter that signalled once per field would push the count past 6.
TEST(StudioExportStatus, SettersWriteTheirFieldsAndNotifyOnce) {
    StudioState studio;
    int notifications = 0;
    QObject::connect(&studio, &StudioState::changed, [&] { ++notifications; });
    studio.setExportRunning(QStringLiteral("Preparing export..."));
    EXPECT_TRUE(studio.exportRunning());
    EXPECT_EQ(studio.exportProgress(), 0);
    // A fraction above 1 is clamped, so 1.7 is stored as 1.
    studio.setExportStage(QStringLiteral("Encoding"), 1.7);
    EXPECT_EQ(studio.exportProgress(), 1);
    studio.setExportComplete({QStringLiteral("/out/a.mp4")}, QStringLiteral("/out"));
    EXPECT_FALSE(studio.exportRunning());
    EXPECT_EQ(studio.exportStatus(), QStringLiteral("Export complete"));
    EXPECT_EQ(studio.exportProgress(), 1);
    // A failure sets the progress back from 1 to 0 but leaves the output folder of the completed
    // run in place.
    studio.setExportFailed(QStringLiteral("Exception: boom"));
    EXPECT_EQ(studio.exportStatus(), QStringLiteral("Export failed"));
    EXPECT_EQ(studio.exportError(), QStringLiteral("Exception: boom"));
    EXPECT_EQ(studio.exportProgress(), 0);
    EXPECT_EQ(studio.exportOutputDirectory(), QStringLiteral("/out"));  // kept
    // Canceling clears the error left by the failed run. The list of exported files survives both
    // and is emptied by the next setExportRunning.
    studio.setExportCanceled();
    EXPECT_EQ(studio.exportStatus(), QStringLiteral("Export canceled"));
    EXPECT_FALSE(studio.exportError());
    EXPECT_EQ(studio.exportedFiles(), QStringList{QStringLiteral("/out/a.mp4")});  // kept
    studio.setExportRunning(QStringLiteral("Again"));
    EXPECT_FALSE(studio.exportOutputDirectory());
    EXPECT_TRUE(studio.exportedFiles().isEmpty());
    EXPECT_EQ(notifications, 6);
}

// In these cases the first number acts as a floor that the last one can raise: 0.5 with 0.6 shows
// 0.6, while 0.5 with 0.1 stays at 0.5. A result of 1 is held at 0.999, since a full bar would
// read as a finished export. The studio's previous value is no floor, as the last call goes from
// 0.999 back to 0.5.
TEST(StudioExportStatus, StageProgressNeverShowsDone) {
    StudioState studio;
    OverlayExportController::stageProgress(studio, QStringLiteral("s"), 0.5, 0.2, 0.6);
    EXPECT_DOUBLE_EQ(studio.exportProgress(), 0.6);
    OverlayExportController::stageProgress(studio, QStringLiteral("s"), 1, 1, 0);
    EXPECT_DOUBLE_EQ(studio.exportProgress(), 0.999);
    OverlayExportController::stageProgress(studio, QStringLiteral("s"), 0.5, 0.9, 0.1);
    EXPECT_DOUBLE_EQ(studio.exportProgress(), 0.5);
}

// Upper bounds of the duration buckets are exclusive: 599 seconds is still 3-10min and 600 is
// already 10min+. Frame rates map to a nearby standard rate, so 29.97 counts as 30 and 25 as 24.
// Resolution ignores orientation, so a portrait 1080 by 1920 source is 1080p too.
TEST(ExportAnalytics, BucketsAndProperties) {
    using std::chrono::seconds;
    EXPECT_EQ(exportDurationBucket(seconds(29)), QStringLiteral("<30s"));
    EXPECT_EQ(exportDurationBucket(seconds(45)), QStringLiteral("30-60s"));
    EXPECT_EQ(exportDurationBucket(seconds(599)), QStringLiteral("3-10min"));
    EXPECT_EQ(exportDurationBucket(seconds(600)), QStringLiteral("10min+"));
    EXPECT_EQ(sourceFpsBucket(29.97), QStringLiteral("30"));
    EXPECT_EQ(sourceFpsBucket(25), QStringLiteral("24"));
    EXPECT_EQ(sourceFpsBucket(std::nullopt), QStringLiteral("unknown"));
    EXPECT_EQ(sourceResolutionBucket(1920, 1080), QStringLiteral("1080p"));
    EXPECT_EQ(sourceResolutionBucket(1080, 1920), QStringLiteral("1080p"));

    // Extra properties are merged over the context: export_mode replaces the context's value in
    // its own place at index 0, while the new key export_ms follows the context's keys and
    // resolution comes last.
    ExportAnalyticsContext context;
    context.exportMode = QStringLiteral("timeline_composite");
    context.exportedOverlayIds = {QStringLiteral("map"), QStringLiteral("airspeed")};
    context.sourceDurationSeconds = 90;
    const auto properties = exportEventProperties(context, {{QStringLiteral("export_mode"), QStringLiteral("x")},
                                                            {QStringLiteral("export_ms"), 12}},
                                                  QStringLiteral("1080p"));
    QStringList keys;
    for (const auto& entry : properties) keys << entry.first;
    // The comparison includes the order, and the index checks below depend on it: index 3 is
    // export_overlay_count, 2 for the two ids, and index 7 is source_duration_bucket, where 90
    // seconds falls in 1-5min.
    EXPECT_EQ(keys, (QStringList{"export_mode", "enabled_overlay_count", "video_overlay_count", "export_overlay_count",
                                 "overlay_ids", "telemetry_mode", "used_repaired_telemetry", "source_duration_bucket",
                                 "source_fps_bucket", "source_resolution", "export_ms", "resolution"}));
    EXPECT_EQ(properties[0].second.toString(), QStringLiteral("x"));
    EXPECT_EQ(properties[3].second.toInt(), 2);
    EXPECT_EQ(properties[7].second.toString(), QStringLiteral("1-5min"));
}

TEST(ExportFailureMessage, TextsAndCategories) {
    // Taking the error by auto keeps its concrete type in the exception pointer. A std::exception
    // parameter would slice it, and the texts chosen by type would be lost.
    const auto message = [](auto error) { return exportFailureMessage(std::make_exception_ptr(error)); };
    EXPECT_EQ(message(NativeCallError(QStringLiteral("E42"), QString())), QStringLiteral("Native video export failed (E42)."));
    EXPECT_EQ(message(NativeCallError(QStringLiteral("E42"), QStringLiteral("Lens missing"))), QStringLiteral("Lens missing"));
    EXPECT_EQ(message(ExportCanceled()), QStringLiteral("Export canceled by user."));
    EXPECT_EQ(message(std::runtime_error("boom")), QStringLiteral("boom"));
    EXPECT_EQ(exportFailureMessage(std::make_exception_ptr(42)), QStringLiteral("Unknown error"));
    EXPECT_EQ(message(FfmpegFailure(1, FailureStage::audioMux, FailureReason::diskFull)),
              QStringLiteral("Export audio muxing failed. Insufficient disk space."));
    // This text mentions both ffmpeg and a permission, and the ffmpeg category wins. Without the
    // program's name the same complaint is a permission failure.
    EXPECT_EQ(failureCategory(QStringLiteral("FFmpeg said: Permission denied")), QStringLiteral("ffmpeg"));
    EXPECT_EQ(failureCategory(QStringLiteral("permission denied")), QStringLiteral("permission"));
    EXPECT_EQ(failureCategory(QStringLiteral("Could not determine video duration")), QStringLiteral("missing_duration"));
    EXPECT_EQ(failureCategory(std::make_exception_ptr(ExportCanceled())), QStringLiteral("cancelled"));
}

// Base fixture for the tests that run a controller. The install prefix names a folder that is not
// created here, and bin stays empty so that a test can make it the whole PATH and hide the ffmpeg
// installed on the machine.
class Controller : public ::testing::Test {
protected:
    void SetUp() override {
        setInstallPrefixOverrideForTesting(support.filePath(QStringLiteral("prefix")));
        QDir().mkpath(support.filePath(QStringLiteral("bin")));
    }
    // The override is process-wide state and would otherwise outlive this fixture.
    void TearDown() override { setInstallPrefixOverrideForTesting(QString()); }

    testkit::ScopedSupportDir support;
    testkit::RecordingAnalytics analytics;
    testkit::FakeCrashReporting crashes;
    // A fixture member, so it outlives the controller that a test creates as a local and hands a
    // pointer to it.
    SubprocessRegistry registry;
};

TEST_F(Controller, NoFfmpegIsReportedOnceAndNamedToTheUser) {
    testkit::ScopedEnvironmentVariable variable("FFMPEG_BINARY_PATH", QString());
    testkit::ScopedEnvironmentVariable path("PATH", support.filePath(QStringLiteral("bin")));
    // Passing true makes the controller probe for ffmpeg. The probe may still be going when the
    // constructor returns, so the test waits for it to end before counting the crash reports.
    OverlayExportController controller(&analytics, &registry, true);
    ASSERT_TRUE(waitUntil([&] { return !controller.probingFfmpeg(); }));
    ASSERT_EQ(crashes.failures.size(), 1);
    EXPECT_EQ(crashes.failures[0].operation, FailureOperation::exportProbe);

    // resolveFfmpegPath reports a missing program by throwing, not by returning an empty path. The
    // exception is kept as a pointer because the message and the category are both derived from
    // that form.
    std::exception_ptr error;
    try {
        resolveFfmpegPath();
    } catch (...) {
        error = std::current_exception();
    }
    EXPECT_EQ(QStringLiteral("Export failed: ") + exportFailureMessage(error),
              QStringLiteral("Export failed: Could not locate ffmpeg. Install ffmpeg or set FFMPEG_BINARY_PATH."));
    EXPECT_EQ(failureCategory(error), QStringLiteral("ffmpeg"));
}

// A cancel sets a flag even when nothing is being exported, and throwIfCanceled throws as long as
// it stands. beginRun has to clear it, or a stale cancel would end the next export at its first
// check.
TEST_F(Controller, CancelWhileIdleIsForgottenAtTheNextRun) {
    OverlayExportController controller(&analytics, &registry, false);
    controller.requestCancel();
    EXPECT_EQ(analytics.names(), QStringList{QStringLiteral("export_cancel_requested")});
    EXPECT_TRUE(analytics.events[0].properties.isEmpty());
    EXPECT_THROW(controller.throwIfCanceled(), ExportCanceled);
    controller.beginRun();
    EXPECT_FALSE(controller.cancelRequested());
    EXPECT_NO_THROW(controller.throwIfCanceled());
}

// Signal 0 delivers nothing and only tests whether the process can be signalled. A process that
// has exited but has not been reaped still counts as alive, so callers poll for the change.
bool processAlive(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

TEST_F(Controller, CancelKillsTheExportChildWithItsTree) {
    OverlayExportController controller(&analytics, &registry, false);
    const QString pidFile = support.filePath(QStringLiteral("grandchild.pid"));
    // The script starts a background sleep, writes that child's process id to the file and waits.
    // Killing the shell alone would leave the sleep running for up to 30 seconds, which is what
    // the grandchild check detects.
    const QString fake = testkit::writeFakeProgram(support.filePath(QStringLiteral("ffmpeg")),
                                                   QStringLiteral("sleep 30 &\necho $! > '%1'\nwait").arg(pidFile));
    const auto process = controller.startExportProcess(fake, {});
    EXPECT_EQ(registry.trackedProcesses(SubprocessTag::exportRun).size(), 1);
    // The shell creates the file before echo writes to it, so existence alone could yield an empty
    // read.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(pidFile) && QFile(pidFile).size() > 0; }));
    QFile file(pidFile);
    file.open(QIODevice::ReadOnly);
    const qint64 grandchild = file.readAll().trimmed().toLongLong();
    // Unreadable text converts to 0, and kill with process id 0 addresses the caller's own group,
    // which would look alive forever.
    ASSERT_GT(grandchild, 0);

    controller.requestCancel();
    ASSERT_TRUE(waitUntil([&] { return process->state() == QProcess::NotRunning; }));
    ASSERT_TRUE(waitUntil([&] { return !processAlive(grandchild); }));
    EXPECT_TRUE(crashes.failures.isEmpty());  // a canceled child is not a failure
}

TEST_F(Controller, AudioStageFailureIsClassifiedFromItsErrorOutput) {
    OverlayExportController controller(&analytics, &registry, false);
    // The stage comes from the name passed in and the reason from the text on standard error. That
    // text names out.mp4, yet the failure carries no file name.
    const QString fake = testkit::writeFakeProgram(support.filePath(QStringLiteral("ffmpeg")),
                                                   QStringLiteral("echo 'out.mp4: No space left on device' >&2\nexit 1"));
    try {
        testkit::awaitTask(controller.runFfmpegStage(fake, {}, QStringLiteral("audio mux")));
        ADD_FAILURE();
    } catch (const FfmpegFailure& failure) {
        EXPECT_EQ(failure.stage(), FailureStage::audioMux);
        EXPECT_EQ(failure.reason(), FailureReason::diskFull);
        EXPECT_EQ(failure.exitCode(), 1);
        EXPECT_FALSE(failure.fileName());
    }
    // The exit code decides: this script ends with 0, so the alarming text it prints does not make
    // the stage fail.
    const QString ok = testkit::writeFakeProgram(support.filePath(QStringLiteral("ok")), QStringLiteral("echo 'Permission denied' >&2"));
    EXPECT_NO_THROW(testkit::awaitTask(controller.runFfmpegStage(ok, {}, QStringLiteral("audio mix"))));
}

// Adds one second of real video without sound, one second of real sound and an ffmpeg that records
// its runs. The sources are made with the system ffmpeg directly, so they never show up in the
// log.
class MixMuxAndPublish : public Controller {
protected:
    void SetUp() override {
        Controller::SetUp();
        // The output is optional because it can be created only here, after the base fixture has
        // set up its folders. The video is placed inside it, while the sound and the destination
        // lie outside.
        output.emplace(ExportOutput::create());
        video = output->filePath(QStringLiteral("video.mp4"));
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10:duration=1", "-c:v", "libx264",
                                              "-preset", "ultrafast", video}));
        sound = support.filePath(QStringLiteral("sound.wav"));
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "sine=d=1", sound}));
        destination = support.filePath(QStringLiteral("out.mp4"));
        // Each run appends its arguments as one line, then exec replaces the shell with the real
        // ffmpeg under the same process id.
        ffmpeg = testkit::writeFakeProgram(support.filePath(QStringLiteral("ffmpeg")),
                                           QStringLiteral("echo \"$*\" >> '%1'\nexec '%2' \"$@\"")
                                               .arg(support.filePath(QStringLiteral("runs.log")), testkit::systemFfmpegPath()));
    }

    // A log that does not exist means that no run took place and gives an empty list.
    QStringList runs() {
        QFile file(support.filePath(QStringLiteral("runs.log")));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // One layer of one second. A default-constructed plan has no layers and stands for an export
    // without sound.
    CompositeAudioMixPlan planWithSound() {
        CompositeAudioMixPlan plan;
        AudioMixLayer layer;
        layer.path = sound;
        layer.durationSeconds = 1;
        plan.layers = {layer};
        plan.durationSeconds = 1;
        return plan;
    }

    QStringList mixFiles() {
        return QDir(exportTemporaryDirectory()).entryList({QStringLiteral("kestrovan_audio_mix_*")}, QDir::Files);
    }

    std::optional<ExportOutput> output;
    QString video, sound, destination, ffmpeg;
};

// With no layers there is nothing to mix or mux, so the finished video is published without
// starting ffmpeg. The saving callback still fires, exactly once.
TEST_F(MixMuxAndPublish, WithoutSoundPublishesTheVideoDirectly) {
    OverlayExportController controller(&analytics, &registry, false);
    int saving = 0;
    testkit::awaitTask(controller.mixMuxAndPublish(*output, ffmpeg, [&] { ++saving; }, destination, {}, video));
    EXPECT_EQ(saving, 1);
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_TRUE(QFile::exists(destination));
}

// Two runs are expected, in this order: the mix with its filter graph, then the mux into
// completed.mp4 in the output's own folder. Only that finished file reaches the destination. The
// empty saving callback shows that it may be left out.
TEST_F(MixMuxAndPublish, WithSoundMixesMuxesAndPublishes) {
    OverlayExportController controller(&analytics, &registry, false);
    testkit::awaitTask(controller.mixMuxAndPublish(*output, ffmpeg, {}, destination, planWithSound(), video));
    const QStringList log = runs();
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[0].contains(QStringLiteral("-filter_complex")));
    EXPECT_TRUE(log[1].endsWith(output->filePath(QStringLiteral("completed.mp4"))));
    EXPECT_TRUE(mixFiles().isEmpty());

    QProcess probe;
    probe.start(testkit::systemFfprobePath(), {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", destination});
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{"video", "audio"}));
}

TEST_F(MixMuxAndPublish, FailingMixPublishesNothingAndDeletesTheMix) {
    OverlayExportController controller(&analytics, &registry, false);
    // The loop leaves the last argument, the output path, in the variable last. Writing a partial
    // file there before failing gives the cleanup something to delete; without it the check for
    // leftover mixes would pass trivially.
    const QString failing = testkit::writeFakeProgram(
        support.filePath(QStringLiteral("ffmpeg-fail")),
        QStringLiteral("for last; do :; done\necho partial > \"$last\"\necho 'Cannot allocate memory' >&2\nexit 1"));
    try {
        testkit::awaitTask(controller.mixMuxAndPublish(*output, failing, {}, destination, planWithSound(), video));
        ADD_FAILURE();
    } catch (const FfmpegFailure& failure) {
        EXPECT_EQ(failure.stage(), FailureStage::audioMix);
        EXPECT_EQ(failure.reason(), FailureReason::outOfMemory);
    }
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_TRUE(mixFiles().isEmpty());
}

// The timeline and single-video roads start the mix before the picture encodes; an export that
// fails or is canceled before its last stage must not leave the mix running or its file behind.
TEST_F(MixMuxAndPublish, AMixStartedEarlyIsKilledAndDeletedWhenItIsNoLongerNeeded) {
    OverlayExportController controller(&analytics, &registry, false);
    // Writes a partial mix as above, then exec turns the shell itself into the sleep, so the
    // process looks like a mix that is still encoding.
    const QString slow = testkit::writeFakeProgram(support.filePath(QStringLiteral("ffmpeg-slow")),
                                                   QStringLiteral("for last; do :; done\necho partial > \"$last\"\nexec sleep 30"));
    const std::shared_ptr<AudioMixRun> mix = controller.startAudioMix(slow, planWithSound());
    ASSERT_TRUE(mix);
    // Abandoning earlier could come before the partial file exists, and its deletion would go
    // untested.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(mix->path); }));
    EXPECT_EQ(mix->process->state(), QProcess::Running);
    QElapsedTimer abandoning;
    abandoning.start();
    testkit::awaitTask(controller.abandonAudioMix(mix));
    EXPECT_LT(abandoning.elapsed(), 20000);  // killed, not waited out
    EXPECT_EQ(mix->process->state(), QProcess::NotRunning);
    EXPECT_TRUE(mixFiles().isEmpty());

    // A started mix that finished is muxed like one run at the end.
    const std::shared_ptr<AudioMixRun> early = controller.startAudioMix(ffmpeg, planWithSound());
    // The process has already ended when muxAndPublish receives it, so waiting there for a finish
    // signal still to come would hang.
    ASSERT_TRUE(waitUntil([&] { return early->process->state() == QProcess::NotRunning; }, 30000));
    testkit::awaitTask(controller.muxAndPublish(*output, ffmpeg, {}, destination, early, video));
    EXPECT_TRUE(QFile::exists(destination));
    EXPECT_TRUE(mixFiles().isEmpty());
    // A plan without layers starts no process and gives a null run.
    EXPECT_EQ(controller.startAudioMix(ffmpeg, {}), nullptr);
}

}  // namespace
}  // namespace kestrovan
