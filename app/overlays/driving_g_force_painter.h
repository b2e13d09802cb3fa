#pragma once

#include "app/telemetry/driving_g_force.h"
#include "app/util/canvas_painter.h"

#include <QPointF>
#include <QString>

#include <optional>

namespace kestrovan {

// The g-force card: a friction circle whose dot shows the horizontal g estimated from GPS.
class DrivingGForcePainter : public CanvasPainter {
public:
    explicit DrivingGForcePainter(std::optional<DrivingGForce> gForce) : gForce_(gForce) {}

    const std::optional<DrivingGForce>& gForce() const { return gForce_; }

    std::optional<double> magnitude() const;
    bool highG() const;
    // In card units (240 × 280); none without a g-force.
    std::optional<QPointF> dotCentre() const;
    QString valueText() const;
    QString statusText() const;
    // Card scale for a box: min(w / 240, h / 280).
    static double cardScale(QSizeF size);

    void paint(QPainter& canvas, QSizeF size) const override;
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    std::optional<DrivingGForce> gForce_;
};

}  // namespace kestrovan
