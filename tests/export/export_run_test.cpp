/*
 * Tests the course of an export run with fakes in place of the picture encoder. EncodeFallbacks
 * gives encodeWithFallbacks an encode function that fails on demand and records which codec and
 * decoder are tried in turn. RunSkeleton drives runExport with a FakeRoad, which logs the calls it
 * receives, and an ExportHarness that supplies the folder, the account state and the analytics.
 * From guards to plan, encode, sound mix and publication, the tests follow the status texts,
 * progress values, events and files left behind. A road's failure and duringEncode fields decide
 * how its encode ends.
 */
#include "app/export/export_canceled.h"
#include "app/export/export_controller.h"
#include "app/export/export_run.h"
#include "app/export/ffmpeg_capabilities.h"
#include "app/export/ffmpeg_failure.h"
#include "app/state/studio_state.h"
#include "app/diagnostics/subprocess_registry.h"
#include "tests/support/await_task.h"
#include "tests/support/export_harness.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// What one call of the encode function was asked to use, kept in order of the calls.
struct Attempt {
    QString codec;
    bool hardwareDecode;
};

class EncodeFallbacks : public ::testing::Test {
protected:
    void SetUp() override {
        services.controller = &controller;
        services.status = &studio;
        workVideo = support.filePath(QStringLiteral("video.mp4"));
        // Each change signal adds the current status, so a retry announced twice would appear
        // twice in the list.
        QObject::connect(&studio, &StudioState::changed, [this] { statuses << studio.exportStatus(); });
    }

    // Each attempt writes a partial work video, then succeeds only when `succeeds` says so.
    QCoro::Task<EncodeAttempt> run(const FfmpegCapabilities& capabilities, std::function<bool(const Attempt&)> succeeds) {
        // Plays the encoder as a coroutine: an exception thrown inside it is held by the task and
        // comes out when the task is awaited, as with a real encode.
        std::function<QCoro::Task<CompositeEncodeResult>(CompositeCodecPlan, bool)> encode =
            [this, succeeds](CompositeCodecPlan plan, bool hardwareDecode) -> QCoro::Task<CompositeEncodeResult> {
            attempts.push_back({plan.codec, hardwareDecode});
            // Noted before this attempt writes anything, so true would mean that the previous
            // attempt's partial file was still there.
            workExistedAtStart.push_back(QFile::exists(workVideo));
            QFile partial(workVideo);
            partial.open(QIODevice::WriteOnly);
            partial.write("partial");
            partial.close();
            // Runs before the outcome is decided, which lets a test cancel in the middle of an
            // attempt.
            if (onAttempt) onAttempt();
            if (!succeeds(attempts.back())) throw std::runtime_error("encoder failed");
            co_return CompositeEncodeResult{};
        };
        // The captures of a coroutine lambda live in the function object, not in the coroutine's
        // frame, so the function handed over here has to outlive the attempts it starts. The 0.03
        // is the progress value that a retry shows.
        return encodeWithFallbacks(services, compositeCodecPlans(capabilities, 30, 1080, 1920), workVideo,
                                   QStringLiteral("a.mp4"), 0.03, std::move(encode));
    }

    testkit::ScopedSupportDir support;
    testkit::RecordingAnalytics analytics;
    SubprocessRegistry registry;
    // Takes pointers to the analytics and the registry, so it has to stay declared after both of
    // them.
    OverlayExportController controller{&analytics, &registry, false};
    StudioState studio;
    ExportServices services;
    QString workVideo;
    std::vector<Attempt> attempts;
    std::vector<bool> workExistedAtStart;
    QStringList statuses;
    std::function<void()> onAttempt;
};

