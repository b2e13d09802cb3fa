// Assembling a basemap of 64 tiles of 512 px from PNG files in the shared disk cache: fetching
// through the disk source (read and check), decoding and painting them into one image. Prints the
// median CPU time per build.

#include "app/util/background_task.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include "app/map/map_tile_basemap_provider.h"
#include "app/util/durable_files.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

using namespace kestrovan;

namespace {

QByteArray benchTilePng(int index) {
    QImage image(512, 512, QImage::Format_RGB32);
    image.fill(QColor(200 + index % 40, 220, 190 + index % 30));
    QPainter canvas(&image);
    canvas.setPen(QPen(Qt::white, 8));
    for (int k = 0; k < 6; ++k) canvas.drawLine(0, 40 + k * 80 + index % 20, 512, 60 + k * 70);
    canvas.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QCoro::Task<void> buildOnce(TileMapBasemapProvider& provider, MapBasemapRequest request, bool* done, bool* ok) {
    QCoro::Task<std::shared_ptr<const MapBasemap>> building = provider.buildBasemap(request);
    const auto basemap = co_await building;
    *ok = basemap && basemap->tiles.size() == 64;
    *done = true;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir folder;
    const QString cache = folder.filePath("map_cache");
    createFolders(cache);
    auto disk = std::make_shared<DiskCachedMapTileSource>(nullptr, cache);
    const MapBasemapRequest request{QStringLiteral("streets"), 15, 5368 * 256.0, 12396 * 256.0, 5376 * 256.0,
                                    12404 * 256.0, 2};
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            writeFileDurably(disk->fileFor({QStringLiteral("streets"), 15, 5368 + column, 12396 + row, 2}),
                             benchTilePng(row * 8 + column));
    TileMapBasemapProvider provider(disk);
    std::vector<double> builds;
    for (int i = 0; i < 8; ++i) {
        bool done = false, ok = false;
        // CPU time of the whole process (the painting runs on a pool thread): the machine is shared.
        builds.push_back(bench::cpuMs([&] {
            runInBackground(buildOnce(provider, request, &done, &ok), "Building the map");
            while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }));
        if (!ok) {
            std::fprintf(stderr, "the basemap was not built from 64 tiles\n");
            return 1;
        }
    }
    bench::printFigure("map_basemap_build", bench::median(builds), "ms per build");
    return 0;
}
