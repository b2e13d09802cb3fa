/*
 * Turns an overlay id into its painter through the kind registry, and holds the stopwatch and text
 * contents to fall back on. Both defaults are built on first use and then shared by reference, so
 * callers must copy one before changing it.
 */
#include "app/overlays/overlay_painter_factory.h"

#include "app/overlays/kinds/overlay_kind_registry.h"

namespace kestrovan {

const StopwatchOverlayData& defaultFactoryStopwatch() {
    static const StopwatchOverlayData data = StopwatchOverlayData::defaults().copyWith(
        {.markers = std::vector<StopwatchMarker>{StopwatchMarker{.timeMs = 0, .action = StopwatchAction::start}}});
    return data;
}

const TextOverlayData& defaultFactoryText() {
    static const TextOverlayData data = [] {
        TextOverlayData d;
        d.content = QStringLiteral("Your text");
        d.animations.inAnim = TextAnimSpec{TextAnimKind::fade, 500, TextAnimDirection::up};
        d.animations.outAnim = TextAnimSpec{TextAnimKind::fade, 500, TextAnimDirection::up};
        d.animations.loopAnim = TextLoopSpec{TextLoopKind::none, TextLoopSpeed::normal};
        d.presetId = QStringLiteral("clean");
        return d;
    }();
    return data;
}

// Hands out the kind's painter function without calling it. An unknown id, or a kind with no
// painter, gives an empty maker, just as createOverlayPainter gives null.
OverlayPainterMaker overlayPainterMakerFor(const QString& overlayId) {
    const OverlayKind* kind = overlayKindById(overlayId);
    return kind && kind->painter ? OverlayPainterMaker(kind->painter) : OverlayPainterMaker();
}

std::unique_ptr<CanvasPainter> createOverlayPainter(const OverlayPainterRequest& request) {
    const OverlayKind* kind = overlayKindById(request.overlayId);
    return kind && kind->painter ? kind->painter(request) : nullptr;
}

}  // namespace kestrovan
