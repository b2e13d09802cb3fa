/*
 * Checks that labels painted through a cache land where direct drawing would put them. The same
 * drawing function runs on two canvases, one of them rotated imperceptibly to avoid the cache, and
 * the bounding boxes of the ink are compared. Fading and canvas scaling are then checked on the
 * cached path.
 */
#include "app/overlays/dirtbike_painting.h"

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// The bounding box of the pixels a drawing covered.
QRect labelInkBox(const QImage& image) {
    // Starts as a null rectangle, which uniting ignores, so an image without ink gives an empty
    // box. The alpha limit of 40 leaves out the faint fringe of smoothed edges.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 40) box |= QRect(x, y, 1, 1);
    return box;
}

QImage labelImage(const std::function<void(QPainter&)>& draw) {
    QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    draw(canvas);
    // The painter has to finish before the image is handed back.
    canvas.end();
    return image;
}

TEST(DirtbikeLabels, CachedLabelsLandWhereDirectDrawingPutsThem) {
    const DirtbikeLabel label{QStringLiteral("MPH 88"), {200, 100}, ModuleTextAlign::centre, Qt::white, 40, 700, 1.5};
    // A rotation by a full turn leaves the picture alone but takes the direct path.
    const auto direct = [&](QPainter& canvas) {
        // The extra 0.0001° shifts ink 400 pixels away by less than a thousandth of a pixel.
        canvas.setTransform(QTransform().rotate(360.0001));
    };
    for (const bool outlined : {false, true}) {
        const auto draw = [&](QPainter& canvas) {
            if (outlined)
                paintOutlinedLabel(canvas, label, Qt::black, 3);
            else
                paintAnchoredLabel(canvas, label);
        };
        const QRect cached = labelInkBox(labelImage(draw));
        const QRect drawn = labelInkBox(labelImage([&](QPainter& c) {
            direct(c);
            draw(c);
        }));
        // Two empty boxes would agree with each other and prove nothing.
        ASSERT_FALSE(cached.isEmpty());
        EXPECT_NEAR(cached.left(), drawn.left(), 1) << outlined;
        EXPECT_NEAR(cached.right(), drawn.right(), 1) << outlined;
        EXPECT_NEAR(cached.top(), drawn.top(), 1) << outlined;
        EXPECT_NEAR(cached.bottom(), drawn.bottom(), 1) << outlined;
        EXPECT_NEAR(cached.center().x(), 200, 2) << outlined;
        // Capitals and digits needn't have their ink centred on the anchor vertically, hence the
        // wider tolerance.
        EXPECT_NEAR(cached.center().y(), 100, 12) << outlined;
    }

    // A faded label keeps its fade; a scaled canvas draws it larger, not blurred into the old size.
    DirtbikeLabel faded = label;
    faded.colour.setAlphaF(0.25);
    const QImage fadedImage = labelImage([&](QPainter& c) { paintAnchoredLabel(c, faded); });
    int strongest = 0;
    for (int y = 0; y < fadedImage.height(); ++y)
        for (int x = 0; x < fadedImage.width(); ++x) strongest = std::max(strongest, qAlpha(fadedImage.pixel(x, y)));
    // A quarter of 255 is about 64, reached where a stroke covers the whole pixel.
    EXPECT_NEAR(strongest, 64, 3);
    const QRect scaled = labelInkBox(labelImage([&](QPainter& c) {
        c.scale(2, 2);
        // Anchor, size and spacing are halved, so the doubled canvas should give the same width as
        // the plain label. If the scale were ignored, it would be about half.
        paintAnchoredLabel(c, {label.text, {100, 50}, label.align, label.colour, 20, 700, 0.75});
    }));
    const QRect plain = labelInkBox(labelImage([&](QPainter& c) { paintAnchoredLabel(c, label); }));
    EXPECT_NEAR(scaled.width(), plain.width(), 2);
}

}  // namespace
}  // namespace kestrovan
