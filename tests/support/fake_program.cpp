/*
 * Lets tests swap ffmpeg for a shell script or run the installed one. A test writes a script with
 * writeFakeProgram() and points an environment variable at it for one scope, while
 * runSystemFfmpeg() bypasses such overrides by using the path from systemFfmpegPath().
 */
#include "tests/support/fake_program.h"

#include "app/util/ffmpeg_resolver.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace kestrovan::testkit {

// Returns an empty string when the file cannot be opened.
QString writeFakeProgram(const QString& path, const QString& body) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    file.write("#!/bin/sh\n");
    file.write(body.toUtf8());
    file.write("\n");
    // Closing flushes the buffered text, so a process started afterwards reads the whole script.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The name is kept as a bare pointer and must outlive this object, as a string literal does.
ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name, const QString& value)
    : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value.toLocal8Bit());
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    // qgetenv() gives an empty array for an unset variable as well as for an empty one, so had_
    // decides between restoring and removing.
    if (had_) qputenv(name_, old_);
    else qunsetenv(name_);
}

ScopedFfmpegBinaryPath::ScopedFfmpegBinaryPath(const QString& path) : variable_("FFMPEG_BINARY_PATH", path) {
    // The member variable_ is built before this body runs, so the next lookup already sees the new
    // path.
    FfmpegResolver::clearCacheForTesting();
}

ScopedFfmpegBinaryPath::~ScopedFfmpegBinaryPath() { FfmpegResolver::clearCacheForTesting(); }

QString systemFfmpegPath() {
    // Searches /usr/bin alone and not PATH, so a fake placed on PATH is not picked up.
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"), {QStringLiteral("/usr/bin")});
    return found.isEmpty() ? QStringLiteral("/usr/bin/ffmpeg") : found;
}

QString systemFfprobePath() {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ffprobe"), {QStringLiteral("/usr/bin")});
    return found.isEmpty() ? QStringLiteral("/usr/bin/ffprobe") : found;
}

bool runSystemFfmpeg(const QStringList& arguments) {
    QProcess process;
    process.start(systemFfmpegPath(), QStringList{QStringLiteral("-y"), QStringLiteral("-hide_banner"),
                                                  QStringLiteral("-loglevel"), QStringLiteral("error")} + arguments);
    // False when ffmpeg cannot start or is still running after 60 seconds; the QProcess destructor
    // then kills it.
    if (!process.waitForFinished(60000)) return false;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("ffmpeg failed: %s", process.readAllStandardError().constData());
        return false;
    }
    return true;
}

}  // namespace kestrovan::testkit
