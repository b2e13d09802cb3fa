// The update helper's place-and-exchange of an install tree of 2,000 files on one file system,
// including the removal of the old tree: the time between the editor's exit and the new editor's start.
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace kestrovan;

namespace {

void makeSwapBenchTree(const QString& root, const QByteArray& version) {
    for (int folder = 0; folder < 20; ++folder) {
        const QString path = root + QStringLiteral("/share/kestrovan/assets/%1").arg(folder);
        QDir().mkpath(path);
        for (int file = 0; file < 100; ++file) {
            QFile out(path + QStringLiteral("/%1.bin").arg(file));
            out.open(QIODevice::WriteOnly);
            out.write(version + QByteArray(4096, 'x'));
        }
    }
    QDir().mkpath(root + "/bin");
    QFile program(root + "/bin/kestrovan");
    program.open(QIODevice::WriteOnly);
    program.write("#!/bin/sh\nexit 0\n");
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A pid whose process has ended: the helper starts swapping at once.
    QProcess ended;
    ended.start("true");
    ended.waitForStarted();
    const QString parent = QString::number(ended.processId());
    ended.waitForFinished();
    constexpr int rounds = 5;
    double totalMs = 0;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir dir;
        makeSwapBenchTree(dir.filePath("opt/kestrovan"), "v1");
        makeSwapBenchTree(dir.filePath("updates/staging-1/kestrovan"), "v2");
        QProcess helper;
        totalMs += bench::timeNs([&] {
            helper.start(QStringLiteral(KESTROVAN_UPDATE_HELPER_PROGRAM),
                         {parent, dir.filePath("updates/staging-1/kestrovan"), dir.filePath("opt/kestrovan"), dir.filePath("helper.log")});
            helper.waitForFinished(60'000);
        }) / 1e6;
        if (helper.exitCode() != 0) {
            std::printf("helper failed with %d\n", helper.exitCode());
            return 1;
        }
    }
    bench::printFigure("update_swap", totalMs / rounds, "ms");
    return 0;
}
