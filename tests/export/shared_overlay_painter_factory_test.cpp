/*
 * Paints one overlay frame through the shared factory and counts the pixels that show anything. A
 * known gauge must cover a fair part of its square, and an unknown overlay id must leave the frame
 * blank.
 */
#include "app/export/composite_overlay_frame.h"
#include "app/export/shared_overlay_painter_factory.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

int opaquePixels(const QByteArray& rgba) {
    int count = 0;
    // Alpha is the fourth byte of an RGBA pixel; without the uchar cast, values from 128 up could
    // read as negative.
    for (qsizetype i = 3; i < rgba.size(); i += 4) count += uchar(rgba[i]) > 0;
    return count;
}

TEST(SharedOverlayPainterFactory, ExportFramesUseThePreviewPainters) {
    const SharedOverlayPainterFactory factory;
    OverlayFrameInputs inputs;
    inputs.atlas = OverlayRegion{0, 0, 200, 200};
    CompositeOverlayLayout gauge;
    gauge.overlayId = QStringLiteral("airspeed");
    gauge.width = gauge.height = 200;
    inputs.layouts = {gauge};
    const QByteArray painted = paintCompositeOverlayFrame(inputs, factory);
    ASSERT_EQ(painted.size(), 200 * 200 * 4);
    EXPECT_GT(opaquePixels(painted), 200 * 200 / 4);  // a round dial fills most of its square

    inputs.layouts[0].overlayId = QStringLiteral("noSuchOverlay");
    EXPECT_EQ(opaquePixels(paintCompositeOverlayFrame(inputs, factory)), 0);
}

}  // namespace
}  // namespace kestrovan
