#pragma once

// Media shared by the reframe benchmarks: the test pattern (longitude in red, latitude in green, a
// smooth wave in blue) made by ffmpeg, turned into lens pictures, and raw BGRA frames read back.

#include "app/host/bgra_frame_buffer.h"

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

inline const char* patternFilter() {
    return "format=gbrp,geq=r='X*256/W':g='Y*256/H':b='128+127*sin(X/23)*cos(Y/17)',format=bgra";
}

// Columns fromColumn .. fromColumn+columns-1 of a raw BGRA file of width × height.
inline BgraFrameBuffer readRawBgra(const QString& path, int width, int height, int fromColumn = 0, int columns = -1) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() != qsizetype(width) * height * 4) return {};
    if (columns < 0) columns = width;
    WritableBgraFrameBuffer frame(columns, height);
    for (int y = 0; y < height; ++y) {
        std::memcpy(frame.scanLine(y), bytes.constData() + (qsizetype(y) * width + fromColumn) * 4, size_t(columns) * 4);
    }
    return std::move(frame).publish();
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
