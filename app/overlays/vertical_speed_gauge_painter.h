#pragma once

#include "app/util/canvas_painter.h"

#include <QColor>
#include <QString>

namespace kestrovan {

// Rate of climb on a ±2000 ft/min dial: zero at 3 o'clock, climb over the top, descent underneath.
class VerticalSpeedGaugePainter : public CanvasPainter {
public:
    VerticalSpeedGaugePainter(double verticalSpeedFpm, double backgroundOpacity, bool compact);

    double verticalSpeedFpm() const { return verticalSpeedFpm_; }
    double backgroundOpacity() const { return backgroundOpacity_; }
    bool compact() const { return compact_; }

    static double dialAngleDeg(double fpm) { return fpm / 2000.0 * -150.0; }
    double needleAngleDeg() const;
    // The clamped rate rounded to 5 ft/min, signed ("+1000", "0", "-2000"); "--" when not finite.
    QString readoutText() const;
    QColor readoutColour() const;
    QString staticKey() const;

    void paint(QPainter& canvas, QSizeF size) const override;
    void paintDesign(QPainter& canvas, QSizeF designSize) const;
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    double roundedRate() const;
    double verticalSpeedFpm_, backgroundOpacity_;
    bool compact_;
};

}  // namespace kestrovan
