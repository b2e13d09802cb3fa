#pragma once

// Media shared by the reframe benchmarks: the test pattern (longitude in red, latitude in green, a
// smooth wave in blue, tests/support/raw_bgra_frames.h) made by ffmpeg and turned into lens pictures.

#include "host/native/bgra_frame_buffer.h"
#include "tests/support/raw_bgra_frames.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <cstring>

namespace kestrovan::bench {

inline QString ffmpegProgram() {
    return QFileInfo::exists(QStringLiteral("/usr/bin/ffmpeg")) ? QStringLiteral("/usr/bin/ffmpeg") : QStringLiteral("ffmpeg");
}

// Runs ffmpeg quietly; answers its error output, or fails loudly.
inline QByteArray runFfmpeg(const QStringList& arguments, bool quiet = true) {
    QProcess process;
    QStringList all{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-nostdin")};
    if (quiet) all << QStringLiteral("-loglevel") << QStringLiteral("error");
    process.start(ffmpegProgram(), all + arguments);
    process.waitForFinished(-1);
    const QByteArray errors = process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", errors.constData());
        std::exit(1);
    }
    return errors;
}

// A two-stream 2880 × 2880 H.264 recording (the 5.7K dual-lens kind) of `seconds` at 30 fps, a
// moving test picture per lens, with a GOP of `gop` frames; made once into the build folder's
// benchmark media and reused by later runs.
inline QString dualLensBenchFile(int seconds, int gop) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_media");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/dual_2880_%1s_g%2.insv").arg(seconds).arg(gop);
    if (QFileInfo::exists(path)) return path;
    std::printf("making %s ...\n", qPrintable(path));
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    const QString source = QStringLiteral("testsrc2=s=2880x2880:r=30:d=%1").arg(seconds);
    runFfmpeg({"-f", "lavfi", "-i", source, "-f", "lavfi", "-i", source, "-filter_complex", "[1]hue=h=180[back]", "-map",
               "0", "-map", "[back]", "-c:v", "libx264", "-preset", "ultrafast", "-g", QString::number(gop), "-threads", "3",
               "-pix_fmt", "yuv420p", "-f", "mp4", path + ".part"});
    QFile::rename(path + ".part", path);
    std::printf("made in %.0f s\n", clock.elapsed() / 1000.0);
    return path;
}

// Mean absolute difference per colour channel of two frames of the same size.
inline double meanDifference(const BgraPixelsView& a, const BgraPixelsView& b) {
    double total = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
            for (int shift = 0; shift < 24; shift += 8) total += std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF));
        }
    }
    return total / (double(a.width) * a.height * 3);
}

}  // namespace kestrovan::bench
