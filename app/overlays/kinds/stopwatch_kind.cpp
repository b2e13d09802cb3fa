#include "app/overlays/kinds/overlay_kind.h"

#include "app/overlays/stopwatch_overlay_painter.h"

namespace kestrovan {
namespace stopwatch_kind {

std::vector<OverlayKind> kinds() {
    return {{
        .definition = {.id = QStringLiteral("stopwatch"),
                       .category = OverlayCategoryId::carTrack,
                       .label = QStringLiteral("Stopwatch"),
                       .description = QStringLiteral("Start and stop a chronograph at video moments. No GPS required."),
                       .defaultSize = {0.24, 0.24}},
        .rank = 170,
        .rules = {.newClipOffset = QPointF(0.06, 0.2),
                  .newClipSquareOnScreen = true,
                  .runsToVideoEnd = true,
                  .contentPerClip = true,
                  .carriesStopwatch = true},
        .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
            return std::make_unique<StopwatchOverlayPainter>(r.stopwatchData.value_or(defaultFactoryStopwatch()),
                                                             r.stopwatchTimeMs.value_or(kDefaultStopwatchTimeMs));
        },
        .icon = QStringLiteral("timer"),
        .swatchInsets = {4, 4, 4, 4},
        .card = {.family = QStringLiteral("stopwatch")},
    }};
}

KESTROVAN_REGISTER_OVERLAY_KINDS(kinds);

}  // namespace stopwatch_kind
}  // namespace kestrovan
