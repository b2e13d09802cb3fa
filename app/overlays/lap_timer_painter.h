#pragma once

#include "app/util/shared_list.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"

#include <QString>

#include <vector>

namespace kestrovan {

// Laps found in the track up to a recording time. The start/finish point is the first track point; a
// lap starts where the track leaves a 15 m circle around it, the first time and then each time after
// having been more than 50 m away.
struct LapTimes {
    std::vector<double> lapStartsMs;  // crossing times, interpolated

    static LapTimes from(const SharedList<TelemetryTrackPoint>& track, double positionMs);

    QString lapText() const;                          // "LAP 01" before the first departure
    QString elapsedText(double positionMs) const;      // current lap, "00:00.00" before the first departure
    QString deltaText() const;                         // last complete lap less the best before it
};

// The lap panel: lap number, the running lap's time and the delta of the last lap to the best.
class LapTimerPainter : public CanvasPainter {
public:
    LapTimerPainter(TelemetrySnapshot snapshot, SharedList<TelemetryTrackPoint> trackPoints);

    const TelemetrySnapshot& snapshot() const { return snapshot_; }
    const SharedList<TelemetryTrackPoint>& trackPoints() const { return trackPoints_; }
    const LapTimes& laps() const { return laps_; }

    void paint(QPainter& canvas, QSizeF size) const override;
    bool shouldRepaint(const CanvasPainter& old) const override { return &old != this; }

private:
    TelemetrySnapshot snapshot_;
    SharedList<TelemetryTrackPoint> trackPoints_;
    LapTimes laps_;
};

}  // namespace kestrovan
