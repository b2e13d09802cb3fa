// An export's ffmpeg that stops (SIGSTOP, a hung device) while frames wait for it, while it finishes
// or in a stage without frames ends the run with words within the stall deadline; a slow ffmpeg that
// keeps working is left alone. Stand-in ffmpegs stop themselves; the whole export stops a real one.
#include "app/export/composite_export.h"
#include "app/export/export_entry.h"
#include "app/export/export_temp_directory.h"
#include "app/export/ffmpeg_stall_watch.h"
#include "app/export/overlay_frame_pipe.h"
#include "app/util/app_support_paths.h"
#include "tests/support/await_task.h"
#include "tests/support/export_harness.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_builders.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace kestrovan {
namespace {

using namespace std::chrono_literals;

// Runs `task` to its end and answers its failure. A run still going after `safety` (one that would
// hold for good) is canceled, so that the test fails instead of hanging.
std::exception_ptr runWithSafetyCancel(OverlayExportController& controller, QCoro::Task<void> task,
                                       std::chrono::milliseconds safety = 60s) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &controller, [&controller] { controller.requestCancel(); });
    guard.start(safety);
    try {
        testkit::awaitTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

QString failureText(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const FfmpegStalled& stalled) {
        return QStringLiteral("stalled: ") + QString::fromUtf8(stalled.what());
    } catch (const std::exception& other) {
        return QStringLiteral("other: ") + QString::fromUtf8(other.what());
    }
    return QStringLiteral("none");
}

QCoro::Task<void> encodeFrames(OverlayExportController& controller, QString ffmpeg, int frameCount) {
    const OverlayAtlas atlas(OverlayRegion{0, 0, 64, 64});
    const qint64 frameBytes = OverlayStreamShape::of(atlas, 30).frameBytes();
    // Every frame differs from the one before, so each one goes down the pipe.
    OverlayFrameRenderer frames = [frameBytes](int frame) -> QCoro::Task<QByteArray> { co_return QByteArray(frameBytes, char(frame)); };
    co_await encodeComposite(controller, {}, ffmpeg, {}, atlas, 30, std::move(frames), frameCount);
}

struct StallCase {
    const char* name;
    const char* standIn;  // the stand-in ffmpeg's script
    bool stalls;
};

TEST(FfmpegStall, ARunEndsWithWordsWhenFfmpegStopsAndGoesOnWhileItWorks) {
    const StallCase cases[] = {
        // It takes some frames, then stops with the rest (3 MB) waiting in the pipe.
        {"stops taking frames", "head -c 70000 > /dev/null\nkill -STOP $$\ncat > /dev/null\n", true},
        // It takes every frame, then stops instead of ending.
        {"stops while finishing", "cat > /dev/null\nkill -STOP $$\n", true},
        // Slow, but talking on its error stream all the while.
        {"slow and talking", "for i in 1 2 3 4 5 6 7 8; do echo \"frame $i\" >&2; sleep 0.3; done\ncat > /dev/null\n", false},
        // Silent, but busy: its processor time grows.
        {"slow and busy", "i=0\nwhile [ $i -lt 400000 ]; do i=$((i+1)); done\ncat > /dev/null\n", false},
    };
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ScopedSupportDir support;
        testkit::ExportHarness run;
        run.controller.setFfmpegStallDeadlineForTesting(1500ms);
        const QString standIn = testkit::writeFakeProgram(support.filePath(QStringLiteral("ffmpeg")), QString::fromLatin1(c.standIn));
        const std::exception_ptr failure = runWithSafetyCancel(run.controller, encodeFrames(run.controller, standIn, 200));
        if (c.stalls) {
            EXPECT_EQ(failureText(failure),
                      "stalled: The export stopped because FFmpeg made no progress for 2 seconds. Nothing was saved; try exporting again.");
        } else {
            EXPECT_EQ(failureText(failure), "none");
        }
        // The stopped ffmpeg does not live on.
        EXPECT_TRUE(testkit::waitUntil([&] { return run.registry.trackedCount() == 0; }, 10000));
    }
}

