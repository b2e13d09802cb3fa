// Playback of the main 360-degree preview through the host's channel, as the UI drives it: a
// generated 20 s, 30 fps two-stream file (2 × 2880 × 2880 H.264, 1 s GOP) plays into the 960 × 540
// texture for 15 s. The headline is the rate of passes that showed a new decoded source frame; also
// printed: source frames dropped (late before conversion, or converted and passed over), the largest
// lag of the shown source time behind the player's clock, ms per pass for the frame pull and the
// reframe, ms per BGRA conversion, and the peak resident memory. Then the same for a 3840 × 1920
// stitched equirectangular file. The media are made once into the build folder.
#include "host/native/native_preview_bridge.h"
#include "host/native/serial_work_queue.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/reframe_bench_media.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace kestrovan {
namespace {

constexpr double kPlaySeconds = 15;

QString mediaFolder() {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/preview_playback_media");
    QDir().mkpath(folder);
    return folder;
}

// A moving test picture per stream, encoded as cameras do (CABAC, B-frames), 1 s GOP.
QString makeDualLensFile() {
    const QString path = mediaFolder() + QStringLiteral("/dual_2880.insv");
    if (QFileInfo::exists(path)) return path;
    std::printf("making %s ...\n", qPrintable(path));
    std::fflush(stdout);
    bench::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=2880x2880:r=30:d=20", "-f", "lavfi", "-i",
                      "testsrc2=s=2880x2880:r=30:d=20", "-filter_complex", "[1]hue=h=180[back]", "-map", "0", "-map",
                      "[back]", "-c:v", "libx264", "-preset", "superfast", "-crf", "23", "-g", "30", "-pix_fmt", "yuv420p",
                      "-f", "mp4", path + ".part"});
    QFile::rename(path + ".part", path);
    return path;
}

QString makeEquirectangularFile() {
    const QString path = mediaFolder() + QStringLiteral("/equirect_3840.mp4");
    if (QFileInfo::exists(path)) return path;
    std::printf("making %s ...\n", qPrintable(path));
    std::fflush(stdout);
    bench::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=3840x1920:r=30:d=20", "-c:v", "libx264", "-preset", "superfast",
                      "-crf", "23", "-g", "30", "-pix_fmt", "yuv420p", "-f", "mp4", path + ".part"});
    QFile::rename(path + ".part", path);
    return path;
}

double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : 0;
}

double peakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

MethodResult call(const MethodChannel& channel, const QString& method, const QVariant& arguments = {}) {
    MethodResult result;
    bool done = false;
    channel.invokeMethod(method, arguments, [&](MethodResult r) {
        result = std::move(r);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return result;
}

// Plays one file and prints its figures; answers the new-frame rate.
double play(const QString& label, const QString& path, const QString& kind) {
    Engine engine;
    NativePreviewBridge bridge(engine.messenger(), engine.textureRegistry());
    const MethodChannel channel(engine.messenger(), NativePreviewBridge::channelName(), ChannelSide::ui);
    int announcements = 0;
    QObject::connect(engine.textureRegistry(), &TextureRegistry::frameAvailable, [&](qint64) { ++announcements; });

    QElapsedTimer openTime;
    openTime.start();
    const MethodResult opened = call(channel, "open", QVariantMap{{"sourcePath", path}, {"sourceKind", kind}});
    if (!opened.isSuccess()) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(opened.errorMessage));
        std::exit(1);
    }
    const double openMs = openTime.elapsed();
    call(channel, "setViewport", QVariantMap{{"yawDeg", 30.0}, {"pitchDeg", 10.0}, {"fovDeg", 100.0}});
    const auto texture = bridge.texture();

    QElapsedTimer clock;
    clock.start();
    call(channel, "play");
    while (clock.elapsed() < kPlaySeconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    call(channel, "pause");
    const double seconds = clock.elapsed() / 1000.0;
    const double position = bridge.sourceTimeMs();
    bridge.renderQueue().drain();
    QCoreApplication::processEvents();

    const NativePreviewTexture::RenderStats stats = texture->renderStats();
    LensPlayer::Stats lenses;
    for (const auto& player : {texture->frontPlayer(), texture->backPlayer()}) {
        if (!player) continue;
        const LensPlayer::Stats s = player->stats();
        lenses.decodedFrames += s.decodedFrames;
        lenses.convertedFrames += s.convertedFrames;
        lenses.droppedLateFrames += s.droppedLateFrames;
        lenses.droppedUnshownFrames += s.droppedUnshownFrames;
        lenses.conversionMs += s.conversionMs;
        lenses.decodeMs += s.decodeMs;
        lenses.skipsAhead += s.skipsAhead;
    }
    const double fps = stats.passesWithNewFrontFrame / seconds;
    std::printf("%s: open %.0f ms; %.1f s played to %.0f ms; %d announcements, %llu passes, %.2f new-frame passes/s\n",
                qPrintable(label), openMs, seconds, position, announcements, (unsigned long long)stats.passes, fps);
    std::printf("%s: source frames decoded %llu, converted %llu, dropped late %llu, dropped unshown %llu, jumps to a "
                "keyframe %llu\n",
                qPrintable(label), (unsigned long long)lenses.decodedFrames, (unsigned long long)lenses.convertedFrames,
                (unsigned long long)lenses.droppedLateFrames, (unsigned long long)lenses.droppedUnshownFrames,
                (unsigned long long)lenses.skipsAhead);
    std::printf("%s: largest lag behind the clock %.1f ms; per pass: pull %.3f ms, reframe %.3f ms; per source "
                "frame: decode %.3f ms, BGRA conversion %.3f ms; peak RSS %.0f MB\n",
                qPrintable(label), stats.maxLagMs, stats.pullMs / std::max<double>(stats.passes, 1),
                stats.reframeMs / std::max<double>(stats.passes, 1),
                lenses.decodeMs / std::max<double>(lenses.decodedFrames, 1),
                lenses.conversionMs / std::max<double>(lenses.convertedFrames, 1), peakRssMb());
    std::printf("%s: load average at the end %.1f\n", qPrintable(label), loadAverage());
    std::fflush(stdout);
    call(channel, "dispose");
    return fps;
}

}  // namespace
}  // namespace kestrovan

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    using namespace kestrovan;
    QCoreApplication app(argc, argv);
    const QString dual = makeDualLensFile();
    const QString equirect = makeEquirectangularFile();
    const double dualFps = play(QStringLiteral("dual lens 2 x 2880"), dual, QStringLiteral("originalInsv"));
    play(QStringLiteral("equirect 3840 x 1920"), equirect, QStringLiteral("stitchedEquirectangular"));
    bench::printFigure("preview_playback", dualFps, "fps");
    return 0;
}
