// 4K-sized overlay modules, median CPU ms per frame: 4x4 dual in neon, g-force card, detailed
// stopwatch and the acceleration module over a one-hour track (10 Hz).

#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include "app/overlays/acceleration_painter.h"
#include "app/overlays/driving_g_force_painter.h"
#include "app/overlays/four_by_four_pitch_roll_painter.h"
#include "app/overlays/stopwatch_overlay_painter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <vector>

using namespace kestrovan;

namespace {

using kestrovan::bench::cpuMs;
using kestrovan::bench::median;


// Times four overlay painters at fixed pixel sizes and reports the sum of their medians. Each case
// passes a callback that builds a painter from the frame number and draws it; this function runs
// it for 30 frames on one reused image. The median keeps a slow first frame from dominating.
double medianMs(QSize size, const std::function<void(QPainter&, int)>& paint) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frames;
    for (int frame = 0; frame < 30; ++frame) {
        // Clearing stays outside the timed part, so only drawing is counted.
        image.fill(Qt::transparent);
        frames.push_back(cpuMs([&] {
            // The painter is created and destroyed inside the timed lambda, so finishing the
            // drawing is counted too.
            QPainter canvas(&image);
            paint(canvas, frame);
        }));
    }
    return median(frames);
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const auto neon = FourByFourTiltSettings{}.copyWith({.style = FourByFourGaugeStyle::neon});
    const double tilt = medianMs({1152, 606}, [&](QPainter& c, int f) {
        TelemetrySnapshot s;
        // Pitch runs from -15° to 14° while roll falls from 20° to -9°, so each frame shows a new
        // tilt.
        s.fourByFourPitchDeg = f - 15;
        s.fourByFourRollDeg = 20 - f;
        FourByFourPitchRollPainter(s, neon, FourByFourGaugeMode::dual).paint(c, QSizeF(1152, 606));
    });
    const double gForce = medianMs({520, 607}, [](QPainter& c, int f) {
        DrivingGForcePainter(DrivingGForce{0.02 * f, -0.5}).paint(c, QSizeF(520, 607));
    });
    const auto stopwatchData = StopwatchOverlayData{}.copyWith(
        {.design = StopwatchDesign::detailed, .markers = std::vector<StopwatchMarker>{{.timeMs = 0}}});
    const double stopwatch = medianMs({614, 614}, [&](QPainter& c, int f) {
        StopwatchOverlayPainter(stopwatchData, 1000.0 * f).paint(c, QSizeF(614, 614));
    });
    std::vector<TelemetryTrackPoint> points;
    // 36,000 points 100 ms apart make 3,600,000 ms, one hour. Speed swings between 5 and 35 m/s.
    for (int i = 0; i < 36000; ++i) {
        const double t = i * 100.0;
        const double speed = 20 + 15 * std::sin(i / 300.0);
        points.push_back({.ctsMs = t, .speedMps = speed, .odometerMiles = i * 0.001});
    }
    const SharedList<TelemetryTrackPoint> track(points);
    const double acceleration = medianMs({768, 384}, [&](QPainter& c, int f) {
        TelemetrySnapshot s;
        // Starts 50 minutes in, deep inside the track, and advances 33.3 ms a frame, about three
        // frames per track point.
        s.positionMs = 3'000'000 + f * 33.3;
        AccelerationPainter(s, track).paint(c, QSizeF(768, 384));
    });
    std::printf("4x4 dual neon 1152x606: %.3f ms\n", tilt);
    std::printf("g-force card 520x607: %.3f ms\n", gForce);
    std::printf("detailed stopwatch 614x614: %.3f ms\n", stopwatch);
    std::printf("acceleration module 768x384 over a one-hour track: %.3f ms\n", acceleration);
    bench::printFigure("overlay_modules", tilt + gForce + stopwatch + acceleration, "ms");
    return 0;
}