TEST(FfmpegStall, AStageWithoutFramesEndsWhenFfmpegStops) {
    testkit::ScopedSupportDir support;
    testkit::ExportHarness run;
    run.controller.setFfmpegStallDeadlineForTesting(1000ms);
    const QString standIn = testkit::writeFakeProgram(support.filePath(QStringLiteral("ffmpeg")), QStringLiteral("kill -STOP $$\n"));
    ChildErrorOutput errors;
    auto stage = [&]() -> QCoro::Task<void> { co_await runExportFfmpeg(run.controller, standIn, {}, errors); };
    EXPECT_EQ(failureText(runWithSafetyCancel(run.controller, stage())),
              "stalled: The export stopped because FFmpeg made no progress for a second. Nothing was saved; try exporting again.");
    auto audio = [&]() -> QCoro::Task<void> { co_await run.controller.runFfmpegStage(standIn, {}, QStringLiteral("audio mix")); };
    EXPECT_EQ(failureText(runWithSafetyCancel(run.controller, audio())),
              "stalled: The export stopped because FFmpeg made no progress for a second. Nothing was saved; try exporting again.");
    EXPECT_TRUE(testkit::waitUntil([&] { return run.registry.trackedCount() == 0; }, 10000));
}

// A whole timeline export whose real encoder is stopped mid-run: it fails with the words, and
// leaves no process, work file or partial video behind.
TEST(FfmpegStall, AStoppedEncoderFailsTheExportAndLeavesNothingBehind) {
    testkit::ScopedSupportDir support;
    testkit::ExportHarness run;
    run.controller.setFfmpegStallDeadlineForTesting(2000ms);
    run.environment.folder = support.filePath(QStringLiteral("out"));
    QDir().mkpath(*run.environment.folder);
    const QString source = support.filePath(QStringLiteral("ride.mp4"));
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=30", "-t", "4", "-pix_fmt", "yuv420p",
                                          "-c:v", "libx264", "-preset", "ultrafast", source}));
    MediaAsset asset = testkit::mediaAsset(QStringLiteral("ride"), 160, 90, 4000);
    asset.filePath = source;
    asset.frameRate = 30;
    Timeline timeline;
    timeline.videoClips = {testkit::videoClip(QStringLiteral("c1"), 0, 0, 4000, 0, QStringLiteral("ride"))};
    OverlayClip gauge = testkit::overlayClip(QStringLiteral("gauge"), 0, 0, 4000, QStringLiteral("airspeed"));
    gauge.size = {0.3, 0.4};
    timeline.overlayClips = {gauge};
    run.project.load({asset}, timeline);
    run.studio.setVideo(source);
    run.studio.setVideoSize(160, 90);
    run.studio.moveOverlayToVideo(QStringLiteral("airspeed"), QPointF(0.1, 0.5));

    // The stand-in names the encoder of the first segment, then becomes the real ffmpeg.
    const QString pidFile = support.filePath(QStringLiteral("encoder.pid"));
    testkit::ScopedFfmpegBinaryPath ffmpeg(testkit::writeFakeProgram(
        support.filePath(QStringLiteral("ffmpeg")),
        QStringLiteral("case \" $* \" in\n  *timeline_0.ts*) echo $$ > '%1';;\nesac\nexec '%2' \"$@\"\n").arg(pidFile, testkit::systemFfmpegPath())));
    bool stopped = false;
    QObject::connect(&run.studio, &StudioState::changed, [&] {
        if (stopped || run.studio.exportProgress() <= 0.05 || !QFile::exists(pidFile)) return;
        QFile file(pidFile);
        if (!file.open(QIODevice::ReadOnly)) return;
        const pid_t encoder = pid_t(file.readAll().trimmed().toLongLong());
        if (encoder > 0 && ::kill(encoder, SIGSTOP) == 0) stopped = true;
    });
    EXPECT_EQ(runWithSafetyCancel(run.controller, startExport(run.services)), nullptr);
    ASSERT_TRUE(stopped) << "the encoder was never stopped";
    EXPECT_EQ(run.environment.messages,
              QStringList{QStringLiteral("Export failed: The export stopped because FFmpeg made no progress for 2 seconds. "
                                         "Nothing was saved; try exporting again.")});
    EXPECT_TRUE(testkit::waitUntil([&] { return run.registry.trackedCount() == 0; }, 10000));
    EXPECT_EQ(QDir(exportTemporaryDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(QDir(*run.environment.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

}  // namespace
}  // namespace kestrovan
