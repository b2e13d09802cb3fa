// The snow descent rail, every switch on, one frame with the two-hour 10 Hz recording (72,000 points), blurs on.
// Median CPU ms per frame; 3840 × 2160 first, 1920 × 1080 last.

#include "bench/bench_main.h"
#include "bench/sport_overlay_bench.h"

#include "app/overlays/snow_descent_rail_painter.h"

#include <QGuiApplication>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const bench::SportDescent d = bench::sportDescent();
    bench::reportSportPainter("sport_descent_rail", [&](int frame) -> std::unique_ptr<CanvasPainter> {
        // Frames through the middle of the run, where the spray, glows and readouts are all lit.
        const TelemetrySnapshot s = bench::sportSnapshotAt(d, 30000 + frame * 37);
        return std::make_unique<SnowDescentRailPainter>(s, d.track, d.altitudes, SpeedometerUnit::mph, DirtbikeAltitudeUnit::feet, true, true, 0.78, GaugeMarkingsSide::right, true, true, true, true, true, true);
    });
    return 0;
}
