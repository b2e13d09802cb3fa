/*
 * Runs the tool's script with node on the sample video and keeps its standard output as a JSON
 * document in the build folder. The file lock is held from before the freshness check until the
 * function returns, so a process that had to wait finds the finished document and skips the run. A
 * failed step becomes a test failure plus an empty path.
 */
#include "tests/support/fixture_telemetry.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace kestrovan::testkit {

QString telemetryToolScriptPath() { return QStringLiteral(KESTROVAN_SOURCE_DIR "/tools/telemetry/extract_telemetry.cjs"); }

QString fixtureVideoPath() {
    const QString path = QStringLiteral(KESTROVAN_FIXTURES_DIR "/gopro-hero5-karma.mp4");
    if (!QFileInfo(path).isFile()) ADD_FAILURE() << "the camera sample is missing: " << path.toStdString();
    return path;
}

QString fixtureTelemetryDocumentPath() {
    const QString folder = QStringLiteral(KESTROVAN_BINARY_DIR "/test_cache");
    QDir().mkpath(folder);
    const QString documentPath = folder + QStringLiteral("/gopro-hero5-karma.telemetry.json");
    QLockFile lock(documentPath + QStringLiteral(".lock"));
    if (!lock.lock()) {
        ADD_FAILURE() << "could not lock " << documentPath.toStdString();
        return {};
    }
    const QFileInfo kept(documentPath);
    // An empty document counts as absent. Freshness is judged by the script's time alone, so
    // delete the document after replacing the video.
    if (kept.exists() && kept.size() > 0 && kept.lastModified() >= QFileInfo(telemetryToolScriptPath()).lastModified()) {
        return documentPath;
    }
    QProcess node;
    node.start(QStandardPaths::findExecutable(QStringLiteral("node")), {telemetryToolScriptPath(), fixtureVideoPath()});
    if (!node.waitForFinished(180000) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
        ADD_FAILURE() << "extraction tool failed: " << node.readAllStandardError().toStdString();
        return {};
    }
    // QSaveFile replaces the document only on commit, so a failed write leaves the earlier one
    // whole.
    QSaveFile out(documentPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(node.readAllStandardOutput()) < 0 || !out.commit()) {
        ADD_FAILURE() << "could not keep " << documentPath.toStdString();
        return {};
    }
    return documentPath;
}

}  // namespace kestrovan::testkit
