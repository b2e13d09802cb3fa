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

}  // namespace kestrovan::testkit
