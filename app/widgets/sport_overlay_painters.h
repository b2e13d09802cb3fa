#pragma once

// The sport overlays' painters as the painter factory makes them: each keeps exactly the inputs it is
// given, in order, so the factory's wiring can be checked. Their drawings belong to the sport overlays
// and are not here yet; until then they draw nothing and repaint whenever replaced.

#include "app/models/aviation_overlay_settings.h"
#include "app/util/shared_list.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"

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

class DirtbikeSpeedometerPainter : public SportOverlayPainter<TelemetrySnapshot, DirtbikeSpeedometerSettings> {
    using SportOverlayPainter::SportOverlayPainter;
};
class DirtbikeTripGaugePainter
    : public SportOverlayPainter<TelemetrySnapshot, DirtbikeTripGaugeSettings, TrackList> {
    using SportOverlayPainter::SportOverlayPainter;
};
class DirtbikeEndurancePainter
    : public SportOverlayPainter<TelemetrySnapshot, DirtbikeEnduranceSettings, TrackList> {
    using SportOverlayPainter::SportOverlayPainter;
};
class TrackOutlinePainter : public SportOverlayPainter<TrackList, TelemetrySnapshot> {
    using SportOverlayPainter::SportOverlayPainter;
};
class DirtbikeAltitudeGraphPainter
    : public SportOverlayPainter<TelemetrySnapshot, TrackList, AltitudeList, QColor, double, DirtbikeAltitudeFillMode,
                                 DirtbikeAltitudeUnit, SpeedometerUnit, bool, bool> {
    using SportOverlayPainter::SportOverlayPainter;
};
class SnowDescentRailPainter
    : public SportOverlayPainter<TelemetrySnapshot, TrackList, AltitudeList, SpeedometerUnit, DirtbikeAltitudeUnit, bool,
                                 bool, double, GaugeMarkingsSide, bool, bool, bool, bool, bool, bool> {
    using SportOverlayPainter::SportOverlayPainter;
};
class SnowDescentRatePainter
    : public SportOverlayPainter<TelemetrySnapshot, AltitudeList, SnowVerticalSpeedUnit, GaugeMarkingsSide> {
    using SportOverlayPainter::SportOverlayPainter;
};
class SnowSlopeAnglePainter
    : public SportOverlayPainter<TelemetrySnapshot, TrackList, AltitudeList, SnowSlopeAngleSkin, SlopeLineSport, bool,
                                 SpeedometerUnit, double> {
    using SportOverlayPainter::SportOverlayPainter;
};
class DirtbikeCompassPainter : public SportOverlayPainter<double, bool, double> {
    using SportOverlayPainter::SportOverlayPainter;
};

}  // namespace kestrovan
