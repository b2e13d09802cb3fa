#pragma once

#include <QSize>

#include <optional>

namespace kestrovan {

// H.264 in 4:2:0 needs even sides; each side is capped at 8192.
int evenExportDimension(int n);
int evenExportDimension(double n);  // rounded first, halves away from zero

// The angle in 0..359.
int normalizeDegrees(int degrees);

// The canvas facts the output size depends on.
struct ExportCanvasShape {
    double aspectWidth = 16;
    double aspectHeight = 9;
    std::optional<int> referenceWidth;
    std::optional<int> referenceHeight;
};

// The output size: with a chosen output height, that height at the canvas aspect; without one, the
// largest rectangle of the canvas aspect inside the reference size (or the source size).
QSize compositeOutputSize(const ExportCanvasShape& canvas, int sourceHeight, int sourceWidth,
                          std::optional<int> resolutionHeight);

}  // namespace kestrovan
