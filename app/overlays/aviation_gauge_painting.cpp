/*
 * Provides the drawing and caching that the round gauges share. A gauge fits the design square
 * into its box, derives its geometry and passes its unchanging drawing to paintStaticLayer, which
 * keeps a recorded picture per key and, through paintCachedLayer, a pixel image per key, scale and
 * sub-pixel offset. Both live in the calling thread's GaugeStaticLayerCache, so a key must name
 * whatever the drawing depends on, or a stale layer is shown. The part-drawing functions restore
 * the painter state they change.
 */
#include "app/overlays/aviation_gauge_painting.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPaintDevice>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {

// With y pointing down, a growing angle runs clockwise: 0° gives the point right of the centre,
// 90° the one below it and -90° the one above.
QPointF GaugeGeometry::at(double dialAngleDeg, double r) const {
    const double a = dialAngleDeg * std::numbers::pi / 180.0;
    return {center.x() + r * std::cos(a), center.y() + r * std::sin(a)};
}

std::optional<GaugeGeometry> gaugeGeometryFor(QSizeF size) {
    // Leaves a margin of 4 units around the bezel. The 480 square gives a radius of 236 and a face
    // radius of 207.68.
    const double radius = std::min(size.width(), size.height()) / 2.0 - 4.0;
    // Written as a negation so that a NaN radius is refused too.
    if (!(radius > 0)) return std::nullopt;
    return GaugeGeometry{{size.width() / 2.0, size.height() / 2.0}, radius, radius * 0.88};
}

void paintFittedDesign(QPainter& canvas, QSizeF size, const std::function<void(QPainter&, QSizeF)>& paintDesign) {
    const double a = std::min(size.width(), size.height());
    if (!(a > 0)) return;
    canvas.save();
    // The move comes before the scale, so it is in box units. A 600 x 300 box has a = 300: the
    // square shifts 150 to the right and is scaled by 300 / 480 = 0.625.
    canvas.translate((size.width() - a) / 2.0, (size.height() - a) / 2.0);
    canvas.scale(a / kGaugeDesignSize, a / kGaugeDesignSize);
    paintDesign(canvas, QSizeF(kGaugeDesignSize, kGaugeDesignSize));
    canvas.restore();
}

void clipToGauge(QPainter& canvas, const GaugeGeometry& geometry, const std::function<void()>& draw) {
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(geometry.center, geometry.radius, geometry.radius);
    canvas.setClipPath(circle, Qt::IntersectClip);
    draw();
    canvas.restore();
}

void drawInsideGauge(QPainter& canvas, const std::function<void()>& draw) {
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    draw();
    canvas.restore();
}

QString gaugeKeyNumber(double value, int decimals) { return QString::number(value, 'f', decimals); }
QString gaugeKeyFlag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString staticLayerKey(const QString& gauge, QSizeF designSize, const QStringList& parts) {
    QStringList all{gauge, QString::number(std::lround(designSize.width())),
                    QString::number(std::lround(designSize.height()))};
    all += parts;
    return all.join('|');
}

QPicture recordStaticLayer(QSizeF size, const std::function<void(QPainter&)>& draw) {
    QPicture picture;
    picture.setBoundingRect(QRect(0, 0, static_cast<int>(std::ceil(size.width())),
                                  static_cast<int>(std::ceil(size.height()))));
    QPainter recorder(&picture);
    // A new painter starts without the hint, so it has to be set inside the recording.
    recorder.setRenderHint(QPainter::Antialiasing);
    draw(recorder);
    // The recording has to be ended before the picture is returned, since the painter still refers
    // to it until then.
    recorder.end();
    return picture;
}

