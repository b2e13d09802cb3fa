#include "app/export/overlay_atlas.h"
#include "app/export/overlay_frame_yuva.h"
#include "tests/support/fake_program.h"

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace kestrovan {
namespace {

// A picture with what overlays paint: flat opaque colour, a gradient, soft edges at half alpha and
// bare transparency.
QImage paintedPicture(int width, int height) {
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(0, 0, width / 2.0, height / 2.0), QColor(30, 160, 220));
    QLinearGradient gradient(0, 0, width, 0);
    gradient.setColorAt(0, QColor(255, 40, 0));
    gradient.setColorAt(1, QColor(20, 255, 90));
    painter.fillRect(QRectF(0, height / 2.0, width, height / 4.0), gradient);
    painter.setBrush(QColor(255, 255, 255, 128));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(width / 2.0, 1.5, width / 2.5, height / 2.5));
    return picture;
}

// ffmpeg's own conversion of the same picture, handed over as straight RGBA.
QByteArray ffmpegYuva(const QTemporaryDir& dir, const QImage& picture) {
    const QImage straight = picture.convertToFormat(QImage::Format_RGBA8888);
    QFile raw(dir.filePath(QStringLiteral("in.rgba")));
    raw.open(QIODevice::WriteOnly);
    for (int y = 0; y < straight.height(); ++y) raw.write(reinterpret_cast<const char*>(straight.constScanLine(y)), straight.width() * 4);
    raw.close();
    const QString out = dir.filePath(QStringLiteral("out.yuva"));
    if (!testkit::runSystemFfmpeg({"-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                                   QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height()), "-i", raw.fileName(),
                                   "-pix_fmt", "yuva420p", "-f", "rawvideo", out})) {
        return {};
    }
    QFile result(out);
    result.open(QIODevice::ReadOnly);
    return result.readAll();
}

TEST(OverlayFrameYuva, MatchesFfmpegsOwnConversionWherePainted) {
    QTemporaryDir dir;
    for (const QSize size : {QSize(64, 48), QSize(37, 23)}) {
        SCOPED_TRACE(size.width());
        const int width = size.width(), height = size.height();
        const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
        const QImage picture = paintedPicture(width, height);
        const QByteArray ours = yuva420pFromPremultiplied(picture);
        const QByteArray theirs = ffmpegYuva(dir, picture);
        ASSERT_EQ(ours.size(), overlayFrameBytes(OverlayFrameFormat::yuva420p, width, height));
        ASSERT_EQ(theirs.size(), ours.size());
        const auto at = [](const QByteArray& bytes, qsizetype i) { return int(uchar(bytes[i])); };
        const qsizetype lumaSize = qsizetype(width) * height, chromaSize = qsizetype(chromaWidth) * chromaHeight;
        const qsizetype alphaStart = lumaSize + 2 * chromaSize;
        int painted = 0;
        for (qsizetype i = 0; i < lumaSize; ++i) {
            // ffmpeg's scaler may round a soft alpha one up.
            EXPECT_LE(std::abs(at(ours, alphaStart + i) - at(theirs, alphaStart + i)), 1) << "alpha at " << i;
            if (at(ours, alphaStart + i) == 0) continue;
            ++painted;
            EXPECT_LE(std::abs(at(ours, i) - at(theirs, i)), 1) << "luma at " << i;
        }
        EXPECT_GT(painted, lumaSize / 3);
        // Chroma where a block is opaque and its colours go on unchanged above and below it: ffmpeg's
        // vertical chroma filter reaches past the block, the editor's mean stays inside it, so across
        // a colour edge inside an overlay the two differ by design.
        int compared = 0;
        for (int by = 1; by + 1 < chromaHeight; ++by) {
            for (int bx = 0; 2 * bx + 1 < width; ++bx) {
                bool opaque = true;
                for (int y = std::max(0, 2 * by - 4); y < 2 * by + 6 && opaque; ++y) {
                    for (int x = 2 * bx; x < 2 * bx + 2 && opaque; ++x) {
                        opaque = y < height && qAlpha(picture.pixel(x, y)) == 255 && picture.pixel(x, y) == picture.pixel(x, 2 * by);
                    }
                }
                if (!opaque) continue;
                ++compared;
                const qsizetype u = lumaSize + qsizetype(by) * chromaWidth + bx;
                EXPECT_LE(std::abs(at(ours, u) - at(theirs, u)), 2) << "U at " << bx << "," << by;
                EXPECT_LE(std::abs(at(ours, u + chromaSize) - at(theirs, u + chromaSize)), 2) << "V at " << bx << "," << by;
            }
        }
        EXPECT_GT(compared, 12);
    }
}

TEST(OverlayFrameYuva, TransparentBlocksStayZeroAndSoftEdgesKeepTheirColour) {
    QImage picture(4, 2, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    // The right block: one opaque red pixel beside three transparent ones.
    picture.setPixel(2, 0, qRgba(255, 0, 0, 255));
    const QByteArray bytes = yuva420pFromPremultiplied(picture);
    ASSERT_EQ(bytes.size(), 4 * 2 * 2 + 2 * 2);
    const auto at = [&](int i) { return int(uchar(bytes[i])); };
    // Y plane 0–7, U 8–9, V 10–11, A 12–19.
    for (int i : {0, 1, 3, 4, 5, 6, 7, 8, 10, 12, 13, 15, 16, 17, 18, 19}) EXPECT_EQ(at(i), 0) << i;
    EXPECT_EQ(at(14), 255);
    EXPECT_NEAR(at(2), 81, 1);  // BT.601 limited-range luma of pure red
    // The block's chroma is the red's own, not pulled towards grey by the transparent pixels: the
    // blend already weighs it by the block's mean alpha.
    EXPECT_NEAR(at(9), 90, 1);
    EXPECT_NEAR(at(11), 240, 1);
}

}  // namespace
}  // namespace kestrovan
