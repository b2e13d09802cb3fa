/*
 * Makes small media files whose pixels are known beforehand, and reads single pixels back to
 * compare. The video makers follow one path: black lavfi sources are filtered into known colours,
 * or taken in a colour directly, then encoded and muxed by a single runSystemFfmpeg call whose
 * result is passed straight on. The fake and the truncated file go through QFile instead, and
 * makeCutCopy needs its source to exist already. ffmpegDecodedPixel goes the other way, from a
 * file to one BGRA value.
 */
#include "tests/support/spherical_preview_fixtures.h"

#include "tests/support/fake_program.h"
#include "tests/support/raw_bgra_frames.h"

#include <QDir>
#include <QFile>

#include <cstring>

namespace kestrovan::testkit {

namespace {

QString seconds(double value) { return QString::number(value, 'f', 3); }

QString blackSource(int width, int height, double length) {
    return QStringLiteral("color=c=black:s=%1x%2:r=30:d=%3").arg(width).arg(height).arg(seconds(length));
}

// With sources at 30 fps, -g 30 puts a keyframe at least once a second. yuv420p halves the colour
// resolution, so colours beside an edge come back blended.
const QStringList kH264{"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p"};

}  // namespace

QString SphericalPreviewFixtures::path(const QString& name) const { return QDir(folder).filePath(name); }

bool SphericalPreviewFixtures::makeLensPair(const QString& name, double length) const {
    const QString pattern = QString::fromLatin1(kReframePatternFilter);
    // One arg call fills both %1 markers, so the two lenses start from the same pattern. The -map
    // order makes front the first stream and back the second. The container is given with -f mp4
    // because ffmpeg could not choose it from an ending such as .insv.
    return runSystemFfmpeg(QStringList{"-f", "lavfi", "-i", blackSource(256, 256, length), "-f", "lavfi", "-i",
                                       blackSource(256, 256, length), "-filter_complex",
                                       QStringLiteral("[0]%1,format=yuv420p[front];[1]%1,negate,format=yuv420p[back]").arg(pattern),
                                       "-map", "[front]", "-map", "[back]"} +
                           kH264 + QStringList{"-f", "mp4", path(name)});
}

bool SphericalPreviewFixtures::makeLens(const QString& name, bool negated, double length) const {
    QString filter = QString::fromLatin1(kReframePatternFilter);
    if (negated) filter += QStringLiteral(",negate");
    return runSystemFfmpeg(QStringList{"-f", "lavfi", "-i", blackSource(256, 256, length), "-vf",
                                       filter + QStringLiteral(",format=yuv420p")} +
                           kH264 + QStringList{"-f", "mp4", path(name)});
}

bool SphericalPreviewFixtures::makeEquirectangular(const QString& name, double length) const {
    return runSystemFfmpeg(QStringList{"-f", "lavfi", "-i", blackSource(512, 256, length), "-vf",
                                       QString::fromLatin1(kReframePatternFilter) + QStringLiteral(",format=yuv420p")} +
                           kH264 + QStringList{"-f", "mp4", path(name)});
}

bool SphericalPreviewFixtures::makeEacPair(const QString& name, double length) const {
    // Top stream columns: left face [0, 288), middle [288, 544), right [544, 832).
    const auto channel = [](int shift) {
        // The shift binds tighter than the mask. With shift 16 the three face colours give 208, 32
        // and 32, so the red expression becomes if(lt(X,288),208,if(lt(X,544),32,32)).
        const auto c = [shift](int face) { return QString::number(kEacTopFaceColours[face] >> shift & 0xff); };
        return QStringLiteral("if(lt(X,288),%1,if(lt(X,544),%2,%3))").arg(c(0), c(1), c(2));
    };
    // The single quotes keep the commas inside the expressions from being read as filter
    // separators. The frame is turned to gbrp first because geq takes r, g and b expressions for
    // RGB formats.
    const QString top = QStringLiteral("format=gbrp,geq=r='%1':g='%2':b='%3',format=yuv420p").arg(channel(16), channel(8), channel(0));
    return runSystemFfmpeg(QStringList{"-f", "lavfi", "-i", blackSource(832, 256, length), "-f", "lavfi", "-i",
                                       QStringLiteral("color=c=gray:s=832x256:r=30:d=%1").arg(seconds(length)),
                                       "-filter_complex", QStringLiteral("[0]%1[top];[1]format=yuv420p[bottom]").arg(top),
                                       "-map", "[top]", "-map", "[bottom]"} +
                           kH264 + QStringList{"-f", "mp4", path(name)});
}

bool SphericalPreviewFixtures::makeGreyClip(const QString& name, double length) const {
    // geq runs after the change to yuv420p, so it sets the luma sample itself. Frame 31 has 248
    // and frame 32 starts again at 0, so in a two-second clip frames 8 and 40 both have 64.
    return runSystemFfmpeg({"-f", "lavfi", "-i", QStringLiteral("color=c=black:s=64x48:r=30:d=%1").arg(seconds(length)),
                            "-vf", "format=yuv420p,geq=lum='mod(N*8,256)':cb=128:cr=128", "-c:v", "libx264", "-crf", "0",
                            "-g", "30", "-pix_fmt", "yuv420p", "-f", "mp4", path(name)});
}

bool SphericalPreviewFixtures::makeRawPair(const QString& name, const QString& leftHalfHex,
                                           const QString& rightHalfHex) const {
    const auto hex = [](const QString& text, int shift) { return QString::number(text.toUInt(nullptr, 16) >> shift & 0xff); };
    // The values go in pairs, left then right, for red, green and blue. W/2 is 32 here, so in both
    // streams columns 0 to 31 take the left colour and 32 to 63 the right one.
    const QString geq = QStringLiteral("format=gbrp,geq=r='if(lt(X,W/2),%1,%2)':g='if(lt(X,W/2),%3,%4)':b='if(lt(X,W/2),%5,%6)',format=bgra")
                            .arg(hex(leftHalfHex, 16), hex(rightHalfHex, 16), hex(leftHalfHex, 8), hex(rightHalfHex, 8),
                                 hex(leftHalfHex, 0), hex(rightHalfHex, 0));
    return runSystemFfmpeg({"-f", "lavfi", "-i", QStringLiteral("color=c=black:s=64x32:r=30:d=0.5"), "-f", "lavfi", "-i",
                            QStringLiteral("color=c=black:s=64x32:r=30:d=0.5"), "-filter_complex",
                            QStringLiteral("[0]%1[a];[1]%1[b]").arg(geq), "-map", "[a]", "-map", "[b]", "-c:v", "rawvideo",
                            "-f", "nut", path(name)});
}

bool SphericalPreviewFixtures::makeFlatClip(const QString& name, int width, int height, const QString& colour,
                                            double length) const {
    return runSystemFfmpeg(QStringList{"-f", "lavfi", "-i",
                                       QStringLiteral("color=c=%1:s=%2x%3:r=30:d=%4").arg(colour).arg(width).arg(height).arg(seconds(length))} +
                           kH264 + QStringList{"-f", "mp4", path(name)});
}

bool SphericalPreviewFixtures::makeSoundOnly(const QString& name) const {
    return runSystemFfmpeg({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", "-f", "mp4", path(name)});
}

bool SphericalPreviewFixtures::makeTextFile(const QString& name) const {
    QFile file(path(name));
    return file.open(QIODevice::WriteOnly) && file.write("this is not a movie\n") > 0;
}

bool SphericalPreviewFixtures::makeCutCopy(const QString& source, const QString& name) const {
    QFile in(path(source));
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = in.readAll();
    const qsizetype moov = bytes.indexOf("moov");
    // A missing moov gives -1 and fails the first test. The second refuses a file whose index
    // precedes its media data, where the cut would take the media away too.
    if (moov < 8 || moov < bytes.indexOf("mdat")) return false;
    QFile out(path(name));
    // An MP4 box has a four-byte size ahead of its type, so the cut lies 4 before the name: with
    // moov found at 1000, bytes 0 to 995 stay.
    return out.open(QIODevice::WriteOnly) && out.write(bytes.left(moov - 4)) > 0;
}

uint32_t ffmpegDecodedPixel(const QString& path, int frameIndex, int width, int x, int y, const QString& scratchFolder) {
    const QString out = QDir(scratchFolder).filePath(QStringLiteral("decoded-%1.bgra").arg(frameIndex));
    if (!runSystemFfmpeg({"-i", path, "-map", "0:v:0", "-vf", QStringLiteral("select=eq(n\\,%1)").arg(frameIndex),
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", out}))
        return 0;
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray bytes = file.readAll();
    // Raw output has neither header nor row padding, so `width` must be the stream's real width.
    // At width 256, pixel (10, 2) starts at byte (2 * 256 + 10) * 4 = 2088.
    const qsizetype offset = (qsizetype(y) * width + x) * 4;
    if (bytes.size() < offset + 4) return 0;
    uint32_t value;
    // The bytes lie as B, G, R, A, so on a little-endian machine opaque red reads as 0xffff0000.
    std::memcpy(&value, bytes.constData() + offset, 4);
    return value;
}

}  // namespace kestrovan::testkit
