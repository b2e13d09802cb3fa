#pragma once

#include "app/util/canvas_painter.h"
#include "app/overlays/dirtbike_painting.h"

#include <QColor>
#include <QSizeF>
#include <QString>

#include <vector>

namespace kestrovan {

// The label of the 45° sector holding a heading ("N", "NE" … "NW"); empty for a heading that is not a number.
QString compassCardinalLabel(double headingDeg);
// Whole degrees as three digits, "360" for north.
QString compassHeadingLabel(int degrees);

// A horizontal compass tape: 180° of the heading scale under a fixed pointer, degree ticks every 30°,
// the eight cardinal marks, and the heading with its direction beneath.
class DirtbikeCompassPainter : public CanvasPainter {
public:
    DirtbikeCompassPainter(double headingDeg, bool showDigitalReadout, double backgroundOpacity)
        : headingDeg(headingDeg), showDigitalReadout(showDigitalReadout), backgroundOpacity(backgroundOpacity) {}

    // As the telemetry gives it: any number, not necessarily within one turn.
    const double headingDeg;
    const bool showDigitalReadout;
    const double backgroundOpacity;

    // The heading the tape is drawn at: within [0, 360), 0 when it is not a finite number.
    double tapeHeadingDeg() const;
    static double scaleFor(double height);
    // Where an angle of the scale lies across a canvas of width w.
    double tapeX(double angleDeg, double width) const;
    static double edgeFade(double x, double width);

    struct TapeMark {
        double angleDeg = 0;  // the scale angle drawn (may lie a turn outside 0..360)
        double x = 0;
        double fade = 0;
        QString label;
        bool primary = false;  // cardinal marks: one letter
        QColor colour;         // of the label, its alpha scaled by the fade
    };
    // The marks drawn (those faded below 0.02 or off the canvas left out), in drawing order.
    std::vector<TapeMark> degreeMarks(double width) const;
    std::vector<TapeMark> cardinalMarks(double width) const;

    struct Readout {
        QString number, direction;
        DirtbikeLabel numberLabel, directionLabel;
    };
    Readout readout(QSizeF size) const;
    // Bottom of the tape band; nothing is drawn below it without the readout.
    static double tapeBottom(double height);

    void paint(QPainter& canvas, QSizeF size) const override;
    bool shouldRepaint(const CanvasPainter& old) const override;
};

}  // namespace kestrovan
