#include "app/overlays/aviation_gauge_painter_for.h"

#include "app/overlays/airspeed_gauge_painter.h"
#include "app/overlays/altimeter_gauge_painter.h"
#include "app/overlays/attitude_gauge_painter.h"
#include "app/overlays/heading_gauge_painter.h"
#include "app/overlays/turn_coordinator_gauge_painter.h"
#include "app/overlays/vertical_speed_gauge_painter.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

using GaugeMaker = std::unique_ptr<CanvasPainter> (*)(bool compact, const AviationOverlaySettings&, const TelemetrySnapshot&);

const QHash<QString, GaugeMaker>& gaugeMakers() {
    using S = AviationOverlaySettings;
    using T = TelemetrySnapshot;
    static const QHash<QString, GaugeMaker> makers{
        {QStringLiteral("airspeed"),
         [](bool compact, const S& settings, const T& snapshot) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<AirspeedGaugePainter>(snapshot.speedMph * 0.868976, settings, compact);
         }},
        {QStringLiteral("attitude"),
         [](bool, const S& settings, const T& snapshot) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<AttitudeGaugePainter>(snapshot.pitchDeg, snapshot.rollDeg, settings.gaugeBackgroundOpacity);
         }},
        {QStringLiteral("altitude"),
         [](bool, const S& settings, const T& snapshot) -> std::unique_ptr<CanvasPainter> {
             const double above = snapshot.altitudeFt - settings.altimeterZeroReferenceFt;
             // A NaN altitude is passed on as NaN so the readout can say so.
             return std::make_unique<AltimeterGaugePainter>(std::isnan(above) ? above : std::max(0.0, above),
                                                            settings.gaugeBackgroundOpacity);
         }},
        {QStringLiteral("heading"),
         [](bool, const S& settings, const T& snapshot) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<HeadingGaugePainter>(snapshot.headingDeg, settings.gaugeBackgroundOpacity);
         }},
        {QStringLiteral("turnCoordinator"),
         [](bool, const S& settings, const T& snapshot) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<TurnCoordinatorGaugePainter>(snapshot.turnRateDegPerSec, snapshot.gForceX,
                                                                  settings.gaugeBackgroundOpacity);
         }},
        {QStringLiteral("verticalSpeed"),
         [](bool compact, const S& settings, const T& snapshot) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<VerticalSpeedGaugePainter>(snapshot.verticalSpeedFpm, settings.gaugeBackgroundOpacity, compact);
         }},
    };
    return makers;
}

}  // namespace

bool isAviationGaugeId(const QString& id) { return gaugeMakers().contains(id); }

std::unique_ptr<CanvasPainter> aviationGaugePainterFor(bool compact, const QString& id, const AviationOverlaySettings& settings,
                                                       const TelemetrySnapshot& snapshot) {
    const GaugeMaker make = gaugeMakers().value(id);
    return make ? make(compact, settings, snapshot) : nullptr;
}

}  // namespace kestrovan
