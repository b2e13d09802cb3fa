// The recording normaliser on a 10-minute 48 kHz mono take of pink noise: ffmpeg's loudnorm run and
// the two renames. Wall time in s, with its ratio to the take's length.
#include "app/recording/recording_audio_normalizer.h"
#include "app/util/ffmpeg_resolver.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::optional<QString> ffmpeg = FfmpegResolver::resolveFfmpeg();
    if (!ffmpeg) {
        std::fprintf(stderr, "ffmpeg not found\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString take = dir.filePath(QStringLiteral("recording_1.wav"));
    QProcess make;
    make.start(*ffmpeg, {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                         "anoisesrc=color=pink:amplitude=0.03:duration=600", "-ar", "48000", "-ac", "1", "-c:a",
                         "pcm_s16le", take});
    make.waitForFinished(-1);
    if (make.exitCode() != 0) return 1;
    RecordingAudioNormalizer normalizer;
    const double ns = bench::timeNs([&] { QCoro::waitFor(normalizer.normalize(take)); });
    const double seconds = ns / 1e9;
    std::printf("ratio to the take's length: %.4f (%.1f x real time)\n", seconds / 600.0, 600.0 / seconds);
    bench::printFigure("loudnorm_10min", seconds, "s");
    return 0;
}
