#include "app/overlays/overlay_kind_rules.h"

#include "app/overlays/kinds/overlay_kind_registry.h"

namespace kestrovan {

const OverlayKindRules& overlayKindRules(QStringView overlayId) {
    static const OverlayKindRules generic;
    const OverlayKind* kind = overlayKindById(overlayId);
    return kind ? kind->rules : generic;
}

std::optional<QSizeF> newOverlayClipSize(const OverlayKindRules& rules, double canvasAspect) {
    if (rules.newClipSquareOnScreen) {
        const double width = canvasAspect >= 1 ? 0.18 : 0.34;
        return QSizeF(width, width * canvasAspect);
    }
    return rules.newClipSize;
}

}  // namespace kestrovan
