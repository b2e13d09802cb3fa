#include "app/overlays/kinds/overlay_kind.h"

#include "app/overlays/text_overlay_canvas_painter.h"

namespace kestrovan {
namespace text_kind {

std::vector<OverlayKind> kinds() {
    return {{
        .definition = {.id = QStringLiteral("textOverlay"),
                       .category = OverlayCategoryId::text,
                       .label = QStringLiteral("Text"),
                       .description = QStringLiteral("Styled text with one-tap presets and in/out/loop animations."),
                       .previewAspectRatio = 25.0 / 9.0},
        .rank = 250,
        .rules = {.newClipOffset = QPointF(0.25, 0.72), .newClipSize = QSizeF(0.5, 0.18), .contentPerClip = true, .carriesText = true},
        .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
            return std::make_unique<TextOverlayCanvasPainter>(TextOverlayPainter(r.textData.value_or(defaultFactoryText()),
                                                                                 r.textTiming.value_or(kDefaultTextTiming),
                                                                                 r.referenceHeight.value_or(kDefaultTextReferenceHeight)));
        },
        .icon = QStringLiteral("title"),
        .card = {.family = QStringLiteral("text")},
    }};
}

KESTROVAN_REGISTER_OVERLAY_KINDS(kinds);

}  // namespace text_kind
}  // namespace kestrovan
