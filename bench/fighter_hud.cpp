// The fighter head-up display in a 1306 × 518 box (0.34 × 0.24 of a 4K frame), with and without glow.
// Median CPU ms per frame over 60 frames.

#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include "app/overlays/fighter_hud_painter.h"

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


// One image serves all 60 frames while the telemetry changes from frame to frame, so no two paints
// get the same input.
double medianFrameMs(bool glow) {
    QImage image(1306, 518, QImage::Format_ARGB32_Premultiplied);
    const auto settings = AviationOverlaySettings{}.copyWith({.hudGlowEnabled = glow});
    std::vector<double> frames;
    for (int frame = 0; frame < 60; ++frame) {
        TelemetrySnapshot s;
        s.speedMph = 200 + frame;
        s.altitudeFt = 8000 + frame * 13;
        // Pitch sweeps -15 to 14 twice and roll -30 to 29 once: frame 37 has pitch -8 and roll 7.
        s.pitchDeg = frame % 30 - 15;
        s.rollDeg = frame % 60 - 30;
        s.headingDeg = frame * 3;
        s.turnRateDegPerSec = 4;
        s.verticalSpeedFpm = 1200;
        // Wiped before each paint, or frames would pile up on each other; it stays outside the
        // timed call.
        image.fill(Qt::transparent);
        frames.push_back(cpuMs([&] {
            // The painter lives inside the lambda, so its setup and its end are part of the
            // frame's cost.
            QPainter canvas(&image);
            FighterHudPainter(s, settings).paint(canvas, QSizeF(1306, 518));
        }));
    }
    return median(frames);
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const double without = medianFrameMs(false);
    const double with = medianFrameMs(true);
    std::printf("fighter HUD 1306 x 518: %.3f ms without glow, %.3f ms with glow (median of 60)\n", without, with);
    bench::printFigure("fighter_hud", with, "ms");
    return 0;
}
