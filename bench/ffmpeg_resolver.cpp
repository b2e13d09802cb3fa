// resolveFfmpeg answered from its remembered path: one existence check per call.
#include "app/util/ffmpeg_resolver.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QFile>
#include <QTemporaryDir>

using namespace kestrovan;

// The file written here only has to exist: this code looks it up and never runs it. One untimed
// resolve comes first and must return exactly this path.
KESTROVAN_BENCH_MAIN(int, char**) {
    QTemporaryDir dir;
    const QString ffmpeg = dir.filePath("ffmpeg");
    QFile file(ffmpeg);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n");
    file.close();
    qputenv("FFMPEG_BINARY_PATH", ffmpeg.toLocal8Bit());
    if (FfmpegResolver::resolveFfmpeg() != ffmpeg) return 1;

    constexpr int calls = 200'000;
    int found = 0;
    const double ns = bench::timeNs([&] {
        for (int i = 0; i < calls; ++i) found += FfmpegResolver::resolveFfmpeg().has_value();
    });
    // Each call adds one when it yields a path, so anything short of 200,000 voids the timing.
    if (found != calls) return 1;
    bench::printFigure("ffmpeg_resolver", ns / calls, "ns per cached resolveFfmpeg");
    return 0;
}
