// Reframed 360 clips exported through both roads with the host rendering their base video over the
// native preview channel: a keyframed two-lens recording with a gauge and a title, a stitched
// equirect clip and a GoPro MAX pair. The published file is read back and compared with the view the
// host's renderers give for the same viewport.

#include "app/models/text_overlay_data.h"
#include "app/export/composite_export.h"
#include "app/export/export_temp_directory.h"
#include "app/export/spherical_reframe_filter.h"
#include "app/export/timeline_composite_export.h"
#include "host/native/equirectangular_reframe_renderer.h"
#include "host/native/fisheye_reframe_renderer.h"
#include "host/native/libav_video_decoder.h"
#include "app/native_preview/method_channel_native_preview_backend.h"
#include "app/state/project_state.h"
#include "engine/engine.h"
#include "tests/support/await_task.h"
#include "tests/support/export_harness.h"
#include "tests/support/fake_program.h"
#include "tests/support/host_export_channel.h"
#include "tests/support/raw_bgra_frames.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_builders.h"

#include <QDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kestrovan {
namespace {

using testkit::runSystemFfmpeg;

// Selects the entry point: exportTimelineComposite for the timeline, exportLoadedVideo for the
// video loaded in the studio.
enum class Road { timeline, singleVideo };
enum class Source { twoLenses, equirect, goproPair };

// A file that cannot be opened gives an empty list, which the caller's frame count check then
// reports. All frames stay in memory, so this suits short clips only.
std::vector<BgraFrameBuffer> decodeAll(const QString& file) {
    std::vector<BgraFrameBuffer> frames;
    auto decoder = LibavVideoDecoder::open(file, 0);
    if (!decoder) return frames;
    while (auto frame = decoder->nextFrame()) frames.push_back(frame->pixels);
    return frames;
}

// The median over the pixels of the largest channel difference: overlays cover a minority of the
// picture, so they do not move it.
int medianDifference(const BgraFrameBuffer& a, const BgraFrameBuffer& b) {
    std::vector<int> differences;
    differences.reserve(size_t(a.width()) * size_t(a.height()) / 16);
    // Taking every fourth pixel in both directions leaves a sixteenth of them. The bounds come
    // from a, so b must be at least as large, and a must not be empty.
    for (int y = 0; y < a.height(); y += 4) {
        for (int x = 0; x < a.width(); x += 4) {
            const uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
            int largest = 0;
            // Shifts 0, 8 and 16 cover the three colour channels; the top byte, alpha, is left
            // out.
            for (int shift = 0; shift < 24; shift += 8) largest = std::max(largest, std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)));
            differences.push_back(largest);
        }
    }
    // Only the middle element has to be in its place, so a full sort is not needed. If overlays
    // change 30 of 100 samples, the middle one still comes from the picture.
    std::nth_element(differences.begin(), differences.begin() + differences.size() / 2, differences.end());
    return differences[differences.size() / 2];
}

SphericalViewport yawView(double yaw) {
    SphericalViewport v;
    v.yawDeg = yaw;
    return v;
}

