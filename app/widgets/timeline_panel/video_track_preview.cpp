/*
 * Paints the preview boxes of video tracks: a poster picture or its placeholder, a framed version
 * with a movie mark, and a box with a plus. The framed version draws from back to front, with the
 * frame first, then the picture clipped to rounded corners, then a shade and the mark. Each
 * painter saves and restores the QPainter, so clips and pens do not leak to the caller.
 */
#include "app/widgets/timeline_panel/video_track_preview.h"

#include "app/timeline/timeline_filmstrip_painter.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/common/theme.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <algorithm>

namespace kestrovan {

namespace {

// Posters are small and drawn on every header paint: each file is decoded once per version.
QImage posterImage(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return {};
    // Modification time and size are part of the key, so a rewritten file misses the old entry and
    // is decoded afresh.
    const QString key = QStringLiteral("kestrovan-poster:%1:%2:%3")
                            .arg(path)
                            .arg(info.lastModified().toMSecsSinceEpoch())
                            .arg(info.size());
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached.toImage();
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    // A failed read is not cached, so the next call tries the file again.
    if (image.isNull()) return {};
    QPixmapCache::insert(key, QPixmap::fromImage(image));
    return image;
}

}  // namespace

bool TimelineVideoImagePainter::showsPlaceholder() const {
    // Uses the same conditions as paint, so the answer matches what gets drawn in a box that is
    // not empty.
    return !path_ || path_->isEmpty() || posterImage(*path_).isNull();
}

void TimelineVideoImagePainter::paint(QPainter& painter, const QRectF& box) const {
    // Written as negated comparisons so that NaN sizes are turned away along with zero and
    // negative ones.
    if (!(box.width() > 0) || !(box.height() > 0)) return;
    const QImage image = path_ && !path_->isEmpty() ? posterImage(*path_) : QImage();
    painter.save();
    // Intersecting keeps a clip the caller has already set, such as the rounded corners of the
    // framed preview.
    painter.setClipRect(box, Qt::IntersectClip);
    if (image.isNull()) {
        // The placeholder painter receives only a size, so the origin is moved to the corner of
        // the box.
        painter.translate(box.topLeft());
        VideoThumbnailPlaceholderPainter(label_).paint(painter, box.size());
    } else {
        // The larger ratio makes the picture cover the box. A 400 x 200 image in a 40 x 40 box
        // gives 0.1 and 0.2, so it is drawn 80 x 40 and loses 20 px on the left and right.
        const double scale = std::max(box.width() / image.width(), box.height() / image.height());
        const QSizeF drawn(image.width() * scale, image.height() * scale);
        const QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                            drawn.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
    }
    painter.restore();
}

void VideoTrackPreviewPainter::paint(QPainter& painter, const QRectF& box) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kThemeDivider, 1));
    painter.setBrush(kThemeDarkFill);
    // Half a pixel of inset puts the 1 px stroke fully inside the box, on whole pixels when the
    // box lies on them.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    const QRectF inner = box.adjusted(2, 2, -2, -2);
    QPainterPath corners;
    corners.addRoundedRect(inner, 3, 3);
    painter.setClipPath(corners, Qt::IntersectClip);
    image_.paint(painter, inner);
    // Darkens the bottom so the movie mark reads on any picture.
    QLinearGradient shade(inner.topLeft(), inner.bottomLeft());
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor(0, 0, 0, 97));  // 38 %
    painter.fillRect(inner, shade);
    const int icon = 12;
    // This is the top left of the icon: with the inner right edge at 38 it starts at 23 and ends
    // at 35, 3 px short of the edge.
    const QPointF at(inner.right() - 3 - icon, inner.bottom() - 3 - icon);
    painter.drawPixmap(at, shellIcon(QStringLiteral("movie"), icon, kThemeText, painter.device()->devicePixelRatioF()));
    painter.restore();
}

void NewVideoTrackPreviewPainter::paint(QPainter& painter, const QRectF& box) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kThemeLink, 1));
    painter.setBrush(QColor::fromRgba(fill));
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    // An 18 px plus: arms of 14 px with a 2 px stroke, as the icon font draws it.
    const QPointF c = box.center();
    // Square caps add half the stroke width at each end, so each 14 px line covers 16 px.
    painter.setPen(QPen(QColor::fromRgba(0xFFE0F2FE), 2, Qt::SolidLine, Qt::SquareCap));
    painter.drawLine(QPointF(c.x() - 7, c.y()), QPointF(c.x() + 7, c.y()));
    painter.drawLine(QPointF(c.x(), c.y() - 7), QPointF(c.x(), c.y() + 7));
    painter.restore();
}

}  // namespace kestrovan