void paintCachedLayer(QPainter& canvas, const QString& key, const QRectF& area,
                      const std::function<void(QPainter&)>& draw) {
    const QPaintDevice* device = canvas.device();
    const QTransform world = canvas.combinedTransform();
    // Only a plain scale and move maps onto a pixel-exact blit; anything else (rotation, a painter
    // opacity that would apply to the flattened layer rather than to each shape) draws directly.
    if (!device || canvas.viewTransformEnabled() || world.type() > QTransform::TxScale || !(world.m11() > 0) ||
        !(world.m22() > 0) || canvas.opacity() < 1 ||
        canvas.compositionMode() != QPainter::CompositionMode_SourceOver) {
        draw(canvas);
        return;
    }
    const double ratio = device->devicePixelRatio();
    // Goes from canvas units to physical pixels: a canvas scale of 0.5 on a device of ratio 2
    // gives one pixel per unit.
    const QTransform toDevice = world * QTransform::fromScale(ratio, ratio);
    const QRectF deviceArea = toDevice.mapRect(area);
    // Rounding outward keeps partly covered edge pixels. An area from 10.25 to 20.5 gets origin 10
    // and 21 - 10 = 11 pixels, and the remaining 0.25 goes into the key.
    const QPoint origin(static_cast<int>(std::floor(deviceArea.left())),
                        static_cast<int>(std::floor(deviceArea.top())));
    const QSize pixels(static_cast<int>(std::ceil(deviceArea.right())) - origin.x(),
                       static_cast<int>(std::ceil(deviceArea.bottom())) - origin.y());
    if (pixels.isEmpty()) return;
    // The sub-pixel offset is part of the key: the same layer half a pixel over antialiases differently.
    const QString rasterKey = QStringLiteral("%1@%2x%3+%4+%5")
                                  .arg(key)
                                  .arg(toDevice.m11(), 0, 'f', 6)
                                  .arg(toDevice.m22(), 0, 'f', 6)
                                  .arg(deviceArea.left() - origin.x(), 0, 'f', 3)
                                  .arg(deviceArea.top() - origin.y(), 0, 'f', 3);
    const auto image = gaugeStaticLayerCache().obtainRaster(rasterKey, [&] {
        QImage raster(pixels, QImage::Format_ARGB32_Premultiplied);
        raster.fill(Qt::transparent);
        QPainter painter(&raster);
        // Moves the layer by the whole-pixel origin, so the fraction named in the key is kept
        // inside the image.
        painter.setTransform(toDevice * QTransform::fromTranslate(-origin.x(), -origin.y()));
        draw(painter);
        painter.end();
        // Set after painting because toDevice already holds the ratio; a painter opened on an
        // image with a ratio would apply it a second time.
        raster.setDevicePixelRatio(ratio);
        return raster;
    });
    canvas.save();
    // The image is already at its final size, so the canvas transform must not scale it again. The
    // origin is divided by the ratio because canvas coordinates are device-independent: pixel 21
    // at ratio 2 is 10.5.
    canvas.setWorldTransform(QTransform());
    canvas.drawImage(QPointF(origin) / ratio, *image);
    canvas.restore();
}

void paintStaticLayer(QPainter& canvas, const QString& key, QSizeF designSize,
                      const std::function<void(QPainter&)>& draw) {
    // The picture is fetched even when its image is cached, which also marks it as recently used.
    // The shared pointer keeps it alive while the drawing below replays it.
    const auto picture = gaugeStaticLayerCache().obtain(key, [&] { return recordStaticLayer(designSize, draw); });
    paintCachedLayer(canvas, key, QRectF(QPointF(0, 0), designSize),
                     [&](QPainter& painter) { painter.drawPicture(0, 0, *picture); });
}

template <typename Value>
std::shared_ptr<const Value> GaugeStaticLayerCache::Lru<Value>::find(const QString& key) {
    const auto found = entries.find(key);
    if (found == entries.end()) return nullptr;
    // Moves the hit to the back, the most recently used end. Splicing keeps list iterators valid,
    // so the map needs no update.
    order.splice(order.end(), order, found->second);
    return order.back().second;
}

