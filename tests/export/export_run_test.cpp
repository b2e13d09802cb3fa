#include "app/export/export_canceled.h"
#include "app/export/export_controller.h"
#include "app/export/export_run.h"
#include "app/export/ffmpeg_capabilities.h"
#include "app/state/studio_state.h"
#include "app/diagnostics/subprocess_registry.h"
#include "tests/support/await_task.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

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
        QObject::connect(&studio, &StudioState::changed, [this] { statuses << studio.exportStatus(); });
    }

    // Each attempt writes a partial work video, then succeeds only when `succeeds` says so.
    QCoro::Task<EncodeAttempt> run(const FfmpegCapabilities& capabilities, std::function<bool(const Attempt&)> succeeds) {
        std::function<QCoro::Task<CompositeEncodeResult>(CompositeCodecPlan, bool)> encode =
            [this, succeeds](CompositeCodecPlan plan, bool hardwareDecode) -> QCoro::Task<CompositeEncodeResult> {
            attempts.push_back({plan.codec, hardwareDecode});
            workExistedAtStart.push_back(QFile::exists(workVideo));
            QFile partial(workVideo);
            partial.open(QIODevice::WriteOnly);
            partial.write("partial");
            partial.close();
            if (onAttempt) onAttempt();
            if (!succeeds(attempts.back())) throw std::runtime_error("encoder failed");
            co_return CompositeEncodeResult{};
        };
        return encodeWithFallbacks(services, compositeCodecPlans(capabilities, 30, 1080, 1920), workVideo,
                                   QStringLiteral("a.mp4"), 0.03, std::move(encode));
    }

    testkit::ScopedSupportDir support;
    testkit::RecordingAnalytics analytics;
    SubprocessRegistry registry;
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
    const EncodeAttempt done = testkit::awaitTask(run(nvenc, [](const Attempt& a) { return a.codec == QStringLiteral("libx264"); }));
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_TRUE(attempts[0].hardwareDecode);
    EXPECT_EQ(attempts[1].codec, QStringLiteral("h264_nvenc"));
    EXPECT_FALSE(attempts[1].hardwareDecode);
    EXPECT_FALSE(attempts[2].hardwareDecode);
    EXPECT_EQ(done.plan.codec, QStringLiteral("libx264"));
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Hardware decoder unavailable. Retrying hardware encode..."),
                                     QStringLiteral("Hardware encoder unavailable. Retrying export...")}));
    EXPECT_DOUBLE_EQ(studio.exportProgress(), 0.03);
    // A failed hardware attempt leaves no partial work video for the next one.
    EXPECT_EQ(workExistedAtStart, (std::vector<bool>{false, false, false}));
}

TEST_F(EncodeFallbacks, SoftwareOnlyFailsAtOnceAndACancelIsNeverRetried) {
    EXPECT_THROW(testkit::awaitTask(run(FfmpegCapabilities{}, [](const Attempt&) { return false; })), std::runtime_error);
    EXPECT_EQ(attempts.size(), 1u);
    EXPECT_TRUE(statuses.isEmpty());

    attempts.clear();
    onAttempt = [this] { controller.requestCancel(); };
    EXPECT_THROW(testkit::awaitTask(run(FfmpegCapabilities{QStringLiteral("h264_nvenc")}, [](const Attempt&) { return false; })),
                 std::runtime_error);
    EXPECT_EQ(attempts.size(), 1u);
    EXPECT_TRUE(statuses.isEmpty());
}

}  // namespace
}  // namespace kestrovan
