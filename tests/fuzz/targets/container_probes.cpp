// The camera-file probes that judge a file from its movie box: the spherical metadata and sample
// description, the GoPro MAX tracks and the Insta360 track table.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/mp4_box_builder.h"

#include "app/insta360/insta360_container_probe.h"
#include "app/spherical/gopro_max_container_probe.h"
#include "app/spherical/spherical_container_probe.h"

#include <cmath>

namespace kestrovan::fuzz {
namespace {

// Hands one input to three camera-file probes in turn and checks that the sizes, counts and
// durations they report are sane. Each probe has its own try block, so an out_of_range from one
// does not keep the next from running, while other exceptions leave the runner. The seeds are
// small movie boxes put together from probeSeedTrack's tracks.
constexpr const char* kProbeTarget = "container_probes";

void runContainerProbesTarget(const uint8_t* data, size_t size) {
    const QByteArray bytes = inputBytes(data, size);
    try {
        const SphericalContainerProbeResult spherical = SphericalContainerProbe::analyse(bytes);
        KESTROVAN_FUZZ_CHECK(kProbeTarget, spherical.width >= 0 && spherical.height >= 0);
        (void)spherical.toSphericalAssetInfo();
    } catch (const std::out_of_range&) {
    }
    try {
        const GoProMaxContainerProbeResult max = GoProMaxContainerProbe::analyseMoov(bytes);
        // A duration that is NaN or infinite fails here, as a division by a zero timescale could
        // give; a negative one would pass.
        KESTROVAN_FUZZ_CHECK(kProbeTarget, max.videoTrackCount >= 0 && std::isfinite(max.durationMs));
    } catch (const std::out_of_range&) {
    }
    try {
        const MoovTrackInfo tracks = readInsta360MoovTrackInfo(bytes);
        KESTROVAN_FUZZ_CHECK(kProbeTarget, tracks.videoTrackCount >= 0 && std::isfinite(tracks.longestDurationMs));
    } catch (const std::out_of_range&) {
    }
}

QByteArray probeSeedTrack(const char* handler, const char* codec, int width, int height, double seconds) {
    using namespace testkit;
    // Twenty-four zero bytes cover the fixed part of an hdlr payload; the handler type sits at
    // offset 8, after version, flags and one reserved field.
    QByteArray hdlr(24, 0);
    // Exactly four bytes are read from the pointer, so the handler must have at least four
    // characters.
    hdlr.replace(8, 4, QByteArray(handler, 4));
    QByteArray entry = QByteArray(6, 0) + QByteArray::fromHex("0001") + QByteArray(16, 0);
    // Sizes are stored as two big-endian bytes: 3840 is 0x0F00 and becomes 0x0F, 0x00. Values
    // above 65535 would lose their upper bits.
    entry += QByteArray(1, char(width >> 8)) + QByteArray(1, char(width & 0xff));
    entry += QByteArray(1, char(height >> 8)) + QByteArray(1, char(height & 0xff));
    // The fields so far take 28 bytes, so 50 zeros fill the entry up to the 78 bytes of a visual
    // sample entry. The gpmd track gets the same layout.
    entry += QByteArray(78 - entry.size(), 0);
    const QByteArray stsd = box("stsd", QByteArray(4, 0) + be32(1) + box(codec, entry));
    return box("trak", box("tkhd", tkhdPayload(0, 65536, 0, width, height)) +
                           box("mdia", box("mdhd", mdhdPayload(0, 1000, uint64_t(seconds * 1000))) + box("hdlr", hdlr) +
                                           box("minf", box("stbl", stsd))));
}

std::vector<QByteArray> containerProbesSeeds() {
    using namespace testkit;
    const QByteArray xml(
        "<rdf:SphericalVideo><GSpherical:Spherical>true</GSpherical:Spherical>"
        "<GSpherical:Stitched>true</GSpherical:Stitched><GSpherical:StitchingSoftware>Stitcher"
        "</GSpherical:StitchingSoftware><GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>"
        "</rdf:SphericalVideo>");
    // The XML follows the first moov box and is not inside it. The other two seeds pair two video
    // tracks of equal size, and the middle one adds a gpmd track and a GPMF box.
    return {box("moov", probeSeedTrack("vide", "avc1", 3840, 1920, 12)) + xml,
            box("moov", probeSeedTrack("vide", "hvc1", 4096, 1344, 5) + probeSeedTrack("vide", "hvc1", 4096, 1344, 5) +
                            probeSeedTrack("meta", "gpmd", 0, 0, 5) + box("udta", box("GPMF", QByteArray(16, 'g')))),
            box("moov", probeSeedTrack("vide", "avc1", 2880, 2880, 7) + probeSeedTrack("vide", "avc1", 2880, 2880, 7))};
}

KESTROVAN_REGISTER_FUZZ_TARGET(kProbeTarget, InputShape::boxes, runContainerProbesTarget, containerProbesSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