// Expects a key that is not yet stored, which is why the callers try find first. A duplicate would
// leave its older list node behind with no map entry reaching it.
template <typename Value>
std::shared_ptr<const Value> GaugeStaticLayerCache::Lru<Value>::insert(const QString& key, Value value) {
    order.emplace_back(key, std::make_shared<const Value>(std::move(value)));
    entries[key] = std::prev(order.end());
    return order.back().second;
}

template <typename Value>
std::shared_ptr<const Value> GaugeStaticLayerCache::Lru<Value>::evictOldest() {
    auto value = std::move(order.front().second);
    // The map entry goes before the node, because the key passed to erase lives in that node. The
    // list must not be empty.
    entries.erase(order.front().first);
    order.pop_front();
    return value;
}

std::shared_ptr<const QPicture> GaugeStaticLayerCache::obtain(const QString& key,
                                                              const std::function<QPicture()>& build) {
    if (auto found = pictures_.find(key)) return found;
    auto picture = pictures_.insert(key, build());
    // The 97th picture pushes out the one at the front. The new one sits at the back, so it cannot
    // be the one evicted.
    if (size() > capacity) pictures_.evictOldest();
    return picture;
}

std::shared_ptr<const QImage> GaugeStaticLayerCache::obtainRaster(const QString& rasterKey,
                                                                  const std::function<QImage()>& build) {
    if (auto found = rasters_.find(rasterKey)) return found;
    auto image = rasters_.insert(rasterKey, build());
    // rasterBytes_ stays the sum of the stored images' sizes, so an insertion adds to it and an
    // eviction subtracts. A 480 x 480 image at 4 bytes per pixel takes 921,600 bytes, so 72 of
    // them fit the budget.
    rasterBytes_ += image->sizeInBytes();
    // The newest image stays even when it alone is over the budget: the frame being drawn needs it.
    while (rasterBytes_ > rasterByteBudget && rasters_.order.size() > 1)
        rasterBytes_ -= rasters_.evictOldest()->sizeInBytes();
    return image;
}

QStringList GaugeStaticLayerCache::keys() const {
    QStringList keys;
    for (const auto& entry : pictures_.order) keys << entry.first;
    return keys;
}

GaugeStaticLayerCache& gaugeStaticLayerCache() {
    // Each thread gets its own instance, destroyed when the thread ends, so the reference must not
    // be handed to another thread.
    thread_local GaugeStaticLayerCache cache;
    return cache;
}

namespace {

QColor gaugeWithAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

}  // namespace

void drawBezelAndFace(QPainter& canvas, const GaugeGeometry& g, double opacity) {
    // The finite test comes first because clamp would let a NaN through, and the check below would
    // not stop it.
    const double q = std::clamp(std::isfinite(opacity) ? opacity : 0.0, 0.0, 1.0);
    if (q <= 0) return;  // nothing to see, and an invisible fill still costs a pass
    canvas.save();
    canvas.setPen(Qt::NoPen);
    QRadialGradient bezel(g.center, g.radius);
    bezel.setColorAt(0, gaugeWithAlpha(QColor(0x2A, 0x2A, 0x2A), q));
    bezel.setColorAt(0.5, gaugeWithAlpha(QColor(0x1A, 0x1A, 0x1A), q));
    bezel.setColorAt(1, gaugeWithAlpha(QColor(0x0D, 0x0D, 0x0D), q));
    canvas.setBrush(bezel);
    canvas.drawEllipse(g.center, g.radius, g.radius);
    canvas.setBrush(gaugeWithAlpha(QColor(0x0A, 0x0A, 0x0A), q));
    // The face is painted over the bezel disc, not beside it, so the two alphas add up: at 0.5
    // they cover 1 - 0.5 * 0.5 = 75% of the background.
    canvas.drawEllipse(g.center, g.innerRadius, g.innerRadius);
    canvas.restore();
}

