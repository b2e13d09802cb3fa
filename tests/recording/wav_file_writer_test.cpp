// The take's WAV writer on a disk that fills up, and the pre-roll trim on files of other layouts.

#include "app/recording/wav_file_writer.h"

#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cerrno>

using namespace kestrovan;

namespace {

// A disk with room for `capacity` bytes of the file, failing past it with `osError` as the system's
// write does: a write that does not fit writes what does and answers the error with the short count,
// the next one writes nothing.
class FillingSink final : public WavSink {
public:
    FillingSink(qint64 capacity, int osError) : capacity_(capacity), osError_(osError) {}
    int open() override { return 0; }
    qint64 write(const char* data, qint64 length, int& osError) override {
        const qint64 room = std::max<qint64>(0, capacity_ - qint64(bytes_.size()));
        const qint64 taken = std::min(length, room);
        bytes_.append(data, taken);
        osError = taken < length ? osError_ : 0;
        return taken;
    }
    int writeAt(qint64 offset, const QByteArray& bytes) override {
        if (offset + bytes.size() > bytes_.size()) bytes_.resize(offset + bytes.size());
        bytes_.replace(offset, bytes.size(), bytes);
        return 0;
    }
    int resize(qint64 size) override {
        bytes_.resize(size);
        return 0;
    }
    void close() override { ++closes; }
    void discard() override { bytes_.clear(); }

    QByteArray bytes_;
    int closes = 0;

private:
    qint64 capacity_;
    int osError_;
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

TEST(WavFileWriter, EveryFailedWriteEndsTheFileWithWhatWasWrittenAndSaysSo) {
    const struct {
        int osError;
        const char* said;
    } cases[] = {{ENOSPC, "The disk is full."},
                 {EFBIG, "The file is larger than the disk allows."},
                 {EIO, "The disk could not be read or written."},
                 {0, "The computer could not read or write the file."}};
    for (const auto& c : cases) {
        auto* sink = new FillingSink(44 + 10001, c.osError);
        WavFileWriter writer(std::unique_ptr<WavSink>(sink), QStringLiteral("take.wav"), 48000);
        QStringList failures;
        writer.onWriteFailed = [&](const QString& message) { failures << message; };
        writer.begin();
        const QByteArray block(4800, '\x01');  // 50 ms
        EXPECT_EQ(writer.write(block), 4800);
        EXPECT_EQ(writer.write(block), 4800);
        EXPECT_TRUE(writer.accepting());
        EXPECT_LT(writer.write(block), 4800) << "the third block meets the full disk";
        EXPECT_FALSE(writer.accepting());
        EXPECT_EQ(sink->closes, 1) << "the file is ended at the failing write";
        EXPECT_EQ(writer.write(block), -1) << "later blocks are refused";
        writer.finish();

        ASSERT_EQ(failures, QStringList{QString::fromLatin1(c.said)}) << c.osError << ": said once";
        EXPECT_EQ(writer.writeFailure(), QString::fromLatin1(c.said));
        EXPECT_EQ(writer.writeFailureOsError(), c.osError);
        // The file holds the whole frames that reached the disk, 10,000 of the 10,001 data bytes, and its
        // header says so.
        const QByteArray& file = sink->bytes_;
        EXPECT_EQ(file.size(), 44 + 10000);
        EXPECT_EQ(file.left(4), "RIFF");
        EXPECT_EQ(le32(file, 40), 10000u);
        EXPECT_EQ(le32(file, 4), 36u + 10000u);
        EXPECT_EQ(writer.framesWritten(), 5000);
        EXPECT_EQ(sink->closes, 1) << "finish touches a failed file no more";
    }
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

// The same on a real file system limit: with every file limited to 512 KiB the write that crosses it
// comes back short and the next one fails with EFBIG; the file ends at the last whole frame under the
// limit, and its header says so.
TEST(WavFileWriter, AFileSizeLimitEndsTheFileAtItsLastWholeFrame) {
    testkit::ScopedSupportDir support;
    const QString path = support.filePath("take.wav");
    QStringList failures;
    qint64 frames = 0;
    {
        testkit::ScopedFileSizeLimit limit(512 * 1024 + 1);  // an odd limit leaves half a frame at the end
        ASSERT_TRUE(limit.applied());
        WavFileWriter writer(path, 48000);
        writer.onWriteFailed = [&](const QString& message) { failures << message; };
        writer.begin();
        const QByteArray block(4800, '\x03');
        for (int i = 0; i < 200 && writer.accepting(); ++i) writer.write(block);
        EXPECT_EQ(writer.writeFailureOsError(), EFBIG);
        writer.finish();
        frames = writer.framesWritten();
    }
    EXPECT_EQ(failures, QStringList{"The file is larger than the disk allows."});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes.size(), 512 * 1024);
    EXPECT_EQ(frames, (512 * 1024 - 44) / 2);
    EXPECT_EQ(le32(bytes, 40), quint32(bytes.size() - 44));
    EXPECT_EQ(le32(bytes, 4), quint32(bytes.size() - 8));
}

// A take cut off by a kill keeps the header it was begun with; the repair makes it tell the frames
// the file holds (an odd last byte cut away) and refuses a file of another layout untouched.
TEST(WavFileWriter, TheRepairMakesTheHeaderTellTheFramesHeld) {
    testkit::ScopedSupportDir support;
    const QString take = support.filePath("take.wav");
    {
        QFile out(take);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(wavOfLayout(1, 16, 1, 0));  // the header as begun: no sound yet
        out.write(QByteArray(9601, '\x05'));
    }
    EXPECT_EQ(repairWavHeader(take), 4800);
    QFile in(take);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray repaired = in.readAll();
    EXPECT_EQ(repaired.size(), 44 + 9600);
    EXPECT_EQ(le32(repaired, 40), 9600u);
    EXPECT_EQ(le32(repaired, 4), 36u + 9600u);
    EXPECT_EQ(repairWavHeader(take), 4800) << "a whole file stays as it is";

    const QString stereo = support.filePath("stereo.wav");
    const QByteArray original = wavOfLayout(2, 16, 1, 0) + QByteArray(400, '\x01');
    {
        QFile out(stereo);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(original);
    }
    EXPECT_THROW(repairWavHeader(stereo), std::runtime_error);
    QFile kept(stereo);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), original);
}
