// Wall time and bytes read of the extraction tool on the camera sample and on a sparse 2.5 GiB copy.
#include "app/util/install_paths.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct Run {
    double ms = 0;
    long long bytesRead = 0;
    int exitCode = -1;
};

// Runs the extraction script under Node and waits without a time limit. The time covers finding
// the executable, process start and the whole run.
Run runTool(const QString& video) {
    QProcess node;
    auto environment = QProcessEnvironment::systemEnvironment();
    // Added to a copy of the system environment, so the child keeps PATH and the rest. The byte
    // count is then looked for on its standard error.
    environment.insert(QStringLiteral("KESTROVAN_TELEMETRY_REPORT_READ"), QStringLiteral("1"));
    node.setProcessEnvironment(environment);
    const QString script = kestrovan::appResourcePath(QStringLiteral("scripts/telemetry"), QStringLiteral("extract_telemetry.cjs"));
    Run run;
    run.ms = kestrovan::bench::timeNs([&] {
                 node.start(QStandardPaths::findExecutable(QStringLiteral("node")), {script, video});
                 node.waitForFinished(-1);
             }) / 1e6;
    run.exitCode = node.exitCode();
    const auto match = QRegularExpression(QStringLiteral("bytesRead (\\d+)")).match(QString::fromUtf8(node.readAllStandardError()));
    // Without a matching line the count stays 0, so a printed 0 can also mean that nothing was
    // reported.
    if (match.hasMatch()) run.bytesRead = match.captured(1).toLongLong();
    return run;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString fixture = QStringLiteral(KESTROVAN_BENCH_FIXTURES_DIR "/gopro-hero5-karma.mp4");
    if (!QFile::exists(fixture)) {
        std::fprintf(stderr, "the camera sample is missing: %s\n", qPrintable(fixture));
        return 1;
    }
    const Run small = runTool(fixture);
    std::printf("telemetry_extract camera sample (%.1f MB): %.0f ms, %lld bytes read, exit %d\n",
                QFile(fixture).size() / 1e6, small.ms, small.bytesRead, small.exitCode);

    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("sparse.mp4"));
    QFile source(fixture);
    source.open(QIODevice::ReadOnly);
    const QByteArray all = source.readAll();
    // The sample is split at moovAt, and a box of gap bytes (2.5 * 1024^3) goes between the
    // halves. Bytes before the split keep their file offsets.
    const qint64 moovAt = 4115984, gap = 2684354560LL;
    QFile out(big);
    out.open(QIODevice::WriteOnly);
    out.write(all.left(moovAt));
    QByteArray header(16, 0);
    // A 32-bit box size of 1 says that the real size follows the type as a 64-bit big-endian
    // number. Here bytes 8 to 15 become 00 00 00 00 A0 00 00 00.
    header[3] = 1;
    header.replace(4, 4, "mdat");
    for (int i = 0; i < 8; ++i) header[8 + i] = char((quint64(gap) >> (56 - 8 * i)) & 0xff);
    out.write(header);
    // The box size counts its own 16-byte header, so the box ends exactly at moovAt + gap, where
    // the rest of the sample is written. Growing the file by resize avoids writing the filler,
    // which stays a hole on file systems with sparse files.
    out.resize(moovAt + gap);
    out.seek(moovAt + gap);
    out.write(all.mid(moovAt));
    out.close();
    const Run sparse = runTool(big);
    std::printf("telemetry_extract sparse 2.5 GiB copy: %.0f ms, %lld bytes read, exit %d\n", sparse.ms, sparse.bytesRead,
                sparse.exitCode);
    // Only the camera sample's time becomes the figure; the sparse run is just printed above.
    kestrovan::bench::printFigure("telemetry_extract", small.ms, "ms (camera sample)");
    return 0;
}
