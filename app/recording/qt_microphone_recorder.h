#pragma once

#include "app/recording/microphone_recorder.h"

#include <QIODevice>
#include <QPointer>

#include <memory>

class QAudioSource;

namespace kestrovan {

class WavFileWriter;

// Qt Multimedia capture: QMediaDevices lists the inputs, QAudioSource records 16-bit mono 48 kHz into
// our own WAV writer. Qt has no permission query on this platform, so access is assumed; the raw
// source applies no gain control, echo cancellation or noise suppression.
class QtMicrophoneRecorder final : public MicrophoneRecorder {
    Q_OBJECT
public:
    explicit QtMicrophoneRecorder(QObject* parent = nullptr);
    ~QtMicrophoneRecorder() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<QList<AudioInputDevice>> listInputDevices() override;
    QCoro::Task<void> start(std::optional<QString> deviceId, QString path) override;
    bool isRecording() const override;
    QCoro::Task<std::optional<QString>> stop() override;
    qint64 framesCaptured() const override;
    void release() override;

private:
    void stopNow();

    QAudioSource* source_ = nullptr;
    QPointer<QIODevice> input_;
    WavFileWriter* writer_ = nullptr;
    std::optional<QString> finishedPath_;
    double maxDb_ = -160;
};

}  // namespace kestrovan
