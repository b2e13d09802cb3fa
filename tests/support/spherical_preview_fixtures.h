#pragma once

// Camera files for the preview tests, made by ffmpeg in the test's folder: dual-lens recordings from
// the reframe pattern, a stitched picture, a GoPro MAX style EAC pair with one colour per face, a
// grey level per frame, and files that are not what their names say.

#include <QString>

#include <cstdint>

namespace kestrovan::testkit {

// Face colours of the EAC pair (top stream: left, middle, right), as 0xRRGGBB.
inline constexpr uint32_t kEacTopFaceColours[3] = {0xd02020, 0x20d020, 0x2020d0};

struct SphericalPreviewFixtures {
    // Everything below goes into `folder`; each maker answers false when ffmpeg failed.
    explicit SphericalPreviewFixtures(QString folder) : folder(std::move(folder)) {}
    QString folder;
    QString path(const QString& name) const;

    // Two 256 × 256 lens streams in one MP4 container saved under `name` (".insv" or ".360"): the
    // front from the reframe pattern, the back the same pattern negated. 2 s at 30 fps, 1 s GOP.
    bool makeLensPair(const QString& name, double seconds = 2) const;
    // One stream of the front (or back, `negated`) lens as a plain MP4.
    bool makeLens(const QString& name, bool negated, double seconds = 2) const;
    // A 512 × 256 stitched picture of the pattern, one stream.
    bool makeEquirectangular(const QString& name, double seconds = 2) const;
    // Two 832 × 256 EAC streams (faces of 256 with the 64 px overlap packing); the top stream's faces
    // take kEacTopFaceColours, the bottom's are grey.
    bool makeEacPair(const QString& name, double seconds = 2) const;
    // 64 × 48, 30 fps, grey level N·8 mod 256 for frame N, lossless, 1 s GOP.
    bool makeGreyClip(const QString& name, double seconds = 2) const;
    // Uncompressed BGRA frames of one colour per stream, so bytes arrive exactly as written.
    bool makeRawPair(const QString& name, const QString& leftHalfHex, const QString& rightHalfHex) const;
    // An ordinary video of one colour ("red", "0x2050d0"...), 30 fps, 1 s GOP: the flat hover's sources.
    bool makeFlatClip(const QString& name, int width, int height, const QString& colour, double seconds = 1) const;
    bool makeSoundOnly(const QString& name) const;
    bool makeTextFile(const QString& name) const;
    // `source` without its index (the MP4's moov box, written last).
    bool makeCutCopy(const QString& source, const QString& name) const;
};

// The BGRA pixel at (x, y) of frame `frameIndex` of a file's first video stream (`width` pixels
// wide), as the ffmpeg program decodes it; 0 when that fails.
uint32_t ffmpegDecodedPixel(const QString& path, int frameIndex, int width, int x, int y, const QString& scratchFolder);

}  // namespace kestrovan::testkit
