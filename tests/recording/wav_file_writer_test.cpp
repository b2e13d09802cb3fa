// The take's WAV writer on a disk that fills up, and the pre-roll trim on files of other layouts.

#include "app/recording/wav_file_writer.h"

#include "tests/support/temp_dir.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace kestrovan;

namespace {

// A device with room for `capacity` bytes, as a disk that fills up: a write that does not fit writes
// what does and comes back short, the next one fails.
class FillingDevice final : public QBuffer {
public:
    explicit FillingDevice(qint64 capacity) : capacity_(capacity) {}
    qint64 writeData(const char* data, qint64 length) override {
        const qint64 room = std::max<qint64>(0, capacity_ - pos());
        if (room == 0 && length > 0) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        return QBuffer::writeData(data, std::min(length, room));
    }

private:
    qint64 capacity_;
};

quint32 le32(const QByteArray& bytes, int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }
quint16 le16(const QByteArray& bytes, int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }

// A PCM WAV header of any layout, followed by `dataBytes` bytes of 0x11.
QByteArray wavOfLayout(int channels, int bitsPerSample, int format, int dataBytes) {
    QByteArray header(44, '\0');
    char* h = header.data();
    memcpy(h, "RIFF", 4);
    qToLittleEndian<quint32>(36 + dataBytes, h + 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(format, h + 20);
    qToLittleEndian<quint16>(channels, h + 22);
    qToLittleEndian<quint32>(48000, h + 24);
    qToLittleEndian<quint32>(48000 * channels * bitsPerSample / 8, h + 28);
    qToLittleEndian<quint16>(channels * bitsPerSample / 8, h + 32);
    qToLittleEndian<quint16>(bitsPerSample, h + 34);
    memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, h + 40);
    return header + QByteArray(dataBytes, char(0x11));
}

}  // namespace

TEST(WavFileWriter, AFullDiskEndsTheFileWithWhatWasWrittenAndSaysSo) {
    auto* device = new FillingDevice(44 + 10001);
    WavFileWriter writer(std::unique_ptr<QIODevice>(device), QStringLiteral("take.wav"), 48000);
    QStringList failures;
    writer.onWriteFailed = [&](const QString& message) { failures << message; };
    writer.begin();
    const QByteArray block(4800, '\x01');  // 50 ms
    EXPECT_EQ(writer.write(block), 4800);
    EXPECT_EQ(writer.write(block), 4800);
    EXPECT_LT(writer.write(block), 4800) << "the third block meets the full disk";
    EXPECT_EQ(writer.write(block), -1) << "later blocks are dropped";
    writer.finish();

    ASSERT_EQ(failures, QStringList{"No space left on device"});
    EXPECT_EQ(writer.writeFailure(), "No space left on device");
    // The header tells the whole frames that reached the disk: 10,000 of the 10,001 data bytes.
    const QByteArray file = device->data();
    EXPECT_EQ(file.left(4), "RIFF");
    EXPECT_EQ(le32(file, 40), 10000u);
    EXPECT_EQ(le32(file, 4), 36u + 10000u);
    EXPECT_EQ(writer.framesWritten(), 5000);
}

TEST(WavFileWriter, AFileThatCannotBeCreatedIsARecordingFileError) {
    testkit::ScopedSupportDir support;
    // A plain file where the folder should be: no account on the machine can create the take in it.
    const QString notAFolder = support.filePath("recordings");
    QFile blocker(notAFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    WavFileWriter writer(notAFolder + "/take.wav", 48000);
    EXPECT_THROW(writer.begin(), RecordingFileError);
}

TEST(WavFileWriter, TheTrimCutsOnlyTheWritersOwnLayout) {
    testkit::ScopedSupportDir support;
    const struct {
        const char* name;
        int channels, bits, format;
    } refused[] = {{"stereo 16-bit", 2, 16, 1}, {"mono 8-bit", 1, 8, 1}, {"mono 32-bit", 1, 32, 1}, {"mono float", 1, 32, 3}};
    for (const auto& c : refused) {
        const QString path = support.filePath(QString::fromLatin1(c.name) + ".wav");
        const QByteArray original = wavOfLayout(c.channels, c.bits, c.format, 9600);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(original);
        out.close();
        EXPECT_THROW(trimWavLeadingFrames(path, 1000), std::runtime_error) << c.name;
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        EXPECT_EQ(in.readAll(), original) << c.name << " is left byte for byte";
        EXPECT_FALSE(QFile::exists(path + ".tmp")) << c.name;
    }

    // The writer's own layout is cut: 1,000 of 4,800 frames go.
    const QString take = support.filePath("take.wav");
    {
        WavFileWriter writer(take, 48000);
        writer.begin();
        writer.write(QByteArray(9600, '\x02'));
        writer.finish();
    }
    trimWavLeadingFrames(take, 1000);
    QFile in(take);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray cut = in.readAll();
    EXPECT_EQ(cut.size(), 44 + 7600);
    EXPECT_EQ(le32(cut, 40), 7600u);
    EXPECT_EQ(le16(cut, 22), 1);
}
