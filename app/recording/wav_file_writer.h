#pragma once

#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kestrovan {

// The take's file could not be created or written (a folder that cannot be written, a full disk).
class RecordingFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The peak of every `blockFrames` frames of 16-bit mono samples, in dBFS, as they stream past; a
// sample split across two writes waits for its second byte.
class Pcm16BlockPeaks {
public:
    explicit Pcm16BlockPeaks(int blockFrames = 2400) : blockFrames_(blockFrames) {}
    void feed(const char* data, qint64 length, const std::function<void(double peakDb)>& onPeak);

private:
    int blockFrames_;
    int blockFill_ = 0;
    int blockPeak_ = 0;
    bool oddByte_ = false;
    char pendingByte_ = 0;
};

// A 16-bit PCM mono WAV file being written: the header is written first with open sizes and
// completed by finish(), so a stop gives a file every reader accepts. A write that fails (a full
// disk) ends the file at once with what was written before it, its header completed, and reports
// the failure; later writes are dropped.
class WavFileWriter : public QIODevice {
    Q_OBJECT
public:
    WavFileWriter(QString path, int sampleRate, QObject* parent = nullptr);
    // Writes into `sink` rather than a file of its own; `path` only names the take.
    WavFileWriter(std::unique_ptr<QIODevice> sink, QString path, int sampleRate, QObject* parent = nullptr);
    ~WavFileWriter() override;

    // Fails with RecordingFileError when the file cannot be created.
    void begin();
    void finish();
    qint64 framesWritten() const { return dataBytes_ / 2; }
    const QString& path() const { return path_; }
    // Why writing stopped early, none while every write succeeded.
    const std::optional<QString>& writeFailure() const { return writeFailure_; }

    // Called with the peak of every 2400 frames (50 ms at 48 kHz), in dBFS.
    std::function<void(double peakDb)> onBlockPeak;
    // Called once, from the failing write, after the file was ended.
    std::function<void(const QString& message)> onWriteFailed;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override;

private:
    bool writeHeader(quint32 dataBytes);
    void failWriting(const QString& reason);

    QString path_;
    int sampleRate_;
    std::unique_ptr<QIODevice> sink_;
    qint64 dataBytes_ = 0;
    Pcm16BlockPeaks peaks_;
    std::optional<QString> writeFailure_;
};

// Cuts `frames` frames of 16-bit mono audio from the start of a WAV file written by WavFileWriter
// (a plain 44-byte header of 16-bit mono PCM). The shortened file replaces the original through a
// ".tmp" sibling, so a failure leaves the original as it was. A file of any other layout is refused
// untouched. Fails with std::runtime_error.
void trimWavLeadingFrames(const QString& path, qint64 frames);

}  // namespace kestrovan
