/*
 * Checks the Insta360 container probe on small synthetic files: helpers assemble MP4 boxes and
 * trailers in memory, the fixture writes them to a temporary directory, and the probe reads them
 * back by path. The raw result holds track count, duration and trailer record ids, and
 * toAssetInfo() turns it into the kind and sensor flags that the app uses. Further tests cover
 * storing that info on an asset and finding companion files by name.
 */
#include "app/insta360/insta360_companion_files.h"
#include "app/insta360/insta360_container_probe.h"

#include "tests/support/await_task.h"
#include "tests/support/fake_asset_info_store.h"
#include "tests/support/insta360_trailer_builder.h"
#include "tests/support/mp4_box_builder.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

// A track whose sample description names `codec` (no codec for an audio track).
QByteArray track(const char* codec, double seconds) {
    // The sample description starts with four zero bytes and an entry count of 1; the type of the
    // entry that follows is the codec name the probe looks for.
    const QByteArray stsd = box("stsd", QByteArray(4, 0) + be32(1) + box(codec, QByteArray(78, 0)));
    // With a timescale of 1000 the duration is in milliseconds, so 12 seconds are stored as 12000.
    return box("trak", box("tkhd", tkhdPayload(0, 65536, 0, 0, 0)) +
                           box("mdia", box("mdhd", mdhdPayload(0, 1000, uint64_t(seconds * 1000))) +
                                           box("minf", box("stbl", stsd))));
}

class Insta360Probe : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        writeFile(path, bytes);
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(Insta360Probe, TwoVideoTracksWithoutInstBoxAreSpherical) {
    const QString path = write("VID_20240501_102030_00_001.insv",
                               box("ftyp", "isom") + box("moov", track("avc1", 10) + track("hvc1", 12)));
    const auto result = Insta360ContainerProbe::probeSync(path);
    EXPECT_EQ(result.videoTrackCount, 2);
    // The longer of the two tracks (10 s and 12 s) sets the duration.
    EXPECT_EQ(result.durationMs, 12000.0);
    const Insta360AssetInfo info = result.toAssetInfo();
    // Two video tracks are enough for the spherical kind, even with no trailer.
    EXPECT_EQ(info.kind, Insta360SourceKind::sphericalInsv);
    EXPECT_FALSE(info.hasInstTrailer);
    EXPECT_EQ(info.videoTrackCount, 2);
}

TEST_F(Insta360Probe, AudioTrackBeforeTheVideoTrackDoesNotCountAsVideo) {
    const QString path = write("flat.insv", box("moov", track("mp4a", 5) + track("avc1", 5)));
    const auto result = Insta360ContainerProbe::probeSync(path);
    EXPECT_EQ(result.videoTrackCount, 1);
    // One video track and no trailer make a flat recording, in spite of the .insv extension.
    EXPECT_EQ(result.toAssetInfo().kind, Insta360SourceKind::flatMp4);
}

TEST_F(Insta360Probe, RecordIdsComeFromTheTrailerRecordsOnly) {
    const QByteArray moov = box("moov", track("avc1", 5));
    // Padding full of 00 07 and 00 03 pairs, but the only record is an unrelated one.
    const QByteArray noisy = QByteArray::fromHex("0007000300070003");
    const auto plain = Insta360ContainerProbe::probeSync(
        write("a.insv", moov + instBoxWithTrailer({{0x101, QByteArray("data")}}, noisy.repeated(8))));
    EXPECT_TRUE(plain.hasInstBox);
    EXPECT_EQ(plain.instRecordIds, std::vector<int>{0x101});
    EXPECT_FALSE(plain.toAssetInfo().hasGps);
    EXPECT_FALSE(plain.toAssetInfo().hasImu);
    // There is only one video track here, so the trailer alone makes the file spherical.
    EXPECT_EQ(plain.toAssetInfo().kind, Insta360SourceKind::sphericalInsv);
    EXPECT_TRUE(plain.toAssetInfo().hasInstTrailer);

    // A directory listing inertial data and GPS (written as 7) under their own ids.
    const QByteArray records = QByteArray(20, 'i') + QByteArray(53, 'g');
    const auto listed = Insta360ContainerProbe::probeSync(
        write("b.insv", moov + instBoxWithTrailer({{5, records}, {0, trailerDirectory({{0x300, 20, 0}, {7, 53, 20}})}}, {})));
    // The 7 is reported as 0x700 while 0x300 stays as it is. Neither the enclosing record 5 nor
    // the directory record 0 appears in the list.
    EXPECT_EQ(listed.instRecordIds, (std::vector<int>{0x300, 0x700}));
    EXPECT_TRUE(listed.toAssetInfo().hasImu);
    EXPECT_TRUE(listed.toAssetInfo().hasGps);

    // Without a directory the footers are walked.
    const auto walked = Insta360ContainerProbe::probeSync(
        write("c.insv", moov + instBoxWithTrailer({{0x700, QByteArray(53, 'g')}, {0x300, QByteArray(8, 'i')}}, {})));
    EXPECT_EQ(walked.instRecordIds, (std::vector<int>{0x300, 0x700}));
}

