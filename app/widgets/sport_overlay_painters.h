#pragma once

// The sport overlays' painters as the painter factory makes them. The dirt-bike gauges below keep
// exactly the inputs they are given, in order, so the factory's wiring can be checked; their drawings
// are not here yet, and until then they draw nothing and repaint whenever replaced.

#include "app/models/aviation_overlay_settings.h"
#include "app/util/shared_list.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"
#include "app/widgets/dirtbike_speedometer_painter.h"
#include "app/widgets/dirtbike_trip_gauge_painter.h"
#include "app/widgets/dirtbike_endurance_painter.h"
#include "app/widgets/elevation_profile_painter.h"
#include "app/widgets/snow_descent_rail_painter.h"
#include "app/widgets/snow_descent_rate_painter.h"
#include "app/widgets/snow_slope_angle_painter.h"
#include "app/widgets/track_outline_painter.h"

#include <QColor>

#include <tuple>

namespace kestrovan {

template <typename... Inputs>
class SportOverlayPainter : public CanvasPainter {
public:
    explicit SportOverlayPainter(Inputs... inputs) : inputs(std::move(inputs)...) {}
    const std::tuple<Inputs...> inputs;
    void paint(QPainter&, QSizeF) const override {}
    bool shouldRepaint(const CanvasPainter& old) const override { return &old != this; }
};

using TrackList = SharedList<TelemetryTrackPoint>;
using AltitudeList = SharedList<TelemetryAltitudePoint>;

class DirtbikeCompassPainter : public SportOverlayPainter<double, bool, double> {
    using SportOverlayPainter::SportOverlayPainter;
};

}  // namespace kestrovan
