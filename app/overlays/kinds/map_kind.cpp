#include "app/overlays/kinds/overlay_kind.h"
#include "app/overlays/kinds/map_kind.h"

#include "app/overlays/map_overlay_preview_painter.h"

namespace kestrovan {
namespace map_kind {

std::vector<OverlayKind> kinds() {
    OverlayKind map{
        .definition = {.id = QString::fromLatin1(mapKindId::map),
                       .category = OverlayCategoryId::maps,
                       .label = QStringLiteral("Map"),
                       .description = QStringLiteral("Top-down street/satellite/topo map with your route and live position."),
                       .drawsTrack = true},
        .rank = 10,
        .rules = {.drawsMapBasemap = true, .dataRangeOnlyInOverview = true, .dataRangeInOwnCard = true},
        .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
            return std::make_unique<MapOverlayPainter>(r.mapBasemap, r.trackPoints, r.snapshot, r.settings.mapSettings);
        },
        // The library shows a drawn map, never real tiles.
        .swatchPainter = []() -> std::unique_ptr<CanvasPainter> { return std::make_unique<MapOverlayPreviewPainter>(); },
        .card = {.family = QStringLiteral("map")},
    };
    std::vector<OverlayKind> all;
    all.push_back(std::move(map));
    return all;
}

KESTROVAN_REGISTER_OVERLAY_KINDS(kinds);

}  // namespace map_kind

}  // namespace kestrovan
