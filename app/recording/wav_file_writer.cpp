#include "app/recording/wav_file_writer.h"

#include "app/util/durable_files.h"

#include <QFile>
#include <QtEndian>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kestrovan {

namespace {

constexpr int kWavHeaderBytes = 44;

QByteArray wavWriterHeaderBytes(int sampleRate, quint32 dataBytes) {
    QByteArray header(kWavHeaderBytes, '\0');
    char* h = header.data();
    const auto put32 = [&](int at, quint32 v) { qToLittleEndian<quint32>(v, h + at); };
    const auto put16 = [&](int at, quint16 v) { qToLittleEndian<quint16>(v, h + at); };
    memcpy(h, "RIFF", 4);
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
    if (peak <= 0) return -160.0;
    return 20.0 * std::log10(double(peak) / 32768.0);
}

}  // namespace

void Pcm16BlockPeaks::feed(const char* data, qint64 length, const std::function<void(double peakDb)>& onPeak) {
    qint64 i = 0;
    const auto takeSample = [&](qint16 sample) {
        blockPeak_ = std::max(blockPeak_, std::abs(int(sample)));
        if (++blockFill_ >= blockFrames_) {
            if (onPeak) onPeak(wavWriterPeakToDb(blockPeak_));
            blockFill_ = 0;
            blockPeak_ = 0;
        }
    };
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

WavFileWriter::WavFileWriter(QString path, int sampleRate, QObject* parent)
    : WavFileWriter(std::make_unique<QFile>(path), path, sampleRate, parent) {}

WavFileWriter::WavFileWriter(std::unique_ptr<QIODevice> sink, QString path, int sampleRate, QObject* parent)
    : QIODevice(parent), path_(std::move(path)), sampleRate_(sampleRate), sink_(std::move(sink)) {}

WavFileWriter::~WavFileWriter() = default;

void WavFileWriter::begin() {
    // Unbuffered: a full disk shows at the write that meets it, not at a flush long after.
    if (!sink_->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw RecordingFileError(("Could not create " + path_ + ": " + sink_->errorString()).toStdString());
    if (!writeHeader(0)) {
        const QString reason = sink_->errorString();
        sink_->close();
        QFile::remove(path_);
        throw RecordingFileError(("Could not write " + path_ + ": " + reason).toStdString());
    }
    open(QIODevice::WriteOnly);
}

bool WavFileWriter::writeHeader(quint32 dataBytes) {
    const QByteArray header = wavWriterHeaderBytes(sampleRate_, dataBytes);
    return sink_->seek(0) && sink_->write(header) == header.size();
}

qint64 WavFileWriter::writeData(const char* data, qint64 length) {
    if (!sink_->isOpen()) return writeFailure_ ? -1 : length;
    // A short write is tried again for the rest: the retry fails with the reason when the disk is full.
    qint64 written = 0;
    while (written < length) {
        const qint64 n = sink_->write(data + written, length - written);
        if (n <= 0) break;
        written += n;
    }
    dataBytes_ += written;
    if (written != length) {
        failWriting(sink_->errorString());
        return written > 0 ? written : -1;
    }
    peaks_.feed(data, length, onBlockPeak);
    return length;
}

void WavFileWriter::failWriting(const QString& reason) {
    writeFailure_ = reason.isEmpty() ? QStringLiteral("the disk is full") : reason;
    // Only whole frames count; the header is rewritten in place, which needs no new room on the disk.
    dataBytes_ -= dataBytes_ % 2;
    if (QFile* file = qobject_cast<QFile*>(sink_.get())) file->resize(kWavHeaderBytes + dataBytes_);
    writeHeader(quint32(std::min<qint64>(dataBytes_, 0xFFFFFFFFLL - 36)));
    sink_->close();
    close();
    if (onWriteFailed) onWriteFailed(*writeFailure_);
}

void WavFileWriter::finish() {
    if (!sink_->isOpen()) return;
    const bool completed = writeHeader(quint32(std::min<qint64>(dataBytes_, 0xFFFFFFFFLL - 36)));
    if (QFile* file = qobject_cast<QFile*>(sink_.get()); completed && file) file->flush();
    if (!completed && !writeFailure_) {
        writeFailure_ = sink_->errorString();
        if (onWriteFailed) onWriteFailed(*writeFailure_);
    }
    sink_->close();
    close();
}

void trimWavLeadingFrames(const QString& path, qint64 frames) {
    if (frames <= 0) return;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error(("Could not read " + path).toStdString());
    const QByteArray header = in.read(kWavHeaderBytes);
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(header.constData() + at); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(header.constData() + at); };
    // Only the layout this writer makes: a take of any other shape is left as it is.
    if (header.size() != kWavHeaderBytes || !header.startsWith("RIFF") || header.mid(8, 8) != "WAVEfmt " ||
        u32(16) != 16 || header.mid(36, 4) != "data")
        throw std::runtime_error(("Not a plain WAV file: " + path).toStdString());
    if (u16(20) != 1 || u16(22) != 1 || u16(34) != 16 || u16(32) != 2)
        throw std::runtime_error(("Not 16-bit mono PCM: " + path).toStdString());
    const int sampleRate = int(u32(24));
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
        in.seek(kWavHeaderBytes + std::min(skipBytes, dataBytes));
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(1 << 20);
            if (chunk.isEmpty() || out.write(chunk) != chunk.size()) fail();
        }
        if (!out.flush()) fail();
    }
    in.close();
    renameReplacing(temporary, path);
}

}  // namespace kestrovan
