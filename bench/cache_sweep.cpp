// One folder of 20,000 cache files far over its budget: the UI-thread part of a prune (the
// checked deletions of up to 256 files; the scan runs on a worker) and the whole prune.
#include "app/util/cache_maintenance.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kestrovan;

// Fills a temporary folder with files of staggered ages, then averages a few rounds over it. Each
// round scans on a pool thread and waits, times one deletion pass over that scan's result, then
// times a full prune of the same folder.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = dir.filePath("timeline_thumbnails");
    QDir().mkpath(folder);
    constexpr int fileCount = 20'000;
    const time_t now = time(nullptr);
    for (int i = 0; i < fileCount; ++i) {
        // The index becomes a 40-digit, zero-padded hexadecimal name: 255 gives 38 zeros, then ff.
        const QString path = folder + QStringLiteral("/%1.jpg").arg(i, 40, 16, QLatin1Char('0'));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(1024, 'x'));
        file.close();
        // Access time comes first, modification time second: file 0 was modified an hour ago and
        // file 19,999 is the oldest. They are set after the close, as a later write would stamp
        // the file anew.
        const timespec times[2] = {{now, 0}, {now - 3600 - i, 0}};
        utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    }
    const QString pattern = CacheMaintenance::cacheFilePattern("jpg");
    // Room for 1,024 of the 1 KiB files.
    constexpr qint64 budget = 1024 * 1024;
    CacheMaintenance maintenance;

    constexpr int rounds = 4;
    double uiNs = 0, totalNs = 0;
    int deleted = 0;
    for (int round = 0; round < rounds; ++round) {
        const CacheScanResult scan = QtConcurrent::run(scanCache, folder, pattern, QSet<QString>{}).result();
        // The scan is already done, so only deletions are timed; the clock's seconds are passed as
        // microseconds.
        uiNs += bench::timeNs([&] { deleted += maintenance.deleteOldest(scan, budget, qint64(time(nullptr)) * 1'000'000); });
        totalNs += bench::timeNs([&] { QCoro::waitFor(maintenance.prune(folder, budget, pattern)); });
    }
    std::printf("cache_sweep deleted per UI pass: %d files\n", deleted / rounds);
    std::printf("cache_sweep total per prune (scan on a worker + deletions): %.2f ms\n", totalNs / rounds / 1e6);
    bench::printFigure("cache_sweep", uiNs / rounds / 1e6, "ms UI thread per sweep");
    return 0;
}
