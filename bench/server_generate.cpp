// The stand-in's AI music: one 30-second clip synthesised as PCM and encoded to MP3 by ffmpeg, as a
// generation request makes it do.
#include "app/util/ffmpeg_resolver.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "server/ai_music_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

// Times two stages on one running clock: a 30-second track is synthesised as PCM in memory, then
// piped through ffmpeg's standard input into an MP3 in a temporary folder. The encode time is the
// total less the synthesis time, so it includes starting the process, and the reported figure is
// the total.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    using namespace kestrovan;
    using namespace kestrovan::standin;
    QTemporaryDir dir;
    const QString ffmpeg = FfmpegResolver::resolveFfmpeg().value_or(QStringLiteral("ffmpeg"));
    QElapsedTimer timer;
    timer.start();
    const QByteArray pcm = synthesiseTrack(QString::fromLatin1(kClipModel), QStringLiteral("fast bike race"), true, 30);
    const qint64 synthesisMs = timer.elapsed();
    QProcess process;
    // Raw s16le carries no header, so the rate and channel count ahead of -i have to match the
    // synthesised PCM.
    process.start(ffmpeg, {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "s16le", "-ar", "44100", "-ac", "2", "-i",
                           "pipe:0", "-map_metadata", "-1", "-fflags", "+bitexact", "-flags:a", "+bitexact", "-c:a",
                           "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-f", "mp3", "-y", dir.filePath("clip.mp3")});
    process.waitForStarted();
    process.write(pcm);
    // Closing the channel gives ffmpeg its end of input once the pending bytes are written;
    // without it the encoder would wait for more until the 120 s limit.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    const qint64 totalMs = timer.elapsed();
    if (process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", process.readAllStandardError().constData());
        return 1;
    }
    std::printf("synthesis %lld ms, encode %lld ms\n", static_cast<long long>(synthesisMs),
                static_cast<long long>(totalMs - synthesisMs));
    bench::printFigure("server_generate", double(totalMs), "ms");
    return 0;
}
