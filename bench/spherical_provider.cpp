// A 3840 × 1920 stitched 360-degree source reframed by the spherical provider into 1280 × 720, the view
// turning every frame so that each one renders: frames per second on 2 cores. Reported, no target.

#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/reframe_bench_media.h"
#include "host/composition/composition_log.h"
#include "host/composition/flat_asset_reader_provider.h"
#include "host/composition/spherical_frame_provider.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sched.h>

#include <chrono>
#include <thread>

// Measures how fast the provider delivers reframed pictures when playback waits for each one. A
// generated clip is opened as a stitched source, then one loop turns the view, asks for coverage
// ahead of the playhead and polls for the picture. The playhead moves one frame only after a fresh
// picture is accepted, so the rate is set by the provider and not by a clock.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    using namespace kestrovan;
    // The mask is set before other objects exist because threads and child processes started later
    // inherit it.
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(1, &set);
    sched_setaffinity(0, sizeof set, &set);
    QCoreApplication app(argc, argv);
    setCompositionLogSinkForTesting([](const QString&) {});  // the figure stays the last line
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("stitched.mp4"));
    bench::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=3840x1920:r=30:d=4", "-c:v", "libx264", "-preset", "veryfast",
                      "-g", "30", "-pix_fmt", "yuv420p", clip});

    CompositionSourceDescriptor source;
    source.sourceId = QStringLiteral("bench");
    source.sourceKind = CompositionSourceKind::stitchedEquirectangular;
    source.filePath = clip;
    source.frameRate = 30;
    SphericalFrameProvider provider(source, {SphericalFrameProvider::renderSizeForOutputWidth(1280), {}, nullptr});

    constexpr int64_t kFrameUs = 33'333;
    int frames = 0;
    int64_t t = 0;
    std::chrono::steady_clock::time_point start;
    int64_t lastShown = -1;
    while (t < 3'800'000) {
        provider.setViewport({.yawDeg = frames * 1.5, .pitchDeg = 5, .fovDeg = 90});
        provider.ensureCoverage(t, 1'300'000);
        const auto frame = provider.frame(t);
        // A picture counts only if it is new and at most half a frame behind the playhead. At t =
        // 66,666 the picture from 33,333 reaches only 49,999 with the allowance, so the loop
        // sleeps and asks again.
        if (frame && frame->sourceUs != lastShown && frame->sourceUs + kFrameUs / 2 >= t) {
            if (frames == 0) start = std::chrono::steady_clock::now();
            lastShown = frame->sourceUs;
            ++frames;
            t += kFrameUs;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The clock starts at the first accepted picture, so 115 pictures span 114 intervals.
    const double fps = (frames - 1) / seconds;
    std::printf("%d frames of a 3840 x 1920 stitched source decoded and reframed into 1280 x 720 in %.2f s on 2 cores\n",
                frames, seconds);
    bench::printFigure("spherical_provider", fps, "fps");
    return 0;
}
