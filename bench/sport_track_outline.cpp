// The track outline one frame with the two-hour 10 Hz recording (72,000 points), blurs on.
// Median CPU ms per frame; 3840 × 2160 first, 1920 × 1080 last.

#include "bench/bench_main.h"
#include "bench/sport_overlay_bench.h"

#include "app/overlays/track_outline_painter.h"

#include <QGuiApplication>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const bench::SportDescent d = bench::sportDescent();
    bench::reportSportPainter("sport_track_outline", [&](int frame) -> std::unique_ptr<CanvasPainter> {
        // Frames through the middle of the run, where the spray, glows and readouts are all lit.
        const TelemetrySnapshot s = bench::sportSnapshotAt(d, 30000 + frame * 37);
        return std::make_unique<TrackOutlinePainter>(d.track, s);
    });
    return 0;
}
