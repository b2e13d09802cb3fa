/*
 * Declares a painter for descent rate whose inputs are fixed at construction, so a new moment or
 * setting means a new painter, and shouldRepaint compares it with the old one. Geometry is worked
 * out separately from drawing: layoutFor turns a canvas size into a plain Layout, and paint only
 * draws that.
 */
#pragma once

#include "app/models/overlay_settings_enums.h"
#include "app/telemetry/snow_descent_rate_series.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"
#include "app/util/shared_list.h"
#include "app/overlays/snow_painting.h"

#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

namespace kestrovan {

// The readout pill's place and its laid-out text.
struct SnowDescentReadoutLayout {
    QRectF pill;
    SnowTextLine text;
};

// How fast the rider loses height: a bar filling downwards, its ticks and a readout travelling with the level.
class SnowDescentRatePainter : public CanvasPainter {
public:
    SnowDescentRatePainter(TelemetrySnapshot snapshot, SharedList<TelemetryAltitudePoint> altitudePoints,
                           SnowVerticalSpeedUnit unit, GaugeMarkingsSide readoutsSide)
        : snapshot(snapshot), altitudePoints(std::move(altitudePoints)), unit(unit), readoutsSide(readoutsSide) {}

    // Its positionMs selects the moment at which the rate is sampled.
    const TelemetrySnapshot snapshot;
    const SharedList<TelemetryAltitudePoint> altitudePoints;
    const SnowVerticalSpeedUnit unit;
    const GaugeMarkingsSide readoutsSide;

    struct Tick {
        // In feet per second, like the other rates here, whatever the display unit.
        double rate = 0;
        bool major = false;
        // Starts on the bar edge away from the readout and runs outwards.
        QPointF from, to;
    };
    // Everything one frame draws, from the canvas size; `drawable` false draws nothing.
    struct Layout {
        bool drawable = false;
        double scale = 1;
        QRectF content;
        QRectF bar;
        double rate = 0;
        double maxRate = 0;
        // Rate at the bottom of the bar; the default also serves recordings with fewer than two
        // points.
        double scaleMax = 10;
        // Canvas y where the fill ends, between the top and bottom of bar.
        double levelY = 0;
        double peak = 0;
        std::vector<Tick> ticks;
        SnowDescentReadoutLayout readout;
    };
    // Check drawable before using the result, as a canvas that is too small returns a partly
    // filled layout.
    Layout layoutFor(QSizeF size) const;

    static double yForRate(const QRectF& bar, double scaleMax, double rate);
    static SnowDescentReadoutLayout layoutReadout(bool readoutsOnLeft, const QRectF& content, const QString& text,
                                                  const QRectF& bar, double levelY, double s);
    static SnowTextLine fitReadoutText(const QString& text, double maxWidth, double s);
    QString formatDescentRate(double rateFtPerSec) const;

    void paint(QPainter& canvas, QSizeF size) const override;
    bool shouldRepaint(const CanvasPainter& old) const override;
};

}  // namespace kestrovan
