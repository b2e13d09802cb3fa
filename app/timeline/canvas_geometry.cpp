/*
 * Works out crop rectangles and pixel sizes that fit a source picture to a canvas shape.
 * Rectangles are fractions of the source's width and height, so a crop with the canvas's shape has
 * width / height equal to canvas aspect / source aspect, not the canvas aspect itself.
 * refitCropRect picks a size by area and leaves the final shape and position to constrainCropRect.
 */
#include "app/timeline/canvas_geometry.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kestrovan {
namespace {

constexpr double kMinSide = 0.001;

FractionRect rectOf(double left, double top, double width, double height) {
    return {left, top, width, height};
}

}  // namespace

double canvasAspect(const ProjectCanvas& canvas) {
    if (canvas.aspectHeight > 0) return double(canvas.aspectWidth) / double(canvas.aspectHeight);
    return 16.0 / 9.0;
}

bool sameCanvasShape(const ProjectCanvas& a, const ProjectCanvas& b) {
    return a.aspectWidth == b.aspectWidth && a.aspectHeight == b.aspectHeight && a.presetId == b.presetId;
}

// One side of the source is trimmed and the other kept whole. A square canvas on a 16:9 source has
// x = 1 and s = 1.778, so width is 0.5625, height stays 1 and left is 0.21875.
FractionRect centeredCropRect(double x, double s) {
    if (x <= 0) return FractionRect::full();
    double width = 1, height = 1;
    if (x < s) {
        width = std::clamp(x / s, kMinSide, 1.0);
    } else if (x > s) {
        height = std::clamp(s / x, kMinSide, 1.0);
    }
    return rectOf((1 - width) / 2, (1 - height) / 2, width, height);
}

FractionRect clampCropRect(const FractionRect& rect) {
    const auto finiteOr = [](double v, double fallback) { return std::isfinite(v) ? v : fallback; };
    // Size is settled before the origin, whose upper limit depends on it: left 0.9 with width 0.5
    // becomes 0.5. std::clamp would let NaN through, hence finiteOr.
    const double width = std::clamp(finiteOr(rect.width, 1.0), 0.05, 1.0);
    const double height = std::clamp(finiteOr(rect.height, 1.0), 0.05, 1.0);
    return {std::clamp(finiteOr(rect.left, 0.0), 0.0, 1.0 - width),
            std::clamp(finiteOr(rect.top, 0.0), 0.0, 1.0 - height), width, height};
}

FractionRect constrainCropRect(const FractionRect& rect, double a, double b) {
    if (a <= 0 || b <= 0) return FractionRect::full();
    double width = std::clamp(rect.width, kMinSide, 1.0);
    double height = width / (a / b);
    // Too tall for the frame, so the width gives way instead: width 0.9 at a / b = 0.5 asks for
    // height 1.8 and ends as 0.5 × 1.
    if (height > 1) {
        height = 1;
        width = std::clamp(a / b, kMinSide, 1.0);
    }
    height = std::clamp(height, kMinSide, 1.0);
    const double left = std::clamp(rect.left, 0.0, 1 - width);
    const double top = std::clamp(rect.top, 0.0, 1 - height);
    return rectOf(left, top, width, height);
}

FractionRect refitCropRect(const FractionRect& rect, const ProjectCanvas& canvas, double s) {
    const double r = canvasAspect(canvas) / s;
    // width × (width / r) must equal the old area, hence the root. Area 0.36 with r = 0.25 gives
    // 0.3 × 1.2, which is too tall, so the result is 0.25 × 1 and the area shrinks.
    double width = std::clamp(std::sqrt(rect.width * rect.height * r), kMinSide, 1.0);
    double height = width / r;
    if (height > 1) {
        width = std::clamp(r, kMinSide, 1.0);
        height = 1;
    }
    height = std::clamp(height, kMinSide, 1.0);
    const double cx = (rect.left + rect.right()) / 2, cy = (rect.top + rect.bottom()) / 2;
    return constrainCropRect(rectOf(cx - width / 2, cy - height / 2, width, height), canvasAspect(canvas), s);
}

ProjectCanvas canvasForSourceSize(int width, int height) {
    const int w = width < 1 ? 16 : width;
    const int h = height < 1 ? 9 : height;
    // Both sides are at least 1 here, so the divisor is never zero.
    const int g = std::gcd(w, h);
    ProjectCanvas canvas;
    canvas.aspectWidth = w / g;
    canvas.aspectHeight = h / g;
    canvas.presetId = QStringLiteral("source");
    canvas.referenceWidth = w;
    canvas.referenceHeight = h;
    return canvas;
}

int evenDimension(int n) {
    const int v = std::max(n, 2);
    return v % 2 ? v - 1 : v;
}

std::pair<int, int> canvasReferenceSize(const MediaAsset& asset, const ProjectCanvas& canvas) {
    const double a = canvasAspect(canvas);
    const bool lensPair = asset.insta360 && asset.insta360->videoTrackCount >= 2 && asset.sourceWidth > 0 &&
                          asset.sourceWidth == asset.sourceHeight;
    // Two square tracks count side by side: 2880 × 2880 on a 16:9 canvas gives d = 5760 and a size
    // of 5760 × 3240.
    int d = lensPair ? 2 * asset.sourceWidth : std::max(asset.sourceWidth, asset.sourceHeight);
    if (!lensPair && d < 1) d = 3840;
    if (a >= 1) return {evenDimension(d), evenDimension(int(std::round(d / a)))};
    return {evenDimension(int(std::round(d * a))), evenDimension(d)};
}

std::pair<int, int> orientedSourceSize(const MediaAsset& asset, int userRotation) {
    // % keeps the sign in C++, so 360 is added before the second %: −90 becomes 270 and swaps the
    // sides.
    const int total = (((userRotation + asset.containerRotation) % 360) + 360) % 360;
    if (total == 90 || total == 270) return {asset.sourceHeight, asset.sourceWidth};
    return {asset.sourceWidth, asset.sourceHeight};
}

}  // namespace kestrovan
