// One 64 KiB event written to the diagnostic queue: lock, count, temporary file flushed to disk, rename.
#include "app/diagnostics/diagnostic_queue.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace kestrovan;
using Json = nlohmann::ordered_json;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    DiagnosticQueue queue(dir.filePath("diagnostic-queue"));
    std::vector<double> ms;
    for (int i = 0; i < 40; ++i) {
        Json event = Json{{"event_id", QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0')).toStdString()}, {"pad", ""}};
        event["pad"] = std::string(65536 - event.dump().size(), 'x');
        bool written = false;
        ms.push_back(bench::timeNs([&] { written = queue.writeNow(event); }) / 1e6);
        if (!written) return 1;
        // Keep the queue below its limit of 50 files.
        QDir(dir.filePath("diagnostic-queue")).remove(QStringLiteral("%1.json").arg(i, 32, 10, QLatin1Char('0')));
    }
    std::printf("64 KiB event written and renamed: median %.3f ms\n", bench::median(ms));
    bench::printFigure("diagnostic_queue_write", bench::median(ms), "ms");
    return 0;
}
