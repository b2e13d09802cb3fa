#pragma once

// Media shared by the reframe benchmarks: the test pattern (longitude in red, latitude in green, a
// smooth wave in blue, tests/support/raw_bgra_frames.h) made by ffmpeg and turned into lens pictures.

#include "app/host/bgra_frame_buffer.h"
#include "tests/support/raw_bgra_frames.h"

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
