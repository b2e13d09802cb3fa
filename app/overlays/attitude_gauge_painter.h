#pragma once

#include "app/util/canvas_painter.h"

#include <QString>

namespace kestrovan {

// Artificial horizon: a sky and ground card with a pitch ladder and a bank scale turning behind a fixed
// aircraft symbol. Only the bezel and face are a static layer; the rest moves every frame.
class AttitudeGaugePainter : public CanvasPainter {
public:
    AttitudeGaugePainter(double pitchDeg, double rollDeg, double backgroundOpacity);

    double pitchDeg() const { return pitchDeg_; }
    double rollDeg() const { return rollDeg_; }
    double backgroundOpacity() const { return backgroundOpacity_; }

    // How far the horizon lies below the centre in the turned card, design units for a face radius ri:
    // 0.15 ri per 10°.
    static double horizonOffset(double pitchDeg, double ri);

    void paint(QPainter& canvas, QSizeF size) const override;
    QString staticKey() const;
    void paintDesign(QPainter& canvas, QSizeF designSize) const;
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    double pitchDeg_, rollDeg_, backgroundOpacity_;
};

}  // namespace kestrovan
