#pragma once

#include "app/util/canvas_painter.h"

#include <QString>

namespace kestrovan {

// Compass card turning under a fixed index, with a three-digit readout. The bezel, face and the card's
// disc are a static layer; marks and labels move every frame.
class HeadingGaugePainter : public CanvasPainter {
public:
    HeadingGaugePainter(double headingDeg, double backgroundOpacity);

    double headingDeg() const { return headingDeg_; }
    double backgroundOpacity() const { return backgroundOpacity_; }

    // "000°" … "359°": the rounded heading wrapped into 0..359; "--" when not finite.
    QString readoutText() const;
    // Cardinal letter for 0, 90, 180, 270, else the heading in tens ("3", "33").
    static QString cardLabel(int headingOnCard);

    void paint(QPainter& canvas, QSizeF size) const override;
    QString staticKey() const;
    void paintDesign(QPainter& canvas, QSizeF designSize) const;
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    double headingDeg_, backgroundOpacity_;
};

}  // namespace kestrovan
