#pragma once

// Test pictures for the reframe tests and benchmarks: ffmpeg's pattern filter and raw BGRA frames
// read back into frame buffers. Header-only, so the benchmarks can use it without the test library.

#include "host/native/bgra_frame_buffer.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>
#include <utility>

namespace kestrovan::testkit {

// Longitude in red, latitude in green and a smooth wave in blue, as an ffmpeg filter chain.
inline constexpr const char* kReframePatternFilter =
    "format=gbrp,geq=r='X*256/W':g='Y*256/H':b='128+127*sin(X/23)*cos(Y/17)',format=bgra";

// Columns fromColumn .. fromColumn+columns-1 of a raw BGRA file of width × height; an empty buffer when
// the file cannot be read or has another size.
inline BgraFrameBuffer readRawBgraFrame(const QString& path, int width, int height, int fromColumn = 0, int columns = -1) {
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

}  // namespace kestrovan::testkit
