#pragma once

#include <QSize>
#include <QString>

#include <optional>

namespace kestrovan {

struct ExportJob;
struct ProjectCanvas;
struct VideoClip;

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

ExportCanvasShape exportCanvasShape(const ProjectCanvas& canvas);

// The size of the source the export reads: a 360 clip's reference size for the canvas, else the
// canvas's reference size, else the clip's media turned as shown, else 1920 × 1080. Without a
// clip, the first clip of the timeline.
QSize compositeSourceSize(const ExportJob& job, const VideoClip* clip = nullptr);

// The single-video road's output size: the loaded file's clip limits it to its own source size; a
// file not on the timeline keeps its displayed size (scaled to the chosen height).
QSize singleVideoOutputSize(const ExportJob& job);

}  // namespace kestrovan
