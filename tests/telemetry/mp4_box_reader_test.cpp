/*
 * Checks the MP4 box reader on small files and byte strings built box by box, then on the camera
 * sample. A box starts with a 4-byte big-endian size, which counts the header, and a 4-byte type;
 * size 1 announces a 64-bit size after the type, and size 0 means up to the end of the file. The
 * tests go from walking boxes and cutting out the movie box to the track and media headers inside
 * it, and the metadata combined from them. Much of the weight lies on sizes that lie or headers
 * that end early.
 */
#include "app/telemetry/mp4_box_reader.h"

#include "tests/support/fixture_telemetry.h"
#include "tests/support/mp4_box_builder.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

TEST(Mp4BoxReader, FindsMoovAfterA64BitMediaBox) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.mp4"));
    const QByteArray mdatData(100, 'x');
    const QByteArray moovPayload = trak("vide", 1000, 5000, 64, 48);
    writeFile(path, box("ftyp", "isom") + largeBoxHeader("mdat", 16 + mdatData.size()) + mdatData + box("moov", moovPayload));
    EXPECT_EQ(readMp4MoovBox(path), moovPayload);
    const auto boxes = topLevelBoxOffsets(path, QFile(path).size(), false);
    // "ftyp" takes 8 + 4 = 12 bytes, so the media box starts at 12. Its 16-byte header and 100
    // bytes of data make 116, which puts the movie box at 128.
    EXPECT_EQ(boxes.value(QStringLiteral("mdat")), 12);
    EXPECT_EQ(boxes.value(QStringLiteral("mdatSize")), 116);
    EXPECT_EQ(boxes.value(QStringLiteral("moov")), 128);
}

TEST(Mp4BoxReader, ZeroSizeBoxHidesWhatFollows) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.mp4"));
    writeFile(path, box("ftyp", "isom") + be32(0) + QByteArray("free") + QByteArray(8, 0) + box("moov", "x"));
    const qint64 length = QFile(path).size();
    EXPECT_FALSE(readMp4MoovBox(path).has_value());
    // The last argument decides about a box of size 0: true lists it with a size reaching to the
    // end of the file, here all but the 12 bytes of "ftyp", and false stops in front of it. Either
    // way the movie box behind it stays unseen.
    const auto runs = topLevelBoxOffsets(path, length, true);
    EXPECT_EQ(runs.value(QStringLiteral("freeSize")), length - 12);
    EXPECT_FALSE(runs.contains(QStringLiteral("moov")));
    const auto stops = topLevelBoxOffsets(path, length, false);
    EXPECT_TRUE(stops.contains(QStringLiteral("ftyp")));
    EXPECT_FALSE(stops.contains(QStringLiteral("free")));
    EXPECT_THROW(readMp4MoovBox(dir.filePath(QStringLiteral("missing.mp4"))), std::runtime_error);
}

// A 64-bit size near 2^63 would wrap the box's end below the range and pass as inside it.
TEST(Mp4BoxReader, AHugeBoxSizeEndsTheWalkInsteadOfWrapping) {
    // Added to the box's offset of 12, the first two sizes exceed the signed 64-bit range. 2^62
    // does not overflow and simply runs past the end, so both kinds of bad size are covered.
    for (const qint64 size : {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() - 7,
                              qint64(1) << 62}) {
        const QByteArray bytes = box("ftyp", "isom") + largeBoxHeader("mdat", size) + QByteArray(64, 'x');
        QStringList seen;
        forEachMp4Box(bytes, 0, bytes.size(), [&](const Mp4BoxHeader& h, qint64 payload, qint64 boxEnd) {
            seen.append(h.type);
            EXPECT_LE(payload, boxEnd);
            EXPECT_LE(boxEnd, bytes.size());
        });
        EXPECT_EQ(seen, QStringList{"ftyp"}) << size;
        // From an offset inside the range too.
        int visits = 0;
        // Offset 12 is where the oversized box begins, so the walk ends before its first visit.
        forEachMp4Box(bytes, 12, bytes.size(), [&](const Mp4BoxHeader&, qint64, qint64) { ++visits; });
        EXPECT_EQ(visits, 0) << size;
    }
}

