// Parse time and peak memory of a one-hour telemetry document (GPS 18 Hz, ACCL and GYRO 200 Hz).
#include "app/telemetry/telemetry_dataset.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>
#include <nlohmann/json.hpp>

namespace {

// Reads the process's peak resident size from Linux procfs. For "VmHWM:   20480 kB" the text after
// the six-character key parses to 20480, as stol skips the blanks and stops at the unit. Returns 0
// if the line is absent.
long peakRssKiBInTelemetryParse() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Writes one array straight to the file, sample by sample, so that building the document does not
// raise this process's peak memory before the parse is measured.
void writeStream(FILE* out, const char* key, int count, double stepMs, bool gps) {
    std::fprintf(out, "\"%s\":[", key);
    for (int i = 0; i < count; ++i) {
        const double t = i * stepMs;
        if (gps) {
            // The comma goes before each sample except the first, which keeps the array valid JSON
            // even for a count of 0.
            std::fprintf(out, "%s{\"cts\":%.3f,\"value\":[%.7f,%.7f,%.3f,%.3f,%.3f,0,0,0.9,3],\"date\":%.1f}", i ? "," : "", t,
                         47.0 + i * 1e-6, 8.0 + i * 1e-6, 400.0 + (i % 100) * 0.1, 10.0 + (i % 50) * 0.1, 10.0,
                         1.7e12 + t);
        } else {
            std::fprintf(out, "%s{\"cts\":%.3f,\"value\":[%.5f,%.5f,%.5f]}", i ? "," : "", t, 0.01 * (i % 7), 9.8 + 0.01 * (i % 5),
                         -0.02 * (i % 3));
        }
    }
    std::fprintf(out, "]");
}

}  // namespace

KESTROVAN_BENCH_MAIN(int, char**) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hour.json"));
    FILE* out = std::fopen(path.toLocal8Bit().constData(), "w");
    std::fprintf(out, "{\"video\":{\"duration\":3600,\"frameRate\":29.97},\"streams\":{");
    // One hour at 18 Hz is 3600 * 18 = 64800 samples; the sensor streams below have 3600 * 200 =
    // 720000, 5 ms apart.
    writeStream(out, "gps", 64800, 1000.0 / 18, true);
    std::fprintf(out, ",");
    writeStream(out, "accl", 720000, 5, false);
    std::fprintf(out, ",");
    writeStream(out, "gyro", 720000, 5, false);
    std::fprintf(out, ",\"grav\":[],\"magn\":[]}}");
    // Closing flushes the buffered text; the size and the parse below need the complete file.
    std::fclose(out);
    const double sizeMiB = QFile(path).size() / 1048576.0;

    // The peak never falls, so the difference shows only what the parse added above the earlier
    // peak, and is 0 if it stayed below it.
    const long before = peakRssKiBInTelemetryParse();
    kestrovan::TelemetryDataset dataset;
    const double ns = kestrovan::bench::timeNs([&] { dataset = kestrovan::parseTelemetryDatasetFromFile(path); });
    const long after = peakRssKiBInTelemetryParse();
    std::printf("document %.1f MiB; gps %zu, accl %zu, gyro %zu samples after thinning\n", sizeMiB, dataset.gps.size(),
                dataset.accl.size(), dataset.gyro.size());
    std::printf("telemetry_parse peak memory: %.1f MiB (growth over the process before parsing: %.1f MiB)\n", after / 1024.0,
                (after - before) / 1024.0);
    kestrovan::bench::printFigure("telemetry_parse", ns / 1e6, "ms");
    return 0;
}
