// One flat provider on a 1080p30 H.264 clip, its frames taken as fast as they come, on 2 cores: the
// frames per second it sustains (two sources play at once during a transition, so 60 is the target).
// The closing note adds the median re-prime latency ("openLatency" of the provider's log).

#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/reframe_bench_media.h"
#include "host/composition/composition_log.h"
#include "host/composition/flat_asset_reader_provider.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sched.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace kestrovan::bench {

// Every thread made from here on runs on the first two processors.
inline void pinToTwoCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(1, &set);
    sched_setaffinity(0, sizeof set, &set);
}

}  // namespace kestrovan::bench

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    using namespace kestrovan;
    bench::pinToTwoCores();
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip1080.mp4"));
    bench::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=10", "-c:v", "libx264", "-preset", "veryfast",
                      "-g", "30", "-pix_fmt", "yuv420p", clip});

    std::mutex mutex;
    std::vector<double> latencies;
    const QRegularExpression latency(QStringLiteral("openLatency=(\\d+)ms"));
    setCompositionLogSinkForTesting([&](const QString& line) {
        const auto match = latency.match(line);
        if (!match.hasMatch()) return;
        std::lock_guard lock(mutex);
        latencies.push_back(match.captured(1).toDouble());
    });

    constexpr int64_t kFrameUs = 33'333;
    constexpr int64_t kWindowUs = 1'300'000;
    FlatAssetReaderProvider provider(QStringLiteral("bench"), clip, 30, 0);
    int frames = 0;
    int64_t t = 0;
    std::chrono::steady_clock::time_point start;
    while (t < 9'900'000) {
        provider.ensureCoverage(t, kWindowUs);
        const auto frame = provider.frame(t);
        if (frame && frame->sourceUs + kFrameUs / 2 >= t) {
            if (frames == 0) start = std::chrono::steady_clock::now();
            ++frames;
            t += kFrameUs;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double fps = (frames - 1) / seconds;

    // Jumps around the file: each one a re-prime whose latency the log reports.
    {
        std::lock_guard lock(mutex);
        latencies.clear();
    }
    for (int64_t target : {5'000'000, 1'200'000, 8'400'000, 3'300'000, 6'600'000, 500'000, 9'000'000, 2'500'000}) {
        provider.ensureCoverage(target, 100'000);
        provider.waitForDecodeQueue();
        provider.frame(target);
    }
    std::vector<double> seen;
    {
        std::lock_guard lock(mutex);
        seen = latencies;
    }
    setCompositionLogSinkForTesting({});
    std::printf("%d frames of 1080p30 H.264 in %.2f s on 2 cores; median re-prime latency (openLatency) %.0f ms over %zu jumps\n",
                frames, seconds, seen.empty() ? -1.0 : bench::median(seen), seen.size());
    bench::printFigure("flat_provider_decode", fps, "fps");
    return 0;
}
