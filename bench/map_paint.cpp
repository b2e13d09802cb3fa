// One exported frame of the map overlay: MapOverlayPainter on a 1920 x 1080 canvas in speed mode,
// a 100,000-point track thinned to 1,501 points, over a basemap of 64 tiles of 512 px. The first
// paint builds and caches the trail geometry; the figure is the median of the frames after it.

#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include "app/map/map_basemap_request.h"
#include "app/map/map_overlay_painter.h"
#include "app/util/web_mercator.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    std::vector<TelemetryTrackPoint> points(100000);
    for (int i = 0; i < int(points.size()); ++i) {
        const double a = 2 * M_PI * i / points.size();
        points[i].ctsMs = i * 10.0;
        points[i].latitude = 47.5 + 0.02 * std::sin(a) + 0.002 * std::sin(17 * a);
        points[i].longitude = 8.25 + 0.03 * std::cos(a);
        points[i].speedNorm = 0.5 + 0.5 * std::sin(5 * a);
    }
    const SharedList<TelemetryTrackPoint> track = decimateTrackPoints(SharedList<TelemetryTrackPoint>(std::move(points)));

    MapOverlaySettings settings;  // speed colouring, overview
    const auto request = buildMapBasemapRequest(QSizeF(3840, 2160), 2, settings, {}, track);
    auto basemap = std::make_shared<MapBasemap>();
    basemap->zoom = request->zoom;
    basemap->scale = 2;
    basemap->originX = request->firstTileX() * 256.0;
    basemap->originY = request->firstTileY() * 256.0;
    basemap->image = QImage(8 * 512, 8 * 512, QImage::Format_ARGB32_Premultiplied);
    basemap->image.fill(QColor(0xD0, 0xE6, 0xC8));
    const std::shared_ptr<const MapBasemap> shared = basemap;

    TelemetrySnapshot snapshot;
    snapshot.latitude = track[700].latitude;
    snapshot.longitude = track[700].longitude;
    QImage canvas(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    const auto paintFrame = [&] {
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        MapOverlayPainter(shared, track, snapshot, settings).paint(painter, QSizeF(1920, 1080));
    };
    const double firstMs = bench::cpuMs(paintFrame);
    std::printf("track points after thinning: %zu\nfirst paint (builds the geometry): %.3f ms\n", track.size(), firstMs);
    std::vector<double> frames;
    for (int i = 0; i < 30; ++i) frames.push_back(bench::cpuMs(paintFrame));
    bench::printFigure("map_paint", bench::median(frames), "ms per frame");
    return 0;
}
