// One frame of each transition kind's preview at 200 x 148, as a hovered library tile paints it on
// every animation tick: progress varies frame to frame, the two scenes are drawn once per size.
// Figure: median process CPU ms per frame of the slowest kind (the first, cold frame reported apart).

#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include "app/widgets/inspector/transition_preview.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const TimelineTransitionKind kinds[] = {
        TimelineTransitionKind::crossDissolve, TimelineTransitionKind::dipToBlack, TimelineTransitionKind::dipToWhite,
        TimelineTransitionKind::additiveDissolve, TimelineTransitionKind::wipe,   TimelineTransitionKind::push,
        TimelineTransitionKind::fadeIn,         TimelineTransitionKind::fadeOut};
    const char* names[] = {"crossDissolve", "dipToBlack", "dipToWhite", "additiveDissolve",
                           "wipe",          "push",       "fadeIn",     "fadeOut"};
    QImage image(200, 148, QImage::Format_ARGB32_Premultiplied);
    const auto paintFrame = [&](TimelineTransitionKind kind, double progress) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        TransitionPreviewFrame{kind, progress, 200, 148}.paint(painter, QSizeF(200, 148));
    };
    const double coldMs = kestrovan::bench::cpuMs([&] { paintFrame(TimelineTransitionKind::crossDissolve, 0.3); });
    std::printf("first frame (scenes drawn): %.3f ms\n", coldMs);

    double slowest = 0;
    for (size_t k = 0; k < std::size(kinds); ++k) {
        std::vector<double> samples;
        for (int round = 0; round < 30; ++round) {
            samples.push_back(kestrovan::bench::cpuMs([&] {
                for (int frame = 0; frame < 20; ++frame) paintFrame(kinds[k], (round * 20 + frame) % 97 / 96.0);
            }) / 20);
        }
        const double ms = kestrovan::bench::median(samples);
        std::printf("%-17s %.4f ms per frame\n", names[k], ms);
        slowest = std::max(slowest, ms);
    }
    kestrovan::bench::printFigure("transition_preview", slowest, "ms");
    return 0;
}
