// One export frame of the six aviation gauges, each in a 614 px box (0.16 of a 3840-wide frame): cold
// (static layers recorded and rasterised anew) and warm (static layers from the cache). Median process
// CPU ms per frame (all threads, so the painter's helper threads count too).

#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include "app/overlays/aviation_gauge_painter_for.h"
#include "app/overlays/aviation_gauge_painting.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <vector>

using namespace kestrovan;

namespace {

using kestrovan::bench::cpuMs;
using kestrovan::bench::median;


const char* const kIds[] = {"airspeed", "attitude", "altitude", "heading", "turnCoordinator", "verticalSpeed"};

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    constexpr int kGauges = std::size(kIds);
    // One image per gauge, as each sits at its own place in the export frame; clearing them is not part
    // of drawing the frame.
    std::vector<QImage> images(kGauges, QImage(614, 614, QImage::Format_ARGB32_Premultiplied));
    std::vector<double> cold, warm;
    std::vector<std::vector<double>> warmPerGauge(kGauges);
    for (int frame = 0; frame < 60; ++frame) {
        TelemetrySnapshot s;
        s.speedMph = 40 + frame;
        s.pitchDeg = frame % 20 - 10;
        s.rollDeg = frame % 40 - 20;
        s.altitudeFt = 1000 + frame * 37;
        s.headingDeg = frame * 6;
        s.turnRateDegPerSec = frame % 7 - 3;
        s.verticalSpeedFpm = frame * 50 - 1500;
        // A distinct opacity per cold frame forces every static layer to be recorded and rasterised again.
        const auto coldSettings = AviationOverlaySettings{}.copyWith({.gaugeBackgroundOpacity = 0.5 + frame * 0.001});
        const auto warmSettings = AviationOverlaySettings{};
        for (auto* sink : {&cold, &warm}) {
            const auto& settings = sink == &cold ? coldSettings : warmSettings;
            for (QImage& image : images) image.fill(Qt::transparent);
            double frameMs = 0;
            for (int i = 0; i < kGauges; ++i) {
                const double ms = cpuMs([&] {
                    QPainter canvas(&images[i]);
                    aviationGaugePainterFor(false, QString::fromLatin1(kIds[i]), settings, s)
                        ->paint(canvas, QSizeF(614, 614));
                });
                frameMs += ms;
                if (sink == &warm) warmPerGauge[i].push_back(ms);
            }
            sink->push_back(frameMs);
        }
    }
    for (int i = 0; i < kGauges; ++i) std::printf("  %-16s warm %.3f ms\n", kIds[i], median(warmPerGauge[i]));
    std::printf("six gauges, 614 px box: cold %.3f ms, warm %.3f ms per frame (median of 60)\n", median(cold),
                median(warm));
    bench::printFigure("aviation_gauges", median(warm), "ms");
    return 0;
}
