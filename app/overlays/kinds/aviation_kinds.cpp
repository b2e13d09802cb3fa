/*
 * Describes the aviation overlays as a list of records and hands that list to the overlay
 * registration. Each round instrument has a small maker that picks its readings out of the
 * telemetry snapshot and builds a painter. The instrument template stores that maker twice:
 * directly as the gauge, which can be asked for a compact face, and wrapped as the painter, which
 * takes a whole request and draws the full face. The fighter HUD is written out by hand, since it
 * is not square and has no gauge maker.
 */
#include "app/overlays/kinds/overlay_kind.h"
#include "app/overlays/kinds/aviation_kinds.h"

#include "app/overlays/airspeed_gauge_painter.h"
#include "app/overlays/altimeter_gauge_painter.h"
#include "app/overlays/attitude_gauge_painter.h"
#include "app/overlays/fighter_hud_painter.h"
#include "app/overlays/heading_gauge_painter.h"
#include "app/overlays/turn_coordinator_gauge_painter.h"
#include "app/overlays/vertical_speed_gauge_painter.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace aviation_kinds {

using S = AviationOverlaySettings;
using T = TelemetrySnapshot;

// Converts miles per hour to knots, so 100 mph reaches the painter as about 86.9. The settings go
// along whole, where the other round instruments pass on only the background opacity.
std::unique_ptr<CanvasPainter> airspeed(bool compact, const S& settings, const T& snapshot) {
    return std::make_unique<AirspeedGaugePainter>(snapshot.speedMph * 0.868976, settings, compact);
}

// The compact flag is unnamed because this face has no compact form; the parameter stays so that
// the function still fits OverlayKind::GaugeMaker.
std::unique_ptr<CanvasPainter> attitude(bool, const S& settings, const T& snapshot) {
    return std::make_unique<AttitudeGaugePainter>(snapshot.pitchDeg, snapshot.rollDeg, settings.gaugeBackgroundOpacity);
}

std::unique_ptr<CanvasPainter> altimeter(bool, const S& settings, const T& snapshot) {
    // Height over the chosen zero, held at 0 below it: 1250 ft over a 1000 ft reference gives 250,
    // and 900 ft gives 0. The NaN test has to come before std::max, since std::max(0.0, NaN)
    // returns 0.0 and would pass for a real reading.
    const double above = snapshot.altitudeFt - settings.altimeterZeroReferenceFt;
    // A NaN altitude is passed on as NaN so the readout can say so.
    return std::make_unique<AltimeterGaugePainter>(std::isnan(above) ? above : std::max(0.0, above), settings.gaugeBackgroundOpacity);
}

// The heading goes on unwrapped and unchecked, as the painter's readout does the rounding, the
// wrap into 0..359 and the non-finite case.
std::unique_ptr<CanvasPainter> heading(bool, const S& settings, const T& snapshot) {
    return std::make_unique<HeadingGaugePainter>(snapshot.headingDeg, settings.gaugeBackgroundOpacity);
}

std::unique_ptr<CanvasPainter> turnCoordinator(bool, const S& settings, const T& snapshot) {
    return std::make_unique<TurnCoordinatorGaugePainter>(snapshot.turnRateDegPerSec, snapshot.gForceX, settings.gaugeBackgroundOpacity);
}

// Besides airspeed, the only maker here that passes the compact flag on to its painter.
std::unique_ptr<CanvasPainter> verticalSpeed(bool compact, const S& settings, const T& snapshot) {
    return std::make_unique<VerticalSpeedGaugePainter>(snapshot.verticalSpeedFpm, settings.gaugeBackgroundOpacity, compact);
}

// The stage, the swatches and the export draw the full face; only the tray asks for the compact one.
template <OverlayKind::GaugeMaker gauge>
std::unique_ptr<CanvasPainter> fullFace(const OverlayPainterRequest& r) {
    // The maker is a template argument, so each instantiation is a plain function that fits the
    // painter field without capturing anything.
    return gauge(false, r.settings, r.snapshot);
}

