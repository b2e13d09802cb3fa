/*
 * Blurs an image with three box filters, each run along the rows and then down the columns.
 * boxWidths turns sigma into filter widths, boxPass slides a window with running channel sums, and
 * gaussianBlurImage feeds it lines through a scratch buffer. The pixels are premultiplied because
 * averaging the channels separately would otherwise let colour from transparent pixels bleed in.
 */
#include "app/widgets/image_blur.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrovan {

namespace {

// Widths of three successive box filters whose result approximates a Gaussian of this sigma.
std::array<int, 3> boxWidths(double sigma) {
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = static_cast<int>(std::floor(ideal));
    // Widths must be odd so that the window has a centre pixel. For sigma 2, ideal is about 4.12,
    // lower becomes 3, upper 5 and m rounds from 1.5 to 2, giving widths 3, 3 and 5.
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = std::round((12 * sigma * sigma - 3.0 * lower * lower - 4.0 * 3 * lower - 3.0 * 3) /
                                (-4.0 * lower - 4));
    std::array<int, 3> widths{};
    for (int i = 0; i < 3; ++i) widths[i] = i < m ? lower : upper;
    return widths;
}

// One box pass of radius r over `count` pixels spaced `stride` apart, from src into dst.
void boxPass(const uint32_t* src, uint32_t* dst, int count, int stride, int r) {
    const int window = 2 * r + 1;
    uint32_t sum[4] = {0, 0, 0, 0};
    auto add = [&](uint32_t p, int sign) {
        sum[0] += sign * static_cast<int>(p & 0xFF);
        sum[1] += sign * static_cast<int>((p >> 8) & 0xFF);
        sum[2] += sign * static_cast<int>((p >> 16) & 0xFF);
        sum[3] += sign * static_cast<int>(p >> 24);
    };
    for (int i = 0; i < std::min(r, count); ++i) add(src[i * stride], 1);
    const uint32_t half = window / 2;
    for (int i = 0; i < count; ++i) {
        const int incoming = i + r;
        if (incoming < count) add(src[incoming * stride], 1);
        // Dividing by the full window even near the ends is what makes pixels beyond the edge
        // count as transparent; adding half rounds to the nearest value.
        const uint32_t b = (sum[0] + half) / window, g = (sum[1] + half) / window, rr = (sum[2] + half) / window,
                       a = (sum[3] + half) / window;
        dst[i * stride] = b | (g << 8) | (rr << 16) | (a << 24);
        // The leaving pixel is read from src after earlier dst pixels were written, so the two
        // buffers must not overlap.
        const int outgoing = i - r;
        if (outgoing >= 0) add(src[outgoing * stride], -1);
    }
}

}  // namespace

void gaussianBlurImage(QImage& image, double sigma) {
    if (!(sigma > 0.2) || image.isNull()) return;
    // Any other format is replaced by a converted image, so the caller's image changes format as
    // well.
    if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    const int w = image.width(), h = image.height();
    const int stride = image.bytesPerLine() / 4;
    auto* pixels = reinterpret_cast<uint32_t*>(image.bits());
    std::vector<uint32_t> line(std::max(w, h));
    for (int width : boxWidths(sigma)) {
        const int r = (width - 1) / 2;
        if (r <= 0) continue;
        for (int y = 0; y < h; ++y) {
            uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            boxPass(row, line.data(), w, 1, r);
            std::copy_n(line.data(), w, row);
        }
        for (int x = 0; x < w; ++x) {
            boxPass(pixels + x, line.data(), h, stride, r);
            for (int y = 0; y < h; ++y) pixels[static_cast<std::ptrdiff_t>(y) * stride + x] = line[y];
        }
    }
}

}  // namespace kestrovan
