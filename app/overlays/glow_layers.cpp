#include "app/overlays/glow_layers.h"

#include "app/overlays/image_blur.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrovan {

namespace {

bool samePath(const QPainterPath& a, const QPainterPath& b) {
    if (a.elementCount() != b.elementCount()) return false;
    for (int i = 0; i < a.elementCount(); ++i) {
        const QPainterPath::Element p = a.elementAt(i), q = b.elementAt(i);
        if (p.type != q.type || std::abs(p.x - q.x) > 0.01 || std::abs(p.y - q.y) > 0.01) return false;
    }
    return true;
}

// The clip in force as an upright device rectangle when it is one (the painter applies those without a soft
// edge; and one rectangle reached through other transforms comes back with its corners in another order).
std::optional<QRectF> asUprightRect(const QPainterPath& clip) {
    const QRectF bounds = clip.boundingRect();
    const QPolygonF polygon = clip.toFillPolygon();
    double twiceArea = 0;
    for (int i = 0; i < polygon.size(); ++i) {
        const QPointF a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        twiceArea += a.x() * b.y() - b.x() * a.y();
    }
    if (std::abs(std::abs(twiceArea) / 2 - bounds.width() * bounds.height()) > 0.5) return std::nullopt;
    return bounds;
}

bool nearlyEqual(const QRectF& a, const QRectF& b) {
    return std::abs(a.left() - b.left()) < 0.01 && std::abs(a.top() - b.top()) < 0.01 &&
           std::abs(a.right() - b.right()) < 0.01 && std::abs(a.bottom() - b.bottom()) < 0.01;
}

bool sameClip(const std::optional<QRectF>& rectA, const QPainterPath& a, const std::optional<QRectF>& rectB,
              const QPainterPath& b) {
    if (rectA || rectB) return rectA && rectB && nearlyEqual(*rectA, *rectB);
    return samePath(a, b);
}

// Areas far apart stay in layers of their own: one image spanning both would blur mostly empty pixels.
bool worthJoining(const QRect& a, const QRect& b) {
    const QRect both = a | b;
    const double joined = double(both.width()) * both.height();
    return joined <= 1.3 * (double(a.width()) * a.height() + double(b.width()) * b.height());
}

}  // namespace

void GlowLayers::add(const QRectF& localBounds, double sigma, std::function<void(QPainter&)> draw) {
    const QTransform transform = canvas_.combinedTransform();
    const double deviceSigma = sigma * std::sqrt(std::abs(transform.determinant()));
    if (!(deviceSigma > 0) || !std::isfinite(deviceSigma)) {
        draw(canvas_);
        return;
    }
    const int margin = static_cast<int>(std::ceil(3 * deviceSigma));
    QRect area = transform.mapRect(localBounds).toAlignedRect().adjusted(-margin, -margin, margin, margin);
    if (const QPaintDevice* device = canvas_.device()) area &= QRect(0, 0, device->width(), device->height());
    if (area.isEmpty()) return;
    const bool clipped = canvas_.hasClipping();
    QPainterPath clip;
    if (clipped) {
        // Asked for in device units: asked for under a rotation, the painter hands back a staircase.
        canvas_.save();
        canvas_.resetTransform();
        clip = canvas_.clipPath();
        canvas_.restore();
    }
    const std::optional<QRectF> clipRect = clipped ? asUprightRect(clip) : std::nullopt;

    auto layer = std::find_if(layers_.begin(), layers_.end(), [&](const Layer& l) {
        return std::abs(l.deviceSigma - deviceSigma) < 1e-6 && l.clipped == clipped &&
               (!clipped || sameClip(l.clipRect, l.deviceClip, clipRect, clip)) && worthJoining(l.area, area);
    });
    if (layer == layers_.end()) {
        layers_.push_back({deviceSigma, clipped, clip, clipRect, area, {}});
        layer = std::prev(layers_.end());
    } else {
        layer->area |= area;
    }
    layer->items.push_back({transform, std::move(draw)});
}

void GlowLayers::composite() {
    for (const Layer& layer : layers_) {
        // A blur over sigma spreads each point over several pixels, so a reduced image loses nothing that
        // would survive it. The reduction's box and the bilinear enlargement widen the blur by about
        // f²/4 in variance, which the blur on the reduced image leaves out.
        const int f = std::max(1, static_cast<int>(layer.deviceSigma / 1.5));
        const double reducedSigma = std::sqrt(std::max(layer.deviceSigma * layer.deviceSigma - f * f / 4.0, 0.0)) / f;
        const QRect& area = layer.area;
        QImage image((area.width() + f - 1) / f, (area.height() + f - 1) / f, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter offscreen(&image);
            offscreen.setRenderHint(QPainter::Antialiasing);
            const QTransform toImage =
                QTransform::fromTranslate(-area.x(), -area.y()) * QTransform::fromScale(1.0 / f, 1.0 / f);
            for (const Item& item : layer.items) {
                offscreen.save();
                offscreen.setTransform(item.transform * toImage);
                item.draw(offscreen);
                offscreen.restore();
            }
        }
        if (oneColour_) {
            QImage coverage = image.convertToFormat(QImage::Format_Alpha8);
            gaussianBlurImage(coverage, reducedSigma);
            QColor opaque = *oneColour_;
            opaque.setAlpha(255);
            colouriseCoverage(image, coverage, opaque);
        } else {
            gaussianBlurImage(image, reducedSigma);
        }

        canvas_.save();
        canvas_.resetTransform();
        if (!layer.clipped) {
            canvas_.setClipping(false);
        } else if (layer.clipRect) {
            canvas_.setClipRect(*layer.clipRect, Qt::ReplaceClip);
        } else {
            canvas_.setClipPath(layer.deviceClip, Qt::ReplaceClip);
        }
        if (f == 1) {
            canvas_.drawImage(area.topLeft(), image);
        } else {
            canvas_.setRenderHint(QPainter::SmoothPixmapTransform);
            canvas_.drawImage(QRectF(area.x(), area.y(), image.width() * f, image.height() * f), image);
        }
        canvas_.restore();
    }
    layers_.clear();
}

}  // namespace kestrovan
