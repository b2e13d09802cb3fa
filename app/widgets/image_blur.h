#pragma once

class QImage;

namespace kestrovan {

// Gaussian blur of a premultiplied ARGB32 (or an Alpha8) image in place, approximated by three box passes per
// direction, so its cost does not grow with the radius. Pixels beyond the edges count as
// transparent; leave a margin of about 3 × sigma around what is drawn.
void gaussianBlurImage(QImage& image, double sigma);

}  // namespace kestrovan
