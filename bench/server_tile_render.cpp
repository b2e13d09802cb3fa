// The stand-in's map tiles: 200 cold 512-pixel tiles (every one different) drawn and PNG-encoded,
// as the first fetches of a basemap make the stand-in do.
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "server/map_tile_service.h"

#include <QGuiApplication>

#include <cstdio>

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    using namespace kestrovan;
    using namespace kestrovan::standin;
    renderMapTile({MapStyleId::streets, 3, 1, 1, 2});  // fonts load once, outside the timing
    const int tiles = 200;
    qint64 bytes = 0;
    const double ms = bench::msPerCall(tiles, [&](int i) {
        const TileRequest request{MapStyleId(i % 9), 15, 5300 + i % 20, 12400 + i / 20, 2};
        bytes += renderMapTile(request).size();
    });
    std::printf("%d tiles, %.1f KiB per PNG on average\n", tiles, double(bytes) / tiles / 1024);
    bench::printFigure("server_tile_render", ms, "ms/tile");
    return 0;
}
