// One export frame of the six aviation gauges in a 614 px box (0.16 of a 3840-wide frame): cold
// (static layers recorded anew) and warm (replayed from the picture cache). Median CPU ms per frame.

#include "bench/bench_report.h"

#include "app/widgets/aviation_gauge_painter_for.h"
#include "app/widgets/aviation_gauge_painting.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <ctime>
#include <vector>

using namespace kestrovan;

namespace {

template <typename F>
double cpuMs(F&& work) {
    timespec start{}, end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    work();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    return (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char* const kIds[] = {"airspeed", "attitude", "altitude", "heading", "turnCoordinator", "verticalSpeed"};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QImage image(614, 614, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> cold, warm;
    for (int frame = 0; frame < 60; ++frame) {
        TelemetrySnapshot s;
        s.speedMph = 40 + frame;
        s.pitchDeg = frame % 20 - 10;
        s.rollDeg = frame % 40 - 20;
        s.altitudeFt = 1000 + frame * 37;
        s.headingDeg = frame * 6;
        s.turnRateDegPerSec = frame % 7 - 3;
        s.verticalSpeedFpm = frame * 50 - 1500;
        // A distinct opacity per cold frame forces every static layer to be recorded again.
        const auto coldSettings = AviationOverlaySettings{}.copyWith({.gaugeBackgroundOpacity = 0.5 + frame * 0.001});
        const auto warmSettings = AviationOverlaySettings{};
        for (auto* sink : {&cold, &warm}) {
            const auto& settings = sink == &cold ? coldSettings : warmSettings;
            sink->push_back(cpuMs([&] {
                for (const char* id : kIds) {
                    image.fill(Qt::transparent);
                    QPainter canvas(&image);
                    aviationGaugePainterFor(false, QString::fromLatin1(id), settings, s)->paint(canvas, QSizeF(614, 614));
                }
            }));
        }
    }
    std::printf("six gauges, 614 px box: cold %.3f ms, warm %.3f ms per frame (median of 60)\n", median(cold),
                median(warm));
    bench::printFigure("aviation_gauges", median(warm), "ms");
    return 0;
}
