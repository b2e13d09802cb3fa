// Paint cost of classic titles, frame by frame over a whole clip, as the preview and the export pay it
// (the classic road keeps no cache). Prints the median per frame and its split into layout, blur
// (shadow and glow passes, measured as the difference to the same title without them) and drawing.

#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include "app/models/text_overlay_fonts.h"
#include "app/overlays/text_overlay_painter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <ctime>
#include <vector>

using namespace kestrovan;

namespace {

using kestrovan::bench::cpuMs;
using kestrovan::bench::median;

// The reference height is separate from the canvas because the two can differ: the lower third is
// painted on a strip 65 px high but scaled for a height of 360.
struct Workload {
    const char* name;
    TextOverlayData data;
    QSize canvas;
    double referenceHeight;
};

// Median ms of painting every 30 fps frame of a 5 s clip.
double medianPaintMs(const TextOverlayData& data, QSize canvasSize, double referenceHeight) {
    // One image serves all frames, so its allocation is not timed; it is cleared before each frame
    // so that titles do not pile up.
    QImage image(canvasSize, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frames;
    for (int frame = 0; frame < 150; ++frame) {
        image.fill(Qt::transparent);
        // The painter is built for one moment of the clip, hence anew for each frame and outside
        // the timer. Frame 45 stands at 1500 ms, the last one, 149, at about 4967 ms.
        const TextOverlayPainter painter(data, {frame * 1000.0 / 30, 5000}, referenceHeight);
        frames.push_back(cpuMs([&] {
            // Created inside the timed call, so beginning and ending the QPainter count towards
            // the frame.
            QPainter canvas(&image);
            painter.paint(canvas, QSizeF(canvasSize));
        }));
    }
    return median(frames);
}

// Times only the building of the text styles, over the same 150 moments as medianPaintMs; the
// animation state is worked out before the timer starts. The width passed is the canvas less one
// font size on each side: at 50 px, 1,920 leaves 1,820.
double medianLayoutMs(const TextOverlayData& data, QSize canvasSize, double referenceHeight) {
    std::vector<double> frames;
    for (int frame = 0; frame < 150; ++frame) {
        const TextOverlayPainter painter(data, {frame * 1000.0 / 30, 5000}, referenceHeight);
        const TextAnimState state = TextAnimState::at(data.animations, painter.timing());
        frames.push_back(cpuMs([&] {
            buildTextOverlayTextStyles(painter, data.style, state, painter.fontPx(),
                                       canvasSize.width() - 2 * painter.fontPx());
        }));
    }
    return median(frames);
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    // Has to precede the application object, which picks its platform plugin on construction. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Comes after the application object, which Qt's fonts need, and before the first timed frame.
    TextFontProvider::instance().ensureLoaded();

    TextOverlayData headline;
    headline.content = QStringLiteral("Summit push\nDay three on the ridge\n4,212 m above the sea");
    headline.style.fontWeightIndex = 700;
    headline.style.strokeWidthEm = 0.04;
    headline.style.shadow = TextShadowStyle{};
    headline.style.glow = TextGlowStyle{};
    headline.animations.loopAnim = {TextLoopKind::floating, TextLoopSpeed::normal};

    TextOverlayData lowerThird;
    lowerThird.content = QStringLiteral("Alex Rivera\nLead rider");
    lowerThird.style.align = TextOverlayAlign::left;
    lowerThird.style.fontSizeFrac = 0.06;
    lowerThird.style.background = TextBackgroundStyle{0xCC0F172A, 0.35, 0.3, true, QStringLiteral("lowerThird")};
    lowerThird.style.shadow = TextShadowStyle{};

    const Workload workloads[] = {
        {"headline_1080", headline, QSize(1920, 1080), 1080},
        {"lower_third_360", lowerThird, QSize(358, 65), 360},
    };

    double headlineMs = 0;
    for (const auto& w : workloads) {
        const double total = medianPaintMs(w.data, w.canvas, w.referenceHeight);
        TextOverlayData plain = w.data;
        // Shadow and glow are removed from a copy, because the untouched title is still needed for
        // the layout measurement below.
        plain.style.shadow.reset();
        plain.style.glow.reset();
        const double withoutBlur = medianPaintMs(plain, w.canvas, w.referenceHeight);
        const double layout = medianLayoutMs(w.data, w.canvas, w.referenceHeight);
        // The medians come from separate runs, so noise can make the difference negative; it is
        // then held at 0. With a total of 10 ms, 6 ms without blur and 1 ms of layout, blur is 4
        // ms and drawing the remaining 5 ms.
        const double blur = std::max(0.0, total - withoutBlur);
        std::printf("%s: median %.3f ms per frame (layout %.3f ms, blur %.3f ms, drawing %.3f ms)\n", w.name, total,
                    layout, blur, std::max(0.0, total - layout - blur));
        // Comparing addresses works only because the loop takes w by reference; a copy would never
        // match and the figure would stay 0. The lower third is printed but does not enter the
        // figure.
        if (&w == &workloads[0]) headlineMs = total;
    }
    bench::printFigure("text_title_paint", headlineMs, "ms");
    return 0;
}
