// The host's native base-video export: frames per second of a 1920 × 1080, 30 fps export of 20 s of a
// generated two-stream 2880 × 2880 H.264 recording (the test pattern as two lenses, each stream a
// still picture encoded at 30 fps) with the view panning 0.3° a frame. Printed before the last line:
// where the time goes (decode, BGRA conversion, reframe, encode, and the reframe's waits for the
// other stages), the clip's first 60 frames through ffmpeg's v360 chain of the export road (sendcmd
// pan, lanczos, libx264 veryfast) for scale, and the
// frames per second and resident memory after 1 and after 5 minutes of 640 × 360 output from a
// 3840 × 1920, 10 fps equirect source (skip with "--no-memory"; "--no-v360" skips the ffmpeg run;
// "--lenses FILE" keeps the two-lens source for the next run). The last line is the 1920 × 1080 export's frames per second.
#include "app/export/composite_filter_graph.h"
#include "app/export/spherical_reframe_filter.h"
#include "host/native/native_insta360_exporter.h"
#include "app/native_preview/native_spherical_preview_calibration.h"
#include "app/timeline/timeline_model.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/reframe_bench_media.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace kestrovan {
namespace {

constexpr int kSeconds = 20, kFps = 30, kFrames = kSeconds * kFps, kV360Frames = 60;
constexpr double kYawStep = 0.3;

std::vector<SphericalViewportPayload> panningSamples(int frames) {
    std::vector<SphericalViewportPayload> samples;
    for (int i = 0; i < frames; ++i) samples.push_back({i * kYawStep, 10, 0, 90});
    return samples;
}

}  // namespace
}  // namespace kestrovan

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    using namespace kestrovan;
    QCoreApplication app(argc, argv);
    const bool memory = !app.arguments().contains(QStringLiteral("--no-memory"));
    const bool v360 = !app.arguments().contains(QStringLiteral("--no-v360"));
    QTemporaryDir dir;
    const QString pattern = dir.filePath("pattern.png");
    // "--lenses FILE" keeps the two-lens source in FILE, made there when missing, so that repeated runs
    // (and a profiler) see the export alone.
    const qsizetype lensesArgument = app.arguments().indexOf(QStringLiteral("--lenses"));
    const QString lenses =
        lensesArgument > 0 && lensesArgument + 1 < app.arguments().size() ? app.arguments()[lensesArgument + 1] : dir.filePath("lenses.mp4");
    if (memory || !QFileInfo::exists(lenses)) {
        bench::runFfmpeg({"-f", "lavfi", "-i", "nullsrc=s=4096x2048", "-vf", testkit::kReframePatternFilter, "-frames:v", "1", pattern});
    }
    if (!QFileInfo::exists(lenses)) {
        std::printf("making the 20 s two-lens source...\n");
        std::fflush(stdout);
        bench::runFfmpeg({"-loop", "1", "-framerate", QString::number(kFps), "-i", pattern, "-filter_complex",
                          "[0:v]v360=input=equirect:output=dfisheye:h_fov=192.82:v_fov=192.82:w=5760:h=2880,split[a][b];"
                          "[a]crop=2880:2880:2880:0[front];[b]crop=2880:2880:0:0[back]",
                          "-map", "[front]", "-map", "[back]", "-t", QString::number(kSeconds), "-c:v", "libx264", "-preset",
                          "ultrafast", "-pix_fmt", "yuv420p", "-f", "mp4", lenses});
    }

    NativeInsta360ExportRequest request;
    request.sourcePath = lenses;
    request.outputPath = dir.filePath("base.mp4");
    request.durationMs = kSeconds * 1000;
    request.viewportSamples = panningSamples(kFrames);
    NativeExportTimings timings;
    const double seconds = bench::timeNs([&] { NativeInsta360Exporter::exportVideo(request, {}, nullptr, &timings); }) / 1e9;
    const double fps = kFrames / seconds;
    std::printf("native export: %d frames in %.2f s\n", kFrames, seconds);
    std::fflush(stdout);
    const auto perFrameMs = [](double stageSeconds) { return stageSeconds * 1000 / kFrames; };
    std::printf("  decode %.2f s, BGRA conversion %.2f s, reframe %.2f s, encode %.2f s (per frame: %.1f / %.1f / %.1f / %.1f ms)\n",
                timings.reads.decodeSeconds, timings.reads.convertSeconds, timings.reframeSeconds, timings.encodeSeconds,
                perFrameMs(timings.reads.decodeSeconds), perFrameMs(timings.reads.convertSeconds),
                perFrameMs(timings.reframeSeconds), perFrameMs(timings.encodeSeconds));
    std::printf("  the reframe waited %.2f s for lens frames and %.2f s for a free encoder frame (per frame: %.1f / %.1f ms)\n",
                timings.lensWaitSeconds, timings.encoderWaitSeconds, perFrameMs(timings.lensWaitSeconds),
                perFrameMs(timings.encoderWaitSeconds));
    std::fflush(stdout);

    // The same clip through the export road's v360 chain, as an ffmpeg run writing the base video.
    if (v360) {
        MediaAsset asset;
        asset.assetId = QStringLiteral("lenses");
        Insta360AssetInfo insta;
        insta.kind = Insta360SourceKind::sphericalInsv;
        insta.videoTrackCount = 2;
        asset.insta360 = insta;
        VideoClip clip;
        clip.assetId = asset.assetId;
        clip.sourceOutMs = kSeconds * 1000;
        Insta360ClipSettings settings;
        ReframeKeyframe start, end;
        start.viewport.pitchDeg = end.viewport.pitchDeg = 10;
        end.sourceTimeMs = kSeconds * 1000;
        end.viewport.yawDeg = kYawStep * kFrames;
        start.interpolation = end.interpolation = QStringLiteral("linear");
        settings.keyframes = {start, end};
        clip.insta360 = settings;
        const NativeSphericalPreviewCalibration calibration;
        const QString chain = sphericalReframeFilter(asset, calibration, clip, kFps, dir.filePath("reframe.cmd"), 1080, 1920) +
                              QStringLiteral("scale=1920:1080");
        QString graph = baseVideoFilter(&asset, chain, &clip, calibration, QString());
        graph.chop(1);
        const double v360Seconds = bench::timeNs([&] {
                                       bench::runFfmpeg({"-i", lenses, "-filter_complex", graph, "-map", "[base]", "-frames:v",
                                                         QString::number(kV360Frames), "-c:v", "libx264",
                                                         "-preset", "veryfast", "-b:v", "24883k", "-pix_fmt", "yuv420p",
                                                         dir.filePath("v360.mp4")});
                                   }) /
                                   1e9;
        std::printf("v360 chain (ffmpeg run): %d frames in %.2f s, %.2f fps\n", kV360Frames, v360Seconds, kV360Frames / v360Seconds);
        std::fflush(stdout);
    }

    if (memory) {
        std::printf("making the 5 min equirect source...\n");
        std::fflush(stdout);
        const QString equirect = dir.filePath("equirect.mp4");
        bench::runFfmpeg({"-loop", "1", "-framerate", "10", "-i", pattern, "-vf", "scale=3840:1920,noise=alls=20:allf=t", "-t", "300",
                          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", equirect});
        NativeInsta360ExportRequest longer;
        longer.sourcePath = equirect;
        longer.outputPath = dir.filePath("long.mp4");
        longer.sourceKind = NativeSphericalSourceKind::stitchedEquirectangular;
        longer.width = 640;
        longer.height = 360;
        longer.durationMs = 300000;
        longer.viewportSamples = panningSamples(300 * kFps);
        bench::ResidentMemory atOneMinute{}, atFiveMinutes{};
        const double longSeconds = bench::timeNs([&] {
                                       NativeInsta360Exporter::exportVideo(longer, [&](double progress) {
                                           const double outputSeconds = progress * 300;
                                           if (atOneMinute.residentMiB == 0 && outputSeconds >= 60)
                                               atOneMinute = bench::residentMemory();
                                           if (outputSeconds >= 300) atFiveMinutes = bench::residentMemory();
                                       });
                                   }) /
                                   1e9;
        const int longFrames = 300 * kFps;
        std::printf("native export 640 x 360 from the 3840 x 1920 equirect file: %d frames in %.2f s, %.2f fps\n", longFrames,
                    longSeconds, longFrames / longSeconds);
        std::printf("memory: after 1 min of output RSS %.0f MiB (peak %.0f MiB), after 5 min RSS %.0f MiB (peak %.0f MiB)\n",
                    atOneMinute.residentMiB, atOneMinute.peakMiB, atFiveMinutes.residentMiB, atFiveMinutes.peakMiB);
    }
    bench::printFigure("native_export", fps, "fps");
    return 0;
}
