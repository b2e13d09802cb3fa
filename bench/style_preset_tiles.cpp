// Painting the Style tab's ten "Aa" preset tiles and the Motion tab's thirteen entrance tiles at
// rest, from nothing (the tiles keep the pictures afterwards). CPU time of the process, median of
// rounds.
#include "app/models/text_style_presets.h"
#include "app/widgets/inspector/text_anim_previews.h"
#include "app/widgets/inspector/text_editor_tabs.h"
#include "app/overlays/text_overlay_painter.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/offscreen_widgets_app.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

using namespace kestrovan;

// Measures painting two sets of small text tiles, one per style preset and one per entrance
// animation. The animation data is prepared once up front, while images and painters are created
// anew in every round, so no finished picture carries over. One untimed round comes first, then
// twenty are sampled.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    bench::OffscreenWidgetsApp app(argc, argv);
    const TextOverlayStyle titleStyle = defaultTextOverlay().style;
    std::vector<TextOverlayData> motionTiles;
    // The kinds are made by casting 0 to 12, so this relies on the enum values being consecutive
    // from zero.
    for (int kind = 0; kind < 13; ++kind) {
        TextOverlayAnimations animations;
        animations.inAnim = {TextAnimKind(kind), 900, TextAnimDirection::up};
        animations.outAnim = {TextAnimKind::none, 500, TextAnimDirection::up};
        motionTiles.push_back(defaultTextOverlay().copyWith({.content = "Text", .style = titleStyle, .animations = animations}));
    }
    const auto paintAll = [&] {
        for (const TextStylePreset& preset : textStylePresets()) {
            QImage tile(72, 46, QImage::Format_ARGB32_Premultiplied);
            tile.fill(Qt::transparent);
            QPainter painter(&tile);
            painter.setRenderHint(QPainter::Antialiasing);
            TextOverlayPainter(TextStylePresetTile::previewData(preset.style),
                               TextClipTiming{TextStylePresetTile::clipTimeMs, TextStylePresetTile::clipDurationMs},
                               TextStylePresetTile::referenceHeight)
                .paint(painter, tile.size());
        }
        for (const TextOverlayData& data : motionTiles) {
            QImage strip(80, TextAnimPreviewTile::stripHeight, QImage::Format_ARGB32_Premultiplied);
            strip.fill(Qt::transparent);
            QPainter painter(&strip);
            painter.setRenderHint(QPainter::Antialiasing);
            // Dividing by the style's font fraction gives a reference height at which the text
            // measures 17: a fraction of 0.1 would give 170.
            TextOverlayPainter(data, TextClipTiming{400, 1800}, 17 / data.style.fontSizeFrac).paint(painter, strip.size());
        }
    };
    paintAll();  // fonts registered and laid out once, as in a running editor
    std::vector<double> samples;
    for (int round = 0; round < 20; ++round) samples.push_back(bench::cpuMs(paintAll));
    // Each sample covers the complete set, not one tile. The tile counts in the label are fixed
    // text and must be edited if either set changes.
    bench::printFigure("style_preset_tiles", bench::median(samples), "ms for 10 preset and 13 motion tiles at rest");
    return 0;
}
