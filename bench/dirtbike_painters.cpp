// The dirt-bike gauges one frame each at 1152 × 540 (a large overlay on a 4K frame), a new painter per
// frame as the export makes them. Median CPU ms per frame for each of the eight presentations; the
// slowest last.

#include "bench/bench_main.h"
#include "bench/sport_overlay_bench.h"

#include "app/overlays/dirtbike_compass_painter.h"
#include "app/overlays/dirtbike_endurance_painter.h"
#include "app/overlays/dirtbike_speedometer_painter.h"
#include "app/overlays/dirtbike_trip_gauge_painter.h"

#include <QGuiApplication>

#include <algorithm>
#include <utility>

using namespace kestrovan;

// Times each gauge presentation through a factory that builds a painter for a given frame number.
// The factories share one generated descent and one snapshot function, so every presentation is
// measured over the same stretch of the ride. Each median is printed, and only the largest becomes
// the headline figure, so a gain in a faster gauge shows in its own line but not in the headline.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const bench::SportDescent d = bench::sportDescent();
    // Frames start at track index 30,000 and move 37 points at a time, so consecutive frames show
    // different readings: frame 2 reads index 30,074 with a heading of 14.6 degrees. The track has
    // to be long enough for the highest frame asked for, since the index is not checked.
    const auto snapshotAt = [&](int frame) {
        TelemetrySnapshot s = bench::sportSnapshotAt(d, 30000 + frame * 37);
        s.odometerMiles = d.track[static_cast<std::size_t>(30000 + frame * 37)].odometerMiles;
        s.headingDeg = frame * 7.3;
        s.timeOfDaySeconds = 36000 + s.positionMs / 1000;
        return s;
    };
    using Make = std::function<std::unique_ptr<CanvasPainter>(int)>;
    // The returned factory runs after this call has ended, so style must be captured by value. The
    // reference capture reaches only objects of the enclosing function, which outlive the
    // measuring loop.
    const auto speed = [&](DirtbikeSpeedStyle style) -> Make {
        return [&, style](int f) {
            return std::make_unique<DirtbikeSpeedometerPainter>(snapshotAt(f),
                                                                DirtbikeSpeedometerSettings::defaults().copyWith({.style = style}));
        };
    };
    const auto trip = [&](DirtbikeTripStyle style) -> Make {
        return [&, style](int f) {
            // A reset just passed, so the roller is spinning.
            const double reset = snapshotAt(f).positionMs - 500;
            return std::make_unique<DirtbikeTripGaugePainter>(
                snapshotAt(f), DirtbikeTripGaugeSettings::defaults().copyWith({.style = style, .tripResetPointsMs = std::vector<double>{1000, reset}}),
                d.track);
        };
    };
    // std::function gives the differently typed factories one common type, so a single loop can
    // measure them all.
    const std::vector<std::pair<std::string, Make>> presentations{
        {"speedometer classic dial", speed(DirtbikeSpeedStyle::classicDial)},
        {"speedometer digital hud", speed(DirtbikeSpeedStyle::digitalHud)},
        {"speedometer rally minimal", speed(DirtbikeSpeedStyle::rallyMinimal)},
        {"trip classic roller", trip(DirtbikeTripStyle::classicRoller)},
        {"trip digital panel", trip(DirtbikeTripStyle::digitalPanel)},
        {"trip rally strip", trip(DirtbikeTripStyle::rallyStrip)},
        {"endurance dash",
         [&](int f) {
             return std::make_unique<DirtbikeEndurancePainter>(
                 snapshotAt(f), DirtbikeEnduranceSettings::defaults().copyWith({.rtResetPointsMs = std::vector<double>{600000}}), d.track);
         }},
        {"compass", [&](int f) { return std::make_unique<DirtbikeCompassPainter>(snapshotAt(f).headingDeg, true, 0.25); }},
    };
    std::string slowestName;
    double slowest = 0;
    for (const auto& [name, make] : presentations) {
        const double ms = bench::sportMedianFrameMs(1152, 540, 40, make);
        std::printf("%s 1152 x 540: %.3f ms per frame (median of 40)\n", name.c_str(), ms);
        // Starting from 0 with a strict comparison, the first of two equally slow presentations
        // keeps its name.
        if (ms > slowest) slowest = ms, slowestName = name;
    }
    std::printf("slowest: %s\n", slowestName.c_str());
    bench::printFigure("dirtbike_painters", slowest, "ms");
    return 0;
}
