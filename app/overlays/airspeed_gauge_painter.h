#pragma once

#include "app/models/aviation_overlay_settings.h"
#include "app/util/canvas_painter.h"

#include <QString>

#include <vector>

namespace kestrovan {

// The nine limits multiplied into the display unit (unchanged for knots).
AirspeedBands airspeedBandsInDisplayUnit(const AviationOverlaySettings& settings);
double airspeedUnitFactor(AviationAirspeedUnit unit);

// The airspeed dial: a needle over a 300° scale in the chosen unit with the user's coloured arcs.
class AirspeedGaugePainter : public CanvasPainter {
public:
    enum class MarkKind { minor, medium, major };
    struct ScaleMark {
        int value = 0;  // display unit
        double angleDeg = 0;
        MarkKind kind = MarkKind::minor;
        bool numeral = false;
    };

    AirspeedGaugePainter(double airspeedKnots, AviationOverlaySettings settings, bool compact);

    double airspeedKnots() const { return airspeedKnots_; }
    const AviationOverlaySettings& settings() const { return settings_; }
    bool compact() const { return compact_; }

    // Dial angle of a speed in knots: min at −150°, max at +150°.
    double dialAngleDeg(double knots) const;
    double needleAngleDeg() const;
    std::vector<ScaleMark> scaleMarks() const;
    QString unitCaption() const;
    QString readoutText() const;
    bool showsReadout() const { return !compact_ && settings_.showAirspeedDigitalReadout; }
    QString staticKey() const;

    void paint(QPainter& canvas, QSizeF size) const override;
    void paintDesign(QPainter& canvas, QSizeF designSize) const;
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    double airspeedKnots_;
    AviationOverlaySettings settings_;
    bool compact_;
};

}  // namespace kestrovan
