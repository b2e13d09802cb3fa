// Search for a moved camera file over 20,000 files under five home folders; the file sits in the last.
#include "app/insta360/insta360_source_path.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kestrovan;

// Builds a throwaway home folder with 20,000 empty clips, adds one camera file and a proxy
// elsewhere, then times the search that leads from the proxy back to the camera file. HOME is
// redirected before the first search, so the lookup runs over the generated tree.
KESTROVAN_BENCH_MAIN(int, char**) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    const char* roots[] = {"Desktop", "Downloads", "Movies", "Documents", "Videos"};
    for (const char* root : roots) {
        for (int folder = 0; folder < 40; ++folder) {
            const QString dir = home.path() + "/" + root + "/trip" + QString::number(folder) + "/day";
            QDir().mkpath(dir);
            for (int file = 0; file < 100; ++file) {
                QFile f(dir + "/clip" + QString::number(file) + ".mp4");
                f.open(QIODevice::WriteOnly);
            }
        }
    }
    QFile camera(home.path() + "/Videos/trip39/day/VID_20240501_102030_00_001.insv");
    // Camera file and proxy get the same five bytes, and both are closed before timing so the
    // content has left QFile's buffer.
    camera.open(QIODevice::WriteOnly);
    camera.write("12345");
    camera.close();
    QTemporaryDir proxies;
    const QString proxy = proxies.path() + "/-x-VID-20240501-102030-00-001-insv-p.mp4";
    QFile p(proxy);
    p.open(QIODevice::WriteOnly);
    p.write("12345");
    p.close();

    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        best = std::min(best, bench::timeNs([&] {
            // A search that finds nothing would give a meaningless time, so the run stops.
            if (!findMovedInsta360Source(proxy)) std::abort();
        }));
    }
    bench::printFigure("moved_file_search", best / 1e6, "ms");
    return 0;
}
