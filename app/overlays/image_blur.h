#pragma once

#include <cstdint>
#include <vector>

class QColor;
class QImage;

namespace kestrovan {

// Gaussian blur of a premultiplied ARGB32 (or an Alpha8) image in place, approximated by three box passes per
// direction, so its cost does not grow with the radius. Pixels beyond the edges count as
// transparent; leave a margin of about 3 × sigma around what is drawn.
void gaussianBlurImage(QImage& image, double sigma);

// target = tint at each pixel's coverage (an Alpha8 image of the same size): the source-in blending of the
// tint over a drawing, premultiplied. Blurring a one-colour drawing is cheapest as its coverage alone.
void colouriseCoverage(QImage& target, const QImage& coverage, const QColor& tint);

// Where fine pixel i's centre falls on a grid k times coarser, moved by `shift` fine pixels, for bilinear
// sampling: the coarse pixel left of (above) it, counted on the coarse grid padded by one empty pixel
// each side, and the weight in 256ths of the one after it. `index` is -1 beyond the coarse grid's reach.
struct CoarseTap {
    int index = -1;
    uint32_t next = 0;
};
CoarseTap coarseTap(int i, double shift, int k, int coarseSize);

// An Alpha8 image copied into a byte grid with one empty pixel round it, for coarseTap's indexes.
std::vector<uint8_t> paddedCoverage(const QImage& coverage);

}  // namespace kestrovan
