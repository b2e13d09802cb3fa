/*
 * Forwards capture requests to a single owned recorder and passes its signals on to this object's
 * listeners. Takes and metering share that recorder, so starting the monitor first stops whatever
 * is capturing. The monitoring flag is kept here, while the capturing state is asked of the
 * recorder each time. After start() a caller awaits waitUntilRecording() itself;
 * startInputMonitor() includes that wait.
 */
#include "app/recording/audio_recording_service.h"


#include <QElapsedTimer>

#include <qcoro/qcorotimer.h>

#include <stdexcept>

namespace kestrovan {

AudioRecordingService::AudioRecordingService(std::unique_ptr<MicrophoneRecorder> recorder, QObject* parent)
    : QObject(parent), recorder_(std::move(recorder)) {
    // Without a recorder nothing is connected: queries then answer false or 0, while listing and
    // starting throw.
    if (!recorder_) return;
    connect(recorder_.get(), &MicrophoneRecorder::levelSampled, this, &AudioRecordingService::levelSampled);
    connect(recorder_.get(), &MicrophoneRecorder::inputsChanged, this, &AudioRecordingService::inputsChanged);
    connect(recorder_.get(), &MicrophoneRecorder::captureInterrupted, this, [this](const QString& message) {
        // Cleared before the signal goes on, so a directly connected slot already reads
        // isMonitoring() as false.
        monitoring_ = false;
        emit captureInterrupted(message);
    });
}

AudioRecordingService::~AudioRecordingService() = default;

QCoro::Task<bool> AudioRecordingService::hasMicrophonePermission() {
    if (!recorder_) co_return false;
    co_return co_await recorder_->hasPermission();
}

QCoro::Task<QList<AudioInputDevice>> AudioRecordingService::listDevices() {
    if (!recorder_) throw std::runtime_error("The audio recorder was released.");
    QCoro::Task<QList<AudioInputDevice>> listing = recorder_->listInputDevices();
    co_return co_await std::move(listing);
}

bool AudioRecordingService::isCapturing() const { return recorder_ && recorder_->isRecording(); }

qint64 AudioRecordingService::framesCaptured() const { return recorder_ ? recorder_->framesCaptured() : 0; }

QCoro::Task<void> AudioRecordingService::start(std::optional<QString> deviceId, QString path) {
    if (!recorder_) throw std::runtime_error("The audio recorder was released.");
    // Named, and moved into the wait: a temporary task awaited here is destroyed twice by GCC 12 once
    // the recorder suspends.
    QCoro::Task<void> starting = recorder_->start(std::move(deviceId), std::move(path));
    co_await std::move(starting);
}

QCoro::Task<void> AudioRecordingService::waitUntilRecording() {
    QElapsedTimer clock;
    clock.start();
    // The state is checked before the first sleep, so a recorder that already runs costs no delay.
    // With 2000 ms and 25 ms, that makes about 80 checks at most before the throw.
    while (clock.elapsed() < startDeadline.count()) {
        if (isCapturing()) co_return;
        co_await QCoro::sleepFor(pollInterval);
    }
    throw std::logic_error("Audio recorder did not start in time.");
}

QCoro::Task<void> AudioRecordingService::startInputMonitor(std::optional<QString> deviceId) {
    QCoro::Task<void> stopping = stopInputMonitor();
    co_await std::move(stopping);
    if (!recorder_) throw std::runtime_error("The audio recorder was released.");
    QCoro::Task<void> starting = recorder_->startMetering(std::move(deviceId));
    co_await std::move(starting);
    monitoring_ = true;
    QCoro::Task<void> waiting = waitUntilRecording();
    co_await std::move(waiting);
}

QCoro::Task<void> AudioRecordingService::stopInputMonitor() {
    monitoring_ = false;
    // Asks about capturing, not monitoring, so a running take is ended here too.
    if (isCapturing()) {
        try {
            co_await stopRecorder();
        } catch (...) {
        }
    }
}

QCoro::Task<void> AudioRecordingService::stopRecorder() {
    monitoring_ = false;
    if (!recorder_) co_return;
    co_await recorder_->stop();
}

QCoro::Task<std::optional<QString>> AudioRecordingService::stopAndGetPath() {
    if (!recorder_) co_return std::nullopt;
    // Unlike in stopInputMonitor(), a failure here reaches the caller.
    co_return co_await recorder_->stop();
}

QCoro::Task<void> AudioRecordingService::dispose() {
    co_await stopInputMonitor();
    // The recorder object itself stays owned until destruction, so recorder() remains non-null
    // after this.
    if (recorder_) recorder_->release();
}

}  // namespace kestrovan
