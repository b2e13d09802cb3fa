/*
 * Paints a clip's filmstrip from images already in the cache, or a coloured placeholder when there
 * is no asset, cache or placement. The strip painter holds only what its constructor was given and
 * looks images up by asset, viewport, tile height and source time while painting. Tiles go first
 * and separators second, so no image covers a line. Painter state changed along the way is saved
 * and restored.
 */
#include "app/timeline/timeline_filmstrip_painter.h"

#include "app/timeline/timeline_filmstrip_cache.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kestrovan {

// The same label gives the same colour each time. The mask keeps the hash within 31 bits, so the
// product fits in 64 bits and the remainder stays within 0 to 4. "AB" gives 65 * 31 + 66 = 2081,
// hence index 1; an empty label gives 0.
int VideoThumbnailPlaceholderPainter::paletteIndexFor(const QString& label) {
    int64_t hash = 0;
    for (const QChar unit : label) hash = (hash * 31 + unit.unicode()) & 0x7FFFFFFF;
    return int(hash % 5);
}

void VideoThumbnailPlaceholderPainter::paint(QPainter& painter, QSizeF size) const {
    const double w = size.width(), h = size.height();
    if (!(w > 0) || !(h > 0)) return;
    painter.save();
    QColor start = QColor::fromRgba(palette[paletteIndexFor(label_)]);
    start.setAlphaF(0.95f);
    QLinearGradient gradient(QPointF(0, 0), QPointF(w, h));
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, QColor::fromRgba(gradientEnd));
    painter.fillRect(QRectF(0, 0, w, h), gradient);

    QColor line(Qt::white);
    line.setAlphaF(0.18f);
    QPen pen(line, std::max(1.0, 0.04 * h));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath hill;
    // The outline starts and ends beyond the sides of the box, so the caller's clip has to cut off
    // the overhang.
    hill.moveTo(-0.1 * w, h);
    hill.lineTo(0.32 * w, 0.42 * h);
    hill.lineTo(0.55 * w, h);
    hill.lineTo(0.86 * w, 0.32 * h);
    hill.lineTo(1.12 * w, h);
    painter.drawPath(hill);
    painter.restore();
}

TimelineFilmstripPainter::TimelineFilmstripPainter(TimelineFilmstripCache* cache, std::optional<QString> assetKey,
                                                   QString viewportKey, int tileHeightPx,
                                                   std::vector<FilmstripTilePlacement> placements, int quarterTurns,
                                                   QString placeholderLabel)
    : cache_(cache),
      assetKey_(std::move(assetKey)),
      viewportKey_(std::move(viewportKey)),
      tileHeightPx_(tileHeightPx),
      placements_(std::move(placements)),
      quarterTurns_(quarterTurns),
      placeholderLabel_(std::move(placeholderLabel)) {}

// Compares the cache by pointer only, so a frame that arrives in the same cache does not show up
// as a difference here.
bool TimelineFilmstripPainter::shouldRepaint(const TimelineFilmstripPainter& old) const {
    return old.cache_ != cache_ || old.assetKey_ != assetKey_ || old.viewportKey_ != viewportKey_ ||
           old.tileHeightPx_ != tileHeightPx_ || old.placements_ != placements_ || old.quarterTurns_ != quarterTurns_ ||
           old.placeholderLabel_ != placeholderLabel_;
}

void TimelineFilmstripPainter::paint(QPainter& painter, QSizeF size) const {
    if (!assetKey_ || placements_.empty() || !cache_) {
        VideoThumbnailPlaceholderPainter(placeholderLabel_).paint(painter, size);
        return;
    }
    const double canvasWidth = size.width(), canvasHeight = size.height();
    const QRectF bounds(0, 0, canvasWidth, canvasHeight);
    // C++ keeps the sign of a remainder, so -1 becomes 3 rather than staying negative; the odd
    // test below relies on a value from 0 to 3.
    const int turns = ((quarterTurns_ % 4) + 4) % 4;
    for (const FilmstripTilePlacement& placement : placements_) {
        const QRectF tile(placement.left, 0, placement.width, canvasHeight);
        const QRectF visible = tile.intersected(bounds);
        if (!(visible.width() > 0) || !(visible.height() > 0)) continue;
        // The time must be computed as index * stepMs, exactly as the view does when it registers,
        // or the lookup asks for a different frame.
        const auto image = cache_->imageForTile(*assetKey_, viewportKey_, tileHeightPx_, placement.index * placement.stepMs);
        // A tile without its image is left unpainted, so whatever lies behind the strip shows
        // through until one arrives.
        if (!image || image->isNull()) continue;
        painter.save();
        // The clip is in strip coordinates, so it must be set before the painter is moved and
        // rotated.
        painter.setClipRect(visible, Qt::IntersectClip);
        painter.translate(tile.center());
        if (turns != 0) painter.rotate(turns * 90.0);
        // After an odd quarter turn the painter's axes are swapped against the tile. For a 100x64
        // tile and a 160x90 image, the area to cover becomes 64x100, the scale is max(0.4, 1.11)
        // and the clip trims the surplus width.
        const double tileW = (turns % 2) ? tile.height() : tile.width();
        const double tileH = (turns % 2) ? tile.width() : tile.height();
        const double scale = std::max(tileW / image->width(), tileH / image->height());
        const double drawW = image->width() * scale, drawH = image->height() * scale;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRectF(-drawW / 2, -drawH / 2, drawW, drawH), *image);
        painter.restore();
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor::fromRgba(separatorColor), 1));
    for (const FilmstripTilePlacement& placement : placements_) {
        const double x = placement.left;
        // A line within half a pixel of either end of the strip is left out, so only inner
        // boundaries are marked.
        if (x > 0.5 && x < canvasWidth - 0.5) painter.drawLine(QPointF(x, 0), QPointF(x, canvasHeight));
    }
    painter.restore();
}

}  // namespace kestrovan
