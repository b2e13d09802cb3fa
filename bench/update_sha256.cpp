// The installer check of an update: the SHA-256 of a 256 MiB download, computed on a worker.
#include "app/state/checking_update_state.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

using namespace kestrovan;

// Writes a large file while hashing the same bytes, then times the updater's own check of that
// file against the digest, averaged over three rounds. The digest is ready before timing starts,
// and waitFor blocks until each check has finished.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    constexpr qint64 mib = 1024 * 1024;
    constexpr int sizeMiB = 256;
    const QString path = dir.filePath("kestrovan-update.tar.gz");
    QCryptographicHash expected(QCryptographicHash::Sha256);
    {
        // The inner scope closes the file, which flushes its last bytes to disk before the check
        // reads it.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(mib, '\0');
        for (int i = 0; i < sizeMiB; ++i) {
            // One byte per 4096 changes with the block number, so no two of the 256 blocks are
            // equal.
            for (qint64 j = 0; j < mib; j += 4096) block[j] = char(i + j / 4096);
            file.write(block);
            expected.addData(block);
        }
    }
    const QString digest = QString::fromLatin1(expected.result().toHex());
    // Nothing listens there: the start-up check fails at once and stays out of the figure.
    CheckingUpdateState updates(nullptr, CheckingUpdateState::Services{.supportDirectory = dir.path(),
                                                                       .serverBaseUrl = QStringLiteral("http://127.0.0.1:9")});
    constexpr int rounds = 3;
    double totalMs = 0;
    for (int round = 0; round < rounds; ++round) {
        totalMs += bench::timeNs([&] { QCoro::waitFor(updates.verifyInstaller(path, digest.toUpper())); }) / 1e6;
        // A file that is gone after the check counts as a failed verification.
        if (!QFile::exists(path)) {
            std::printf("verification failed\n");
            return 1;
        }
    }
    const double msPerCheck = totalMs / rounds;
    std::printf("update_sha256 per %d MiB installer: %.1f ms\n", sizeMiB, msPerCheck);
    // Throughput in decimal megabytes: 268.4 MB in 200 ms gives about 1342 MB/s.
    bench::printFigure("update_sha256", double(sizeMiB) * mib / 1e6 / (msPerCheck / 1000.0), "MB/s");
    return 0;
}
