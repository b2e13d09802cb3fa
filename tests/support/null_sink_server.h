#pragma once

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

namespace kestrovan::testkit {

// A user sound server of the test's own, in its own runtime folder, with one null sink and one sine
// source (440 Hz), so playback and capture run without sound hardware. Start it before the test
// program's first Qt Multimedia call: the backend connects to the server at first use.
class NullSinkServer {
public:
    NullSinkServer() {
        const QString program = QStandardPaths::findExecutable("pulseaudio");
        if (program.isEmpty()) return;
        const QString runtime = dir_.path();
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        qputenv("PULSE_SERVER", ("unix:" + runtime + "/pulse/native").toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("HOME", runtime);
        server_.setProcessEnvironment(env);
        server_.setProcessChannelMode(QProcess::MergedChannels);
        server_.start(program, {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                                "-L", "module-null-sink rate=48000", "-L",
                                "module-sine-source rate=48000 frequency=440", "-L", "module-native-protocol-unix"});
        for (int i = 0; i < 250 && !QFile::exists(runtime + "/pulse/native"); ++i) QThread::msleep(20);
        running_ = QFile::exists(runtime + "/pulse/native");
    }
    ~NullSinkServer() {
        server_.terminate();
        if (!server_.waitForFinished(3000)) server_.kill();
        server_.waitForFinished(1000);
        qunsetenv("PULSE_SERVER");
    }
    NullSinkServer(const NullSinkServer&) = delete;
    NullSinkServer& operator=(const NullSinkServer&) = delete;
    bool running() const { return running_; }
    QString runtimeFolder() const { return dir_.path(); }
    qint64 processId() const { return server_.processId(); }
    // Runs pactl against this server: what it printed, or none when it failed.
    std::optional<QString> pactl(const QStringList& arguments) const {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", "unix:" + dir_.path() + "/pulse/native");
        tool.setProcessEnvironment(env);
        tool.start(QStandardPaths::findExecutable("pactl"), arguments);
        if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) return std::nullopt;
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

private:
    QTemporaryDir dir_;
    QProcess server_;
    bool running_ = false;
};

}  // namespace kestrovan::testkit
