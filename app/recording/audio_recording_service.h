#pragma once

#include "app/recording/microphone_recorder.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrovan {

// Drives one microphone recorder for the recording controller: the takes, the metering of the input
// that feeds the level meter while no take runs (in memory: nothing is written), and the wait until the
// recorder really records.
class AudioRecordingService : public QObject {
    Q_OBJECT
public:
    explicit AudioRecordingService(std::unique_ptr<MicrophoneRecorder> recorder, QObject* parent = nullptr);
    ~AudioRecordingService() override;

    QCoro::Task<bool> hasMicrophonePermission();
    QCoro::Task<QList<AudioInputDevice>> listDevices();
    bool isCapturing() const;
    QCoro::Task<void> start(std::optional<QString> deviceId, QString path);
    // Fails with "Audio recorder did not start in time." when the recorder is not recording within the limit.
    QCoro::Task<void> waitUntilRecording();
    QCoro::Task<void> startInputMonitor(std::optional<QString> deviceId);
    QCoro::Task<void> stopInputMonitor();
    QCoro::Task<void> stopRecorder();
    QCoro::Task<std::optional<QString>> stopAndGetPath();
    QCoro::Task<void> dispose();

    qint64 framesCaptured() const;
    MicrophoneRecorder* recorder() const { return recorder_.get(); }
    bool isMonitoring() const { return monitoring_; }

    std::chrono::milliseconds startDeadline{2000};
    std::chrono::milliseconds pollInterval{25};

signals:
    void levelSampled(AudioLevelSample sample);
    void inputsChanged();
    void captureInterrupted(QString message);

private:
    std::unique_ptr<MicrophoneRecorder> recorder_;
    bool monitoring_ = false;
};

}  // namespace kestrovan
