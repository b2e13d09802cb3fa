#pragma once

#include <QByteArray>
#include <QString>

namespace kestrovan::testkit {

// Writes an executable shell script at `path` (the "#!/bin/sh" line is added) and answers the path.
QString writeFakeProgram(const QString& path, const QString& body);

// Points an environment variable elsewhere for one scope and restores it afterwards.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const QString& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

// Points FFMPEG_BINARY_PATH elsewhere for one scope; FfmpegResolver forgets the ffmpeg it found
// on entry and on exit, so neither this scope nor the next test sees a stale path.
class ScopedFfmpegBinaryPath {
public:
    explicit ScopedFfmpegBinaryPath(const QString& path);
    ~ScopedFfmpegBinaryPath();
    ScopedFfmpegBinaryPath(const ScopedFfmpegBinaryPath&) = delete;
    ScopedFfmpegBinaryPath& operator=(const ScopedFfmpegBinaryPath&) = delete;

private:
    ScopedEnvironmentVariable variable_;
};

// The path of Debian's ffmpeg (or ffprobe) that tests run for real.
QString systemFfmpegPath();
QString systemFfprobePath();

// Runs the system ffmpeg with these arguments (after "-y -hide_banner -loglevel error") and fails
// the calling test when it does not exit with 0.
bool runSystemFfmpeg(const QStringList& arguments);

}  // namespace kestrovan::testkit
