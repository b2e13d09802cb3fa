/*
 * Builds small MP4-style files from box helpers and checks how two probes classify them as
 * spherical video: one for GoPro Max `.360` recordings, one for stitched equirectangular files
 * carrying spherical XML. Tests feed bytes straight to the parsing functions, or write them to a
 * per-test temporary directory and go through the file-based entry points. A probe result becomes
 * asset info only through toSphericalAssetInfo, which is empty when the evidence does not suffice.
 * The apply tests also run the results through a fake store and count its writes, showing when a
 * probe is skipped.
 */
#include "app/spherical/gopro_max_container_probe.h"
#include "app/spherical/spherical_container_probe.h"

#include "tests/support/await_task.h"
#include "tests/support/fake_asset_info_store.h"
#include "tests/support/mp4_box_builder.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

// High byte first, as MP4 fields need: 1344 is 0x0540 and gives the bytes 05 40.
QByteArray be16(uint16_t v) { return QByteArray(1, char(v >> 8)) + QByteArray(1, char(v & 0xff)); }

// A visual sample entry of 86 bytes with the picture size at bytes 32 and 34.
QByteArray sampleEntry(const char* format, int width, int height) {
    // The parts so far are 6 + 2 + 16 + 2 + 2 = 28 bytes. With the 8-byte header that box() puts
    // in front, width lands at 8 + 24 = 32 and height at 34.
    QByteArray entry = QByteArray(6, 0) + be16(1) + QByteArray(16, 0) + be16(uint16_t(width)) + be16(uint16_t(height));
    entry += QByteArray(86 - 8 - entry.size(), 0);
    return box(format, entry);
}

// The count is passed separately from the entries, so a test can declare a number that does not
// match the bytes that follow.
QByteArray stsd(const QByteArray& entries, uint32_t count) { return box("stsd", QByteArray(4, 0) + be32(count) + entries); }

// The handler must have at least four characters, since exactly four bytes are copied from it.
// Without a sample description the whole `minf` branch is left out, giving a track whose picture
// size is unknown.
QByteArray track(const char* handler, double seconds, const QByteArray& sampleDescription = {}) {
    QByteArray hdlr(24, 0);
    hdlr.replace(8, 4, QByteArray(handler, 4));
    const QByteArray stbl = sampleDescription.isEmpty() ? QByteArray() : box("minf", box("stbl", sampleDescription));
    // With a timescale of 1000 the duration is stored in milliseconds, so 12 seconds becomes 12000
    // units.
    return box("trak", box("tkhd", tkhdPayload(0, 65536, 0, 0, 0)) +
                           box("mdia", box("mdhd", mdhdPayload(0, 1000, uint64_t(seconds * 1000))) + box("hdlr", hdlr) + stbl));
}

class SphericalProbes : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        writeFile(path, bytes);
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(SphericalProbes, GoProMaxRecordingWithTwoVideoTracksBecomesCubeMapSource) {
    // Both video tracks share this description, so the reported size does not depend on which of
    // them is read.
    const QByteArray entry = stsd(sampleEntry("hvc1", 4096, 1344), 1);
    const QByteArray moov = box("moov", box("udta", "EACO") + track("vide", 10, entry) + track("soun", 12) +
                                            track("vide", 10, entry) + track("meta", 1) + box("gpmd", ""));
    const auto result = awaitTask(GoProMaxContainerProbe::probe(write("GS010001.360", box("ftyp", "isom") + moov)));
    EXPECT_EQ(result.videoTrackCount, 2);
    // The longest track decides: the 12 s sound track wins over the 10 s video tracks before it
    // and after it, and over the 1 s track at the end.
    EXPECT_EQ(result.durationMs, 12000.0);
    EXPECT_TRUE(result.hasGpmf);
    const auto info = result.toSphericalAssetInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->kind, SphericalSourceKind::goproMaxRaw);
    EXPECT_EQ(info->vendor, QStringLiteral("GoPro"));
    EXPECT_EQ(info->projection, QStringLiteral("equiangular-cubemap"));
    EXPECT_EQ(info->videoTrackCount, 2);
    EXPECT_TRUE(info->hasEmbeddedTelemetry);
    // Comparing the dumped text pins the key order and number formatting as well as the values.
    EXPECT_EQ(info->sourceMetadata.dump(),
              R"({"containerExtension":"360","eacRows":2,"facesPerRow":3,"overlapPixels":64,"width":4096,"height":1344})");
}

