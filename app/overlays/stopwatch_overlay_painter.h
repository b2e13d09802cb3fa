#pragma once

#include "app/models/stopwatch_overlay_data.h"
#include "app/util/canvas_painter.h"

#include <QPointF>
#include <QString>

namespace kestrovan {

// A stopwatch clip at one clip time, in its compact, strip or detailed design.
class StopwatchOverlayPainter : public CanvasPainter {
public:
    struct Fit {
        double scale = 0;
        QPointF offset;
    };

    StopwatchOverlayPainter(StopwatchOverlayData data, double timeMs);

    const StopwatchOverlayData& data() const { return data_; }
    double timeMs() const { return timeMs_; }
    StopwatchReading reading() const { return StopwatchReading::at(data_, timeMs_); }

    static QSizeF designSize(StopwatchDesign design);
    // Scale and offset of the design box in a paint box; scale 0 when nothing is drawn.
    Fit fit(QSizeF size) const;
    // Radians clockwise from 3 o'clock: one turn a minute, up at whole minutes.
    double secondHandAngle() const;
    // One turn an hour (detailed design's sub-dial).
    double minuteHandAngle() const;
    QString wholeText() const;
    QString fractionText() const;
    QString statusText() const;  // strip design
    QPointF wholeTextCentre() const;

    void paint(QPainter& canvas, QSizeF size) const override;
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    void paintCompact(QPainter& canvas) const;
    void paintStrip(QPainter& canvas) const;
    void paintDetailed(QPainter& canvas) const;

    StopwatchOverlayData data_;
    double timeMs_;
};

}  // namespace kestrovan
