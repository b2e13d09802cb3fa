// An hour of camera telemetry end to end: the extraction tool on a one-hour camera file, then the file
// reader on its document. The file is built here from the camera sample: its gpmd track beside a tiny
// black picture of the same length, the pair repeated (ffmpeg's concat, streams copied) to an hour.
// Prints the wall time and peak memory of each step; the figure is the two wall times together.
#include "app/telemetry/telemetry_dataset.h"
#include "app/util/install_paths.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <nlohmann/json.hpp>

namespace {

constexpr double kHourSeconds = 3600;

long peakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

QString run(const QString& program, const QStringList& arguments, const QString& stdoutPath = {}) {
    QProcess process;
    if (!stdoutPath.isEmpty()) process.setStandardOutputFile(stdoutPath);
    process.start(program, arguments);
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        std::exit(1);
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString ffmpegTool(const char* name) {
    const QString fromEnvironment = qEnvironmentVariable("FFMPEG_BINARY_PATH");
    if (!fromEnvironment.isEmpty() && QString::fromLatin1(name) == QLatin1String("ffmpeg")) return fromEnvironment;
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// Builds the one-hour file in `dir` and returns its path.
QString buildHourFile(const QTemporaryDir& dir, const QString& sample) {
    const QString ffprobe = ffmpegTool("ffprobe"), ffmpeg = ffmpegTool("ffmpeg");
    // The sample's gpmd stream and its picture's frame count and length.
    const QString streams = run(ffprobe, {"-v", "error", "-show_entries", "stream=index,codec_tag_string", "-of", "csv=p=0", sample});
    QString gpmdIndex;
    for (const QString& line : streams.split('\n')) {
        if (line.endsWith(QLatin1String(",gpmd"))) gpmdIndex = line.section(',', 0, 0);
    }
    int frameCount = 0;
    double seconds = 0;
    for (const QString& line : run(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "stream=nb_frames,duration", "-of", "default=nw=1", sample})
                                   .split('\n')) {
        if (line.startsWith(QLatin1String("nb_frames="))) frameCount = line.section('=', 1).toInt();
        if (line.startsWith(QLatin1String("duration="))) seconds = line.section('=', 1).toDouble();
    }
    if (gpmdIndex.isEmpty() || frameCount <= 0 || seconds <= 0) {
        std::fprintf(stderr, "the camera sample has no gpmd track or no picture\n");
        std::exit(1);
    }
    const QString unit = dir.filePath(QStringLiteral("unit.mp4"));
    run(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=64x64:r=30000/1001", "-i",
                 sample, "-map", "0:v", "-map", "1:" + gpmdIndex, "-frames:v", QString::number(frameCount), "-c:v", "libx264",
                 "-preset", "ultrafast", "-g", QString::number(frameCount), "-c:d", "copy", unit});
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    {
        QFile file(list);
        file.open(QIODevice::WriteOnly);
        QTextStream out(&file);
        for (int i = 0; i * seconds < kHourSeconds; ++i) out << "file 'unit.mp4'\n";
    }
    const QString hour = dir.filePath(QStringLiteral("hour.mp4"));
    run(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i", list, "-map", "0", "-c", "copy",
                 hour});
    return hour;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString sample = QStringLiteral(KESTROVAN_BENCH_FIXTURES_DIR "/gopro-hero5-karma.mp4");
    if (!QFile::exists(sample)) {
        std::fprintf(stderr, "the camera sample is missing: %s\n", qPrintable(sample));
        return 1;
    }
    QTemporaryDir dir;
    const QString hour = buildHourFile(dir, sample);
    const QString document = dir.filePath(QStringLiteral("hour.json"));

    QString node = qEnvironmentVariable("KESTROVAN_NODE_BINARY");
    if (node.isEmpty()) node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString script = kestrovan::appResourcePath(QStringLiteral("scripts/telemetry"), QStringLiteral("extract_telemetry.cjs"));
    // The children so far (ffmpeg) are small beside the tool: the largest child's peak is the tool's.
    const double toolMs = kestrovan::bench::timeNs([&] { run(node, {script, hour}, document); }) / 1e6;
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);

    const long before = peakRssKiB();
    kestrovan::TelemetryDataset dataset;
    const double parseMs =
        kestrovan::bench::timeNs([&] { dataset = kestrovan::parseTelemetryDatasetFromFile(document); }) / 1e6;
    const long after = peakRssKiB();

    std::printf("camera file %.1f MB, %.0f s; document %.1f MiB; gps %zu, accl %zu, gyro %zu samples after thinning\n",
                QFile(hour).size() / 1e6, dataset.effectiveDurationSeconds(), QFile(document).size() / 1048576.0,
                dataset.gps.size(), dataset.accl.size(), dataset.gyro.size());
    std::printf("telemetry_hour tool: %.0f ms, peak memory %.1f MiB\n", toolMs, children.ru_maxrss / 1024.0);
    std::printf("telemetry_hour parse: %.0f ms, peak memory %.1f MiB (growth %.1f MiB)\n", parseMs, after / 1024.0,
                (after - before) / 1024.0);
    kestrovan::bench::printFigure("telemetry_hour", toolMs + parseMs, "ms (tool and parse)");
    return 0;
}
