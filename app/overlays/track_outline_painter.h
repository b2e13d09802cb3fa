#pragma once

#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"
#include "app/util/shared_list.h"

#include <QColor>
#include <QPointF>

#include <vector>

namespace kestrovan {

// The whole ride seen from above: the route coloured by speed and a dot where the rider is now.
class TrackOutlinePainter : public CanvasPainter {
public:
    TrackOutlinePainter(SharedList<TelemetryTrackPoint> trackPoints, TelemetrySnapshot snapshot)
        : trackPoints(std::move(trackPoints)), snapshot(snapshot) {}

    const SharedList<TelemetryTrackPoint> trackPoints;
    const TelemetrySnapshot snapshot;

    // The route's bounds mapped onto a canvas, stretched to its padded box on both axes.
    struct Frame {
        double scale = 1;
        double padding = 12;
        double minX = 0, minY = 0, rangeX = 1, rangeY = 1;
        QSizeF size;
        QPointF mapToCanvas(double xMeters, double yMeters) const;
    };
    static double scaleFor(QSizeF size);
    // With fewer than 2 track points there is no route to frame.
    Frame frameFor(QSizeF size) const;
    // Where the dot is drawn: the snapshot's position on the route, or the placeholder loop's fifth point.
    QPointF dotCentre(QSizeF size) const;
    // Colour of the segment starting at a point of the given normalised speed.
    static QColor segmentColor(double speedNorm);

    void paint(QPainter& canvas, QSizeF size) const override;
    // A new route, or the rider moved on it: standing still keeps the picture.
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    void paintPlaceholderLoop(QPainter& canvas, QSizeF size) const;
};

}  // namespace kestrovan