TEST_F(EncodeFallbacks, HardwareDecodeThenHardwareEncodeThenLibx264) {
    const FfmpegCapabilities nvenc{QStringLiteral("h264_nvenc")};
    // Success only with libx264 forces the whole sequence: NVENC with hardware decoding, NVENC
    // without it, then libx264 without it.
    const EncodeAttempt done = testkit::awaitTask(run(nvenc, [](const Attempt& a) { return a.codec == QStringLiteral("libx264"); }));
    // Stops the test here on a wrong count, since the lines below index into the attempts.
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_TRUE(attempts[0].hardwareDecode);
    EXPECT_EQ(attempts[1].codec, QStringLiteral("h264_nvenc"));
    EXPECT_FALSE(attempts[1].hardwareDecode);
    EXPECT_FALSE(attempts[2].hardwareDecode);
    EXPECT_EQ(done.plan.codec, QStringLiteral("libx264"));
    // Three attempts give two texts, because a status announces a retry and the first attempt is
    // none.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Hardware decoder unavailable. Retrying hardware encode..."),
                                     QStringLiteral("Hardware encoder unavailable. Retrying export...")}));
    // The fake encode never reports progress, so the value seen here is the one that run passed
    // in.
    EXPECT_DOUBLE_EQ(studio.exportProgress(), 0.03);
    // A failed hardware attempt leaves no partial work video for the next one.
    EXPECT_EQ(workExistedAtStart, (std::vector<bool>{false, false, false}));
}

TEST_F(EncodeFallbacks, SoftwareOnlyFailsAtOnceAndACancelIsNeverRetried) {
    // Without a hardware encoder there is a single plan and nothing to fall back to, so the first
    // error comes straight out.
    EXPECT_THROW(testkit::awaitTask(run(FfmpegCapabilities{}, [](const Attempt&) { return false; })), std::runtime_error);
    EXPECT_EQ(attempts.size(), 1u);
    EXPECT_TRUE(statuses.isEmpty());

    attempts.clear();
    // The attempt still ends with an ordinary encoder error, not with ExportCanceled. The fallback
    // therefore has to ask the controller whether a cancel was requested before it tries again.
    onAttempt = [this] { controller.requestCancel(); };
    EXPECT_THROW(testkit::awaitTask(run(FfmpegCapabilities{QStringLiteral("h264_nvenc")}, [](const Attempt&) { return false; })),
                 std::runtime_error);
    EXPECT_EQ(attempts.size(), 1u);
    EXPECT_TRUE(statuses.isEmpty());
}

// A road that encodes nothing: it writes a few bytes as its video and records what the run asked.
class FakeRoad final : public ExportRoad {
public:
    // The job becomes shared and const here, so the road cannot change it once the run has begun.
    // The texts are unlike those of a real export, so a status seen in a test can be traced to
    // this road.
    FakeRoad(ExportServices services, ExportJob job, QString temporaryFile)
        : ExportRoad(std::move(services), std::make_shared<const ExportJob>(std::move(job)),
                     ExportRoadTexts{.mode = QStringLiteral("fake"),
                                     .preparingStatus = QStringLiteral("Preparing fake..."),
                                     .startingStatus = QStringLiteral("Starting fake..."),
                                     .encodingStatus = QStringLiteral("Encoding fake..."),
                                     .timingLogLabel = QStringLiteral("Fake"),
                                     .mixStageWithoutSound = true}),
          temporaryFile_(std::move(temporaryFile)) {}

