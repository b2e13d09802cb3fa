/*
 * Writes a take as a 16-bit mono WAV file, and repairs or shortens such files afterwards. Bytes
 * given to the device go through a sink to the disk, then to the peak meter; a running byte count
 * later fills in the two size fields of the header. begin() has to come before any write, since it
 * opens the sink and puts down the header the sound follows. Repair and trimming work on closed
 * files by path and accept just the header layout built here.
 */
#include "app/recording/wav_file_writer.h"

#include "app/util/durable_files.h"
#include "app/util/system_error_text.h"

#include <QFile>
#include <QtEndian>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace kestrovan {

namespace {

constexpr int kWavHeaderBytes = 44;

QByteArray wavWriterHeaderBytes(int sampleRate, quint32 dataBytes) {
    QByteArray header(kWavHeaderBytes, '\0');
    char* h = header.data();
    const auto put32 = [&](int at, quint32 v) { qToLittleEndian<quint32>(v, h + at); };
    const auto put16 = [&](int at, quint16 v) { qToLittleEndian<quint16>(v, h + at); };
    memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after its own field: the 44 header bytes less the first 8,
    // plus the sound. 96000 bytes of sound give 96036. The sum must fit 32 bits, so dataBytes may
    // be at most 0xFFFFFFFF - 36.
    put32(4, 36 + dataBytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);  // PCM
    put16(22, 1);  // mono
    put32(24, quint32(sampleRate));
    put32(28, quint32(sampleRate) * 2);
    put16(32, 2);
    put16(34, 16);
    memcpy(h + 36, "data", 4);
    put32(40, dataBytes);
    return header;
}

double wavWriterPeakToDb(int peak) {
    // Silence has no logarithm, so it gets a fixed floor. A peak of 16384 gives about -6 dB, and
    // 32768 gives 0 dB.
    if (peak <= 0) return -160.0;
    return 20.0 * std::log10(double(peak) / 32768.0);
}

}  // namespace

// Block fill and peak live in the object, so a block may span several calls; a block still short
// of its frames is not reported.
void Pcm16BlockPeaks::feed(const char* data, qint64 length, const std::function<void(double peakDb)>& onPeak) {
    qint64 i = 0;
    const auto takeSample = [&](qint16 sample) {
        // Widened to int before abs, since -32768 has no positive counterpart in 16 bits.
        blockPeak_ = std::max(blockPeak_, std::abs(int(sample)));
        if (++blockFill_ >= blockFrames_) {
            if (onPeak) onPeak(wavWriterPeakToDb(blockPeak_));
            blockFill_ = 0;
            blockPeak_ = 0;
        }
    };
    // The byte kept from the last call is the low half of a sample and data[0] its high half, so
    // whole pairs start at index 1 from here.
    if (oddByte_ && length > 0) {
        const char pair[2] = {pendingByte_, data[0]};
        takeSample(qFromLittleEndian<qint16>(pair));
        oddByte_ = false;
        i = 1;
    }
    for (; i + 1 < length; i += 2) takeSample(qFromLittleEndian<qint16>(data + i));
    if (i < length) {
        oddByte_ = true;
        pendingByte_ = data[i];
    }
}

namespace {

// The take's own file, written with the system's calls so that each failure keeps its error number.
class WavPosixFileSink final : public WavSink {
public:
    explicit WavPosixFileSink(QString path) : path_(std::move(path)) {}
    ~WavPosixFileSink() override { close(); }

    int open() override {
        fd_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd_ < 0 ? errno : 0;
    }

    // Sound goes after everything written so far; the header is written in place over its start.
    qint64 write(const char* data, qint64 length, int& osError) override {
        osError = 0;
        qint64 written = 0;
        // A short write is tried again for the rest: the retry answers why the disk took no more.
        while (written < length) {
            const ssize_t n = ::pwrite(fd_, data + written, size_t(length - written), off_t(end_));
            // A signal interrupted the call before anything was written, so it is simply repeated.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                osError = errno;
                break;
            }
            // No progress and no error number: the loop ends with osError still 0, and the caller
            // sees only the short count.
            if (n == 0) break;
            written += n;
            end_ += n;
        }
        return written;
    }