TEST_F(SphericalProbes, GoProMaxNeedsTwoVideoTracksAndAMarker) {
    // The other accepted marker, `GPRO`, is used here, and the tracks carry no sample description.
    // The movie still qualifies, but the size keys are absent rather than zero.
    const QByteArray withoutStsd = box("moov", box("udta", "GPRO") + track("vide", 1) + track("vide", 1));
    const auto noSize = GoProMaxContainerProbe::probeSync(write("a.360", withoutStsd)).toSphericalAssetInfo();
    ASSERT_TRUE(noSize.has_value());
    EXPECT_FALSE(noSize->sourceMetadata.contains("width"));
    EXPECT_FALSE(noSize->sourceMetadata.contains("height"));

    // The first file has the marker but one video track, the second has two video tracks but no
    // marker; neither condition is enough alone.
    EXPECT_FALSE(GoProMaxContainerProbe::probeSync(write("b.360", box("moov", box("udta", "EACO") + track("vide", 1))))
                     .toSphericalAssetInfo());
    EXPECT_FALSE(GoProMaxContainerProbe::probeSync(write("c.360", box("moov", track("vide", 1) + track("vide", 1))))
                     .toSphericalAssetInfo());
    // Wrong extension or missing file: default results, no error.
    EXPECT_EQ(GoProMaxContainerProbe::probeSync(write("d.mp4", withoutStsd)), GoProMaxContainerProbeResult{});
    const auto missing = GoProMaxContainerProbe::probeSync(dir_.filePath("missing.360"));
    // The extension flag comes from the name, so it is set even though nothing could be opened.
    EXPECT_TRUE(missing.isThreeSixtyFile);
    EXPECT_EQ(missing.videoTrackCount, 0);
}

TEST_F(SphericalProbes, GoProMaxLargeSizeCutOffAtTheEndIsARangeError) {
    // A child header announcing a 64-bit size whose field is cut off by the end of the movie box.
    const QByteArray moov = box("moov", be32(1) + QByteArray("trak") + QByteArray(4, 0));
    EXPECT_THROW(GoProMaxContainerProbe::analyseMoov(moov), std::out_of_range);
}

// A child whose 64-bit size is near 2^63 would wrap the walk's end; it ends the walk instead.
TEST_F(SphericalProbes, GoProMaxHugeChildSizeEndsTheWalk) {
    // The first two values fit a signed 64-bit integer but overflow once the child's offset is
    // added; the last one turns into -1 when read as signed.
    for (const uint64_t declared : {0x7fffffffffffffffull, 0x7ffffffffffffff0ull, 0xffffffffffffffffull}) {
        const QByteArray moov = box("moov", track("vide", 1) + largeBoxHeader("free", declared) + track("vide", 1));
        const GoProMaxContainerProbeResult result = GoProMaxContainerProbe::analyseMoov(moov);
        // The track before the oversized child still counts; the one after it is never reached.
        EXPECT_EQ(result.videoTrackCount, 1) << declared;
    }
}

TEST_F(SphericalProbes, GoProApplyProbesOnlyAssetsNotYetKnownAsGoProMax) {
    const QByteArray moov = box("moov", box("udta", "EACO") + track("vide", 1) + track("vide", 1));
    FakeAssetInfoStore store;
    MediaAsset asset;
    asset.assetId = QStringLiteral("a1");
    asset.filePath = write("GS010002.360", moov);
    store.assets = {asset};
    const MediaAsset updated = awaitTask(applyGoProMaxProbe(asset, store));
    ASSERT_TRUE(updated.spherical.has_value());
    EXPECT_EQ(updated.spherical->kind, SphericalSourceKind::goproMaxRaw);
    // The asset now carries the GoPro Max kind, so this call must not write to the store again.
    awaitTask(applyGoProMaxProbe(updated, store));
    EXPECT_EQ(store.sphericalApplications, 1);

    MediaAsset stitched = asset;
    // Having spherical info is not enough to skip the probe. This default info has another kind,
    // so the file is probed and the store written a second time.
    stitched.spherical = SphericalAssetInfo{};
    awaitTask(applyGoProMaxProbe(stitched, store));
    EXPECT_EQ(store.sphericalApplications, 2);
}

// The XML is plain bytes without an enclosing box; tests append it after other boxes or use it
// alone, and the probe still finds it.
QByteArray sphericalXml(const char* projection, const char* software = "Stitcher 2") {
    return QByteArray("<rdf:SphericalVideo><GSpherical:Spherical>true</GSpherical:Spherical>"
                      "<GSpherical:Stitched>true</GSpherical:Stitched><GSpherical:StitchingSoftware>") +
           software + "</GSpherical:StitchingSoftware><GSpherical:ProjectionType>" + projection +
           "</GSpherical:ProjectionType></rdf:SphericalVideo>";
}

