#pragma once

#include "app/recording/microphone_recorder.h"
#include "app/recording/wav_file_writer.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QTimer;

namespace kestrovan {

class PulseInputWatch;
class PulseRecordingStream;

// Capture through the sound server (PulseAudio, or PipeWire's PulseAudio service). Every listing and
// every recording opens a connection of its own, so a server that starts after the editor is found at
// the next listing (the Record panel's Retry), and one that stops ends a take with what was captured;
// so does one that stops answering, an input it suspends or unloads (a take never moves to another
// input), and a file that cannot be written. Nothing here waits on the server on the UI thread.
// A watch on the server reports inputs coming and going. The inputs are the server's sources other
// than the monitors of its outputs, the default one first, named by the server's source names. The
// server has no permission query, so access is assumed; the raw stream applies no gain control, echo
// cancellation or noise suppression. A take is 16-bit mono 48 kHz, written by our own WAV writer.
class PulseMicrophoneRecorder final : public MicrophoneRecorder {
    Q_OBJECT
public:
    explicit PulseMicrophoneRecorder(QObject* parent = nullptr);
    ~PulseMicrophoneRecorder() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<QList<AudioInputDevice>> listInputDevices() override;
    QCoro::Task<void> start(std::optional<QString> deviceId, QString path) override;
    QCoro::Task<void> startMetering(std::optional<QString> deviceId) override;
    bool isRecording() const override;
    QCoro::Task<std::optional<QString>> stop() override;
    qint64 framesCaptured() const override;
    void release() override;

private:
    // A file path records a take; none only meters.
    QCoro::Task<void> startStream(std::optional<QString> deviceId, std::optional<QString> path);
    // Waits for the server to open or refuse the stream (or the time to run out); false when the
    // recorder went, stopped or started anew meanwhile.
    static QCoro::Task<bool> awaitStreamAnswer(QPointer<PulseMicrophoneRecorder> recorder, quint64 serial);
    void takeSamples(quint64 streamSerial, const QByteArray& bytes);
    void reportLevel(double peakDb);
    // Ends the take where it stands and tells the controller why.
    void interrupt(quint64 streamSerial, const QString& message);
    void stopNow();
    void watchInputs();

    std::unique_ptr<PulseInputWatch> watch_;
    std::shared_ptr<PulseRecordingStream> stream_;
    quint64 streamSerial_ = 0;
    // The stream is opening: its failure is the start's to tell, not an interruption.
    bool starting_ = false;
    QTimer* silenceWatch_ = nullptr;
    WavFileWriter* writer_ = nullptr;
    Pcm16BlockPeaks meterPeaks_;
    std::optional<QString> finishedPath_;
    double maxDb_ = -160;
};

}  // namespace kestrovan