    int writeAt(qint64 offset, const QByteArray& bytes) override {
        qint64 written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::pwrite(fd_, bytes.constData() + written, size_t(bytes.size() - written), off_t(offset + written));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            // A header cut short is always an error, so a write without progress needs a number of
            // its own here.
            if (n == 0) return EIO;
            written += n;
        }
        // Rewriting the header must not pull the end back over the sound: with end_ at 96044,
        // writing 44 bytes at 0 leaves it at 96044.
        end_ = std::max(end_, offset + written);
        return 0;
    }

    int resize(qint64 size) override {
        int result;
        do {
            result = ::ftruncate(fd_, off_t(size));
        } while (result < 0 && errno == EINTR);
        if (result < 0) return errno;
        end_ = size;
        return 0;
    }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        // Forgetting the descriptor makes a second close harmless, as when the destructor follows
        // finish().
        fd_ = -1;
    }

    void discard() override {
        close();
        ::unlink(QFile::encodeName(path_).constData());
    }

private:
    QString path_;
    int fd_ = -1;
    qint64 end_ = 0;
};

}  // namespace

// The path is copied for both arguments; moving it into one could leave the other empty, as their
// order of evaluation is not fixed.
WavFileWriter::WavFileWriter(QString path, int sampleRate, QObject* parent)
    : WavFileWriter(std::make_unique<WavPosixFileSink>(path), path, sampleRate, parent) {}

WavFileWriter::WavFileWriter(std::unique_ptr<WavSink> sink, QString path, int sampleRate, QObject* parent)
    : QIODevice(parent), path_(std::move(path)), sampleRate_(sampleRate), sink_(std::move(sink)) {}

WavFileWriter::~WavFileWriter() {
    // A writer dropped without finish() still leaves a file every reader accepts.
    onWriteFailed = nullptr;
    finish();
}

void WavFileWriter::begin() {
    if (const int error = sink_->open())
        throw RecordingFileError(("Could not create " + path_ + ": " + systemErrorText(error, path_)).toStdString());
    sinkOpen_ = true;
    // Besides reserving its place, this header moves the sink's end to byte 44, where the first
    // sound goes.
    if (const int error = writeHeader(0)) {
        sink_->discard();
        sinkOpen_ = false;
        throw RecordingFileError(("Could not write " + path_ + ": " + systemErrorText(error, path_)).toStdString());
    }
    // Unbuffered, so each write reaches writeData() at once and a disk failure shows in the write
    // that caused it.
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

int WavFileWriter::writeHeader(quint32 dataBytes) { return sink_->writeAt(0, wavWriterHeaderBytes(sampleRate_, dataBytes)); }

qint64 WavFileWriter::writeData(const char* data, qint64 length) {
    if (!accepting()) return -1;
    int error = 0;
    const qint64 written = std::max<qint64>(0, sink_->write(data, length, error));
    dataBytes_ += written;
    if (written != length) {
        failWriting(error);
        // Bytes that did go out are reported even though the file has now ended; -1 is kept for a
        // write that stored nothing.
        return written > 0 ? written : -1;
    }
    // Only sound that was stored in full is metered.
    peaks_.feed(data, length, onBlockPeak);
    return length;
}

void WavFileWriter::failWriting(int osError) {
    writeFailureOsError_ = osError;
    writeFailure_ = systemErrorText(osError, path_);
    // Only whole frames count. Cutting the file and rewriting the header in place need no new room on
    // the disk, so they hold on a disk that is full or a file at its size limit.
    dataBytes_ -= dataBytes_ % 2;
    sink_->resize(kWavHeaderBytes + dataBytes_);
    // The cap keeps the RIFF size, 36 more than this, within 32 bits; a longer take keeps its
    // sound but its header states the cap.
    writeHeader(quint32(std::min<qint64>(dataBytes_, 0xFFFFFFFFLL - 36)));
    sink_->close();
    sinkOpen_ = false;
    // Comes last, so the callback already finds accepting() false and the byte count final.
    if (onWriteFailed) onWriteFailed(*writeFailure_);
}

void WavFileWriter::finish() {
    // Skipped after a failed write or an earlier finish(), so the header is completed once and
    // calling again does no harm.
    if (sinkOpen_) {
        const int error = writeHeader(quint32(std::min<qint64>(dataBytes_, 0xFFFFFFFFLL - 36)));
        sink_->close();
        sinkOpen_ = false;
        if (error && !writeFailure_) {
            writeFailureOsError_ = error;
            writeFailure_ = systemErrorText(error, path_);
            if (onWriteFailed) onWriteFailed(*writeFailure_);
        }
    }
    if (isOpen()) close();
}

namespace {

// The header of a file this writer made, checked; fails for any other layout.
int wavWriterCheckedRate(const QByteArray& header, const QString& path) {
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(header.constData() + at); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(header.constData() + at); };
    // The length is tested first, so the fixed offsets below are read only from a full 44 bytes.
    if (header.size() != kWavHeaderBytes || !header.startsWith("RIFF") || header.mid(8, 8) != "WAVEfmt " ||
        u32(16) != 16 || header.mid(36, 4) != "data")
        throw std::runtime_error(("Not a plain WAV file: " + path).toStdString());
    if (u16(20) != 1 || u16(22) != 1 || u16(34) != 16 || u16(32) != 2)
        throw std::runtime_error(("Not 16-bit mono PCM: " + path).toStdString());
    return int(u32(24));
}

}  // namespace

