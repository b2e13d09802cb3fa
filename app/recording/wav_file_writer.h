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

// Where a take's bytes go: a file of its own, or anything that fails like one. Every call answers the
// system's error number of a failure (0 for success); a write answers how many bytes went out, and a
// short count with 0 means the device took no more without saying why.
class WavSink {
public:
    virtual ~WavSink() = default;
    virtual int open() = 0;
    virtual qint64 write(const char* data, qint64 length, int& osError) = 0;
    virtual int writeAt(qint64 offset, const QByteArray& bytes) = 0;
    virtual int resize(qint64 size) = 0;
    virtual void close() = 0;
    // Removes what open() created.
    virtual void discard() = 0;
};

// A 16-bit PCM mono WAV file being written: the header is written first with open sizes and
// completed by finish(), so a stop gives a file every reader accepts. Every write that fails or comes
// back short (a full disk, a file larger than the disk or the account allows, a failing disk) ends the
// file at once: it is cut to the whole frames written before, its header is completed to say so, and
// the failure is kept and reported once. Later writes are refused without touching the file.
class WavFileWriter : public QIODevice {
    Q_OBJECT
public:
    WavFileWriter(QString path, int sampleRate, QObject* parent = nullptr);
    // Writes into `sink` rather than a file of its own; `path` only names the take.
    WavFileWriter(std::unique_ptr<WavSink> sink, QString path, int sampleRate, QObject* parent = nullptr);
    ~WavFileWriter() override;

    // Fails with RecordingFileError when the file cannot be created.
    void begin();
    void finish();
    qint64 framesWritten() const { return dataBytes_ / 2; }
    const QString& path() const { return path_; }
    // Whether the file takes writes: begun, not finished and not failed.
    bool accepting() const { return sinkOpen_ && !writeFailure_; }
    // Why writing stopped early, in the user's words; none while every write succeeded.
    const std::optional<QString>& writeFailure() const { return writeFailure_; }
    // The system's error number of that failure (0 when the device gave none).
    int writeFailureOsError() const { return writeFailureOsError_; }

    // Called with the peak of every 2400 frames (50 ms at 48 kHz), in dBFS.
    std::function<void(double peakDb)> onBlockPeak;
    // Called once, from the failing write, after the file was ended.
    std::function<void(const QString& message)> onWriteFailed;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override;

private:
    int writeHeader(quint32 dataBytes);
    void failWriting(int osError);

    QString path_;
    int sampleRate_;
    std::unique_ptr<WavSink> sink_;
    bool sinkOpen_ = false;
    qint64 dataBytes_ = 0;
    Pcm16BlockPeaks peaks_;
    std::optional<QString> writeFailure_;
    int writeFailureOsError_ = 0;
};

// The frames a WAV file written by WavFileWriter really holds: a take cut off by a crash, a kill or a
// lost disk has a header that still says "nothing yet" (or less than is there). Its header is
// rewritten in place to the whole frames after it, an odd last byte cut away. Answers the frames, or
// fails with std::runtime_error for a file of any other layout, which is left untouched.
qint64 repairWavHeader(const QString& path);

// Cuts `frames` frames of 16-bit mono audio from the start of a WAV file written by WavFileWriter
// (a plain 44-byte header of 16-bit mono PCM). The shortened file replaces the original through a
// ".tmp" sibling, so a failure leaves the original as it was. A file of any other layout is refused
// untouched. Fails with std::runtime_error.
void trimWavLeadingFrames(const QString& path, qint64 frames);

}  // namespace kestrovan
