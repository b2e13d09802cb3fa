/*
 * Looks an overlay id up in the kind registry and builds the painter through the kind's gauge
 * function.
 */
#include "app/overlays/aviation_gauge_painter_for.h"

#include "app/overlays/kinds/overlay_kind_registry.h"

namespace kestrovan {

bool isAviationGaugeId(const QString& id) {
    const OverlayKind* kind = overlayKindById(id);
    return kind && kind->gauge;
}

std::unique_ptr<CanvasPainter> aviationGaugePainterFor(bool compact, const QString& id, const AviationOverlaySettings& settings,
                                                       const TelemetrySnapshot& snapshot) {
    const OverlayKind* kind = overlayKindById(id);
    // An unknown id and a kind without a gauge function both give null, so callers must check the
    // result.
    return kind && kind->gauge ? kind->gauge(compact, settings, snapshot) : nullptr;
}

}  // namespace kestrovan
