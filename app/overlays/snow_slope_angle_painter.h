#pragma once

#include "app/models/overlay_settings_enums.h"
#include "app/telemetry/snow_slope_angle_series.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"
#include "app/util/shared_list.h"
#include "app/overlays/snow_painting.h"

#include <QColor>
#include <QPointF>
#include <QString>

#include <optional>
#include <vector>

namespace kestrovan {

// The steepness of the terrain: a rider pictogram tilted by the slope angle, snow spray behind it that
// grows with speed, and the angle (and the speed) beneath.
class SnowSlopeAnglePainter : public CanvasPainter {
public:
    SnowSlopeAnglePainter(TelemetrySnapshot snapshot, SharedList<TelemetryTrackPoint> trackPoints,
                          SharedList<TelemetryAltitudePoint> altitudePoints, SnowSlopeAngleSkin skin, SlopeLineSport sport,
                          bool showSpeedReadout, SpeedometerUnit speedUnit, double sprayIntensity)
        : snapshot(snapshot), trackPoints(std::move(trackPoints)), altitudePoints(std::move(altitudePoints)), skin(skin),
          sport(sport), showSpeedReadout(showSpeedReadout), speedUnit(speedUnit), sprayIntensity(sprayIntensity) {}

    const TelemetrySnapshot snapshot;
    const SharedList<TelemetryTrackPoint> trackPoints;
    const SharedList<TelemetryAltitudePoint> altitudePoints;
    // Stored with the settings; the overlay has one look whatever it says.
    const SnowSlopeAngleSkin skin;
    const SlopeLineSport sport;
    const bool showSpeedReadout;
    const SpeedometerUnit speedUnit;
    const double sprayIntensity;

    static double scaleFor(QSizeF size);
    double angleDeg() const;
    double peak() const;
    double speedNorm() const;
    // Clockwise rotation of the pictogram in degrees.
    double riderTiltDeg() const;

    struct SprayCounts {
        int streaks = 0, powder = 0, glints = 0;
    };
    // What the spray draws at a speed and an intensity; all zero when it is off.
    static SprayCounts sprayCounts(double speedNorm, double sprayIntensity);
    // The streaks' start and end points of this frame (layer one of the spray), in order.
    std::vector<std::pair<QPointF, QPointF>> sprayStreaks(QSizeF size) const;

    QString angleText() const;
    QString speedText() const;
    struct Lane {
        double fontSize = 0;
        SnowTextLine angle;
        double angleSlot = 0;
        std::optional<SnowTextLine> speed;
        double speedSlot = 0;
        double total = 0;
        QPointF origin;  // the lane's top left
    };
    Lane laneForFont(double fontSize, QSizeF size) const;
    // The lane at the fitted size, placed at the bottom centre.
    Lane fittedLane(QSizeF size) const;

    void paint(QPainter& canvas, QSizeF size) const override;
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    void paintSpray(QPainter& canvas, QSizeF size, double s, double speedNorm) const;
    void paintRider(QPainter& canvas, double baseSize, double s, double peak) const;
    void paintReadouts(QPainter& canvas, QSizeF size, double s, double peak) const;
};

}  // namespace kestrovan
