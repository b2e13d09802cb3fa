// Paint cost of an AI title whose design lists far more than is animated, as a project file or an AI
// answer may: 25,000 particle entries (the costliest presets first, 40 particles each), 5,000
// behaviours, 5,000 tracks in every phase and 100,000 glyphs, on a 1080p frame. Prints the median
// frame over the clip and the slowest one, the first (cache-missing) frame included.

#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include "app/models/text_overlay_fonts.h"
#include "app/overlays/text_overlay_painter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <memory>
#include <vector>

using namespace kestrovan;

namespace {

using kestrovan::bench::cpuMs;
using kestrovan::bench::median;

constexpr double kHugeClipMs = 5000;
const QSize kHugeCanvas(1920, 1080);

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TextFontProvider::instance().ensureLoaded();

    TextAiAnim anim;
    anim.inPhase = TextAiPhase::withPreset(QStringLiteral("typeOnIn"));
    anim.inPhase.unit = TextAiUnit::character;
    anim.inPhase.durationMs = 1500;
    anim.inPhase.beam = TextAiBeam{QStringLiteral("laser"), std::nullopt};
    anim.loop = TextAiLoop{};
    anim.loop->unit = TextAiUnit::character;
    const char* presets[] = {"smokeRise", "fireRise", "glyphRain", "emberSparks", "bubbleRise", "weldSparks", "snowFall"};
    const TextAiParticleAt ats[] = {TextAiParticleAt::loop, TextAiParticleAt::inFront, TextAiParticleAt::inEnd};
    for (int i = 0; i < 25000; ++i) {
        TextAiParticle particle;
        particle.preset = QString::fromLatin1(presets[i % 7]);
        particle.at = ats[i % 3];
        particle.count = 40;
        anim.particles.push_back(particle);
    }
    for (int i = 0; i < 5000; ++i) anim.behaviors.push_back({i % 2 ? QStringLiteral("impactShake") : QStringLiteral("glowBreathe"), 1, 1, std::nullopt});
    for (int i = 0; i < 5000; ++i) {
        anim.inPhase.props.push_back({QStringLiteral("blurEm"), QStringLiteral("0.06 * (1 - t)")});
        anim.outPhase.props.push_back({QStringLiteral("opacity"), QStringLiteral("1 - t")});
        anim.loop->props.push_back({QStringLiteral("rotationDeg"), QStringLiteral("sin(t * 6.28) * 3")});
    }
    TextOverlayData title;
    for (int i = 0; i < 10000; ++i) title.content += QStringLiteral("Ridge ride");  // 100,000 glyphs
    title.style.fontWeightIndex = 700;
    title.style.glow = TextGlowStyle{};
    title.aiAnim = std::make_shared<const TextAiAnim>(std::move(anim));

    QImage image(kHugeCanvas, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frames;
    for (int frame = 0; frame < kHugeClipMs * 30 / 1000; frame += 5) {
        image.fill(Qt::transparent);
        const TextOverlayPainter painter(title, {frame * 1000.0 / 30, kHugeClipMs}, kHugeCanvas.height());
        frames.push_back(cpuMs([&] {
            QPainter canvas(&image);
            painter.paint(canvas, QSizeF(kHugeCanvas));
        }));
    }
    std::printf("slowest frame (the first, with layout and compile): %.3f ms\n", *std::max_element(frames.begin(), frames.end()));
    bench::printFigure("ai_title_huge_design", median(frames), "ms");
    return 0;
}
