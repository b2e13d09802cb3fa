#include "app/export/overlay_frame_yuva.h"

#include "app/export/overlay_atlas.h"

#include <QImage>

#include <algorithm>
#include <cstdint>

namespace kestrovan {
namespace {

// BT.601 in limited range, 16 fraction bits: Y = 16 + 219/255 (0.299 R + 0.587 G + 0.114 B), and the
// two colour differences at 224/255 of their full swing.
constexpr int kShift = 16;
constexpr int kYr = 16829, kYg = 33039, kYb = 6416;
constexpr int kUr = -9714, kUg = -19070, kUb = 28784;
constexpr int kVr = 28784, kVg = -24103, kVb = -4681;

uchar clampByte(int64_t v) { return uchar(std::clamp<int64_t>(v, 0, 255)); }

// Luma of a painted (non-transparent) pixel from its straight colour.
uchar lumaOf(QRgb premultiplied) {
    const QRgb straight = qAlpha(premultiplied) == 255 ? premultiplied : qUnpremultiply(premultiplied);
    const int weighted = kYr * qRed(straight) + kYg * qGreen(straight) + kYb * qBlue(straight);
    return uchar(16 + ((weighted + (1 << (kShift - 1))) >> kShift));
}

// Rounded a / b for b > 0, also for a negative a.
int64_t roundedDivision(int64_t a, int64_t b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

}  // namespace

QByteArray yuva420pFromPremultiplied(const QImage& premultiplied) {
    const int width = premultiplied.width(), height = premultiplied.height();
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    QByteArray bytes(overlayFrameBytes(OverlayFrameFormat::yuva420p, width, height), '\0');
    auto* lumaPlane = reinterpret_cast<uchar*>(bytes.data());
    uchar* uPlane = lumaPlane + qsizetype(width) * height;
    uchar* vPlane = uPlane + qsizetype(chromaWidth) * chromaHeight;
    uchar* alphaPlane = vPlane + qsizetype(chromaWidth) * chromaHeight;

    for (int by = 0; by < chromaHeight; ++by) {
        const int rows = 2 * by + 1 < height ? 2 : 1;
        const QRgb* line[2] = {reinterpret_cast<const QRgb*>(premultiplied.constScanLine(2 * by)),
                               reinterpret_cast<const QRgb*>(premultiplied.constScanLine(2 * by + rows - 1))};
        for (int bx = 0; bx < chromaWidth; ++bx) {
            const int x0 = 2 * bx;
            const int columns = x0 + 1 < width ? 2 : 1;
            // Most of a frame is untouched: a block of four transparent pixels costs one test.
            QRgb any = 0;
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < columns; ++c) any |= line[r][x0 + c];
            }
            if (any == 0) continue;
            int64_t sumR = 0, sumG = 0, sumB = 0, sumA = 0;
            for (int r = 0; r < rows; ++r) {
                const qsizetype row = qsizetype(2 * by + r) * width;
                for (int c = 0; c < columns; ++c) {
                    const QRgb pixel = line[r][x0 + c];
                    const int alpha = qAlpha(pixel);
                    if (alpha == 0) continue;
                    lumaPlane[row + x0 + c] = lumaOf(pixel);
                    alphaPlane[row + x0 + c] = uchar(alpha);
                    sumR += qRed(pixel);
                    sumG += qGreen(pixel);
                    sumB += qBlue(pixel);
                    sumA += alpha;
                }
            }
            if (sumA == 0) continue;
            // The premultiplied sums over the summed alpha are the alpha-weighted mean colour (× 1/255).
            const int64_t divisor = sumA << kShift;
            const qsizetype chroma = qsizetype(by) * chromaWidth + bx;
            uPlane[chroma] = clampByte(128 + roundedDivision(255 * (kUr * sumR + kUg * sumG + kUb * sumB), divisor));
            vPlane[chroma] = clampByte(128 + roundedDivision(255 * (kVr * sumR + kVg * sumG + kVb * sumB), divisor));
        }
    }
    return bytes;
}

}  // namespace kestrovan