TEST(Mp4BoxReader, MovieBoxIsCutToTheBytesPresent) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.mp4"));
    struct Case {
        const char* what;
        QByteArray header;
        bool found;
    };
    // The first two sizes are too large but usable once cut to the file. The third, 2^64 - 8, does
    // not fit a signed 64-bit number and makes the box invalid.
    const std::vector<Case> cases = {
        {"a 4 GiB movie box", be32(0xffffffff) + QByteArray("moov"), true},
        {"a 2^62-byte movie box", largeBoxHeader("moov", uint64_t(1) << 62), true},
        {"a size past the largest signed one", largeBoxHeader("moov", ~uint64_t(0) - 7), false},
    };
    for (const Case& c : cases) {
        // 36 bytes in all: the declared size would have been allocated whole.
        const QByteArray present(36 - 12 - c.header.size(), 'm');
        // The padding fills the file to 36 bytes: 16 after an 8-byte header, 8 after a 16-byte
        // one. It is also the payload expected back.
        writeFile(path, box("ftyp", "isom") + c.header + present);
        EXPECT_EQ(readMp4MoovBox(path), c.found ? std::optional<QByteArray>(present) : std::nullopt) << c.what;
    }
    // A box running past the end in front of the movie box ends the walk.
    writeFile(path, largeBoxHeader("mdat", uint64_t(1) << 62) + box("moov", "x"));
    EXPECT_FALSE(readMp4MoovBox(path).has_value());
}

TEST(Mp4BoxReader, MovieMetadataPrefersTheVideoTrack) {
    // The sound track comes first and lasts 12,000 ms, so taking the first or the longest track
    // would give the wrong duration.
    const auto m = Mp4MoovMetadata::parse(trak("soun", 48000, 48000 * 12, 0, 0) + trak("vide", 1000, 10000, 1920, 1080));
    EXPECT_EQ(m, (Mp4MoovMetadata{10000, 1920, 1080, 0}));
    // Only a non-video track: its duration and size.
    EXPECT_EQ(Mp4MoovMetadata::parse(trak("soun", 1000, 3000, 320, 240)), (Mp4MoovMetadata{3000, 320, 240, 0}));
    // Video without a size after a sound track with one: the size is the fallback, rotation the video's.
    const auto fb = Mp4MoovMetadata::parse(trak("soun", 1000, 3000, 1920, 1080) + trak("vide", 1000, 2000, 0, 0, 0, 65536));
    EXPECT_EQ(fb, (Mp4MoovMetadata{2000, 1920, 1080, 90}));
    // Two video tracks: the later one wins.
    EXPECT_EQ(Mp4MoovMetadata::parse(trak("vide", 1000, 1000, 10, 10) + trak("vide", 1000, 2000, 20, 20)).width, 20);
    // Timescale 0.
    EXPECT_EQ(Mp4MoovMetadata::parse(trak("vide", 0, 1000, 10, 10)).durationMs, 0);
}

TEST(Mp4BoxReader, RotationAndSizeFromTheTrackHeader) {
    // a and b are the first two entries of the track's matrix in 16.16 fixed point, where 65536 is
    // 1.0. They act as cosine and sine: (0, 1) is 90 degrees, (-1, 0) is 180.
    struct Case { int32_t a, b; int rotation; } cases[] = {{65536, 0, 0}, {0, 65536, 90}, {-65536, 0, 180}, {0, -65536, 270}};
    // Version 1 stores times and duration in 64 bits, which moves the matrix and the picture size
    // further back.
    for (int version : {0, 1}) {
        for (const auto& c : cases) {
            const QByteArray p = tkhdPayload(version, c.a, c.b, 854, 480);
            EXPECT_EQ(tkhdRotationDegrees(p, 0), c.rotation) << version;
            EXPECT_EQ(tkhdPictureSize(p, 0), std::make_pair(854, 480)) << version;
        }
    }
    // A version-0 header read as if it were version 1 sees other bytes: the offsets matter.
    QByteArray v0 = tkhdPayload(0, 0, 65536, 100, 50);
    v0[0] = 1;
    EXPECT_NE(tkhdPictureSize(v0, 0), std::make_pair(100, 50));
    // In a version 0 header the height would begin at byte 80, so this one ends too early and the
    // size reads as 0 by 0. The rotation reader throws on a short header instead, and parse lets
    // that exception through.
    EXPECT_EQ(tkhdPictureSize(QByteArray(80, 0), 0), std::make_pair(0, 0));
    EXPECT_THROW(tkhdRotationDegrees(QByteArray(30, 0), 0), std::out_of_range);
    EXPECT_THROW(Mp4MoovMetadata::parse(box("trak", box("tkhd", QByteArray(10, 0)))), std::out_of_range);
}