TEST_F(Insta360Probe, TrackSearchLooksAtEachByteOnce) {
    // 1 MiB of size-0 track headers: each used to copy and scan a window of up to 250 KB. A size-0
    // track runs to the end, so the first one is the only track.
    QByteArray headers;
    // 131,072 headers of 8 bytes make exactly 1 MiB.
    for (int i = 0; i < 131'072; ++i) headers += be32(0) + QByteArray("trak");
    const MoovTrackInfo zeroSized = readInsta360MoovTrackInfo(box("moov", headers));
    EXPECT_EQ(zeroSized.videoTrackCount, 0);

    // Bytes that spell a track inside a track's own data are not another track.
    const QByteArray lookalike = be32(16) + QByteArray("trak") + QByteArray("hvc1") + QByteArray(4, 0);
    // mid(8) drops the size and type of the inner track, leaving its children beside the free box
    // in a single outer track. With the second track the count is 2, not 3.
    const QByteArray withLookalike = box("trak", box("free", lookalike) + track("avc1", 5).mid(8));
    EXPECT_EQ(readInsta360MoovTrackInfo(box("moov", withLookalike + track("avc1", 7))).videoTrackCount, 2);
    EXPECT_EQ(readInsta360MoovTrackInfo(box("moov", withLookalike + track("avc1", 7))).longestDurationMs, 7000);
}

TEST_F(Insta360Probe, MovieBoxIsReadOnlyToEightMebibytes) {
    // The filler alone fills the limit, so the second track lies beyond it. The first must still
    // be found although the box is cut short.
    const QByteArray filler = box("free", QByteArray(8 * 1024 * 1024, 0));
    const auto result = Insta360ContainerProbe::probeSync(
        write("big.insv", box("moov", track("avc1", 5) + filler + track("avc1", 5))));
    EXPECT_EQ(result.videoTrackCount, 1);
}

TEST_F(Insta360Probe, MissingFileAndOtherExtensions) {
    const auto missing = Insta360ContainerProbe::probeSync(dir_.filePath("gone.insv"));
    // The flag follows from the extension, so it is set even when nothing can be read.
    EXPECT_TRUE(missing.isInsv);
    EXPECT_EQ(missing.videoTrackCount, 0);
    const auto other = Insta360ContainerProbe::probeSync(write("x.mp4", box("moov", track("avc1", 1) + track("avc1", 1))));
    // Two video tracks would make an .insv spherical, but under another extension the result stays
    // at its defaults.
    EXPECT_EQ(other, Insta360ContainerProbeResult{});
    EXPECT_EQ(other.toAssetInfo().kind, Insta360SourceKind::flatMp4);
}

TEST_F(Insta360Probe, ApplyStoresOnlySphericalResultsAndProbesOnce) {
    FakeAssetInfoStore store;
    MediaAsset flat;
    flat.assetId = QStringLiteral("flat");
    flat.filePath = write("flat.insv", box("moov", track("avc1", 5)));
    MediaAsset dual;
    dual.assetId = QStringLiteral("dual");
    dual.filePath = write("dual.insv", box("moov", track("avc1", 5) + track("avc1", 5)));
    store.assets = {flat, dual};

    // A flat result leaves the asset without Insta360 info and is not written to the store.
    EXPECT_FALSE(awaitTask(applyInsta360ContainerProbe(flat, store)).insta360.has_value());
    const MediaAsset updated = awaitTask(applyInsta360ContainerProbe(dual, store));
    ASSERT_TRUE(updated.insta360.has_value());
    EXPECT_EQ(updated.insta360->kind, Insta360SourceKind::sphericalInsv);
    // The updated asset is passed, not the old copy, because the info it already carries is what
    // makes this call a no-op. The counter therefore stays at 1.
    awaitTask(applyInsta360ContainerProbe(updated, store));
    EXPECT_EQ(store.insta360Applications, 1);
}

// Files are added one at a time, since each check depends on which names exist so far.
TEST_F(Insta360Probe, CompanionFilesBesideTheRecording) {
    const QString video = write("VID_20240501_102030_00_001.insv", "v");
    EXPECT_FALSE(Insta360CompanionFiles::lrvProxyFor(video).has_value());
    const QString third = write("LRV_VID_20240501_102030_00_001.lrv", "l");
    EXPECT_EQ(Insta360CompanionFiles::lrvProxyFor(video), third);
    const QString sibling = write("LRV_20240501_102030_00_001.insv", "l");
    // Both proxies now exist, and the name with LRV_ in place of VID_ wins over the one that puts
    // LRV_ in front of the full name.
    EXPECT_EQ(Insta360CompanionFiles::lrvProxyFor(video), sibling);

    const QString partner = write("VID_20240501_102030_10_001.insv", "p");
    // Pairing goes by file name, as the contents are no real container. It runs one way: the _00_
    // file finds its _10_ partner, but not the reverse.
    EXPECT_EQ(Insta360ContainerProbe::probeSync(video).pairedLensPath, partner);
    EXPECT_FALSE(Insta360ContainerProbe::probeSync(partner).pairedLensPath.has_value());
}

}  // namespace
