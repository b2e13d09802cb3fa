#include "app/overlays/image_blur.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>

using namespace kestrovan;

namespace {

// Share of the covered side seen at a signed distance d (in sigmas) from a straight edge.
double gaussianCdf(double d) { return 0.5 * std::erfc(d / std::sqrt(2.0)); }

QImage halfCovered(QImage::Format format, int w, int h, bool vertical) {
    QImage image(w, h, format);
    image.fill(0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool covered = vertical ? x < w / 2 : y < h / 2;
            if (!covered) continue;
            if (format == QImage::Format_Alpha8) {
                image.scanLine(y)[x] = 255;
            } else {
                image.setPixel(x, y, 0xFFFFFFFF);
            }
        }
    }
    return image;
}

int alphaAt(const QImage& image, int x, int y) {
    return image.format() == QImage::Format_Alpha8 ? image.constScanLine(y)[x] : qAlpha(image.pixel(x, y));
}

}  // namespace

TEST(ImageBlur, EdgesSpreadLikeAGaussian) {
    const double sigma = 6;
    for (auto format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_Alpha8}) {
        for (bool vertical : {true, false}) {
            // Not square, so rows and columns of different lengths are both exercised.
            const int w = vertical ? 160 : 40, h = vertical ? 40 : 160;
            QImage image = halfCovered(format, w, h, vertical);
            gaussianBlurImage(image, sigma);
            for (double d : {-2.0, -1.0, 0.0, 1.0, 2.0}) {
                const int offset = static_cast<int>(std::lround(d * sigma));
                // The edge lies between pixels 79 and 80; sample the pixel whose centre is d sigmas past it.
                const int along = 80 + offset;
                const double expected = 255 * gaussianCdf((along + 0.5 - 80) / sigma);
                const int value = vertical ? alphaAt(image, along, h / 2) : alphaAt(image, w / 2, along);
                EXPECT_NEAR(value, expected, 10) << "format " << format << " vertical " << vertical << " d " << d;
            }
        }
    }
}

TEST(ImageBlur, KeepsColourAndLeavesTinySigmasAlone) {
    QImage image(50, 50, QImage::Format_ARGB32_Premultiplied);
    image.fill(0xFF3366CC);
    gaussianBlurImage(image, 0.1);
    EXPECT_EQ(image.pixel(0, 0), 0xFF3366CCu);
    gaussianBlurImage(image, 2);
    // Inside, far from the edges, a flat colour stays itself.
    EXPECT_EQ(image.pixel(25, 25), 0xFF3366CCu);
    EXPECT_LT(qAlpha(image.pixel(0, 0)), 255);  // transparent beyond the edges
}