TEST_F(SphericalProbes, StitchedEquirectangularNeedsFlagsProjectionAndTwoToOne) {
    const auto wide = SphericalContainerProbe::analyse(box("moov", stsd(sampleEntry("avc1", 3840, 1920), 1)) +
                                                       sphericalXml("Equirectangular "));
    const auto info = wide.toSphericalAssetInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->kind, SphericalSourceKind::stitchedEquirectangular);
    EXPECT_EQ(info->vendor, QStringLiteral("Stitcher 2"));
    EXPECT_EQ(info->projection, QStringLiteral("equirectangular"));
    EXPECT_EQ(info->sourceMetadata.dump(), R"({"sphericalMetadata":true,"width":3840,"height":1920})");

    // 3840 by 2160 is about 1.78 to 1, so the aspect check rejects it although the XML is
    // complete. The `stsd` box also stands outside any `moov` here.
    EXPECT_FALSE(SphericalContainerProbe::analyse(stsd(sampleEntry("avc1", 3840, 2160), 1) + sphericalXml("equirectangular"))
                     .toSphericalAssetInfo());
    // Without a readable sample description the aspect cannot be judged and passes.
    const auto sizeless = SphericalContainerProbe::analyse(sphericalXml("equirectangular", "  "));
    ASSERT_TRUE(sizeless.toSphericalAssetInfo().has_value());
    EXPECT_FALSE(sizeless.toSphericalAssetInfo()->vendor.has_value());

    // Flags are also read in attribute form, but their value is case-sensitive: `TRUE` does not
    // count, `true` does.
    const auto attributes = SphericalContainerProbe::analyse(
        "GSpherical:Spherical=\"TRUE\" GSpherical:Stitched=\"true\" <GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>");
    EXPECT_FALSE(attributes.isSpherical);
    EXPECT_TRUE(attributes.isStitched);
}

TEST_F(SphericalProbes, SampleEntriesAreReadOnlyInsideTheirOwnBox) {
    // 1 MiB of 48-byte audio entries, each ending in what looks like an `stsd` box whose entries would
    // run on through all the following ones.
    const QByteArray entry = be32(48) + QByteArray("mp4a") + QByteArray(24, 0) + be32(16) + QByteArray("stsd") + be32(0) +
                             be32(0xffffffff);
    ASSERT_EQ(entry.size(), 48);
    const QByteArray entries = entry.repeated(21'845);
    const auto hostile = SphericalContainerProbe::analyse(stsd(entries, 21'845));
    EXPECT_EQ(std::make_pair(hostile.width, hostile.height), std::make_pair(0, 0));

    // An entry just past a box's end belongs to no sample description.
    const auto outside = SphericalContainerProbe::analyse(box("stsd", QByteArray(4, 0) + be32(1)) + sampleEntry("avc1", 3840, 1920));
    EXPECT_EQ(std::make_pair(outside.width, outside.height), std::make_pair(0, 0));
    const auto inside = SphericalContainerProbe::analyse(stsd(sampleEntry("avc1", 3840, 1920), 1));
    EXPECT_EQ(std::make_pair(inside.width, inside.height), std::make_pair(3840, 1920));
}

TEST_F(SphericalProbes, LargeFileIsReadOnlyAtHeadAndTail) {
    constexpr qint64 mib = 1024 * 1024;
    auto makeFile = [&](const QString& name, qint64 xmlAt) {
        QByteArray bytes(40 * mib, '\0');
        const QByteArray xml = sphericalXml("equirectangular");
        // Replacing as many bytes as are inserted keeps the file at exactly 40 MiB, so the offsets
        // below keep their distance from the end.
        bytes.replace(xmlAt, xml.size(), xml);
        return write(name, bytes);
    };
    // These offsets bracket the windows: text at 1 MiB is seen and at 3 MiB is not; text at 30
    // MiB, 10 MiB before the end, is seen and at 23 MiB is not. Changing a window size may require
    // moving them.
    EXPECT_FALSE(SphericalContainerProbe::probeSync(makeFile("middle.mp4", 3 * mib)).isSpherical);
    EXPECT_FALSE(SphericalContainerProbe::probeSync(makeFile("middle2.mp4", 23 * mib)).isSpherical);
    EXPECT_TRUE(SphericalContainerProbe::probeSync(makeFile("tail.mp4", 30 * mib)).isSpherical);
    // The upper-case extension checks that matching ignores case.
    EXPECT_TRUE(SphericalContainerProbe::probeSync(makeFile("head.MOV", 1 * mib)).isSpherical);
    EXPECT_EQ(SphericalContainerProbe::probeSync(makeFile("other.mkv", 1 * mib)), SphericalContainerProbeResult{});
}

TEST_F(SphericalProbes, SphericalApplySkipsAssetsThatAreAlreadySpherical) {
    FakeAssetInfoStore store;
    MediaAsset asset;
    asset.assetId = QStringLiteral("a1");
    asset.filePath = write("pano.mp4", sphericalXml("equirectangular"));
    store.assets = {asset};
    const MediaAsset updated = awaitTask(applySphericalContainerProbe(asset, store));
    ASSERT_TRUE(updated.spherical.has_value());
    awaitTask(applySphericalContainerProbe(updated, store));
    MediaAsset insv = asset;
    // This copy has no spherical info, so only the Insta360 kind can make the probe skip it.
    insv.insta360 = Insta360AssetInfo{.kind = Insta360SourceKind::sphericalInsv};
    awaitTask(applySphericalContainerProbe(insv, store));
    // One write in total covers all three calls: the first stored its result, the other two were
    // skipped.
    EXPECT_EQ(store.sphericalApplications, 1);
}

}  // namespace
