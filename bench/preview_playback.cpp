// Playback of the main 360-degree preview through the host's channel, as the UI drives it: a
// generated 20 s, 30 fps two-stream file (2 × 2880 × 2880 H.264, 1 s GOP) plays into the 960 × 540
// texture for 15 s. The headline is the rate of passes that showed a new decoded source frame; also
// printed: source frames dropped (late before conversion, or converted and passed over), the largest
// lag of the shown source time behind the player's clock, ms per pass for the frame pull and the
// reframe, ms per BGRA conversion, and the peak resident memory. Then the same for a 3840 × 1920
// stitched equirectangular file. Also printed: the time from "open" of the two-lens file (5760 × 2880
// in all) to its first shown decoded frame, and the resident memory of a preview opened, played past a
// damaged stretch and closed 50 times on a damaged copy of that file (it should stay flat). The media
// are made once into the build folder.
#include "host/native/native_preview_bridge.h"
#include "host/native/serial_work_queue.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/preview_channel_bench.h"
#include "bench/reframe_bench_media.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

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

// The two-lens file with its index in front, stretches of its picture data overwritten with noise and
// its last 40 % cut off: it opens, then its decoders meet broken and missing data.
QString makeDamagedDualLensFile(const QString& dual) {
    const QString path = mediaFolder() + QStringLiteral("/dual_2880_damaged.insv");
    if (QFileInfo::exists(path)) return path;
    std::printf("making %s ...\n", qPrintable(path));
    std::fflush(stdout);
    const QString remuxed = path + QStringLiteral(".faststart.mp4");
    bench::runFfmpeg({"-i", dual, "-map", "0", "-c", "copy", "-movflags", "+faststart", "-f", "mp4", remuxed});
    QFile file(remuxed);
    if (!file.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(remuxed));
        std::exit(1);
    }
    const qint64 size = file.size();
    QRandomGenerator noise(60);
    // 16 KiB of noise in every 1 MiB after the first 2 MiB (the index and the first GOP stay whole).
    for (qint64 at = 2 << 20; at + (16 << 10) < size; at += 1 << 20) {
        QByteArray chunk(16 << 10, Qt::Uninitialized);
        noise.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        file.seek(at);
        file.write(chunk);
    }
    file.resize(size * 6 / 10);
    file.close();
    QFile::rename(remuxed, path);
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

using bench::call;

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

// Opens the damaged file 50 times in one bridge, plays it for a moment from a point just before it is
// cut off, and closes it; prints the resident memory along the way and the peak since the first open.
void openAndCloseDamaged(const QString& path) {
    Engine engine;
    NativePreviewBridge bridge(engine.messenger(), engine.textureRegistry());
    const MethodChannel channel(engine.messenger(), NativePreviewBridge::channelName(), ChannelSide::ui);
    const bool peakReset = bench::resetPeakResidentMemory();
    int failedOpens = 0;
    QString lastError;
    for (int round = 1; round <= 50; ++round) {
        const MethodResult opened = call(channel, "open", QVariantMap{{"sourcePath", path}, {"sourceKind", "originalInsv"}});
        if (opened.isSuccess()) {
            call(channel, "seek", QVariantMap{{"sourceTimeMs", 11500.0}});
            call(channel, "play");
            QElapsedTimer played;
            played.start();
            while (played.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            call(channel, "pause");
        } else {
            ++failedOpens;
            lastError = opened.errorMessage;
        }
        call(channel, "dispose");
        bridge.renderQueue().drain();
        QCoreApplication::processEvents();
        if (round == 1 || round == 5 || round == 10 || round == 25 || round == 50) {
            const bench::ResidentMemory memory = bench::residentMemory();
            std::printf("damaged file, after open and close %2d: RSS %.0f MiB, peak %.0f MiB%s\n", round, memory.residentMiB,
                        memory.peakMiB, peakReset ? " (since the first open)" : " (of the process)");
            std::fflush(stdout);
        }
    }
    std::printf("damaged file: %d of 50 opens failed%s%s\n", failedOpens, failedOpens ? ", last: " : "", qPrintable(lastError));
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
    const double firstFrameMs = bench::firstDecodedFrameMs(dual, QStringLiteral("open"), QStringLiteral("dispose"),
                                                           "open of the 5760 x 2880 two-lens file",
                                                           [](const NativePreviewBridge& bridge) { return bridge.texture(); });
    std::printf("first frame of the 5760 x 2880 two-lens file after \"open\": %.1f ms (median of 3)\n", firstFrameMs);
    openAndCloseDamaged(makeDamagedDualLensFile(dual));
    bench::printFigure("preview_playback", dualFps, "fps");
    return 0;
}
