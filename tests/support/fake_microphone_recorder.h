#pragma once

#include "app/recording/microphone_recorder.h"
#include "app/recording/wav_file_writer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>

namespace kestrovan::testkit {

// A scripted microphone: it reports recording `recordsAfterMs` after a start (never when negative),
// writes silent 48 kHz mono frames into a real WAV file (`speed` times as fast as the clock, as a
// source that runs ahead does; nothing while it only meters), emits the scripted levels every 50 ms,
// and can fail where asked. `click()` makes the next written frame a full-scale sample; `interrupt()`
// ends the recording as a lost input does.
class FakeMicrophoneRecorder final : public MicrophoneRecorder {
public:
    FakeMicrophoneRecorder() {
        pump_.setInterval(5);
        QObject::connect(&pump_, &QTimer::timeout, this, [this] { pumpFrames(); });
    }

    QCoro::Task<bool> hasPermission() override { co_return permission; }

    QCoro::Task<QList<AudioInputDevice>> listInputDevices() override {
        calls << QStringLiteral("list");
        if (listFails) throw std::runtime_error("device listing failed");
        co_return QList<AudioInputDevice>(devices);  // a copy: the task's return may move from what it is given
    }

    QCoro::Task<void> start(std::optional<QString> deviceId, QString path) override {
        calls << QStringLiteral("start %1 %2").arg(deviceId.value_or(QStringLiteral("-")), path);
        if (onStart) onStart();
        if (startFails) throw std::runtime_error("recorder failed to start");
        stopWriting();
        writer_ = std::make_unique<WavFileWriter>(path, 48000);
        writer_->begin();
        begin();
        co_return;
    }

    QCoro::Task<void> startMetering(std::optional<QString> deviceId) override {
        calls << QStringLiteral("meter %1").arg(deviceId.value_or(QStringLiteral("-")));
        if (onStart) onStart();
        if (startFails) throw std::runtime_error("recorder failed to start");
        stopWriting();
        metering_ = true;
        begin();
        co_return;
    }

    bool isRecording() const override {
        return (writer_ || metering_) && recordsAfterMs >= 0 && clock_.isValid() && clock_.elapsed() >= recordsAfterMs;
    }

    QCoro::Task<std::optional<QString>> stop() override {
        calls << QStringLiteral("stop");
        if (!writer_) {
            stopWriting();
            co_return std::exchange(interruptedPath_, std::nullopt);
        }
        const QString path = writer_->path();
        stopWriting();
        if (dropFileOnStop) QFile::remove(path);
        co_return path;
    }

    qint64 framesCaptured() const override { return writer_ ? writer_->framesWritten() : 0; }
    void release() override {
        calls << QStringLiteral("release");
        stopWriting();
    }

    void click() { clickPending_ = true; }
    bool running() const { return writer_ != nullptr || metering_; }
    bool metering() const { return metering_; }
    qint64 writtenFrames() const { return writtenFrames_; }
    void interrupt(const QString& message) {
        if (writer_) interruptedPath_ = writer_->path();
        stopWriting();
        emit captureInterrupted(message);
    }
    void announceInputsChanged() { emit inputsChanged(); }

    bool permission = true;
    bool listFails = false;
    bool startFails = false;
    bool dropFileOnStop = false;
    int recordsAfterMs = 0;
    double speed = 1.0;
    QList<AudioInputDevice> devices{{QStringLiteral("mic-a"), QStringLiteral("Desk microphone")},
                                    {QStringLiteral("mic-b"), QStringLiteral("Headset")}};
    QList<double> levels;  // dBFS readings, repeated from the last once used up
    QStringList calls;
    std::function<void()> onStart;  // called as each start begins

private:
    void begin() {
        clock_.start();
        writtenFrames_ = 0;
        levelIndex_ = 0;
        nextLevelMs_ = 50;
        pump_.start();
    }

    void stopWriting() {
        pump_.stop();
        metering_ = false;
        if (writer_) writer_->finish();
        writer_.reset();
    }

    void pumpFrames() {
        if (!isRecording()) return;
        const qint64 recordingMs = clock_.elapsed() - recordsAfterMs;
        const qint64 due = qint64(double(recordingMs) * 48 * speed);
        if (writer_ && due > writtenFrames_) {
            QByteArray frames(int((due - writtenFrames_) * 2), '\0');
            if (clickPending_) {
                frames[0] = char(0xFF);
                frames[1] = char(0x7F);
                clickPending_ = false;
            }
            writer_->write(frames);
            writtenFrames_ = due;
        }
        while (!levels.isEmpty() && recordingMs >= nextLevelMs_) {
            const double db = levels[std::min<int>(levelIndex_, int(levels.size()) - 1)];
            ++levelIndex_;
            nextLevelMs_ += 50;
            emit levelSampled(AudioLevelSample{db, db});
        }
    }

    std::unique_ptr<WavFileWriter> writer_;
    QElapsedTimer clock_;
    QTimer pump_;
    qint64 writtenFrames_ = 0;
    int levelIndex_ = 0;
    qint64 nextLevelMs_ = 50;
    bool clickPending_ = false;
    bool metering_ = false;
    std::optional<QString> interruptedPath_;
};

}  // namespace kestrovan::testkit
