#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace kestrovan {

struct AudioInputDevice {
    QString id;
    QString label;
    bool operator==(const AudioInputDevice&) const = default;
};

// The chosen input is not there (unplugged, or its sound server gone), or no input is at all.
class AudioInputUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One amplitude reading of the running recording, in dBFS.
struct AudioLevelSample {
    double currentDb = -160;
    double maxDb = -160;
};

// The capture facility the recording service drives: permission, inputs, recording one file at a time
// as 48 kHz mono 16-bit WAV (or metering an input without writing anything), and amplitude readings
// every 50 ms while recording or metering.
class MicrophoneRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MicrophoneRecorder() override = default;

    virtual QCoro::Task<bool> hasPermission() = 0;
    virtual QCoro::Task<QList<AudioInputDevice>> listInputDevices() = 0;
    // The system default input when `deviceId` is none or empty.
    // Fails with AudioInputUnavailable when the input is not there and with RecordingFileError (of the
    // WAV writer) when the file cannot be created.
    virtual QCoro::Task<void> start(std::optional<QString> deviceId, QString path) = 0;
    // Reads the input for its levels only: nothing is written, nothing is kept.
    virtual QCoro::Task<void> startMetering(std::optional<QString> deviceId) = 0;
    virtual bool isRecording() const = 0;
    // Ends the file (its header completed) and answers its path; none when nothing was recording.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
    // Frames written to the current file so far (0 when idle).
    virtual qint64 framesCaptured() const = 0;
    virtual void release() = 0;

signals:
    void levelSampled(AudioLevelSample sample);
    // The list of inputs changed (one plugged in or removed, a sound server started or stopped).
    void inputsChanged();
    // The recording ended by itself: the input went away or the file could not be written. What was
    // recorded before is a complete file, which the next stop() answers.
    void captureInterrupted(QString message);
};

}  // namespace kestrovan
