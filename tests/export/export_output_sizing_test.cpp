#include "app/export/export_output_sizing.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

TEST(EvenExportDimension, RoundsUpToEvenWithinTheCap) {
    const std::pair<int, int> cases[] = {{0, 2}, {1, 2}, {-5, 2}, {1080, 1080}, {1081, 1082}, {8191, 8192}, {8192, 8192}, {9000, 8192}};
    for (const auto& [in, out] : cases) EXPECT_EQ(evenExportDimension(in), out) << in;
}

TEST(NormalizeDegrees, WrapsIntoOneTurn) {
    EXPECT_EQ(normalizeDegrees(-90), 270);
    EXPECT_EQ(normalizeDegrees(450), 90);
    EXPECT_EQ(normalizeDegrees(360), 0);
    EXPECT_EQ(normalizeDegrees(-720), 0);
}

TEST(CompositeOutputSize, FitsTheCanvasAspect) {
    struct Case {
        double aspectWidth, aspectHeight;
        int sourceWidth, sourceHeight;
        std::optional<int> resolution;
        QSize expected;
    } cases[] = {
        {16, 9, 3840, 2160, std::nullopt, {3840, 2160}},
        {16, 9, 3840, 2160, 1080, {1920, 1080}},
        {9, 16, 3840, 2160, std::nullopt, {1216, 2160}},
        {21, 9, 1920, 1080, std::nullopt, {1920, 824}},
        {16, 0, 1920, 1080, 720, {1280, 720}},  // no aspect height: 16:9
        {4, 3, 0, 0, std::nullopt, {2, 2}},
    };
    for (const Case& c : cases) {
        const ExportCanvasShape canvas{c.aspectWidth, c.aspectHeight, std::nullopt, std::nullopt};
        EXPECT_EQ(compositeOutputSize(canvas, c.sourceHeight, c.sourceWidth, c.resolution), c.expected)
            << c.aspectWidth << ":" << c.aspectHeight;
    }
    // A reference size is the limit in place of the source.
    EXPECT_EQ(compositeOutputSize({16, 9, 1280, 720}, 2160, 3840, std::nullopt), QSize(1280, 720));
}

}  // namespace
}  // namespace kestrovan
