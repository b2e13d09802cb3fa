#pragma once

#include "app/util/canvas_painter.h"

#include <QString>

namespace kestrovan {

// Rate of turn as the bank of a small aircraft seen from behind, side force as a ball in a tube.
class TurnCoordinatorGaugePainter : public CanvasPainter {
public:
    TurnCoordinatorGaugePainter(double turnRateDegPerSec, double gForceX, double backgroundOpacity);

    double turnRateDegPerSec() const { return turnRateDegPerSec_; }
    double gForceX() const { return gForceX_; }
    double backgroundOpacity() const { return backgroundOpacity_; }

    // 10° of bank per °/s, at most ±30°.
    double bankDeg() const;
    // Ball offset from the tube's centre, design units for a face radius ri: 0.4 ri per g, at most ±0.175 ri.
    double ballOffset(double ri) const;
    QString staticKey() const;

    void paint(QPainter& canvas, QSizeF size) const override;
    void paintDesign(QPainter& canvas, QSizeF designSize) const;
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    double turnRateDegPerSec_, gForceX_, backgroundOpacity_;
};

}  // namespace kestrovan
