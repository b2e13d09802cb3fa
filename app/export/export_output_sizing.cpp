#include "app/export/export_output_sizing.h"

#include <cmath>
#include <limits>

namespace kestrovan {
namespace {
constexpr int kMaxDimension = 8192;
}

int evenExportDimension(int n) {
    if (n < 2) return 2;
    if (n > kMaxDimension) return kMaxDimension;
    return n % 2 == 0 ? n : n + 1;
}

int evenExportDimension(double n) {
    if (!std::isfinite(n)) return n > 0 ? kMaxDimension : 2;
    const double rounded = std::round(n);
    if (rounded > kMaxDimension) return kMaxDimension;
    if (rounded < 2) return 2;
    return evenExportDimension(static_cast<int>(rounded));
}

int normalizeDegrees(int degrees) {
    const int wrapped = degrees % 360;
    return wrapped < 0 ? wrapped + 360 : wrapped;
}

QSize compositeOutputSize(const ExportCanvasShape& canvas, int sourceHeight, int sourceWidth,
                          std::optional<int> resolutionHeight) {
    const double aspect = canvas.aspectHeight > 0 ? canvas.aspectWidth / canvas.aspectHeight : 16.0 / 9.0;
    if (resolutionHeight) {
        return {evenExportDimension(*resolutionHeight * aspect), evenExportDimension(*resolutionHeight)};
    }
    const double limitWidth = canvas.referenceWidth ? *canvas.referenceWidth : sourceWidth;
    const double limitHeight = canvas.referenceHeight ? *canvas.referenceHeight : sourceHeight;
    if (limitWidth > 0 && limitHeight > 0 && aspect > 0) {
        double height = limitHeight;
        double width = limitHeight * aspect;
        if (width > limitWidth) {
            width = limitWidth;
            height = limitWidth / aspect;
        }
        return {evenExportDimension(width), evenExportDimension(height)};
    }
    return {evenExportDimension(sourceWidth), evenExportDimension(sourceHeight)};
}

}  // namespace kestrovan
