#pragma once

#include "app/util/shared_list.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"

#include <QString>

#include <optional>

namespace kestrovan {

// The latest complete runs of the track up to a recording time, in seconds. Crossings are
// interpolated between the two points around them.
struct AccelerationRuns {
    std::optional<double> zeroToSixtySec;      // last point under 1 mph → first reaching 60 mph
    std::optional<double> sixtyToHundredThirtySec;  // crossing 60 upward → 130 without dropping under 60
    std::optional<double> quarterMileSec;      // last point under 1 mph → 0.25 mi further, never under 1 mph

    static AccelerationRuns from(const SharedList<TelemetryTrackPoint>& track, double positionMs);
    // "7.42s", or "--.--" for a run that has not been made.
    static QString text(const std::optional<double>& seconds);
};

// The acceleration panel: 0-60, 60-130 and quarter-mile times from the track.
class AccelerationPainter : public CanvasPainter {
public:
    AccelerationPainter(TelemetrySnapshot snapshot, SharedList<TelemetryTrackPoint> trackPoints);

    const TelemetrySnapshot& snapshot() const { return snapshot_; }
    const SharedList<TelemetryTrackPoint>& trackPoints() const { return trackPoints_; }
    const AccelerationRuns& runs() const { return runs_; }

    void paint(QPainter& canvas, QSizeF size) const override;
    bool shouldRepaint(const CanvasPainter& old) const override { return &old != this; }

private:
    TelemetrySnapshot snapshot_;
    SharedList<TelemetryTrackPoint> trackPoints_;
    AccelerationRuns runs_;
};

}  // namespace kestrovan