    bool passesGuards() const override {
        calls << QStringLiteral("guards");
        return guardsPass;
    }
    ExportRunDescription describe() const override {
        calls << QStringLiteral("describe");
        ExportRunDescription description;
        description.exportedOverlayIds = {QStringLiteral("airspeed")};
        // An extra field of the road's own, expected to turn up in both the started and the
        // completed event.
        description.extra = {{QStringLiteral("road_field"), 7}};
        return description;
    }
    QCoro::Task<ExportRunPlan> prepare() override {
        calls << QStringLiteral("prepare");
        ExportRunPlan plan;
        plan.fps = 30;
        plan.frameCount = 30;
        plan.width = 64;
        plan.height = 36;
        // A quarter of the picture: 32 * 18 = 576 of 64 * 36 = 2304 pixels, which is the coverage
        // of 0.25 reported at completion.
        plan.region = OverlayRegion{0, 0, 32, 18};
        plan.outputStem = QStringLiteral("fake");
        co_return plan;
    }
    QCoro::Task<double> prepareEncode(const ExportRunPlan&) override {
        calls << QStringLiteral("prepareEncode");
        // The progress already used up by the preparation; the encode's own progress starts from
        // here.
        co_return 0.1;
    }
    QStringList sourcePaths() const override { return sources; }
    QCoro::Task<CompositeEncodeResult> encode(CompositeCodecPlan plan, bool hardwareDecode, ExportEncodeTarget target) override {
        calls << QStringLiteral("encode ") + plan.codec + (hardwareDecode ? QStringLiteral(" hw") : QString());
        // The order matters: progress is reported first, then duringEncode may disturb the
        // sources, then the failure is thrown. The video is written last, so a failing encode
        // leaves no work video behind.
        target.onProgress(0.5);
        if (duringEncode) duringEncode();
        if (failure) std::rethrow_exception(failure);
        QFile video(target.workVideo);
        video.open(QIODevice::WriteOnly);
        video.write("picture");
        co_return CompositeEncodeResult{};
    }
    void describeCompletion(CompletedRun& run) const override {
        calls << QStringLiteral("describeCompletion");
        run.resolutionName = QStringLiteral("original");
        run.message = QStringLiteral("Fake export complete.");
    }
    void noteFailure(std::exception_ptr failure) const override {
        calls << QStringLiteral("noteFailure");
        // Keeps the exception that the run passes on, which may differ from the one encode threw.
        noted = failure;
    }
    QStringList temporaryFiles() const override { return {temporaryFile_}; }

    bool guardsPass = true;
    std::exception_ptr failure;
    QStringList sources{QStringLiteral("/media/a.mp4")};
    std::function<void()> duringEncode;
    // Mutable because the const overrides record their calls too.
    mutable QStringList calls;
    mutable std::exception_ptr noted;

private:
    QString temporaryFile_;
};

class RunSkeleton : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder the harness gives the run as the user's choice.
        run.environment.folder = support.filePath(QStringLiteral("out"));
        QDir().mkpath(*run.environment.folder);
        // Created before the run, so that whether it exists afterwards shows what the run deleted.
        temporaryFile = support.filePath(QStringLiteral("kestrovan_reframe_1.cmd"));
        QFile file(temporaryFile);
        file.open(QIODevice::WriteOnly);
        file.write("0.000 crop@kvflatreframe x 2");
    }

    // Each stage pairs a status text with its progress; only the texts are taken here.
    QStringList statuses() const {
        QStringList texts;
        for (const auto& stage : run.stages) texts << stage.first;
        return texts;
    }

    testkit::ScopedSupportDir support;
    testkit::ExportHarness run;
    QString temporaryFile;
};