// Runs the real channel between the app and the host inside one process: backend sends requests
// over the engine's messenger and host answers them. The engine is declared before both, because
// they take its messenger when they are built.
class NativeRoadEndToEnd : public ::testing::TestWithParam<std::tuple<Road, Source>> {
protected:
    void SetUp() override {
        out = support.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        run.environment.folder = out;
        // This pointer puts the host's renderer at the export's disposal.
        run.services.nativeExporter = &backend;
        // The two-lens source is made from this file and the equirect source is the file itself,
        // so it has to exist before makeSource runs. Two seconds at 30 fps give 60 frames.
        ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "nullsrc=s=1024x512:r=30:d=2", "-vf",
                                     QString(testkit::kReframePatternFilter) + ",format=yuv420p", "-c:v", "libx264", "-crf",
                                     "10", "-preset", "ultrafast", support.filePath("equirect.mp4")}));
    }

    // The source's first picture for the renderers: front (or equirect, or top) and back (or bottom).
    std::pair<BgraFrameBuffer, BgraFrameBuffer> firstPictures(const QString& path, bool twoStreams) {
        // The file must open and have a frame in each requested stream. With one stream the second
        // picture is an empty buffer.
        auto front = LibavVideoDecoder::open(path, 0);
        auto back = twoStreams ? LibavVideoDecoder::open(path, 1) : nullptr;
        return {front->nextFrame()->pixels, back ? back->nextFrame()->pixels : BgraFrameBuffer()};
    }

    MediaAsset makeSource(Source source) {
        // The 1920x1080 given here is what the asset claims; the generated files are smaller.
        MediaAsset asset = testkit::mediaAsset(QStringLiteral("sphere"), 1920, 1080, 2000);
        asset.frameRate = 30;
        switch (source) {
        case Source::twoLenses: {
            asset.filePath = support.filePath("VID_20240101_120000_00_001.insv");
            // v360 puts both fisheye circles side by side in a 1024x512 picture. The crop at x =
            // 512 takes the right half as the front lens and the other crop the left half as the
            // back. The order of the -map options makes them streams 0 and 1, the order in which
            // firstPictures reads them. "-f mp4" is needed because ffmpeg cannot choose a
            // container from the .insv ending.
            EXPECT_TRUE(runSystemFfmpeg({"-i", support.filePath("equirect.mp4"), "-filter_complex",
                                         "[0:v]v360=input=equirect:output=dfisheye:h_fov=192.82:v_fov=192.82:w=1024:h=512,"
                                         "split[a][b];[a]crop=512:512:512:0[front];[b]crop=512:512:0:0[back]",
                                         "-map", "[front]", "-map", "[back]", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "10",
                                         "-f", "mp4", asset.filePath}));
            Insta360AssetInfo insta;
            insta.kind = Insta360SourceKind::sphericalInsv;
            // Agrees with the two streams just written.
            insta.videoTrackCount = 2;
            asset.insta360 = insta;
            break;
        }
        case Source::equirect: {
            asset.filePath = support.filePath("equirect.mp4");
            SphericalAssetInfo info;
            info.kind = SphericalSourceKind::stitchedEquirectangular;
            info.isStitched = true;
            info.projection = QStringLiteral("equirectangular");
            asset.spherical = info;
            break;
        }
        case Source::goproPair: {
            asset.filePath = support.filePath("GS010001.360");
            // The two streams show different test patterns, testsrc first and testsrc2 second. As
            // with the .insv file, the container is named because the ending does not tell it.
            EXPECT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=s=768x256:r=30:d=2", "-f", "lavfi", "-i",
                                         "testsrc2=s=768x256:r=30:d=2", "-map", "0", "-map", "1", "-c:v", "libx264", "-preset",
                                         "ultrafast", "-pix_fmt", "yuv420p", "-f", "mp4", asset.filePath}));
            SphericalAssetInfo info;
            info.kind = SphericalSourceKind::goproMaxRaw;
            asset.spherical = info;
            break;
        }
        }
        return asset;
    }

    testkit::ScopedSupportDir support;
    testkit::ExportHarness run;
    Engine engine;
    testkit::HostExportChannel host{engine.messenger()};
    MethodChannelNativePreviewBackend backend{engine.messenger()};
    QString out;
};

