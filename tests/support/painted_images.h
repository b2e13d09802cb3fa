#pragma once

#include "app/util/canvas_painter.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

namespace kestrovan::testkit {

// What `painter` draws on a transparent canvas of `size`.
inline QImage renderCanvasPainter(const CanvasPainter& painter, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    painter.paint(canvas, QSizeF(size));
    canvas.end();
    return image;
}

// A square picture of one colour, encoded as `format` ("PNG", "JPEG").
inline QByteArray encodedColorImage(QColor color, int size, const char* format = "PNG") {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The PNG of `encodedColorImage` with its header rewritten to declare width × height pixels: a few
// hundred bytes that claim a picture of any size.
inline QByteArray pngDeclaringSize(quint32 width, quint32 height) {
    QByteArray png = encodedColorImage(Qt::green, 256, "PNG");
    const auto put = [&png](int at, quint32 value) {
        for (int i = 0; i < 4; ++i) png[at + i] = char((value >> (24 - 8 * i)) & 0xff);
    };
    put(16, width);  // the IHDR chunk's data follows the signature, its length and its type
    put(20, height);
    quint32 crc = 0xffffffffu;  // over the chunk's type and data
    for (int i = 12; i < 29; ++i) {
        crc ^= quint8(png[i]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    put(29, ~crc);
    return png;
}

// A tile's PNG grown to `size` bytes that still begins with the PNG signature and ends with its end
// chunk, as a whole-file check sees it.
inline QByteArray paddedWholePng(qsizetype size) {
    const QByteArray png = encodedColorImage(Qt::green, 256, "PNG");
    static const QByteArray end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    return png.chopped(end.size()) + QByteArray(size - png.size(), '\0') + end;
}

}  // namespace kestrovan::testkit
