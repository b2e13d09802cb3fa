#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRect>
#include <QRectF>
#include <QTransform>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace kestrovan {

// Glow passes gathered by blur radius and clip, so that a frame blurs a handful of offscreen layers
// instead of one per stroke (QPainter has no blur: each layer is drawn into an image, blurred there and
// drawn back). A wide blur works on a reduced image, since it would wipe out the finer detail anyway.
class GlowLayers {
public:
    explicit GlowLayers(QPainter& canvas) : canvas_(canvas) {}
    // For glows all of one colour, drawn at whatever alphas: each layer then blurs its coverage alone,
    // a quarter of the work, and is tinted `oneColour` (its alpha is taken as 1) afterwards.
    GlowLayers(QPainter& canvas, const QColor& oneColour) : canvas_(canvas), oneColour_(oneColour) {}
    GlowLayers(const GlowLayers&) = delete;
    GlowLayers& operator=(const GlowLayers&) = delete;
    // Draws whatever is still queued.
    ~GlowLayers() { composite(); }

    // Queues `draw`, in the canvas's current coordinates and under its current clip, to be blurred by
    // `sigma` canvas units; `localBounds` covers what it draws. `draw` runs later, so it must own what
    // it draws (capture by value).
    void add(const QRectF& localBounds, double sigma, std::function<void(QPainter&)> draw);
    // Blurs each layer once and draws it onto the canvas, in the order the layers were first used.
    void composite();

private:
    struct Item {
        QTransform transform;
        std::function<void(QPainter&)> draw;
    };
    struct Layer {
        double deviceSigma = 0;
        bool clipped = false;
        QPainterPath deviceClip;
        std::optional<QRectF> clipRect;  // the clip when it is an upright rectangle
        QRect area;
        std::vector<Item> items;
    };

    QPainter& canvas_;
    std::optional<QColor> oneColour_;
    std::vector<Layer> layers_;
};

}  // namespace kestrovan
