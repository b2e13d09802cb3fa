/*
 * Finds the behaviour rules of an overlay kind through the registry and derives the starting size
 * of its new clips.
 */
#include "app/overlays/overlay_kind_rules.h"

#include "app/overlays/kinds/overlay_kind_registry.h"

namespace kestrovan {

namespace {

const OverlayKindRules& rulesOf(const OverlayKind* kind) {
    static const OverlayKindRules generic;
    return kind ? kind->rules : generic;
}

}  // namespace

const OverlayKindRules& overlayKindRules(QStringView overlayId) { return rulesOf(overlayKindById(overlayId)); }

const OverlayKindRules& overlayKindRules(const QString& overlayId) { return rulesOf(overlayKindById(overlayId)); }

std::optional<QSizeF> newOverlayClipSize(const OverlayKindRules& rules, double canvasAspect) {
    if (rules.newClipSquareOnScreen) {
        const double width = canvasAspect >= 1 ? 0.18 : 0.34;
        // Sizes are fractions of the frame, so on a 1920 x 1080 canvas 0.18 by 0.32 is 345.6
        // pixels both ways.
        return QSizeF(width, width * canvasAspect);
    }
    return rules.newClipSize;
}

}  // namespace kestrovan