qint64 repairWavHeader(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) throw std::runtime_error(("Could not open " + path).toStdString());
    const QByteArray header = file.read(kWavHeaderBytes);
    const int sampleRate = wavWriterCheckedRate(header, path);
    // Taken from the file's real size, not from the header's data field, which may be stale.
    qint64 dataBytes = std::max<qint64>(0, file.size() - kWavHeaderBytes);
    if (dataBytes % 2) {
        dataBytes -= 1;
        if (!file.resize(kWavHeaderBytes + dataBytes)) throw std::runtime_error(("Could not cut " + path).toStdString());
    }
    const QByteArray repaired = wavWriterHeaderBytes(sampleRate, quint32(std::min<qint64>(dataBytes, 0xFFFFFFFFLL - 36)));
    // A header that is already right is not rewritten. The seek is needed because reading left the
    // position at byte 44.
    if (repaired != header && (!file.seek(0) || file.write(repaired) != repaired.size() || !file.flush()))
        throw std::runtime_error(("Could not write " + path).toStdString());
    return dataBytes / 2;
}

void trimWavLeadingFrames(const QString& path, qint64 frames) {
    if (frames <= 0) return;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error(("Could not read " + path).toStdString());
    const QByteArray header = in.read(kWavHeaderBytes);
    // Only the layout this writer makes: a take of any other shape is left as it is.
    const int sampleRate = wavWriterCheckedRate(header, path);
    // Two bytes per mono frame: cutting 4800 frames skips 9600 bytes.
    const qint64 skipBytes = frames * 2;
    const qint64 dataBytes = std::max<qint64>(0, in.size() - kWavHeaderBytes);
    const qint64 keptBytes = std::max<qint64>(0, dataBytes - skipBytes);
    const QString temporary = path + QStringLiteral(".tmp");
    {
        QFile out(temporary);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(("Could not write " + temporary).toStdString());
        const auto fail = [&] {
            out.close();
            QFile::remove(temporary);
            throw std::runtime_error(("Could not write " + temporary).toStdString());
        };
        const QByteArray shortened = wavWriterHeaderBytes(sampleRate, quint32(keptBytes));
        if (out.write(shortened) != shortened.size()) fail();
        // A cut longer than the take stops at the end of the sound, leaving a header with no data
        // after it.
        in.seek(kWavHeaderBytes + std::min(skipBytes, dataBytes));
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(1 << 20);
            // An empty read before the end counts as a failure, which also keeps the loop from
            // spinning.
            if (chunk.isEmpty() || out.write(chunk) != chunk.size()) fail();
        }
        if (!out.flush()) fail();
    }
    in.close();
    // Runs after both files are closed and the new one is flushed, so the original is replaced
    // only by a complete copy.
    renameReplacing(temporary, path);
}

}  // namespace kestrovan
