// Paint cost of an AI-animated title on a 1080p frame with warm caches, as the preview and the export
// pay it: 40 glyphs each blurred, glowing and outlined, a laser beam riding the entrance and about 60
// particles. Also prints the first (cache-missing) frame, a 120-glyph scrambling title and the split
// into layout, unit layers, glyph passes and particles (each the difference to the title without it).

#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include "app/models/text_overlay_fonts.h"
#include "app/text_ai/text_ai_particles.h"
#include "app/overlays/text_ai_layout.h"
#include "app/overlays/text_overlay_painter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <memory>
#include <vector>

using namespace kestrovan;

namespace {

using kestrovan::bench::cpuMs;
using kestrovan::bench::median;

constexpr double kAiBenchClipMs = 5000;
const QSize kAiBenchCanvas(1920, 1080);

// Clearing the image and building the painter stay outside the measured lambda. The clearing is
// needed because each frame would otherwise be blended over the one before.
double paintAiFrameMs(const TextOverlayData& data, double clipMs, QImage& image) {
    image.fill(Qt::transparent);
    const TextOverlayPainter painter(data, {clipMs, kAiBenchClipMs}, kAiBenchCanvas.height());
    return cpuMs([&] {
        QPainter canvas(&image);
        painter.paint(canvas, QSizeF(kAiBenchCanvas));
    });
}

// Median over every 30 fps frame of the clip, after one frame to warm the caches.
double medianAiFrameMs(const TextOverlayData& data) {
    QImage image(kAiBenchCanvas, QImage::Format_ARGB32_Premultiplied);
    // This time is thrown away: it holds the layout and compile work for a new spec, which the
    // later frames find cached.
    paintAiFrameMs(data, 0, image);
    std::vector<double> frames;
    // 5,000 ms at 30 fps gives 150 frames, from 0 to about 4,967 ms, so entrance, hold and exit
    // are all sampled and a few slow frames barely move the median.
    for (int frame = 0; frame < kAiBenchClipMs * 30 / 1000; ++frame) frames.push_back(paintAiFrameMs(data, frame * 1000.0 / 30, image));
    return median(frames);
}

// Takes the title by value and puts a copy of the spec behind a new pointer, so variants can be
// derived from one title and one spec without changing each other.
TextOverlayData withSpec(TextOverlayData data, const TextAiAnim& anim) {
    data.aiAnim = std::make_shared<const TextAiAnim>(anim);
    return data;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    // Qt picks its platform plugin while the application object is built, so this must come first.
    // A value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TextFontProvider::instance().ensureLoaded();

    TextOverlayData title;
    title.content = QStringLiteral("Forty glyphs ride the high ridge at first light!");  // 40 glyphs, 8 spaces
    title.style.fontWeightIndex = 700;
    title.style.strokeWidthEm = 0.04;
    title.style.glow = TextGlowStyle{};

    TextAiAnim anim;
    anim.inPhase = TextAiPhase::withPreset(QStringLiteral("typeOnIn"));
    anim.inPhase.unit = TextAiUnit::character;
    anim.inPhase.durationMs = 1500;
    anim.inPhase.beam = TextAiBeam{QStringLiteral("laser"), std::nullopt};
    // The blur shrinks as the entrance runs: 0.06 em at t = 0, 0.03 at t = 0.5 and none at t = 1.
    anim.inPhase.props = {{QStringLiteral("blurEm"), QStringLiteral("0.06 * (1 - t)")}};
    anim.outPhase = TextAiPhase::withPreset(QStringLiteral("fadeOut"));
    anim.outPhase.unit = TextAiUnit::character;
    anim.loop = TextAiLoop{};
    anim.loop->unit = TextAiUnit::character;
    // A constant blur in the loop keeps unit layers in use after the entrance; without it the held
    // frames would show no layer cost.
    anim.loop->props = {{QStringLiteral("blurEm"), QStringLiteral("0.02")}};
    TextAiParticle stars;
    stars.preset = QStringLiteral("starBurst");
    stars.at = TextAiParticleAt::loop;
    stars.count = 30;
    // Copied from the first entry, so it also asks for 30 particles in the loop: 60 in total.
    TextAiParticle dots = stars;
    dots.preset = QStringLiteral("routeDots");
    anim.particles = {stars, dots};

    const TextOverlayData full = withSpec(title, anim);
    // How many particles a held frame draws, for the record.
    const auto layout = cachedAiTextLayout(full.content, full.style, QSizeF(kAiBenchCanvas), anim.layout, false,
                                           textFontPx(full.style.fontSizeFrac, kAiBenchCanvas.height()));
    // Counted at 2,500 ms, the middle of the clip and past the 1,500 ms entrance.
    const auto visuals = buildTextAiParticleVisuals(anim, layout->bounds, QSizeF(kAiBenchCanvas), 0xFFFFFFFF, {},
                                                    {2500, kAiBenchClipMs}, textFontPx(0.07, 1080),
                                                    {layout->charCount, layout->wordCount, layout->lineCount});

    // The first frame: a spec and a text the caches have not seen.
    QImage image(kAiBenchCanvas, QImage::Format_ARGB32_Premultiplied);
    // The layout call above has already cached the title's text, so this one ends in "?" instead
    // of "!" to miss that cache while keeping the same number of glyphs.
    TextOverlayData fresh = withSpec(title, anim);
    fresh.content = QStringLiteral("Forty glyphs ride the high ridge at first light?");
    const double firstMs = paintAiFrameMs(fresh, 200, image);
    std::vector<double> layoutBuilds;
    for (int i = 0; i < 5; ++i) {
        // Calls the building function rather than the cached one, so each of the five runs lays
        // the text out again.
        layoutBuilds.push_back(cpuMs([&] {
            buildAiTextLayout(title.content, title.style, QSizeF(kAiBenchCanvas), std::nullopt, false,
                              textFontPx(title.style.fontSizeFrac, kAiBenchCanvas.height()));
        }));
    }

    // The baseline for the split: each variant below drops one feature from this title, and the
    // loss in time is that feature's share.
    const double total = medianAiFrameMs(full);
    // Both blurs have to go, the entrance's and the loop's, or layers would still be needed in
    // part of the clip.
    TextAiAnim unblurred = anim;
    unblurred.inPhase.props.clear();
    unblurred.loop->props.clear();
    const double withoutLayers = medianAiFrameMs(withSpec(title, unblurred));
    // Only the style changes here; the copy shares its animation with the full title.
    TextOverlayData plainStyle = full;
    plainStyle.style.glow.reset();
    plainStyle.style.strokeWidthEm = 0;
    const double withoutPasses = medianAiFrameMs(plainStyle);
    TextAiAnim still = anim;
    still.particles.clear();
    const double withoutParticles = medianAiFrameMs(withSpec(title, still));

    TextOverlayData scrambling;
    scrambling.style.fontSizeFrac = 0.03;
    // Four lines of 30 equal letters, "A" to "D", make the 120 glyphs; the last line gets no line
    // break.
    for (int line = 0; line < 4; ++line) scrambling.content += QString(30, QLatin1Char('A' + line)) + (line < 3 ? "\n" : "");
    TextAiAnim scramble;
    scramble.inPhase.unit = TextAiUnit::character;
    scramble.loop = TextAiLoop{};
    scramble.loop->unit = TextAiUnit::character;
    scramble.loop->props = {{QStringLiteral("scramble"), QStringLiteral("0.5")}};
    const double scrambleMs = medianAiFrameMs(withSpec(scrambling, scramble));

    std::printf("particles on a held frame: %zu\n", visuals.size());
    std::printf("first frame (layout and compile): %.3f ms; a fresh layout alone %.3f ms\n", firstMs, median(layoutBuilds));
    // Shares are clamped at 0 because noise can make a variant slower than the full title. With a
    // total of 10 ms and variants of 6, 7 and 9 ms, the shares are 4, 3 and 1 and the rest is 2.
    // Features can overlap in cost, so the split is an estimate.
    std::printf("split: unit layers %.3f ms, glyph passes (glow and stroke) %.3f ms, particles %.3f ms, rest %.3f ms\n",
                std::max(0.0, total - withoutLayers), std::max(0.0, total - withoutPasses),
                std::max(0.0, total - withoutParticles),
                std::max(0.0, total - (total - withoutLayers) - (total - withoutPasses) - (total - withoutParticles)));
    std::printf("120-glyph scrambling title: %.3f ms per frame\n", scrambleMs);
    bench::printFigure("ai_title_frame", total, "ms");
    return 0;
}
