/*
 * Blurs images with three box filters in a row, tints coverage masks and maps fine pixels onto a
 * coarser grid. A blur turns sigma into three odd widths, then runs each as a row pass and a
 * column pass. The pixels are copied to a scratch buffer before each pass, because a pass still
 * needs source bytes whose places it has already overwritten. The sampling helpers share one
 * convention: coarse pixel n sits at n + 1 in the padded grid.
 */
#include "app/overlays/image_blur.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrovan {

namespace {

// Widths of three successive box filters whose result approximates a Gaussian of this sigma.
std::array<int, 3> boxWidths(double sigma) {
    // Both candidate widths are odd so that a box is centred on its pixel; the first m boxes take
    // the smaller. Sigma 2 gives an ideal of 4.12, so lower is 3 and upper 5; m is -24 / -16 =
    // 1.5, rounded to 2, and the widths are 3, 3, 5.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = std::round((12 * sigma * sigma - 3.0 * lower * lower - 4.0 * 3 * lower - 3.0 * 3) /
                                (-4.0 * lower - 4));
    std::array<int, 3> widths{};
    for (int i = 0; i < 3; ++i) widths[i] = i < m ? lower : upper;
    return widths;
}

// Division by the window as a fixed-point multiplication (a division per channel is the slowest step).
struct WindowScale {
    // Adding half the window rounds to nearest, and the + 1 keeps exact multiples from falling
    // just below their quotient. For window 3 and sum 5, 6 * 1431655766 shifted by 32 gives 2;
    // with 1431655765 it would give 1.
    explicit WindowScale(uint32_t window) : factor((uint64_t{1} << 32) / window + 1), half(window / 2) {}
    uint8_t operator()(uint32_t sum) const { return static_cast<uint8_t>(((sum + half) * factor) >> 32); }
    uint64_t factor;
    uint32_t half;
};

// Box of radius r along each row of `channels`-byte pixels; beyond the ends counts as transparent.
template <int channels>
void boxRows(const uint8_t* src, uint8_t* dst, int w, int h, std::ptrdiff_t stride, int r) {
    const WindowScale scale(2 * r + 1);
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = src + y * stride;
        uint8_t* out = dst + y * stride;
        uint32_t sum[channels] = {};
        // Loads only the first r pixels: the main loop adds x + r before writing and drops x - r
        // afterwards, so the sum spans x - r to x + r.
        for (int x = 0; x < std::min(r, w); ++x)
            for (int c = 0; c < channels; ++c) sum[c] += in[x * channels + c];
        for (int x = 0; x < w; ++x) {
            if (x + r < w)
                for (int c = 0; c < channels; ++c) sum[c] += in[(x + r) * channels + c];
            for (int c = 0; c < channels; ++c) out[x * channels + c] = scale(sum[c]);
            if (x - r >= 0)
                for (int c = 0; c < channels; ++c) sum[c] -= in[(x - r) * channels + c];
        }
    }
}

// Box of radius r down each column, walking whole rows so memory is read in order.
void boxColumns(const uint8_t* src, uint8_t* dst, int rowBytes, int h, std::ptrdiff_t stride, int r) {
    const WindowScale scale(2 * r + 1);
    // One sum per byte, not per pixel: channels do not mix vertically, so both pixel sizes share
    // this code.
    std::vector<uint32_t> sums(rowBytes, 0);
    for (int y = 0; y < std::min(r, h); ++y) {
        const uint8_t* in = src + y * stride;
        for (int i = 0; i < rowBytes; ++i) sums[i] += in[i];
    }
    for (int y = 0; y < h; ++y) {
        if (y + r < h) {
            const uint8_t* in = src + (y + r) * stride;
            for (int i = 0; i < rowBytes; ++i) sums[i] += in[i];
        }
        uint8_t* out = dst + y * stride;
        for (int i = 0; i < rowBytes; ++i) out[i] = scale(sums[i]);
        if (y - r >= 0) {
            const uint8_t* in = src + (y - r) * stride;
            for (int i = 0; i < rowBytes; ++i) sums[i] -= in[i];
        }
    }
}

}  // namespace

