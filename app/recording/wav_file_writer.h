#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>

#include <functional>

namespace kestrovan {

// A 16-bit PCM mono WAV file being written: the header is written first with open sizes and
// completed by finish(), so a stop gives a file every reader accepts.
class WavFileWriter : public QIODevice {
    Q_OBJECT
public:
    WavFileWriter(QString path, int sampleRate, QObject* parent = nullptr);
    // Fails with std::runtime_error when the file cannot be created.
    void begin();
    void finish();
    qint64 framesWritten() const { return dataBytes_ / 2; }
    const QString& path() const { return path_; }

    // Called with the peak of every `blockFrames` frames, in dBFS.
    std::function<void(double peakDb)> onBlockPeak;
    int blockFrames = 2400;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override;

private:
    void writeHeader(quint32 dataBytes);

    QString path_;
    int sampleRate_;
    QFile file_;
    qint64 dataBytes_ = 0;
    int blockFill_ = 0;
    int blockPeak_ = 0;
    bool oddByte_ = false;
    char pendingByte_ = 0;
};

// Cuts `frames` frames of 16-bit mono audio from the start of a WAV file written by WavFileWriter
// (a plain 44-byte header). The shortened file replaces the original through a ".tmp" sibling, so a
// failure leaves the original as it was. Fails with std::runtime_error.
void trimWavLeadingFrames(const QString& path, qint64 frames);

}  // namespace kestrovan
