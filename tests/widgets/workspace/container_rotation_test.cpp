#include "app/widgets/workspace/container_rotation.h"

#include "app/telemetry/mp4_box_reader.h"
#include "tests/support/fake_program.h"
#include "tests/support/mp4_box_builder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

constexpr int32_t one = 65536;

QByteArray tkhd(int32_t a, int32_t b, int version = 0) { return box("tkhd", tkhdPayload(version, a, b, 1920, 1080)); }

QByteArray handlerBox(const char* type) {
    QByteArray payload(24, 0);
    payload.replace(8, 4, QByteArray(type, 4));
    return box("hdlr", payload);
}

TEST(ContainerRotation, MatricesGiveTheirQuarterTurn) {
    struct Case {
        int32_t a, b;
        int version;
        int expected;
    } cases[] = {{one, 0, 0, 0}, {0, one, 0, 90}, {-one, 0, 0, 180}, {0, -one, 0, 270}, {0, one, 1, 90}, {-one, 0, 1, 180}};
    for (const Case& c : cases) {
        const QByteArray moov = trak("vide", 1000, 1000, 1920, 1080, c.a, c.b);
        const QByteArray versioned = c.version == 0 ? moov : box("trak", tkhd(c.a, c.b, 1) + box("mdia", handlerBox("vide")));
        EXPECT_EQ(mp4ContainerRotation(versioned), c.expected) << c.a << "," << c.b << " v" << c.version;
    }
}

TEST(ContainerRotation, TheVideoTrackWinsOverAnEarlierRotatedSoundTrack) {
    const QByteArray moov = trak("soun", 1000, 1000, 0, 0, 0, one) + trak("vide", 1000, 1000, 1920, 1080, -one, 0);
    EXPECT_EQ(mp4ContainerRotation(moov), 180);
    // A track without a handler counts as the first track.
    EXPECT_EQ(mp4ContainerRotation(box("trak", tkhd(0, -one))), 270);
    // A QuickTime data handler inside "minf" does not make a video track look like something else.
    const QByteArray quickTime =
        box("trak", tkhd(0, one) + box("mdia", handlerBox("vide") + box("minf", handlerBox("alis"))));
    EXPECT_EQ(mp4ContainerRotation(trak("soun", 1000, 1000, 0, 0, -one, 0) + quickTime), 90);
    EXPECT_EQ(mp4ContainerRotation(QByteArray()), 0);
}

TEST(ContainerRotation, OddBoxSizesEndTheirLevelOrReachTheEnd) {
    // Size 0 inside a track runs to the track's end: the header inside it is still found.
    QByteArray zeroSized = be32(0) + QByteArray("mdia") + handlerBox("vide");
    EXPECT_EQ(mp4ContainerRotation(box("trak", tkhd(0, one) + zeroSized)), 90);
    // Size 4 ends the walk of that level; what was found before still counts.
    const QByteArray broken = be32(4) + QByteArray("junk");
    EXPECT_EQ(mp4ContainerRotation(box("trak", tkhd(-one, 0) + broken + tkhd(0, one))), 180);
    // A track declared with a 64-bit size is walked from 16 bytes in.
    const QByteArray inner = tkhd(0, -one) + box("mdia", handlerBox("vide"));
    EXPECT_EQ(mp4ContainerRotation(largeBoxHeader("trak", 16 + inner.size()) + inner), 270);
}

TEST(ContainerRotation, CutDataFailsTheDetection) {
    // The matrix is cut off by the end of the payload.
    QByteArray cut = tkhdPayload(0, 0, one, 1920, 1080).left(44);
    EXPECT_THROW(mp4ContainerRotation(box("trak", box("tkhd", cut))), std::out_of_range);
    // A 64-bit size header cut after its type.
    EXPECT_THROW(mp4ContainerRotation(be32(1) + QByteArray("trak") + QByteArray(2, 0)), std::out_of_range);
}

TEST(ContainerRotation, FilesWrittenByFfmpeg) {
    QTemporaryDir dir;
    const QString flat = dir.filePath("flat.mp4");
    ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10", "-t", "0.5", "-pix_fmt", "yuv420p", flat}));
    struct Case {
        const char* name;
        const char* rotate;
        int expected;
    } cases[] = {// ffmpeg's tag turns counterclockwise; the detected rotation is the clockwise turn for display.
                 {"turned.mp4", "90", 270}, {"turned.mov", "270", 90}, {"upside.mp4", "180", 180}};
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(runSystemFfmpeg({"-i", flat, "-c", "copy", "-metadata:s:v:0", QString("rotate=") + c.rotate, path}));
        const std::optional<QByteArray> moov = readMp4MoovBox(path);
        ASSERT_TRUE(moov.has_value()) << c.name;
        EXPECT_EQ(mp4ContainerRotation(*moov), c.expected) << c.name;
    }
    EXPECT_EQ(mp4ContainerRotation(*readMp4MoovBox(flat)), 0);
}

}  // namespace
