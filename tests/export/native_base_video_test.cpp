/*
 * Exercises the export path in which a host renders the reframed 360 picture as a base video and
 * ffmpeg then composes the overlay frames onto it. A test double plays the host and records what
 * it is asked, while the fixture builds a complete encode job for one two second clip. The first
 * test runs the whole job and checks the request, the progress and the error text. The second
 * calls renderNativeBaseVideo directly to check how a cancel travels to the host and which
 * exception comes back.
 */
#include "app/export/export_canceled.h"
#include "app/export/export_controller.h"
#include "app/export/export_failure_message.h"
#include "app/export/ffmpeg_capabilities.h"
#include "app/export/native_base_video.h"
#include "app/util/native_call_error.h"
#include "app/export/timeline_segment_encoder.h"
#include "app/timeline/timeline_resolver.h"
#include "app/diagnostics/subprocess_registry.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_program.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_builders.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// Stands in for the host: writes the requested picture with ffmpeg, or answers with an error.
class TestHostRenderer final : public NativeBaseVideoExporter {
public:
    // The order matters: the request is recorded even for a render that fails, and whileRendering
    // runs before failWith is read, so the hook can decide in the middle of a render that it
    // fails.
    QCoro::Task<void> exportBaseVideo(NativeSphericalExportRequest request, std::function<void(double)> progress) override {
        requests.push_back(request);
        if (whileRendering) whileRendering();
        if (failWith) throw NativeCallError(failWith->first, failWith->second);
        progress(0.5);
        // 2000 ms become "2.000", so the file has the length that the composition expects.
        const double seconds = request.durationMs / 1000;
        EXPECT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i",
                                              QStringLiteral("testsrc=size=%1x%2:rate=%3").arg(request.width).arg(request.height).arg(request.fps),
                                              "-t", QString::number(seconds, 'f', 3), "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                              "-preset", "ultrafast", request.outputPath}));
        progress(1);
        // There is no co_await in this body; co_return is what makes it a coroutine, so that the
        // throw above reaches the caller through the awaited task.
        co_return;
    }
    // Only records the path. The failure that a real cancel leads to is set by the test.
    void cancelExportBaseVideo(const QString& outputPath) override { cancels << outputPath; }

    std::vector<NativeSphericalExportRequest> requests;
    std::optional<std::pair<QString, QString>> failWith;
    std::function<void()> whileRendering;
    QStringList cancels;
};

// Without a kind the asset is an Insta360 recording with the given number of tracks. With one it
// carries spherical info instead, never both. The file path need not exist, since the double does
// not open it.
MediaAsset sphericalAsset(int videoTracks, std::optional<SphericalSourceKind> kind = std::nullopt) {
    MediaAsset asset = testkit::mediaAsset(QStringLiteral("sphere"), 2880, 2880, 2000);
    asset.filePath = QStringLiteral("/nowhere/VID_1.insv");
    Insta360AssetInfo insta;
    insta.kind = Insta360SourceKind::sphericalInsv;
    insta.videoTrackCount = videoTracks;
    asset.insta360 = insta;
    if (kind) {
        SphericalAssetInfo info;
        info.kind = *kind;
        asset.spherical = info;
        asset.insta360.reset();
    }
    return asset;
}

class NativeRoad : public ::testing::Test {
protected:
    TimelineSegmentEncode encode(const MediaAsset& asset, NativeBaseVideoExporter* exporter) {
        Timeline timeline;
        timeline.videoClips = {testkit::videoClip(QStringLiteral("c"), 0, 0, 2000, 0, asset.assetId)};
        TimelineSegmentEncode e;
        // With no capabilities filled in, the last plan is taken, so the job does not depend on
        // the hardware of the machine running the tests.
        e.plan = compositeCodecPlans(FfmpegCapabilities{}, 30, 180, 320).back();
        e.ffmpegPath = testkit::systemFfmpegPath();
        // This and renderFrame capture the fixture, so the job must not outlive it.
        e.onProgress = [this](double fraction) { progress.push_back(fraction); };
        e.outputPath = support.filePath(QStringLiteral("video.mp4"));
        e.renderFrame = [this](int) -> QCoro::Task<QByteArray> {
            ++framesAsked;
            co_return QByteArray(4, '\0');
        };
        e.segments = buildTimelineCompositeSegments({{asset.assetId, asset}}, TimelineResolver(timeline), {}, 1000.0 / 30);
        // The total has to match the segments, as progress is reported as a fraction: 2000 ms at
        // 30 fps are 60 frames.
        for (const auto& segment : e.segments) e.totalFrames += segment.frameCount;
        e.outputHeight = 180;
        e.outputWidth = 320;
        e.nativeExporter = exporter;
        return e;
    }

