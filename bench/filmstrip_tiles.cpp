// Filmstrip tiles of a 60 s 1080p30 H.264 clip: 60 tiles of 64 px, one per second, from an empty
// cache (two low-priority ffmpeg workers of 8 tiles each), then the same tiles read back from disk.
#include "app/timeline/timeline_filmstrip_cache.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace kestrovan;

namespace {

// Stands in for the spherical extractor that the cache is constructed with. It does no work and
// answers false once per request, so the result has as many entries as were asked for.
class NoStills : public FilmstripSphericalStillExtractor {
public:
    QCoro::Task<std::vector<bool>> extractStills(FilmstripAssetIdentity, std::vector<FilmstripSphericalFrameRequest> r, int,
                                                 FilmstripCancelled) override {
        co_return std::vector<bool>(r.size(), false);
    }
};

// Registers one view for all the times, then turns the event loop until the cache holds that many
// tiles in memory or ten minutes have passed.
double secondsUntilAllTiles(TimelineFilmstripCache& cache, const FilmstripAssetIdentity& identity,
                            const std::vector<int64_t>& times) {
    // Only the address of this local matters, as the key of the view; it is released before the
    // variable goes out of scope.
    int view = 0;
    QElapsedTimer clock;
    clock.start();
    cache.registerView(&view, identity, 64, times);
    while (cache.memoryTileCount() < int(times.size()) && clock.elapsed() < 600'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = clock.nsecsElapsed() / 1e9;
    cache.releaseView(&view);
    return seconds;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // Set before any cache is made, so that stored tiles land in the temporary directory and none
    // are left from an earlier run.
    qputenv("XDG_DATA_HOME", dir.filePath("support").toLocal8Bit());
    const QString clip = dir.filePath("clip.mp4");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60",
                            "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", clip});
    if (!ffmpeg.waitForFinished(600'000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }
    FilmstripAssetIdentity identity;
    identity.path = clip;
    identity.fileSizeBytes = QFileInfo(clip).size();
    // A fixed value will do, because both caches are given this same identity and so ask for the
    // same tiles.
    identity.fileMtimeMs = 1;
    identity.durationMs = 60'000;
    std::vector<int64_t> times;
    for (int i = 0; i < 60; ++i) times.push_back(i * 1000);

    double extractSeconds = 0, reloadSeconds = 0;
    {
        TimelineFilmstripCache cache{std::make_unique<FfmpegFilmstripFrameExtractor>(), std::make_unique<NoStills>()};
        extractSeconds = secondsUntilAllTiles(cache, identity, times);
    }
    {
        // The first cache is gone by now, and its in-memory tiles with it; this one starts at a
        // count of zero and has to load them from disk.
        TimelineFilmstripCache cache{std::make_unique<FfmpegFilmstripFrameExtractor>(), std::make_unique<NoStills>()};
        reloadSeconds = secondsUntilAllTiles(cache, identity, times);
    }
    // Both include the 100 ms pump delay.
    std::printf("filmstrip_tiles extraction of 60 tiles: %.2f s; reload of the same tiles from disk: %.1f ms\n",
                extractSeconds, reloadSeconds * 1000);
    // Only the extraction counts for the figure: 3 s would give 20 tiles/s.
    bench::printFigure("filmstrip_tiles", 60 / extractSeconds, "tiles/s");
    return 0;
}