// Takes radians, unlike the dial angles in degrees elsewhere. The needle is built along the
// positive x axis, so 0 points to 3 o'clock and positive angles turn clockwise.
void drawNeedle(QPainter& canvas, QPointF centre, double angleRad, double length, double tail, double width) {
    canvas.save();
    canvas.translate(centre);
    canvas.rotate(finiteOr0(angleRad) * 180.0 / std::numbers::pi);
    QPainterPath path;
    path.moveTo(0, -width / 2);
    path.lineTo(length, 0);
    path.lineTo(0, width / 2);
    path.lineTo(-tail, width / 3);
    path.lineTo(-tail, -width / 3);
    path.closeSubpath();
    canvas.setPen(QPen(gauge_palette::outline, 1));
    canvas.setBrush(gauge_palette::needle);
    canvas.drawPath(path);
    canvas.setPen(QPen(gauge_palette::outline, 1.5));
    canvas.drawLine(QPointF(-tail / 2, 0), QPointF(0.85 * length, 0));
    canvas.restore();
}

void drawNeedleHub(QPainter& canvas, QPointF centre, double radius) {
    canvas.save();
    QRadialGradient hub(centre, radius);
    hub.setColorAt(0, QColor(0x3A, 0x3A, 0x3A));
    hub.setColorAt(0.7, QColor(0x1A, 0x1A, 0x1A));
    hub.setColorAt(1, QColor(0x0A, 0x0A, 0x0A));
    canvas.setBrush(hub);
    canvas.setPen(QPen(QColor(0x4A, 0x4A, 0x4A), 1));
    canvas.drawEllipse(centre, radius, radius);
    canvas.restore();
}

void drawCenteredText(QPainter& canvas, QPointF point, const QColor& colour, int weight, const QString& text,
                      double fontSize, const QString& family) {
    QFont font = family.isEmpty() ? QFont(QStringLiteral("DejaVu Sans")) : QFont(family);
    // Pixel sizes are whole and must be above zero, hence the rounding and the floor of 1: 16.6
    // becomes 17.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(fontSize))));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(text);
    // Line height 1.0: the box is one font size tall, the glyphs centred in it.
    const double baseline = point.y() + (metrics.ascent() - metrics.descent()) / 2.0;
    canvas.save();
    canvas.setFont(font);
    canvas.setPen(colour);
    canvas.drawText(QPointF(point.x() - width / 2.0, baseline), text);
    canvas.restore();
}

void drawDigitalReadout(QPainter& canvas, const QColor& textColour, const QRectF& rect, const QString& text,
                        double fontSize) {
    canvas.save();
    canvas.setPen(QPen(QColor(0x33, 0x33, 0x33), 1.5));
    canvas.setBrush(QColor(0x0D, 0x0D, 0x0D));
    canvas.drawRoundedRect(rect, 4, 4);
    canvas.restore();
    drawCenteredText(canvas, rect.center() + QPointF(0, 1), textColour, 800, text, fontSize, QStringLiteral("Courier"));
}

void drawRadialLine(QPainter& canvas, const GaugeGeometry& g, double dialAngleDeg, double r0, double r1,
                    const QColor& colour, double width, Qt::PenCapStyle cap) {
    canvas.save();
    canvas.setPen(QPen(colour, width, Qt::SolidLine, cap));
    // A square cap adds half the pen width beyond both ends, so a line of width 2 is drawn 2 units
    // longer than r1 - r0.
    canvas.drawLine(g.at(dialAngleDeg, r0), g.at(dialAngleDeg, r1));
    canvas.restore();
}

double roundHalfAway(double value) { return std::isfinite(value) ? std::round(value) : 0.0; }

QString gaugeReadoutInteger(double value) {
    if (!std::isfinite(value)) return QStringLiteral("--");
    // Passing through an integer drops the sign of a rounded zero, so -0.4 reads "0" and not "-0".
    return QString::number(static_cast<long long>(std::round(value)));
}

}  // namespace kestrovan