TEST_F(RunSkeleton, ACompletedRunAsksTheRoadInOrderAndPublishesBesideAnEarlierFile) {
    // Takes the name fake.mp4 in advance, so the run has to publish as fake_2.mp4 and leave this
    // file alone.
    QFile earlier(QDir(*run.environment.folder).filePath(QStringLiteral("fake.mp4")));
    earlier.open(QIODevice::WriteOnly);
    earlier.write("earlier");
    earlier.close();
    FakeRoad road(run.services, run.job(), temporaryFile);
    testkit::awaitTask(runExport(road));

    // The full list is compared, so an extra call, a second encode or a noteFailure would fail the
    // test as well.
    EXPECT_EQ(road.calls, (QStringList{"guards", "describe", "prepare", "prepareEncode", "encode libx264", "describeCompletion"}));
    const QString published = QDir(*run.environment.folder).filePath(QStringLiteral("fake_2.mp4"));
    QFile file(published);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("picture"));
    EXPECT_EQ(run.studio.exportedFiles(), QStringList{published});
    // The mixing stage appears although the road has no sound, because it sets
    // mixStageWithoutSound.
    EXPECT_EQ(statuses(), (QStringList{"Preparing fake...", "Starting fake...", "Encoding fake...", "Mixing timeline audio...",
                                       "Saving completed video...", "Export complete"}));
    EXPECT_DOUBLE_EQ(run.stages[1].second, 0.1);
    // The encode's own 0 to 1 is spread over the span from 0.1 to 0.985, so half way gives 0.1 +
    // 0.885 * 0.5 = 0.5425.
    EXPECT_DOUBLE_EQ(run.stages[2].second, 0.1 + (0.985 - 0.1) * 0.5);
    EXPECT_DOUBLE_EQ(run.stages[3].second, 0.985);
    // A completed run keeps its temporary files for the next run's sweep.
    EXPECT_TRUE(QFile::exists(temporaryFile));
    EXPECT_EQ(run.environment.messages.back(), QStringLiteral("Fake export complete."));

    // Asserted first, because the code below relies on the completed event being the last one.
    ASSERT_EQ(run.analytics.names(), (QStringList{"export_started", "export_completed"}));
    for (const auto& event : run.analytics.events) {
        EXPECT_EQ(event.properties.value(QStringLiteral("export_mode")), QStringLiteral("fake"));
        EXPECT_EQ(event.properties.value(QStringLiteral("road_field")), 7);
        EXPECT_EQ(event.properties.value(QStringLiteral("overlay_ids")), QStringList{"airspeed"});
    }
    const QVariantMap completed = run.analytics.events.back().properties;
    EXPECT_EQ(completed.value(QStringLiteral("output_file_count")), 1);
    EXPECT_EQ(completed.value(QStringLiteral("codec")), QStringLiteral("libx264"));
    EXPECT_DOUBLE_EQ(completed.value(QStringLiteral("overlay_region_coverage")).toDouble(), 0.25);
    EXPECT_FALSE(run.controller.cancelRequested());
}