TEST_P(NativeRoadEndToEnd, TheHostsViewIsPublished) {
    const auto [road, source] = GetParam();
    const MediaAsset asset = makeSource(source);
    VideoClip clip = testkit::videoClip(QStringLiteral("c"), 0, 0, 2000, 0, asset.assetId);
    // Without keyframes the view stays at its default for the whole clip, which is what the
    // equirect and GoPro cases use.
    Insta360ClipSettings settings;
    if (source == Source::twoLenses) {
        // The view turns linearly from yaw 0 to 90 over the clip, so the first and last frames
        // show different parts of the sphere. Both keyframes are marked linear to keep the angle
        // at any time easy to work out.
        ReframeKeyframe start, end;
        start.sourceTimeMs = 0;
        end.sourceTimeMs = 2000;
        end.viewport = yawView(90);
        start.interpolation = end.interpolation = QStringLiteral("linear");
        settings.keyframes = {start, end};
    }
    clip.insta360 = settings;
    Timeline timeline;
    timeline.videoClips = {clip};
    run.project.load({asset}, timeline);
    if (source == Source::twoLenses) {
        // A gauge and a title over the picture.
        if (road == Road::timeline) {
            // Both overlays end with the clip at 2000 ms, so they lie over every frame that is
            // compared, and medianDifference has to cope with them.
            run.project.state.addOverlayClip(QStringLiteral("speed"), std::nullopt, 0, 0, {.timelineEndMs = 2000});
            run.project.state.addOverlayClip(QStringLiteral("textOverlay"), defaultTextOverlay(), 1, 0,
                                             {.timelineEndMs = 2000});
        } else {
            run.studio.moveOverlayToVideo(QStringLiteral("airspeed"), QPointF(0.05, 0.6));
        }
    }

    if (road == Road::timeline) {
        testkit::awaitTask(exportTimelineComposite(run.services, run.job()));
    } else {
        // This road takes its file and size from the studio, so they are set in addition to the
        // project's timeline.
        run.studio.setVideo(asset.filePath);
        run.studio.setVideoSize(1920, 1080);
        testkit::awaitTask(exportLoadedVideo(run.services, run.job()));
    }
    ASSERT_FALSE(run.studio.exportError()) << run.studio.exportError()->toStdString();
    const QStringList published = QDir(out).entryList({QStringLiteral("*.mp4")}, QDir::Files);
    ASSERT_EQ(published.size(), 1) << run.environment.messages.join(" | ").toStdString();
    const std::vector<BgraFrameBuffer> frames = decodeAll(QDir(out).filePath(published[0]));
    // Checked before front() and back() are used, since a file that could not be decoded gives no
    // frames.
    ASSERT_EQ(frames.size(), 60u);
    // The timeline road's base video lies in the run's work folder, which goes with the run; the single
    // video road's stays among the temporary files that the next run sweeps.
    if (road == Road::timeline) {
        EXPECT_TRUE(QDir(exportTemporaryDirectory()).entryList({QStringLiteral("kestrovan_*")}).isEmpty());
    }
    // Only the single video road is held to the exact stage text. For the timeline road the test
    // accepts any stage, so there it shows just that progress was reported.
    const bool sawHostProgress = std::any_of(run.stages.begin(), run.stages.end(), [&](const auto& stage) {
        return road == Road::timeline || stage.first == QStringLiteral("Rendering native Insta360 base video...");
    });
    EXPECT_TRUE(sawHostProgress);

    // The expected views are rendered at the published size, so that they can be compared pixel by
    // pixel.
    const int width = frames.front().width(), height = frames.front().height();
    // Uses the app's own sampling for the clip at 30 fps, which gives the view for the first and
    // the last frame.
    const std::vector<SphericalViewport> samples = nativeViewportSamples(clip, 30);
    // Renders the view straight from the source with the host's renderer, without export, encoding
    // or overlays. It uses the source's first picture even for the last frame, which works only as
    // long as the pattern does not change over time.
    const auto expected = [&](const SphericalViewport& v) {
        WritableBgraFrameBuffer view(width, height);
        const SphericalViewportPayload payload{v.yawDeg, v.pitchDeg, v.rollDeg, v.fovDeg};
        if (source == Source::twoLenses) {
            const auto [front, back] = firstPictures(asset.filePath, true);
            FisheyeReframeRenderer renderer;
            EXPECT_TRUE(renderer.render(front, back, view, payload, {}));
        } else {
            const auto [picture, unused] = firstPictures(asset.filePath, false);
            EquirectangularReframeRenderer renderer;
            EXPECT_TRUE(renderer.render(picture, view, payload));
        }
        return std::move(view).publish();
    };
    if (source == Source::goproPair) {
        // No reference picture for the cube faces: the picture is there.
        const uint32_t centre = frames.front().pixel(width / 2, height / 2);
        // The mask drops alpha, which would make even a black pixel differ from zero.
        EXPECT_NE(centre & 0xFFFFFF, 0u);
        return;
    }
    // The published frame has been through further encoding, so a small difference is allowed
    // instead of demanding equal pixels.
    EXPECT_LT(medianDifference(frames.front(), expected(samples.front())), 8);
    EXPECT_LT(medianDifference(frames.back(), expected(samples.back())), 8);
    if (source == Source::twoLenses) {
        // The first frame shows the front lens's centre, the last the turned view: they differ.
        EXPECT_DOUBLE_EQ(samples.front().yawDeg, 0);
        // The last of 60 samples lies at 59/30 s, about 1967 ms of 2000, so the yaw is about 88.5
        // and not quite 90.
        EXPECT_GT(samples.back().yawDeg, 85);
        // Shows that the limit of 8 can tell the two views apart: the last frame must be clearly
        // unlike the view at the start.
        EXPECT_GT(medianDifference(frames.back(), expected(samples.front())), 20);
    }
}

