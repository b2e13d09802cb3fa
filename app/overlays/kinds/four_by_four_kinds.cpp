#include "app/overlays/kinds/overlay_kind.h"

#include "app/overlays/four_by_four_pitch_roll_painter.h"

namespace kestrovan {
namespace four_by_four_kinds {

template <FourByFourGaugeMode mode>
std::unique_ptr<CanvasPainter> inclinometer(const OverlayPainterRequest& r) {
    return std::make_unique<FourByFourPitchRollPainter>(r.snapshot, r.settings.fourByFourTilt, mode);
}

// The standalone inclinometers keep a square box.
OverlayKind gauge(OverlayKind kind) {
    kind.definition.category = OverlayCategoryId::fourByFour;
    kind.definition.squareLocked = true;
    kind.definition.defaultSize = {0.24, 0.24};
    kind.definition.minSizeOnVideo = {0.14, 0.14};
    kind.definition.minSizeSecondary = {0.1, 0.1};
    kind.swatchInsets = {4, 4, 4, 4};
    kind.card = {.family = QStringLiteral("fourByFour")};
    return kind;
}

std::vector<OverlayKind> kinds() {
    return {
        gauge({.definition = {.id = QStringLiteral("fourByFourPitch"),
                              .label = QStringLiteral("Pitch Gauge"),
                              .description = QStringLiteral("Standalone pitch inclinometer for off-road footage.")},
               .rank = 200,
               .painter = inclinometer<FourByFourGaugeMode::pitch>,
               .icon = QStringLiteral("swap_vert_circle")}),
        gauge({.definition = {.id = QStringLiteral("fourByFourRoll"),
                              .label = QStringLiteral("Roll Gauge"),
                              .description = QStringLiteral("Standalone roll inclinometer for off-road footage.")},
               .rank = 210,
               .painter = inclinometer<FourByFourGaugeMode::roll>,
               .icon = QStringLiteral("swap_horizontal_circle")}),
        // The dual inclinometer of older projects: still drawn by its id, no longer offered.
        {.definition = {.id = QStringLiteral("fourByFourPitchRoll"), .category = OverlayCategoryId::fourByFour},
         .listed = false,
         .painter = inclinometer<FourByFourGaugeMode::dual>},
    };
}

KESTROVAN_REGISTER_OVERLAY_KINDS(kinds);

}  // namespace four_by_four_kinds
}  // namespace kestrovan
