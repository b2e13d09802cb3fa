#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrovan {

struct AudioInputDevice {
    QString id;
    QString label;
    bool operator==(const AudioInputDevice&) const = default;
};

// One amplitude reading of the running recording, in dBFS.
struct AudioLevelSample {
    double currentDb = -160;
    double maxDb = -160;
};

// The capture facility the recording service drives: permission, inputs, recording one file at a time
// as 48 kHz mono 16-bit WAV, and amplitude readings every 50 ms while recording.
class MicrophoneRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MicrophoneRecorder() override = default;

    virtual QCoro::Task<bool> hasPermission() = 0;
    virtual QCoro::Task<QList<AudioInputDevice>> listInputDevices() = 0;
    // The system default input when `deviceId` is none or empty.
    virtual QCoro::Task<void> start(std::optional<QString> deviceId, QString path) = 0;
    virtual bool isRecording() const = 0;
    // Ends the file (its header completed) and answers its path; none when nothing was recording.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
    // Frames written to the current file so far (0 when idle).
    virtual qint64 framesCaptured() const = 0;
    virtual void release() = 0;

signals:
    void levelSampled(AudioLevelSample sample);
};

}  // namespace kestrovan
