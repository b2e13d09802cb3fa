#include "app/overlays/overlay_kind_rules.h"

namespace kestrovan {

const OverlayKindRules& overlayKindRules(QStringView overlayId) {
    static const OverlayKindRules generic;
    static const OverlayKindRules stopwatch{.newClipOffset = QPointF(0.06, 0.2),
                                            .newClipSquareOnScreen = true,
                                            .runsToVideoEnd = true,
                                            .contentPerClip = true,
                                            .carriesStopwatch = true};
    static const OverlayKindRules text{.newClipOffset = QPointF(0.25, 0.72),
                                       .newClipSize = QSizeF(0.5, 0.18),
                                       .contentPerClip = true,
                                       .carriesText = true};
    static const OverlayKindRules map{.drawsMapBasemap = true};
    if (overlayId == u"stopwatch") return stopwatch;
    if (overlayId == u"textOverlay") return text;
    if (overlayId == u"map") return map;
    return generic;
}

std::optional<QSizeF> newOverlayClipSize(const OverlayKindRules& rules, double canvasAspect) {
    if (rules.newClipSquareOnScreen) {
        const double width = canvasAspect >= 1 ? 0.18 : 0.34;
        return QSizeF(width, width * canvasAspect);
    }
    return rules.newClipSize;
}

}  // namespace kestrovan
