// A cancel at each stage of a real export: the run ends "Export canceled.", none of its children
// lives on, and it leaves no work folder, staging folder, command file or half-made video behind.
#include "app/export/composite_export.h"
#include "app/export/export_entry.h"
#include "app/export/export_temp_directory.h"
#include "app/util/app_support_paths.h"
#include "app/util/process_table.h"
#include "tests/support/await_task.h"
#include "tests/support/export_harness.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

namespace kestrovan {
namespace {

enum class Road { timeline, loadedVideo };

constexpr const char* kNoRun = "*__no_such_run__*";

struct Stage {
    const char* name;
    Road road;
    // Cancel when the stand-in ffmpeg starts a run whose arguments match this shell pattern (it then
    // waits `holdSeconds` before running the real ffmpeg) ...
    const char* runPattern;
    int holdSeconds;
    // ... or when the studio shows this status with more than this progress.
    const char* status;
    double afterProgress;
};

// The processes whose group is one of `groups`, or whose parent is this test.
QStringList survivors(const std::set<qint64>& groups) {
    QStringList found;
    const std::optional<ProcessTable> table = readProcessTable();
    if (!table) return {QStringLiteral("/proc unreadable")};
    for (const ProcessEntry& entry : *table) {
        if (groups.count(entry.pgrp) || entry.ppid == ::getpid()) found << QStringLiteral("%1 %2").arg(entry.pid).arg(entry.comm);
    }
    return found;
}

class ExportCancel : public ::testing::TestWithParam<Stage> {
protected:
    // The two sources, made once for every stage.
    static void SetUpTestSuite() {
        media_ = new QTemporaryDir;
        for (const QString& id : {QStringLiteral("first"), QStringLiteral("second")}) {
            ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=30", "-f", "lavfi", "-i",
                                                  "sine=frequency=440:sample_rate=48000", "-t", "1", "-pix_fmt", "yuv420p", "-c:v",
                                                  "libx264", "-preset", "ultrafast", "-c:a", "aac", media_->filePath(id + QStringLiteral(".mp4"))}));
        }
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    void SetUp() override {
        run.environment.folder = support.filePath(QStringLiteral("out"));
        QDir().mkpath(*run.environment.folder);
        std::vector<MediaAsset> assets;
        for (const QString& id : {QStringLiteral("first"), QStringLiteral("second")}) {
            MediaAsset asset = testkit::mediaAsset(id, 160, 90, 1000);
            asset.filePath = media_->filePath(id + QStringLiteral(".mp4"));
            asset.frameRate = 30;
            asset.hasAudioStream = true;
            assets.push_back(asset);
        }
        // Two clips, each with a moving crop (a command file per clip), and a gauge over both.
        FlatReframeKeyframe from, to;
        from.viewport.cropRect = {0, 0, 0.5, 0.5};
        to.sourceTimeMs = 1000;
        to.viewport.cropRect = {0.5, 0.5, 0.5, 0.5};
        Timeline timeline;
        timeline.videoClips = {testkit::videoClip(QStringLiteral("c1"), 0, 0, 1000, 0, QStringLiteral("first")),
                               testkit::videoClip(QStringLiteral("c2"), 1000, 0, 1000, 0, QStringLiteral("second"))};
        for (VideoClip& clip : timeline.videoClips) clip.flatReframe = FlatClipReframeSettings::defaults().withKeyframes({from, to});
        OverlayClip gauge = testkit::overlayClip(QStringLiteral("gauge"), 0, 0, 2000, QStringLiteral("airspeed"));
        gauge.offset = {0.1, 0.5};
        gauge.size = {0.3, 0.4};
        timeline.overlayClips = {gauge};
        run.project.load(assets, timeline);
        run.studio.setVideo(assets.front().filePath);
        run.studio.setVideoSize(160, 90);
        run.studio.moveOverlayToVideo(QStringLiteral("airspeed"), QPointF(0.1, 0.5));
    }

