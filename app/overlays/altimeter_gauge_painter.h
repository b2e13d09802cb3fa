#pragma once

#include "app/util/canvas_painter.h"

#include <QString>

namespace kestrovan {

// Two-needle altimeter: the long needle turns once per 1000 ft, the short once per 10,000 ft.
class AltimeterGaugePainter : public CanvasPainter {
public:
    AltimeterGaugePainter(double altitudeFt, double backgroundOpacity);

    double altitudeFt() const { return altitudeFt_; }
    double backgroundOpacity() const { return backgroundOpacity_; }

    double longNeedleAngleDeg() const;
    double shortNeedleAngleDeg() const;
    QString readoutText() const;
    QString staticKey() const;

    void paint(QPainter& canvas, QSizeF size) const override;
    void paintDesign(QPainter& canvas, QSizeF designSize) const;
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    double shownAltitude() const;
    double altitudeFt_, backgroundOpacity_;
};

}  // namespace kestrovan