void colouriseCoverage(QImage& target, const QImage& coverage, const QColor& tint) {
    const QRgb premultiplied = qPremultiply(tint.rgba());
    const uint32_t channels[4] = {uint32_t(qBlue(premultiplied)), uint32_t(qGreen(premultiplied)),
                                  uint32_t(qRed(premultiplied)), uint32_t(qAlpha(premultiplied))};
    auto scaled = [](uint32_t c, uint32_t a) {
        // Rounded division by 255 using shifts: 200 * 128 gives x = 25728, and (25728 + 100) >> 8
        // is 100.
        const uint32_t x = c * a + 128;
        return (x + (x >> 8)) >> 8;
    };
    for (int y = 0; y < target.height(); ++y) {
        const uchar* in = coverage.constScanLine(y);
        auto* out = reinterpret_cast<uint32_t*>(target.scanLine(y));
        for (int x = 0; x < target.width(); ++x) {
            const uint32_t a = in[x];
            out[x] = scaled(channels[0], a) | (scaled(channels[1], a) << 8) | (scaled(channels[2], a) << 16) |
                     (scaled(channels[3], a) << 24);
        }
    }
}

CoarseTap coarseTap(int i, double shift, int k, int coarseSize) {
    // With i = 5, shift 0 and k = 4 this is 0.875: index 1 (coarse pixel 0) and next 224, leaving
    // 32 of 256 for the first. Rounding can make next a full 256.
    const double at = (i + 0.5 - shift) / k - 0.5;
    const double floorAt = std::floor(at);
    // Allows -1 and coarseSize - 1, where one of the two neighbours is a padding pixel; index + 1
    // then still lies inside the padded grid.
    if (floorAt < -1 || floorAt > coarseSize - 1) return {};
    return {static_cast<int>(floorAt) + 1, static_cast<uint32_t>(std::lround((at - floorAt) * 256))};
}

std::vector<uint8_t> paddedCoverage(const QImage& coverage) {
    const int w = coverage.width(), h = coverage.height(), pw = w + 2;
    std::vector<uint8_t> padded(static_cast<std::size_t>(pw) * (h + 2), 0);
    // Copied row by row because QImage aligns its scan lines, while the padded grid is packed at w
    // + 2 bytes.
    for (int y = 0; y < h; ++y) std::memcpy(&padded[static_cast<std::size_t>(y + 1) * pw + 1], coverage.constScanLine(y), w);
    return padded;
}

void gaussianBlurImage(QImage& image, double sigma) {
    // Written as a negated comparison so that a NaN sigma also returns here.
    if (!(sigma > 0.2) || image.isNull()) return;
    const bool alphaOnly = image.format() == QImage::Format_Alpha8;
    if (!alphaOnly && image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    const int w = image.width(), h = image.height();
    const std::ptrdiff_t stride = image.bytesPerLine();
    const int rowBytes = w * (alphaOnly ? 1 : 4);
    uint8_t* pixels = image.bits();
    std::vector<uint8_t> source(static_cast<std::size_t>(stride) * h);
    for (int width : boxWidths(sigma)) {
        const int r = (width - 1) / 2;
        // A width of 1 changes nothing; sigma 0.5 gives 1, 1, 1 and leaves the pixels as they
        // were.
        if (r <= 0) continue;
        std::memcpy(source.data(), pixels, source.size());
        if (alphaOnly) {
            boxRows<1>(source.data(), pixels, w, h, stride, r);
        } else {
            boxRows<4>(source.data(), pixels, w, h, stride, r);
        }
        std::memcpy(source.data(), pixels, source.size());
        boxColumns(source.data(), pixels, rowBytes, h, stride, r);
    }
}

}  // namespace kestrovan
