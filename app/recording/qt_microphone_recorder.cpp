/*
 * Captures microphone sound through a pull-mode QAudioSource and writes it to a WAV file. start()
 * sets up a writer and a source; when the source has samples, readyRead passes them to the writer,
 * whose block peaks return as levelSampled signals. source_, input_ and writer_ describe one take
 * and are torn down together by stopNow(), which starting, stopping, releasing and destruction go
 * through. finishedPath_ outlives them, so stop() can still hand over the file of a take that
 * ended early.
 */
#include "app/recording/qt_microphone_recorder.h"

#include "app/recording/wav_file_writer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>

#include <stdexcept>

namespace kestrovan {

QtMicrophoneRecorder::QtMicrophoneRecorder(QObject* parent) : MicrophoneRecorder(parent) {}

QtMicrophoneRecorder::~QtMicrophoneRecorder() { stopNow(); }

QCoro::Task<bool> QtMicrophoneRecorder::hasPermission() { co_return true; }

QCoro::Task<QList<AudioInputDevice>> QtMicrophoneRecorder::listInputDevices() {
    QList<AudioInputDevice> devices;
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        devices.append({QString::fromUtf8(device.id()), device.description()});
    co_return devices;
}

QCoro::Task<void> QtMicrophoneRecorder::start(std::optional<QString> deviceId, QString path) {
    stopNow();
    // Cleared after stopNow(), which stores the path of the take it ends; the other order would
    // leave the old path behind.
    finishedPath_.reset();
    QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (deviceId && !deviceId->isEmpty()) {
        // listInputDevices() gave the id out as text, so it is turned back into bytes to compare.
        // An id that matches nothing leaves the default input chosen.
        const QByteArray wanted = deviceId->toUtf8();
        for (const QAudioDevice& candidate : QMediaDevices::audioInputs())
            if (candidate.id() == wanted) device = candidate;
    }
    if (device.isNull()) throw std::runtime_error("No audio input device is available.");
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);

    auto* writer = new WavFileWriter(path, 48000, this);
    try {
        writer->begin();
    } catch (...) {
        // writer_ does not point here yet, so stopNow() could not dispose of it.
        delete writer;
        throw;
    }
    maxDb_ = -160;
    writer->onBlockPeak = [this](double peakDb) {
        maxDb_ = std::max(maxDb_, peakDb);
        emit levelSampled(AudioLevelSample{peakDb, maxDb_});
    };
    auto* source = new QAudioSource(device, format, this);
    source->setBufferSize(48000 * 2 / 10);  // 100 ms keeps the 50 ms level readings regular
    // A lost device ends the take with what was recorded.
    connect(source, &QAudioSource::stateChanged, this, [this, source](QAudio::State state) {
        if (state == QAudio::StoppedState && source == source_ && source->error() != QAudio::NoError && writer_) {
            finishedPath_ = writer_->path();
            writer_->finish();
        }
    });
    // Set before source->start(), so that the handlers accept this source and a failed opening can
    // be undone by stopNow().
    source_ = source;
    writer_ = writer;
    // Pull mode: the samples are read here, on this object's thread, so the file and the level readings
    // are only ever touched from one thread.
    QIODevice* input = source->start();
    input_ = input;
    if (input) {
        connect(input, &QIODevice::readyRead, this, [this, input, source] {
            if (source != source_ || !writer_) return;
            const QByteArray bytes = input->readAll();
            if (!bytes.isEmpty()) writer_->write(bytes);
        });
    }
    if (!input || source->error() != QAudio::NoError) {
        stopNow();
        throw std::runtime_error("The audio input could not be opened.");
    }
    co_return;
}

bool QtMicrophoneRecorder::isRecording() const {
    return source_ && writer_ && writer_->isOpen() && source_->state() != QAudio::StoppedState;
}

qint64 QtMicrophoneRecorder::framesCaptured() const { return writer_ ? writer_->framesWritten() : 0; }

void QtMicrophoneRecorder::stopNow() {
    if (source_) {
        // What the source still holds belongs to the take.
        if (input_ && writer_) {
            const QByteArray rest = input_->readAll();
            if (!rest.isEmpty()) writer_->write(rest);
        }
        if (input_) input_->disconnect(this);
        input_ = nullptr;
        // Disconnected before stop(), so a deliberate stop is not examined as a lost device.
        source_->disconnect(this);
        source_->stop();
        source_->deleteLater();
        source_ = nullptr;
    }
    if (writer_) {
        if (writer_->isOpen()) finishedPath_ = writer_->path();
        writer_->finish();
        // A writer that was already closed still yields its path here.
        if (!finishedPath_) finishedPath_ = writer_->path();
        writer_->deleteLater();
        writer_ = nullptr;
    }
}

QCoro::Task<std::optional<QString>> QtMicrophoneRecorder::stop() {
    // Taken before stopNow() clears the pointers it looks at.
    const bool hadRecording = source_ || writer_ || finishedPath_;
    stopNow();
    std::optional<QString> path = hadRecording ? finishedPath_ : std::nullopt;
    // A second stop() then returns nothing instead of the same take again.
    finishedPath_.reset();
    co_return path;
}

void QtMicrophoneRecorder::release() {
    stopNow();
    finishedPath_.reset();
}

}  // namespace kestrovan
