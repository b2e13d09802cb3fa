// Flat hover scrubbing through the host's channel, as the timeline drives it: a generated 20 s 1080p
// H.264 clip (1 s GOP) opened as a 192 × 108 flat hover, then "seekHover" every 8 ms for 4 s while
// the target sweeps the clip forwards. The headline is the median time from a "seekHover" call to the
// announcement of a frame at (or past) its target, the median of three sweeps; each sweep's 90th
// percentile and the seeks run are printed too. Also printed: the time from "openHover" to its first decoded frame on a 5.7K dual-lens source
// (two 2880 × 2880 streams). The media are made once into the build folder.
#include "host/native/native_flat_preview_texture.h"
#include "host/native/native_preview_bridge.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/preview_channel_bench.h"
#include "bench/reframe_bench_media.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <deque>

namespace kestrovan {
namespace {

constexpr int kSeekIntervalMs = 8;
constexpr double kScrubSeconds = 4;
constexpr double kClipSeconds = 20;

QString makeFlatFile() {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_media");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/flat_1080p_20s.mp4");
    if (QFileInfo::exists(path)) return path;
    std::printf("making %s ...\n", qPrintable(path));
    std::fflush(stdout);
    bench::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=20", "-c:v", "libx264", "-preset", "superfast", "-g",
                      "30", "-threads", "3", "-pix_fmt", "yuv420p", "-f", "mp4", path + ".part"});
    QFile::rename(path + ".part", path);
    return path;
}

using bench::call;

// Remembers the newest target whose seek had landed when the last pass started.
class TimedFlatTexture : public NativeFlatPreviewTexture {
public:
    using NativeFlatPreviewTexture::NativeFlatPreviewTexture;
    void seek(double toSourceTimeMs, std::function<void()> completion) override {
        ++seeks;
        NativeFlatPreviewTexture::seek(toSourceTimeMs, [this, toSourceTimeMs, completion = std::move(completion)] {
            landedMs = std::max(landedMs.load(), toSourceTimeMs);
            if (completion) completion();
        });
    }
    void render(double sourceTimeMs) override {
        const double landed = landedMs;
        NativeFlatPreviewTexture::render(sourceTimeMs);
        shownLandedMs = landed;
    }
    std::atomic<double> landedMs = -1;
    std::atomic<double> shownLandedMs = -1;
    int seeks = 0;
};

double scrubMedianMs() {
    Engine engine;
    std::shared_ptr<TimedFlatTexture> flat;
    NativePreviewBridge bridge(engine.messenger(), engine.textureRegistry(),
                               {.makeFlatTexture = [&](int64_t width, int64_t height, const LensClock& clock) {
                                   flat = std::make_shared<TimedFlatTexture>(width, height, clock);
                                   return flat;
                               }});
    const MethodChannel channel(engine.messenger(), NativePreviewBridge::channelName(), ChannelSide::ui);
    const MethodResult opened = call(channel, "openFlatHoverVideo", QVariantMap{{"sourcePath", makeFlatFile()}});
    if (!opened.isSuccess()) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(opened.errorMessage));
        std::exit(1);
    }
    const int64_t id = opened.value.toMap().value("textureId").toLongLong();

    struct Pending {
        double targetMs;
        qint64 sentNs;
    };
    std::deque<Pending> pending;
    std::vector<double> latencies;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(engine.textureRegistry(), &TextureRegistry::frameAvailable, [&](qint64 announced) {
        if (announced != id) return;
        const qint64 now = clock.nsecsElapsed();
        while (!pending.empty() && pending.front().targetMs <= flat->shownLandedMs) {
            latencies.push_back((now - pending.front().sentNs) / 1e6);
            pending.pop_front();
        }
    });

    // Sweep the clip forwards once in kScrubSeconds, one seek every 8 ms.
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kSeekIntervalMs);
    int sent = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double progress = clock.nsecsElapsed() / 1e9 / kScrubSeconds;
        if (progress >= 1) {
            ticker.stop();
            return;
        }
        const double targetMs = progress * (kClipSeconds - 0.5) * 1000;
        pending.push_back({targetMs, clock.nsecsElapsed()});
        ++sent;
        channel.invokeMethod("seekHover", QVariantMap{{"sourceTimeMs", targetMs}}, [](const MethodResult&) {});
    });
    ticker.start();
    while (ticker.isActive() || (!pending.empty() && clock.elapsed() < (kScrubSeconds + 3) * 1000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (latencies.empty()) {
        std::fprintf(stderr, "no frame was announced\n");
        std::exit(1);
    }
    if (const auto player = flat->player()) {
        const LensPlayer::Stats stats = player->stats();
        std::printf("flat 1080p scrub: %llu frames decoded (%.2f ms each, seeks included), %llu converted (%.2f ms each)\n",
                    (unsigned long long)stats.decodedFrames, stats.decodeMs / std::max<double>(stats.decodedFrames, 1),
                    (unsigned long long)stats.convertedFrames, stats.conversionMs / std::max<double>(stats.convertedFrames, 1));
    }
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    std::printf("flat 1080p scrub: %d seekHover calls, %d seeks run, %zu answered; latency median %.1f ms, 90th "
                "percentile %.1f ms, worst %.1f ms\n",
                sent, flat->seeks, latencies.size(), bench::median(latencies), sorted[sorted.size() * 9 / 10], sorted.back());
    std::fflush(stdout);
    return bench::median(latencies);
}

}  // namespace
}  // namespace kestrovan

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    using namespace kestrovan;
    QCoreApplication app(argc, argv);
    const QString dual = bench::dualLensBenchFile(60, 30);
    const double openMs = bench::firstDecodedFrameMs(dual, QStringLiteral("openHover"), QStringLiteral("disposeHover"),
                                                     "openHover 5.7K dual lens",
                                                     [](const NativePreviewBridge& bridge) { return bridge.hoverTexture(); });
    std::printf("hover_scrub, openHover time to first frame on the 5.7K dual-lens source: %.1f ms\n", openMs);
    // The machine may be shared: the median of three sweeps.
    std::vector<double> medians;
    for (int sweep = 0; sweep < 3; ++sweep) medians.push_back(scrubMedianMs());
    bench::printFigure("hover_scrub", bench::median(medians), "ms");
    return 0;
}
