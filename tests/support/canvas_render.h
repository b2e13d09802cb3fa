#pragma once

#include "app/util/canvas_painter.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>

namespace kestrovan::testkit {

// One frame of a painter on a transparent w × h image, as the export paints it.
inline QImage renderCanvasPainter(const CanvasPainter& painter, int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    painter.paint(canvas, QSizeF(w, h));
    canvas.end();
    return image;
}

// True when the painter left every pixel untouched (fully transparent).
inline bool isFullyTransparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return false;
    return true;
}

// Saves a render under the build folder's "renders/<folder>" for a person to look at.
inline void saveCanvasRender(const QImage& image, const QString& folder, const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR "/renders/") + folder;
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace kestrovan::testkit
