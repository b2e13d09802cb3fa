#pragma once

#include "app/models/aviation_overlay_settings.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <vector>

namespace kestrovan {

// Monochrome fighter head-up display: pitch ladder, bank scale, flight path marker, speed and
// altitude tapes, vertical speed and a heading dial rising from below the box.
class FighterHudPainter : public CanvasPainter {
public:
    struct Rung {
        int pitchDeg = 0;
        double offset = 0;  // below the display centre in the rolled frame
    };

    FighterHudPainter(TelemetrySnapshot snapshot, AviationOverlaySettings settings);

    const TelemetrySnapshot& snapshot() const { return snapshot_; }
    const AviationOverlaySettings& settings() const { return settings_; }

    static bool draws(QSizeF size) { return size.width() >= 24 && size.height() >= 24; }
    static double strokeUnit(QSizeF size);
    bool glowOn() const;

    std::vector<Rung> visibleRungs(double h) const;
    double rollPointerDeg() const;  // clamped to ±70
    double displayedSpeed() const;  // in the HUD's unit, not below 0
    QString speedUnitLabel() const;
    QString speedReadout() const;
    double displayedAltitude() const;
    QString altitudeUnitLabel() const;
    QString altitudeReadout() const;
    std::vector<int> altitudeLabels(double h) const;  // label values on screen, in the tape band
    std::vector<int> speedTicks(double h) const;      // tick values drawn on the speed tape
    // Vertical speed marker's end, above the centre positive, as a fraction of h.
    double verticalSpeedDeflection() const;
    QString verticalSpeedReadout() const;
    double turnSweepDeg() const;  // 0 when no arc is drawn
    double headingNormalised() const;
    QString digitalHeading() const;
    static QString roseLabel(int angle, bool cardinals);
    // Inside the box whatever its shape.
    static QPointF digitalHeadingCentre(QSizeF size);

    // Where the display draws, in its box's coordinates: the heading dial rises from below the box, and
    // the glows spread past every edge.
    static QRectF paintedArea(QSizeF size, const AviationOverlaySettings& settings);

    void paint(QPainter& canvas, QSizeF size) const override;
    // The snapshot arrives as a new record every frame, so a replacement always repaints.
    bool shouldRepaint(const CanvasPainter& old) const override { return &old != this; }

private:
    TelemetrySnapshot snapshot_;
    AviationOverlaySettings settings_;
};

}  // namespace kestrovan
