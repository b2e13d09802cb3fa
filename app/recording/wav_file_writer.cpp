#include "app/recording/wav_file_writer.h"

#include "app/util/durable_files.h"

#include <QtEndian>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace kestrovan {

namespace {

QByteArray wavWriterHeaderBytes(int sampleRate, quint32 dataBytes) {
    QByteArray header(44, '\0');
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

WavFileWriter::WavFileWriter(QString path, int sampleRate, QObject* parent)
    : QIODevice(parent), path_(std::move(path)), sampleRate_(sampleRate), file_(path_) {}

void WavFileWriter::begin() {
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(("Could not create " + path_ + ": " + file_.errorString()).toStdString());
    writeHeader(0);
    open(QIODevice::WriteOnly);
}

void WavFileWriter::writeHeader(quint32 dataBytes) {
    file_.seek(0);
    file_.write(wavWriterHeaderBytes(sampleRate_, dataBytes));
}

qint64 WavFileWriter::writeData(const char* data, qint64 length) {
    if (!file_.isOpen()) return length;
    file_.write(data, length);
    dataBytes_ += length;
    // Samples may arrive split across writes; an odd byte waits for its partner.
    qint64 i = 0;
    const auto takeSample = [&](qint16 sample) {
        blockPeak_ = std::max(blockPeak_, std::abs(int(sample)));
        if (++blockFill_ >= blockFrames) {
            if (onBlockPeak) onBlockPeak(wavWriterPeakToDb(blockPeak_));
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
    return length;
}

void WavFileWriter::finish() {
    if (!file_.isOpen()) return;
    writeHeader(quint32(std::min<qint64>(dataBytes_, 0xFFFFFFFFLL - 36)));
    file_.flush();
    file_.close();
    close();
}

void trimWavLeadingFrames(const QString& path, qint64 frames) {
    if (frames <= 0) return;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error(("Could not read " + path).toStdString());
    const QByteArray header = in.read(44);
    if (header.size() != 44 || !header.startsWith("RIFF") || header.mid(36, 4) != "data")
        throw std::runtime_error(("Not a plain WAV file: " + path).toStdString());
    const int sampleRate = int(qFromLittleEndian<quint32>(header.constData() + 24));
    const qint64 skipBytes = frames * 2;
    const qint64 dataBytes = std::max<qint64>(0, in.size() - 44);
    const qint64 keptBytes = std::max<qint64>(0, dataBytes - skipBytes);
    const QString temporary = path + QStringLiteral(".tmp");
    {
        QFile out(temporary);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(("Could not write " + temporary).toStdString());
        out.write(wavWriterHeaderBytes(sampleRate, quint32(keptBytes)));
        in.seek(44 + std::min(skipBytes, dataBytes));
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(1 << 20);
            if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
                out.close();
                QFile::remove(temporary);
                throw std::runtime_error(("Could not write " + temporary).toStdString());
            }
        }
        out.flush();
    }
    in.close();
    renameReplacing(temporary, path);
}

}  // namespace kestrovan
