// One scan of the crash records folder off the UI thread: 2,000 files of other names and 20 records of
// 2 MiB, all recent, none of this program (the worst the limits allow).
#include "app/diagnostics/native_crash_records.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace kestrovan;

// Fills a temporary support folder with unrelated logs and crash records, then times two kinds of
// scan over it in turn. Both scans get the same input, so their medians can be compared directly.
// Building the files stays outside the timed calls, and a file that cannot be opened ends the run
// with exit code 1.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir support;
    const QString directory = nativeCrashRecordsDirectory(support.path());
    QDir().mkpath(directory);
    for (int i = 0; i < 2'000; ++i) {
        QFile file(directory + QString("/other-%1.log").arg(i));
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write("log line\n");
    }
    const nlohmann::ordered_json header = {{"bug_type", "309"}, {"incident_id", "00000000-0000-0000-0000-000000000001"}};
    // The process name resembles this program's, but the path differs from the executablePath
    // given to the scan below.
    nlohmann::ordered_json body = {{"procName", "Kestrovan"}, {"procPath", "/opt/other/kestrovan"}, {"padding", std::string(2'097'000, 'x')}};
    QByteArray record = QByteArray::fromStdString(header.dump() + "\n" + body.dump());
    // A ceiling that this record stays just under: a 71-byte header, the newline and a
    // 2,097,071-byte body make 2,097,143 bytes. Padding more than 9 bytes longer would lose the
    // closing brace and leave broken JSON.
    record.truncate(2'097'152);
    for (int i = 0; i < 20; ++i) {
        QFile file(directory + QString("/Kestrovan-%1-1.crash").arg(i));
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write(record);
    }
    NativeCrashScanInput input;
    // One hour back, so the files just written are newer than the limit.
    input.sinceEpochMs = QDateTime::currentMSecsSinceEpoch() - 3'600'000;
    input.supportDirectory = [path = support.path()] { return path; };
    input.executablePath = QStringLiteral("/opt/kestrovan/bin/kestrovan");
    std::vector<double> full, evidence;
    for (int round = 0; round < 5; ++round) {
        full.push_back(bench::timeNs([&] { scanNativeCrashEventsNow(input); }) / 1e6);
        evidence.push_back(bench::timeNs([&] { scanNativeCrashEvidenceNow(input); }) / 1e6);
    }
    std::printf("full-event scan: median %.1f ms; evidence scan: median %.1f ms (off the UI thread)\n", bench::median(full),
                bench::median(evidence));
    bench::printFigure("crash_scan", bench::median(full), "ms");
    return 0;
}