TEST(Mp4BoxReader, MediaHeaderDurations) {
    // 900 units at 600 per second are 1500 ms. The last two arguments are the least header lengths
    // accepted for version 0 and version 1.
    EXPECT_DOUBLE_EQ(mdhdDurationMs(mdhdPayload(0, 600, 900), 0, 20, 32), 1500);
    // Five billion does not fit in 32 bits, so this fails if the version 1 duration is read as a
    // 32-bit field.
    EXPECT_DOUBLE_EQ(mdhdDurationMs(mdhdPayload(1, 1000, 5000000000ULL), 0, 20, 32), 5000000000.0);
    // Zero is the answer for a timescale of 0, a header one byte too short, a header below a
    // raised minimum of 28, and an unknown version. None of them throws or divides by zero.
    EXPECT_EQ(mdhdDurationMs(mdhdPayload(0, 0, 900), 0, 20, 32), 0);
    EXPECT_EQ(mdhdDurationMs(mdhdPayload(0, 600, 900).left(19), 0, 20, 32), 0);
    EXPECT_EQ(mdhdDurationMs(mdhdPayload(0, 600, 900), 0, 28, 32), 0);
    QByteArray v2 = mdhdPayload(0, 600, 900);
    v2[0] = 2;
    EXPECT_EQ(mdhdDurationMs(v2, 0, 20, 32), 0);
}

TEST(Mp4BoxReader, ByteHelpersAndPaths) {
    EXPECT_EQ(readSignedBigEndianInt32(be32(0xFFFFFFFF), 0), -1);
    // Has bits set in both 32-bit halves, so swapped or dropped halves would show.
    EXPECT_EQ(readBigEndianUint64(be64(0x100000002ULL), 0), 0x100000002LL);
    EXPECT_THROW(readBigEndianUint32(QByteArray(3, 0), 0), std::out_of_range);
    EXPECT_EQ(indexOfBytes("abcmdhd", "mdhd"), 3);
    // The search starts behind the match at 3. An empty pattern counts as not found, whereas
    // QByteArray::indexOf would report a position for it.
    EXPECT_EQ(indexOfBytes("abcmdhd", "mdhd", 4), -1);
    EXPECT_EQ(indexOfBytes("abc", ""), -1);
    EXPECT_EQ(indexOfBytes("abc", "c", 3), -1);
    EXPECT_TRUE(isImportableVideoPath(QStringLiteral("/a/VID.INSV")));
    EXPECT_TRUE(isImportableVideoPath(QStringLiteral("x.360")));
    EXPECT_TRUE(isImportableVideoPath(QStringLiteral("x.m4v")));
    EXPECT_FALSE(isImportableVideoPath(QStringLiteral("x.mp3")));
    // Without a dot, "mp4" is a name and not an extension.
    EXPECT_FALSE(isImportableVideoPath(QStringLiteral("mp4")));
    EXPECT_TRUE(isMp4OrMovPath(QStringLiteral("X.MOV")));
    EXPECT_FALSE(isMp4OrMovPath(QStringLiteral("x.m4v")));
}

TEST(Mp4BoxReader, CameraSampleAndItsSparseBigCopy) {
    const auto moov = readMp4MoovBox(fixtureVideoPath());
    ASSERT_TRUE(moov.has_value());
    EXPECT_EQ(moov->size(), 18655);
    const auto m = Mp4MoovMetadata::parse(*moov);
    EXPECT_NEAR(m.durationMs, 12078.73, 0.01);
    EXPECT_EQ(m.width, 854);
    EXPECT_EQ(m.height, 480);
    EXPECT_EQ(m.rotationDegrees, 0);

    // 2.5 GiB of empty media data before the movie box, sparse on disk.
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.mp4"));
    QFile source(fixtureVideoPath());
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray all = source.readAll();
    // The offset of the movie box in the sample. The gap goes in right there, so the bytes from
    // the movie box onwards move back unchanged.
    const qint64 moovAt = 4115984;
    const qint64 gap = 2684354560LL;
    QFile out(big);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(all.left(moovAt));
    // The declared size includes the 16-byte header, so the box ends exactly at moovAt + gap,
    // where the movie box is written. Resizing leaves the space between as a hole, and the gap is
    // above 2^31, which 32-bit signed offsets could not cross.
    out.write(largeBoxHeader("mdat", gap));
    ASSERT_TRUE(out.resize(moovAt + gap));
    ASSERT_TRUE(out.seek(moovAt + gap));
    out.write(all.mid(moovAt));
    out.close();
    EXPECT_EQ(readMp4MoovBox(big), moov);
}

}  // namespace
