/*
 * Turns a gauge id and a telemetry snapshot into the painter that draws that gauge. Values are
 * read from the snapshot when the painter is built, with speed and altitude adjusted on the way.
 * The id check and the factory test the same six strings, so a new gauge has to be added to both.
 */
#include "app/widgets/aviation_gauge_painter_for.h"

#include "app/widgets/airspeed_gauge_painter.h"
#include "app/widgets/altimeter_gauge_painter.h"
#include "app/widgets/attitude_gauge_painter.h"
#include "app/widgets/heading_gauge_painter.h"
#include "app/widgets/turn_coordinator_gauge_painter.h"
#include "app/widgets/vertical_speed_gauge_painter.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {

// The match is exact and case-sensitive.
bool isAviationGaugeId(const QString& id) {
    return id == QLatin1String("airspeed") || id == QLatin1String("attitude") || id == QLatin1String("altitude") ||
           id == QLatin1String("heading") || id == QLatin1String("turnCoordinator") ||
           id == QLatin1String("verticalSpeed");
}

// The caller owns the painter. The compact flag affects just the airspeed and vertical speed
// gauges.
std::unique_ptr<CanvasPainter> aviationGaugePainterFor(bool compact, const QString& id,
                                                       const AviationOverlaySettings& settings,
                                                       const TelemetrySnapshot& snapshot) {
    const double opacity = settings.gaugeBackgroundOpacity;
    // 100 mph is passed on as 86.8976, the same speed in knots.
    if (id == QLatin1String("airspeed"))
        return std::make_unique<AirspeedGaugePainter>(snapshot.speedMph * 0.868976, settings, compact);
    if (id == QLatin1String("attitude"))
        return std::make_unique<AttitudeGaugePainter>(snapshot.pitchDeg, snapshot.rollDeg, opacity);
    if (id == QLatin1String("altitude")) {
        // With a reference of 800 ft, 1200 ft shows as 400 and 700 ft as 0. std::max(0.0, NaN)
        // would return 0.0, hence the separate NaN test.
        const double above = snapshot.altitudeFt - settings.altimeterZeroReferenceFt;
        // A NaN altitude is passed on as NaN so the readout can say so.
        return std::make_unique<AltimeterGaugePainter>(std::isnan(above) ? above : std::max(0.0, above), opacity);
    }
    if (id == QLatin1String("heading")) return std::make_unique<HeadingGaugePainter>(snapshot.headingDeg, opacity);
    if (id == QLatin1String("turnCoordinator"))
        return std::make_unique<TurnCoordinatorGaugePainter>(snapshot.turnRateDegPerSec, snapshot.gForceX, opacity);
    if (id == QLatin1String("verticalSpeed"))
        return std::make_unique<VerticalSpeedGaugePainter>(snapshot.verticalSpeedFpm, opacity, compact);
    // An unknown id gives null, so callers must test the result unless isAviationGaugeId accepted
    // the id.
    return nullptr;
}

}  // namespace kestrovan
