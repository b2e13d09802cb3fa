#pragma once

#include "app/util/canvas_painter.h"

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace kestrovan {

// A widget's picture at the device pixel ratio, drawn again only after `invalidate` or when the size
// or the ratio changes: a repaint of what lies below a still overlay blits it.
class CachedPicture {
public:
    void invalidate() { valid_ = false; }
    // Draws the picture at (0, 0) of `canvas`, first running `paint` on it when it is out of date.
    void draw(QPainter& canvas, QSize size, qreal devicePixelRatio, const std::function<void(QPainter&)>& paint);

private:
    QPixmap picture_;
    bool valid_ = false;
};

// A layer of its own that runs one painter at its full size. A new painter replaces the old one and
// schedules a repaint only when its repaint rule asks for one.
class PaintSurface : public QWidget {
    Q_OBJECT
public:
    explicit PaintSurface(std::unique_ptr<CanvasPainter> painter, bool keepSquare = false, QWidget* parent = nullptr);

    const CanvasPainter* painter() const { return painter_.get(); }
    // Returns whether a repaint was scheduled.
    bool setPainter(std::unique_ptr<CanvasPainter> painter);
    // The painter's box inside the widget, for a widget larger than the box around a painter that draws
    // beyond it; none (the default) paints at the widget's full size.
    void setPaintBox(std::optional<QRectF> box);

    bool hasHeightForWidth() const override { return keepSquare_; }
    int heightForWidth(int width) const override { return keepSquare_ ? width : QWidget::heightForWidth(width); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<CanvasPainter> painter_;
    bool keepSquare_;
    std::optional<QRectF> paintBox_;
    // The painter's picture at the device pixel ratio, drawn again only when the painter's repaint
    // rule asks or the size changes: a window repaint over a still overlay blits it.
    CachedPicture picture_;
};

}  // namespace kestrovan
