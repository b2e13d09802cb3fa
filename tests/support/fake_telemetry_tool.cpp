/*
 * Sets up a fake runtime and tool script in a folder and directs two environment variables to
 * them. Each run of the runtime appends a line to the log, which calls() reads back.
 */
#include "tests/support/fake_telemetry_tool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace kestrovan::testkit {

void writeTextFile(const QString& path, const QByteArray& bytes, bool executable) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // ASSERT_TRUE needs a void function. It records the failure and leaves only this function; the
    // caller carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
    f.close();
    if (executable) f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

QByteArray readFileBytes(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as empty, so calls() is an empty list before the first
    // run.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

FakeTelemetryTool::FakeTelemetryTool(const QString& folder)
    : node(folder + QStringLiteral("/bin/node")),
      script(folder + QStringLiteral("/tool/extract_telemetry.cjs")),
      log(folder + QStringLiteral("/calls.log")) {
    // Logging comes before the shift, so --jitless stays visible in the log: "--jitless tool.cjs
    // in.mp4" then runs as "/bin/sh tool.cjs in.mp4". Through exec, the script's exit code becomes
    // the runtime's.
    writeTextFile(node,
                  "#!/bin/sh\necho \"$* @ $(pwd) ffmpeg=$FFMPEG_BINARY_PATH\" >> \"" + log.toUtf8() +
                      "\"\n[ \"$1\" = --jitless ] && shift\nexec /bin/sh \"$@\"\n",
                  true);
    setBody("exit 0\n");
    // Both overrides last as long as this object, so overlapping tools must be destroyed in
    // reverse order of creation.
    nodeEnv_ = std::make_unique<ScopedEnvironmentVariable>("KESTROVAN_NODE_BINARY", node);
    cliEnv_ = std::make_unique<ScopedEnvironmentVariable>("KESTROVAN_TELEMETRY_CLI", script);
}

FakeTelemetryTool::~FakeTelemetryTool() = default;

void FakeTelemetryTool::setBody(const QByteArray& shellBody) { writeTextFile(script, shellBody); }

QStringList FakeTelemetryTool::calls() const {
    return QString::fromUtf8(readFileBytes(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void FakeTelemetryTool::clearCalls() { QFile::remove(log); }

}  // namespace kestrovan::testkit
