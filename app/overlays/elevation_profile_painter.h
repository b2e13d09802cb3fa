#pragma once

#include "app/models/overlay_settings_enums.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"
#include "app/util/shared_list.h"

#include <QColor>
#include <QGradientStops>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace kestrovan {

// The elevation profile: the whole recording's altitude as a filled curve, a cursor at the present
// instant and the present altitude and speed above and below the plot.
class DirtbikeAltitudeGraphPainter : public CanvasPainter {
public:
    DirtbikeAltitudeGraphPainter(TelemetrySnapshot snapshot, SharedList<TelemetryTrackPoint> trackPoints,
                                 SharedList<TelemetryAltitudePoint> altitudePoints, QColor fillColor, double fillOpacity,
                                 DirtbikeAltitudeFillMode fillMode, DirtbikeAltitudeUnit altitudeUnit,
                                 SpeedometerUnit speedUnit, bool showAltitudeReadout, bool showSpeedReadout)
        : snapshot(snapshot), trackPoints(std::move(trackPoints)), altitudePoints(std::move(altitudePoints)),
          fillColor(fillColor), fillOpacity(fillOpacity), fillMode(fillMode), altitudeUnit(altitudeUnit),
          speedUnit(speedUnit), showAltitudeReadout(showAltitudeReadout), showSpeedReadout(showSpeedReadout) {}

    const TelemetrySnapshot snapshot;
    const SharedList<TelemetryTrackPoint> trackPoints;
    const SharedList<TelemetryAltitudePoint> altitudePoints;
    const QColor fillColor;
    const double fillOpacity;
    const DirtbikeAltitudeFillMode fillMode;
    const DirtbikeAltitudeUnit altitudeUnit;
    const SpeedometerUnit speedUnit;
    const bool showAltitudeReadout;
    const bool showSpeedReadout;

    struct Geometry {
        double scale = 1;
        QRectF inner;  // R: the plot with its readout bands
        QRectF plot;   // P
        bool drawable = false;
    };
    static Geometry geometryFor(QSizeF size);

    // Time and altitude axes over all altitude points (at least 2).
    struct Axes {
        double t0 = 0, span = 1, a0 = 0, range = 1;
        QRectF plot;
        double xAt(double timeMs) const;
        double yAt(double altitudeFt) const;
    };
    Axes axesFor(const QRectF& plot) const;
    static std::size_t samplingStep(std::size_t pointCount, double innerWidth);
    std::vector<TelemetryAltitudePoint> sampledPoints(double innerWidth) const;
    // The cursor's crossing: the snapshot's time and altitude in the plot, or its centre without a profile.
    QPointF cursorAt(QSizeF size) const;

    static QColor speedHueColor(double v);
    double gradientSpeedNormAt(double timeMs) const;
    std::optional<QGradientStops> speedGradientFor(const std::vector<TelemetryAltitudePoint>& samples) const;

    QString formatProfileAltitude() const;
    QString formatProfileSpeed() const;
    // Where a readout label of the given size goes: following the anchor's x inside R, centred on the
    // anchor's y within its band, and never above R's top.
    static QPointF readoutLabelTopLeft(const QRectF& inner, QSizeF label, double bandBottom, double bandTop, QPointF anchor);
    static double readoutFontSize(const Geometry& geometry);

    void paint(QPainter& canvas, QSizeF size) const override;
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    void paintReadouts(QPainter& canvas, const Geometry& geometry, double cursorX) const;
    void paintReadoutLabel(QPainter& canvas, const Geometry& geometry, const QColor& colour, const QString& text,
                           double bandBottom, double bandTop, QPointF anchor) const;
};

}  // namespace kestrovan