TEST_F(RunSkeleton, EndingsDeleteTheRoadsTemporaryFilesAndOnlyAFailureIsNotedByTheRoad) {
    struct Case {
        const char* name;
        std::exception_ptr failure;
        const char* event;
        const char* status;
        bool noted;
    };
    const Case cases[] = {
        {"failed", std::make_exception_ptr(FfmpegFailure(1, FailureStage::probe, FailureReason::invalidInput, "a.mp4", "/media/a.mp4")),
         "export_failed", "Export failed", true},
        {"canceled", std::make_exception_ptr(ExportCanceled()), "export_cancelled", "Export canceled", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rounds share one harness, and the first one deletes this file, so it has to be
        // created anew each time.
        QFile file(temporaryFile);
        file.open(QIODevice::WriteOnly);
        file.close();
        run.analytics.events.clear();
        FakeRoad road(run.services, run.job(), temporaryFile);
        road.failure = c.failure;
        testkit::awaitTask(runExport(road));
        // A cancel is the user's wish and not a fault, so the road hears only of the real failure.
        EXPECT_EQ(road.calls.contains(QStringLiteral("noteFailure")), c.noted);
        EXPECT_FALSE(road.calls.contains(QStringLiteral("describeCompletion")));
        EXPECT_FALSE(QFile::exists(temporaryFile));
        EXPECT_EQ(run.studio.exportStatus(), QString::fromLatin1(c.status));
        EXPECT_FALSE(run.studio.exportRunning());
        EXPECT_EQ(run.analytics.names().back(), QString::fromLatin1(c.event));
        // Neither ending may leave anything in the chosen folder, not even a partial video.
        EXPECT_TRUE(QDir(*run.environment.folder).entryList(QDir::Files).isEmpty());
    }
}

// A source moved away mid-export breaks the encoder's input; whatever the encoder said (here its
// build banner), the failure names the file in the editor's words and carries its path for relinking.
TEST_F(RunSkeleton, ASourceThatGoesAwayDuringTheEncodeIsNamedAsTheFailure) {
    struct Case {
        const char* name;
        bool removed;    // else made unreadable
    };
    for (const Case& c : {Case{"moved away", true}, Case{"made unreadable", false}}) {
        SCOPED_TRACE(c.name);
        // Stays readable throughout and comes first in the list, so the run has to find the source
        // that is really gone and cannot just name the first one.
        const QString kept = support.filePath(QStringLiteral("kept.mp4"));
        const QString source = support.filePath(QStringLiteral("ride 1.mp4"));
        for (const QString& path : {kept, source}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("media");
        }
        FakeRoad road(run.services, run.job(), temporaryFile);
        road.sources = {kept, source};
        road.failure = std::make_exception_ptr(std::runtime_error(
            "Timeline export failed while writing overlay frames (FFmpeg exited 1): ffmpeg stopped reading its input\n"
            "ffmpeg version 5.1.6 Copyright (c) 2000-2024 the FFmpeg developers built with gcc 12"));
        // The source goes away only once the encode is running, so a check made before the encode
        // would not notice it. The captured references stay valid because the run is awaited
        // within this round.
        road.duringEncode = [&] {
            if (c.removed) {
                QFile::rename(source, source + QStringLiteral(".moved"));
            } else {
                QFile::setPermissions(source, QFileDevice::Permissions{});
            }
        };
        testkit::awaitTask(runExport(road));
        // Undoes both ways of losing the file, so the next round can write the same path again.
        // The call that does not apply to a round merely fails, and its result is ignored.
        QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::remove(source);
        QFile::remove(source + QStringLiteral(".moved"));
        if (!c.removed && geteuid() == 0) continue;  // root reads every file whatever its permissions

        // The text shows only the file name; the full path travels separately in the failure.
        const QString expected = QStringLiteral("The file 'ride 1.mp4' can no longer be read. Link it again and export.");
        EXPECT_EQ(run.studio.exportError().value_or(QString()), expected);
        EXPECT_EQ(run.environment.messages.back(), QStringLiteral("Export failed: ") + expected);
        // Rethrowing a null exception_ptr is undefined behavior, so the test must stop here if the
        // road was never told.
        ASSERT_TRUE(road.noted);
        try {
            std::rethrow_exception(road.noted);
        } catch (const FfmpegFailure& noted) {
            EXPECT_EQ(noted.path(), source);
            // An unreadable file gives the same reason as a missing one, since linking it again is
            // the remedy offered for both.
            EXPECT_EQ(noted.reason(), FailureReason::fileNotFound);
        } catch (...) {
            ADD_FAILURE() << "the road was told of another failure";
        }
    }

    // With every source still readable the failure stays the encoder's own.
    const QString source = support.filePath(QStringLiteral("still.mp4"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An empty file is enough, because what counts is that the source can be read and not what it
    // holds.
    file.close();
    FakeRoad road(run.services, run.job(), temporaryFile);
    road.sources = {source};
    road.failure = std::make_exception_ptr(std::runtime_error("encoder failed"));
    testkit::awaitTask(runExport(road));
    EXPECT_EQ(run.studio.exportError().value_or(QString()), QStringLiteral("encoder failed"));
}

TEST_F(RunSkeleton, ABlockedRoadNeverAsksForAFolder) {
    FakeRoad road(run.services, run.job(), temporaryFile);
    road.guardsPass = false;
    testkit::awaitTask(runExport(road));
    // The run stops at the road's own guard, before it asks for a description, so no started event
    // can be sent either.
    EXPECT_EQ(road.calls, QStringList{"guards"});
    EXPECT_EQ(run.environment.chooserOpened, 0);
    EXPECT_TRUE(run.analytics.events.isEmpty());
    EXPECT_TRUE(run.stages.isEmpty());

    // The account guards come after the road's own.
    FakeRoad signedOut(run.services, run.job(), temporaryFile);
    // This road's guards pass by default, so what stops the run is the missing account.
    run.environment.isSignedIn = false;
    testkit::awaitTask(runExport(signedOut));
    EXPECT_EQ(run.environment.chooserOpened, 0);
    EXPECT_EQ(run.environment.messages.back(), QStringLiteral("Create a free account to start exporting."));
    // Being stopped by the account check is reported as an event, unlike the road's own guard
    // above, which sent none.
    EXPECT_EQ(run.analytics.names(), QStringList{"export_blocked"});
}

}  // namespace
}  // namespace kestrovan
