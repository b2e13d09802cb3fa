#pragma once

#include "app/util/canvas_painter.h"
#include "app/overlays/text_overlay_painter.h"

namespace kestrovan {

// A text title as one of the overlay painters; its repaint rule is the title painter's own.
class TextOverlayCanvasPainter : public CanvasPainter {
public:
    explicit TextOverlayCanvasPainter(TextOverlayPainter painter) : painter_(std::move(painter)) {}

    const TextOverlayPainter& painter() const { return painter_; }

    void paint(QPainter& canvas, QSizeF size) const override { painter_.paint(canvas, size); }
    bool shouldRepaint(const CanvasPainter& old) const override {
        const auto* previous = dynamic_cast<const TextOverlayCanvasPainter*>(&old);
        return !previous || painter_.shouldRepaint(previous->painter_);
    }

private:
    TextOverlayPainter painter_;
};

}  // namespace kestrovan
