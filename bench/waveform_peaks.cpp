// The first waveform request for a 10-minute 48 kHz stereo file (decoded by ffmpeg to 8 kHz mono and
// folded into 240 peaks as it arrives), with the memory it takes, against a 1-minute file.
#include "app/audio/waveform_cache.h"
#include "app/diagnostics/subprocess_registry.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

using namespace kestrovan;

namespace {

bool makeWav(const QString& path, int seconds) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                            QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds), "-ac", "2", path});
    return ffmpeg.waitForFinished(600'000) && ffmpeg.exitCode() == 0;
}

long maxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Milliseconds of the first request and the growth of the process's peak memory in KiB.
std::pair<double, long> firstRequest(const QString& path, int64_t durationMs, const QString& id) {
    AudioAsset asset;
    asset.id = id;
    asset.sourcePath = path;
    asset.durationMs = durationMs;
    asset.fileSizeBytes = QFileInfo(path).size();
    asset.fileMtimeMs = 1;
    WaveformCache cache;
    const long before = maxRssKb();
    QElapsedTimer clock;
    clock.start();
    std::vector<double> peaks = QCoro::waitFor(cache.peaksFor(asset));
    const double ms = clock.nsecsElapsed() / 1e6;
    if (peaks.size() != 240) std::fprintf(stderr, "unexpected peak count %zu\n", peaks.size());
    return {ms, maxRssKb() - before};
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.filePath("support").toLocal8Bit());
    const QString shortWav = dir.filePath("one-minute.wav"), longWav = dir.filePath("ten-minutes.wav");
    if (!makeWav(shortWav, 60) || !makeWav(longWav, 600)) {
        std::fprintf(stderr, "could not make the audio files\n");
        return 1;
    }
    const auto [shortMs, shortKb] = firstRequest(shortWav, 60'000, "short");
    const auto [longMs, longKb] = firstRequest(longWav, 600'000, "long");
    std::printf("waveform_peaks 1-minute file: %.1f ms, peak memory growth %ld KiB\n", shortMs, shortKb);
    std::printf("waveform_peaks 10-minute file: peak memory growth %ld KiB (process peak %ld KiB)\n", longKb, maxRssKb());
    bench::printFigure("waveform_peaks", longMs, "ms");
    return 0;
}