// The six round instruments keep a square box.
template <OverlayKind::GaugeMaker gauge>
OverlayKind instrument(const char* id, const char16_t* label, const char16_t* description, int rank, const char* icon,
                       const char* cardVariant = nullptr) {
    // Painter and gauge come from the same template argument, so the two faces of one instrument
    // cannot get out of step. A null cardVariant leaves the card key default-constructed, as it is
    // for heading, turn coordinator and vertical speed.
    return {
        .definition = {.id = QString::fromLatin1(id),
                       .category = OverlayCategoryId::aviation,
                       .label = QString::fromUtf16(label),
                       .description = QString::fromUtf16(description),
                       .squareLocked = true,
                       .defaultSize = {0.26, 0.26},
                       .minSizeOnVideo = {0.16, 0.16},
                       .minSizeSecondary = {0.1, 0.1}},
        .rank = rank,
        .painter = fullFace<gauge>,
        .gauge = gauge,
        .icon = QString::fromLatin1(icon),
        .swatchInsets = {4, 4, 4, 4},
        .card = cardVariant ? OverlaySettingsCardKey{QStringLiteral("aviation"), QString::fromLatin1(cardVariant)}
                            : OverlaySettingsCardKey{},
    };
}

// In each instrument row the template argument is the maker function above, while the
// aviationKindId constant of the same name is the id text. The two can differ: the altimeter's id
// is "altitude". Project files name kinds by these ids, so changing one would break the match with
// saved overlays.
std::vector<OverlayKind> kinds() {
    return {
        instrument<airspeed>(aviationKindId::airspeed, u"Airspeed", u"Shows indicated airspeed with color bands.", 20, "speed", "airspeedBands"),
        instrument<attitude>(aviationKindId::attitude, u"Attitude", u"Artificial horizon with pitch and roll.", 30, "flight", "attitudeCalibration"),
        instrument<altimeter>(aviationKindId::altimeter, u"Altimeter", u"Barometric altitude display.", 40, "terrain", "altimeter"),
        instrument<heading>(aviationKindId::heading, u"Heading", u"Magnetic compass direction.", 50, "explore"),
        instrument<turnCoordinator>(aviationKindId::turnCoordinator, u"Turn Coordinator", u"Rate of turn and slip indicator.", 60, "rotate_right"),
        instrument<verticalSpeed>(aviationKindId::verticalSpeed, u"Vertical Speed", u"Rate of climb or descent.", 70, "vertical_align_center"),
        {
            .definition = {.id = QString::fromLatin1(aviationKindId::fighterHud),
                           .category = OverlayCategoryId::aviation,
                           .label = QStringLiteral("Fighter Jet HUD"),
                           .description = QStringLiteral(
                               "Monochrome HUD with airspeed/altitude tapes, attitude ladder, and heading rose."),
                           .defaultSize = {0.72, 0.56},
                           .minSizeOnVideo = {0.34, 0.24},
                           .previewAspectRatio = 0.72 / 0.56},
            .rank = 80,
            .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
                // Takes the snapshot first and the settings second, the reverse of the gauge
                // makers' order.
                return std::make_unique<FighterHudPainter>(r.snapshot, r.settings);
            },
            .paintedArea = [](QSizeF box, const AviationOverlaySettings& settings) { return FighterHudPainter::paintedArea(box, settings); },
            .icon = QStringLiteral("center_focus_strong"),
            .card = {.family = QStringLiteral("aviation"), .variant = QStringLiteral("hud")},
        },
    };
}

// Passes kinds unqualified, so this line must stay inside the namespace and below the definition.
// The namespace also keeps this kinds() apart from the functions of the same name for the other
// overlay families.
KESTROVAN_REGISTER_OVERLAY_KINDS(kinds);

}  // namespace aviation_kinds
}  // namespace kestrovan
