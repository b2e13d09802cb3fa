#include "app/overlays/kinds/overlay_kind.h"
#include "app/overlays/kinds/four_by_four_kinds.h"

#include "app/overlays/four_by_four_pitch_roll_painter.h"

namespace kestrovan {
namespace four_by_four_kinds {

template <FourByFourGaugeMode mode>
std::unique_ptr<CanvasPainter> inclinometer(const OverlayPainterRequest& r) {
    return std::make_unique<FourByFourPitchRollPainter>(r.snapshot, r.settings.fourByFourTilt, mode);
}

// The standalone inclinometers keep a square box.
OverlayKind gauge(const char* id, const char16_t* label, const char16_t* description, int rank, OverlayKind::PainterMaker painter,
                  const char* icon) {
    return {
        .definition = {.id = QString::fromLatin1(id),
                       .category = OverlayCategoryId::fourByFour,
                       .label = QString::fromUtf16(label),
                       .description = QString::fromUtf16(description),
                       .squareLocked = true,
                       .defaultSize = {0.24, 0.24},
                       .minSizeOnVideo = {0.14, 0.14},
                       .minSizeSecondary = {0.1, 0.1}},
        .rank = rank,
        .painter = painter,
        .icon = QString::fromLatin1(icon),
        .swatchInsets = {4, 4, 4, 4},
        .card = {.family = QStringLiteral("fourByFour")},
    };
}

std::vector<OverlayKind> kinds() {
    return {
        gauge(fourByFourKindId::pitch, u"Pitch Gauge", u"Standalone pitch inclinometer for off-road footage.", 200,
              inclinometer<FourByFourGaugeMode::pitch>, "swap_vert_circle"),
        gauge(fourByFourKindId::roll, u"Roll Gauge", u"Standalone roll inclinometer for off-road footage.", 210,
              inclinometer<FourByFourGaugeMode::roll>, "swap_horizontal_circle"),
        // The dual inclinometer of older projects: still drawn by its id, no longer offered.
        {.definition = {.id = QString::fromLatin1(fourByFourKindId::pitchRoll), .category = OverlayCategoryId::fourByFour},
         .listed = false,
         .painter = inclinometer<FourByFourGaugeMode::dual>},
    };
}

KESTROVAN_REGISTER_OVERLAY_KINDS(kinds);

}  // namespace four_by_four_kinds
}  // namespace kestrovan
