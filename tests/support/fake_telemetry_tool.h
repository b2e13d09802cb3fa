#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "tests/support/fake_program.h"

#include <memory>

namespace kestrovan::testkit {

void writeTextFile(const QString& path, const QByteArray& bytes, bool executable = false);
QByteArray readFileBytes(const QString& path);

// A fake runtime and tool script chosen through KESTROVAN_NODE_BINARY and KESTROVAN_TELEMETRY_CLI.
// The runtime logs every call ("<arguments> @ <working folder> ffmpeg=<FFMPEG_BINARY_PATH>"), drops a
// leading --jitless and runs the script with /bin/sh; the test writes the script's body.
class FakeTelemetryTool {
public:
    explicit FakeTelemetryTool(const QString& folder);
    ~FakeTelemetryTool();

    void setBody(const QByteArray& shellBody);
    QStringList calls() const;
    void clearCalls();

    QString node, script, log;

private:
    std::unique_ptr<ScopedEnvironmentVariable> nodeEnv_, cliEnv_;
};

}  // namespace kestrovan::testkit