    // Every run but the encoder listing (no hardware encoder here) goes to the real ffmpeg; each logs
    // its process id (the id of its process group), and one matching the stage's pattern first leaves
    // the marker and holds.
    QString standIn(const Stage& stage) {
        return testkit::writeFakeProgram(support.filePath(QStringLiteral("ffmpeg")),
                                         QStringLiteral(R"(echo "pid $$" >> '%1'
case " $* " in
  *" -encoders "*) exit 0;;
  %2) touch '%3'; sleep %4; echo woke >> '%1';;
esac
exec '%5' "$@"
)")
                                             .arg(log(), QString::fromLatin1(stage.runPattern), marker(), QString::number(stage.holdSeconds),
                                                  testkit::systemFfmpegPath()));
    }

    QString log() const { return support.filePath(QStringLiteral("runs.log")); }
    QString marker() const { return support.filePath(QStringLiteral("held")); }

    QStringList loggedLines(const QByteArray& prefix) const {
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList lines;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith(prefix)) lines << QString::fromUtf8(line.mid(prefix.size()));
        }
        return lines;
    }

    static inline QTemporaryDir* media_ = nullptr;
    testkit::ScopedSupportDir support;
    testkit::ExportHarness run;
};

TEST_P(ExportCancel, EndsCanceledWithNothingLeftBehind) {
    const Stage& stage = GetParam();
    testkit::ScopedFfmpegBinaryPath ffmpeg(standIn(stage));

    bool canceled = false;
    const auto cancel = [&] {
        if (canceled) return;
        canceled = true;
        run.controller.requestCancel();
    };
    QObject::connect(&run.studio, &StudioState::changed, [&] {
        if (stage.status && run.studio.exportStatus() == QLatin1String(stage.status) && run.studio.exportProgress() > stage.afterProgress) {
            cancel();
        }
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QFile::exists(marker())) cancel();
    });
    poll.start(10);

    if (stage.road == Road::timeline) {
        testkit::awaitTask(startExport(run.services));
    } else {
        testkit::awaitTask(exportLoadedVideo(run.services, run.job()));
    }
    poll.stop();

    ASSERT_TRUE(canceled) << "the stage was never reached";
    EXPECT_EQ(run.environment.messages, QStringList{QStringLiteral("Export canceled.")});
    EXPECT_EQ(run.analytics.names().back(), QStringLiteral("export_cancelled"));
    EXPECT_FALSE(run.studio.exportError());
    // A held run was killed while it waited; a probe (never killed) finishes on its own.
    if (stage.holdSeconds > 5) EXPECT_TRUE(loggedLines("woke").isEmpty());

    // No child of the run lives on (killed trees may take a moment to go).
    std::set<qint64> groups;
    for (const QString& pid : loggedLines("pid ")) groups.insert(pid.toLongLong());
    ASSERT_FALSE(groups.empty());
    QElapsedTimer grace;
    grace.start();
    while ((!survivors(groups).isEmpty() || run.registry.trackedCount() > 0) && grace.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(survivors(groups), QStringList());
    EXPECT_EQ(run.registry.trackedCount(), 0);

    // Nothing of the run is left: no work folder, command file or sound file in the private
    // temporary folder, no work video, and nothing (a staging folder included) in the export folder.
    EXPECT_EQ(QDir(exportTemporaryDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(QDir(appSupportSubdirectory(QStringLiteral("export_recovery"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_EQ(QDir(*run.environment.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Stages, ExportCancel,
    ::testing::Values(
        // The sources' sound probe before anything is encoded.
        Stage{"Preflight", Road::timeline, R"(*" -nostdin -i "*)", 1, nullptr, 0},
        Stage{"MidEncode", Road::timeline, kNoRun, 0, "Rendering timeline composite...", 0.03},
        // The first segment is done; the second one's encoder has been started but holds.
        Stage{"BetweenSegments", Road::timeline, "*timeline_1.ts*", 30, nullptr, 0},
        Stage{"Joining", Road::timeline, R"(*" concat "*)", 30, nullptr, 0},
        Stage{"MixingSound", Road::timeline, "*kestrovan_audio_mix_*", 30, nullptr, 0},
        Stage{"Publishing", Road::timeline, kNoRun, 0, "Saving completed video...", 0},
        // The loaded video's road keeps its crop's command file in the private temporary folder.
        Stage{"LoadedVideoMidEncode", Road::loadedVideo, kNoRun, 0, "Rendering overlays and encoding...", 0.03}),
    [](const ::testing::TestParamInfo<Stage>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrovan
