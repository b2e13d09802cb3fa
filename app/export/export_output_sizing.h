#pragma once

#include <QSize>
#include <QString>

#include <optional>
#include <vector>

namespace kestrovan {

struct ExportJob;
struct ProjectCanvas;
struct VideoClip;

// One choice of the export panel's resolution chips; no height means the source's own size.
struct CompositeResolutionOption {
    std::optional<int> height;
    QString label;
    bool operator==(const CompositeResolutionOption&) const = default;
};

// The choices for a source of that height: the ladder rows (8K … 480p) no taller than the source, the
// row equal to it offered as "Original (…)", else a plain "Original" in front.
std::vector<CompositeResolutionOption> compositeResolutionOptions(int sourceWidth, int sourceHeight);

// The output height an export uses: the stored one while the source's choices offer a chip of that
// height, else none (the source's size), so the output always matches the chip the panel shows.
std::optional<int> effectiveExportResolution(std::optional<int> storedHeight, int sourceHeight);

// The height of the source the job's export reads: the timeline's first clip, or, with an empty
// timeline, the loaded file as displayed.
int exportSourceHeight(const ExportJob& job);
// effectiveExportResolution of the job's stored height against exportSourceHeight.
std::optional<int> effectiveExportResolution(const ExportJob& job);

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
