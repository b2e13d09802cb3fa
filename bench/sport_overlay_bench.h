#pragma once

// Shared by the sport overlay benchmarks: a two-hour descent at 10 Hz (72,000 track and altitude
// points) and the median CPU time of one painted frame.

#include "bench/bench_report.h"

#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"
#include "app/util/shared_list.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrovan::bench {

struct SportDescent {
    SharedList<TelemetryTrackPoint> track;
    SharedList<TelemetryAltitudePoint> altitudes;
};

inline SportDescent sportDescent(int points = 72000) {
    std::vector<TelemetryTrackPoint> track;
    std::vector<TelemetryAltitudePoint> altitudes;
    double odometer = 0;
    for (int i = 0; i < points; ++i) {
        const double u = static_cast<double>(i) / points;
        TelemetryTrackPoint p;
        p.ctsMs = i * 100.0;
        p.xMeters = 1500 * std::sin(u * 6.28 * 3) + 400 * u;
        p.yMeters = -4000 * u + 300 * std::cos(u * 6.28 * 7);
        p.speedNorm = 0.5 + 0.5 * std::sin(u * 6.28 * 11);
        odometer += (4 + 8 * p.speedNorm) * 0.1 / 1609.344;
        p.odometerMiles = odometer;
        track.push_back(p);
        altitudes.push_back({p.ctsMs, 9000 - 4000 * u + 60 * std::sin(u * 6.28 * 40)});
    }
    return {std::move(track), std::move(altitudes)};
}

inline TelemetrySnapshot sportSnapshotAt(const SportDescent& descent, int index) {
    TelemetrySnapshot s;
    const TelemetryTrackPoint& p = descent.track[static_cast<std::size_t>(index)];
    s.positionMs = p.ctsMs;
    s.altitudeFt = descent.altitudes[static_cast<std::size_t>(index)].altitudeFt;
    s.speedMph = 10 + 30 * p.speedNorm;
    s.speedKmh = s.speedMph * 1.609344;
    s.trackX = p.xMeters;
    s.trackY = p.yMeters;
    return s;
}

// Median CPU ms of painting one frame of a w × h canvas, a new painter per frame as the export makes them.
inline double sportMedianFrameMs(int w, int h, int frames,
                                 const std::function<std::unique_ptr<CanvasPainter>(int frame)>& make) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    // One frame first, so that one-off series builds and font loading are not counted.
    {
        image.fill(Qt::transparent);
        QPainter canvas(&image);
        make(0)->paint(canvas, QSizeF(w, h));
    }
    for (int frame = 0; frame < frames; ++frame) {
        const auto painter = make(frame);
        image.fill(Qt::transparent);
        times.push_back(cpuMs([&] {
            QPainter canvas(&image);
            painter->paint(canvas, QSizeF(w, h));
        }));
    }
    return median(times);
}

// Prints 3840 × 2160 first and 1920 × 1080 last, the figure.
inline void reportSportPainter(const std::string& name,
                               const std::function<std::unique_ptr<CanvasPainter>(int frame)>& make) {
    const double uhd = sportMedianFrameMs(3840, 2160, 15, make);
    std::printf("%s 3840 x 2160: %.3f ms per frame (median of 15)\n", name.c_str(), uhd);
    const double hd = sportMedianFrameMs(1920, 1080, 40, make);
    std::printf("%s 1920 x 1080: %.3f ms per frame (median of 40)\n", name.c_str(), hd);
    printFigure(name, hd, "ms");
}

}  // namespace kestrovan::bench