// Cancel while the host renders a long base video: the host stops between frames, the run ends as
// canceled soon after, and neither the base video nor a worker is left.
TEST(NativeRoadCancel, CancelStopsTheHostsRenderWithinAFewFrames) {
    testkit::ScopedSupportDir support;
    testkit::ExportHarness run;
    Engine engine;
    testkit::HostExportChannel host{engine.messenger()};
    MethodChannelNativePreviewBackend backend{engine.messenger()};
    const QString out = support.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    run.environment.folder = out;
    run.services.nativeExporter = &backend;
    // The file lasts only two seconds, but the asset and the clip below claim 60 seconds, or 1800
    // frames at 30 fps. That keeps the host busy long enough for the cancel to land in the middle
    // of the render.
    ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=s=512x256:r=30:d=2", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                 "-preset", "ultrafast", support.filePath("equirect.mp4")}));
    MediaAsset asset = testkit::mediaAsset(QStringLiteral("sphere"), 1920, 1080, 60000);
    asset.filePath = support.filePath("equirect.mp4");
    asset.frameRate = 30;
    SphericalAssetInfo info;
    info.kind = SphericalSourceKind::stitchedEquirectangular;
    info.isStitched = true;
    info.projection = QStringLiteral("equirectangular");
    asset.spherical = info;
    VideoClip clip = testkit::videoClip(QStringLiteral("c"), 0, 0, 60000, 0, asset.assetId);
    // Default settings without keyframes are enough here, as the picture itself is not compared.
    clip.insta360 = Insta360ClipSettings();
    Timeline timeline;
    timeline.videoClips = {clip};
    run.project.load({asset}, timeline);
    run.studio.setVideo(asset.filePath);
    run.studio.setVideoSize(1920, 1080);

    bool done = false;
    // The lambda has a name because its coroutine goes on using the captured references after the
    // call returns. A temporary lambda would be gone at the first suspension.
    auto exporting = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> task = exportLoadedVideo(run.services, run.job());
        co_await std::move(task);
        done = true;
    };
    // The export runs up to its first suspension here and then needs the event loop to go on. The
    // task is kept so that the coroutine stays alive while the test drives that loop by hand.
    QCoro::Task<void> running = exporting();
    QElapsedTimer clock;
    clock.start();
    // Waits until the host has really begun. An export that ends early stops the loop through
    // done, and the 30 second limit keeps a stuck one from hanging the test.
    while (host.service().runningExports() == 0 && !done && clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // One more second lets the render get under way, so that the cancel meets a working host and
    // not one that is still starting.
    clock.restart();
    while (clock.elapsed() < 1000 && !done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_FALSE(done) << "the base video finished before the cancel";
    EXPECT_EQ(run.studio.exportStatus(), QStringLiteral("Rendering native Insta360 base video..."));
    // Confirms that there is a render to stop; otherwise the zero expected after the cancel would
    // prove nothing.
    EXPECT_EQ(host.service().runningExports(), 1);
    run.controller.requestCancel();
    // The clock restarts at the cancel, so the time checked below is the delay until the run ends.
    clock.restart();
    while (!done && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(done);
    // The loop waits up to 20 seconds but the limit is 1.5, so a slow stop is reported apart from
    // one that never comes.
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_TRUE(run.environment.messages.contains(QStringLiteral("Export canceled."))) << run.environment.messages.join(" | ").toStdString();
    // A cancel is announced as a message and must not be left behind as an export error.
    EXPECT_FALSE(run.studio.exportError());
    EXPECT_EQ(host.service().runningExports(), 0);
    // The single video road keeps a finished base video in the temporary folder, so this shows
    // that the canceled one was removed.
    EXPECT_TRUE(QDir(exportTemporaryDirectory()).entryList({QStringLiteral("kestrovan_insta360_native_*")}).isEmpty());
    EXPECT_TRUE(QDir(out).entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty());
}

// Combines two roads with three sources, so the test above runs six times.
INSTANTIATE_TEST_SUITE_P(BothRoads, NativeRoadEndToEnd,
                         ::testing::Combine(::testing::Values(Road::timeline, Road::singleVideo),
                                            ::testing::Values(Source::twoLenses, Source::equirect, Source::goproPair)));

}  // namespace
}  // namespace kestrovan
