#pragma once

#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"

#include <QString>

namespace kestrovan {

// Module scale from the box height: clamp(h / divisor, 0.6, 4).
double carModuleScale(double height, double divisor);
// The car modules' backdrop: black at `opacity`, corners rounded by 12 × scale, over the whole box.
// Leaves the canvas antialiased and without a pen.
void drawCarModuleBackdrop(QPainter& canvas, QSizeF size, double scale, double opacity);
// A recording time as "mm:ss.hh": whole milliseconds, minutes modulo 100, hundredths truncated.
QString formatLapTime(double ms);

// The speed panel: large miles per hour, the "MPH" tag and km/h beneath.
class CarSpeedPainter : public CanvasPainter {
public:
    explicit CarSpeedPainter(TelemetrySnapshot snapshot) : snapshot_(snapshot) {}

    const TelemetrySnapshot& snapshot() const { return snapshot_; }
    QString mphText() const;
    QString kmhText() const;

    void paint(QPainter& canvas, QSizeF size) const override;
    // The snapshot arrives anew every frame, so a replacement always repaints.
    bool shouldRepaint(const CanvasPainter& old) const override { return &old != this; }

private:
    TelemetrySnapshot snapshot_;
};

}  // namespace kestrovan
