// Still snapshots through the host's channel: one "snapshotStills" batch of 30 stills at 228 × 128,
// spread over a generated 60 s two-stream 2880 × 2880 H.264 recording with a 1 s GOP, as cameras
// write them; the headline is stills per second (best of three batches). Also printed: the same
// source with the encoder's default GOP of 250, where each still decodes from the keyframe before it.
// The media are made once into the build folder.
#include "host/native/native_preview_bridge.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/preview_channel_bench.h"
#include "bench/reframe_bench_media.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace kestrovan {
namespace {

constexpr int kStills = 30;

using bench::call;

// Stills per second of one batch over the file, best of three.
double stillsPerSecond(const QString& label, const QString& path) {
    Engine engine;
    NativePreviewBridge bridge(engine.messenger(), engine.textureRegistry());
    const MethodChannel channel(engine.messenger(), NativePreviewBridge::channelName(), ChannelSide::ui);
    QTemporaryDir out;
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        QVariantList frames;
        for (int i = 0; i < kStills; ++i) {
            // Never on a keyframe: 1.97 s apart from 0.6 s, across the whole minute.
            frames.push_back(QVariantMap{{"sourceTimeMs", 600.0 + i * 1970.0},
                                         {"outputPath", out.filePath(QStringLiteral("run%1/still-%2.jpg").arg(run).arg(i))},
                                         {"viewport", QVariantMap{{"yawDeg", i * 12.0}, {"pitchDeg", -10.0}, {"fovDeg", 100.0}}}});
        }
        QElapsedTimer clock;
        clock.start();
        const MethodResult result = call(channel, "snapshotStills",
                                         QVariantMap{{"sourcePath", path}, {"sourceKind", "originalInsv"}, {"frames", frames}});
        const double seconds = clock.nsecsElapsed() / 1e9;
        const QVariantList results = result.value.toMap().value("results").toList();
        if (results != QVariantList(kStills, true)) {
            std::fprintf(stderr, "%s: the batch failed\n", qPrintable(label));
            std::exit(1);
        }
        std::printf("%s: batch %d, %d stills in %.2f s (%.2f stills/s, %.0f ms per still)\n", qPrintable(label), run + 1,
                    kStills, seconds, kStills / seconds, seconds * 1000 / kStills);
        std::fflush(stdout);
        best = std::max(best, kStills / seconds);
    }
    return best;
}

}  // namespace
}  // namespace kestrovan

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    using namespace kestrovan;
    QCoreApplication app(argc, argv);
    const QString cameraGop = bench::dualLensBenchFile(60, 30);
    const QString defaultGop = bench::dualLensBenchFile(60, 250);
    const double rate = stillsPerSecond(QStringLiteral("1 s GOP"), cameraGop);
    const double slow = stillsPerSecond(QStringLiteral("GOP 250"), defaultGop);
    std::printf("snapshot_stills, GOP of 250 frames: %.3f stills/s\n", slow);
    bench::printFigure("snapshot_stills", rate, "stills/s");
    return 0;
}