    testkit::ScopedSupportDir support;
    testkit::RecordingAnalytics analytics;
    SubprocessRegistry registry;
    // The controller takes the addresses of analytics and registry, so both are declared before it
    // and destroyed after it.
    OverlayExportController controller{&analytics, &registry, false};
    std::vector<double> progress;
    int framesAsked = 0;
};

TEST_F(NativeRoad, TheHostsBaseVideoIsComposedAndCountsTwice) {
    // Without an exporter even a two-track recording does not take this road.
    EXPECT_FALSE(usesNativeRoad(nullptr, sphericalAsset(2), testkit::videoClip(QStringLiteral("c"), 0, 0, 2000, 0, QStringLiteral("sphere"))));
    TestHostRenderer host;
    testkit::awaitTask(encodeTimelineSegments(controller, encode(sphericalAsset(2), &host)));
    ASSERT_EQ(host.requests.size(), 1u);
    const NativeSphericalExportRequest& request = host.requests[0];
    EXPECT_EQ(request.sourceKind, NativeSphericalPreviewSourceKind::originalInsv);
    EXPECT_EQ(request.width, 320);
    EXPECT_EQ(request.height, 180);
    EXPECT_EQ(request.fps, 30);
    EXPECT_DOUBLE_EQ(request.durationMs, 2000);
    EXPECT_EQ(request.viewportSamples.size(), 60u);
    EXPECT_TRUE(request.outputPath.contains(QStringLiteral("native_insta360_0.mp4")));
    // The overlay frames are still drawn one by one: the host replaces the source picture, not the
    // composition.
    EXPECT_EQ(framesAsked, 60);
    // The host's half of the work ends at about half of the progress.
    ASSERT_GE(progress.size(), 3u);
    // The second report belongs to the host's progress(1). 60 / 121 is about 0.496, because the 60
    // frames count once for the host's render and again for the composition.
    EXPECT_NEAR(progress[1], 60.0 / 121, 1e-9);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    host.failWith = std::pair{QStringLiteral("native_export_failed"), QString()};
    try {
        testkit::awaitTask(encodeTimelineSegments(controller, encode(sphericalAsset(2), &host)));
        FAIL() << "expected the host's error";
    } catch (const NativeCallError&) {
        // With no message from the host, the text falls back to the error code in brackets.
        // current_exception() has to be called inside the handler.
        EXPECT_EQ(exportFailureMessage(std::current_exception()), QStringLiteral("Native video export failed (native_export_failed)."));
    }
}

TEST_F(NativeRoad, ACancelReachesTheHostAndItsFailureEndsTheRunAsCanceled) {
    TestHostRenderer host;
    const QString out = support.filePath(QStringLiteral("base.mp4"));
    const VideoClip clip = testkit::videoClip(QStringLiteral("c"), 0, 0, 2000, 0, QStringLiteral("sphere"));
    // The host answers the cancel with its canceled failure.
    host.whileRendering = [&] {
        // The hook runs while exportBaseVideo is active, so the cancel finds a render to stop and
        // reaches the host with its output path.
        controller.requestCancel();
        host.failWith = std::pair{QStringLiteral("native_export_failed"), QStringLiteral("Native Insta360 export was canceled.")};
    };
    EXPECT_THROW(testkit::awaitTask(renderNativeBaseVideo(host, sphericalAsset(2), {}, clip, 30, [](double) {}, out, 180, 320,
                                                          &controller)),
                 ExportCanceled);
    EXPECT_EQ(host.cancels, QStringList{out});

    // Nothing is in flight once the render has ended: a later cancel asks the host for nothing.
    controller.requestCancel();
    EXPECT_EQ(host.cancels.size(), 1);

    // Without a cancel, the host's failure is the run's failure.
    controller.beginRun();
    // The hook has to go, or it would cancel again and overwrite the failure set next. The error
    // code is the same as before, but without a cancel it must surface as NativeCallError.
    host.whileRendering = {};
    host.failWith = std::pair{QStringLiteral("native_export_failed"), QStringLiteral("Could not render the Insta360 reframe.")};
    EXPECT_THROW(testkit::awaitTask(renderNativeBaseVideo(host, sphericalAsset(2), {}, clip, 30, [](double) {}, out, 180, 320,
                                                          &controller)),
                 NativeCallError);
}

}  // namespace
}  // namespace kestrovan
