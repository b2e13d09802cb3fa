/*
 * Works out the pixel size of an exported video and the resolutions offered for it. A source size
 * comes from the clip, the canvas or the displayed video; the stored resolution is kept only if
 * that source's list offers it, and the canvas shape is then fitted to the result. Computed sides
 * pass through evenExportDimension, which makes them even and holds them between 2 and 8192.
 */
#include "app/export/export_output_sizing.h"

#include "app/export/export_job.h"
#include "app/timeline/canvas_geometry.h"

#include <cmath>
#include <limits>

namespace kestrovan {
namespace {
constexpr int kMaxDimension = 8192;
}

int evenExportDimension(int n) {
    if (n < 2) return 2;
    if (n > kMaxDimension) return kMaxDimension;
    // Odd values go up, 1079 to 1080. The limit of 8192 is even, so 8191 can't pass it.
    return n % 2 == 0 ? n : n + 1;
}

// The range is checked before the cast, because converting a double that doesn't fit an int is
// undefined. NaN fails the comparison with 0 and gives 2, as does negative infinity; positive
// infinity gives 8192.
int evenExportDimension(double n) {
    if (!std::isfinite(n)) return n > 0 ? kMaxDimension : 2;
    const double rounded = std::round(n);
    if (rounded > kMaxDimension) return kMaxDimension;
    if (rounded < 2) return 2;
    return evenExportDimension(static_cast<int>(rounded));
}

int normalizeDegrees(int degrees) {
    const int wrapped = degrees % 360;
    // The remainder keeps the sign of the dividend, so -90 stays -90 and becomes 270 here.
    return wrapped < 0 ? wrapped + 360 : wrapped;
}

QSize compositeOutputSize(const ExportCanvasShape& canvas, int sourceHeight, int sourceWidth,
                          std::optional<int> resolutionHeight) {
    const double aspect = canvas.aspectHeight > 0 ? canvas.aspectWidth / canvas.aspectHeight : 16.0 / 9.0;
    if (resolutionHeight) {
        // The chosen resolution is the height and the aspect gives the width: 1080 at 9:16 makes
        // 607.5, rounded to 608, so 608x1080.
        return {evenExportDimension(*resolutionHeight * aspect), evenExportDimension(*resolutionHeight)};
    }
    const double limitWidth = canvas.referenceWidth ? *canvas.referenceWidth : sourceWidth;
    const double limitHeight = canvas.referenceHeight ? *canvas.referenceHeight : sourceHeight;
    if (limitWidth > 0 && limitHeight > 0 && aspect > 0) {
        // Finds the largest frame of this aspect within the limits, trying the full height first.
        // Within 1920x1080, an aspect of 1 gives 1080x1080; an aspect of 2 would need a width of
        // 2160, so it falls back to 1920x960.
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

ExportCanvasShape exportCanvasShape(const ProjectCanvas& canvas) {
    return {static_cast<double>(canvas.aspectWidth), static_cast<double>(canvas.aspectHeight), canvas.referenceWidth,
            canvas.referenceHeight};
}

// Without a clip, the first of the sorted timeline clips is used, so the document must then have a
// timeline. A spherical asset is asked for before the canvas reference, which in turn comes before
// a flat asset's own size.
QSize compositeSourceSize(const ExportJob& job, const VideoClip* clip) {
    const ProjectCanvas& canvas = job.canvas;
    std::optional<VideoClip> chosen;
    if (clip) {
        chosen = *clip;
    } else if (const auto sorted = job.document.timeline->sortedVideoClips(); !sorted.empty()) {
        chosen = sorted.front();
    }
    const MediaAsset* asset = chosen ? job.document.assetById(chosen->assetId) : nullptr;
    if (asset && isSphericalAsset(*asset)) {
        const auto [width, height] = canvasReferenceSize(*asset, canvas);
        return {width, height};
    }
    if (canvas.referenceWidth.value_or(0) > 0 && canvas.referenceHeight.value_or(0) > 0) {
        return {*canvas.referenceWidth, *canvas.referenceHeight};
    }
    if (!asset) return {1920, 1080};
    const auto [width, height] = orientedSourceSize(*asset, chosen->userRotation);
    // The clip's own rotation takes part in the size. An asset was found, so chosen holds a clip.
    return {width, height};
}

// A height of 1080 gives "Original (1080p)", 720p and 480p; a height of 1000 matches no step and
// gives "Original", 720p and 480p. The width plays no part.
std::vector<CompositeResolutionOption> compositeResolutionOptions(int, int sourceHeight) {
    static const std::pair<int, const char*> ladder[] = {{4320, "8K"},   {2160, "4K"},  {1440, "2K"},
                                                         {1080, "1080p"}, {720, "720p"}, {480, "480p"}};
    std::vector<CompositeResolutionOption> options;
    bool originalFound = false;
    for (const auto& [height, label] : ladder) {
        if (height > sourceHeight) continue;
        if (height == sourceHeight) {
            // The step equal to the source carries no height, since none stands for the source
            // size.
            options.push_back({std::nullopt, QStringLiteral("Original (") + QLatin1String(label) + QLatin1Char(')')});
            originalFound = true;
        } else {
            options.push_back({height, QLatin1String(label)});
        }
    }
    if (!originalFound) options.insert(options.begin(), {std::nullopt, QStringLiteral("Original")});
    return options;
}

std::optional<int> effectiveExportResolution(std::optional<int> storedHeight, int sourceHeight) {
    if (!storedHeight) return std::nullopt;
    for (const CompositeResolutionOption& option : compositeResolutionOptions(0, sourceHeight)) {
        // For a 1080 source, a stored 720 is kept. A stored 2160 is not offered, and 1080 is
        // offered only as the original, so both give none.
        if (option.height == storedHeight) return storedHeight;
    }
    return std::nullopt;
}

// Timeline clips come first, then the loaded clip if its asset is known, then the displayed
// height.
int exportSourceHeight(const ExportJob& job) {
    if (job.document.timeline && !job.document.timeline->videoClips.empty()) return compositeSourceSize(job).height();
    if (job.loadedVideoClip && job.document.assetById(job.loadedVideoClip->assetId)) {
        return compositeSourceSize(job, &*job.loadedVideoClip).height();
    }
    return job.studio.displayHeight;
}

std::optional<int> effectiveExportResolution(const ExportJob& job) {
    return effectiveExportResolution(job.studio.exportResolution, exportSourceHeight(job));
}

QSize singleVideoOutputSize(const ExportJob& job) {
    const std::optional<VideoClip>& clip = job.loadedVideoClip;
    const ExportStudioView& studio = job.studio;
    if (clip && job.document.assetById(clip->assetId)) {
        const QSize source = compositeSourceSize(job, &*clip);
        ExportCanvasShape canvas = exportCanvasShape(job.canvas);
        // Replaces the canvas reference with this clip's source size, so that size becomes the
        // limit when no resolution is chosen.
        canvas.referenceWidth = source.width();
        canvas.referenceHeight = source.height();
        return compositeOutputSize(canvas, source.height(), source.width(),
                                   effectiveExportResolution(studio.exportResolution, source.height()));
    }
    const int displayedWidth = studio.displayWidth;
    const int displayedHeight = studio.displayHeight;
    if (const auto resolution = effectiveExportResolution(studio.exportResolution, displayedHeight)) {
        // Keeps the displayed proportions: 2704x1520 at 1080 gives 1921.26, rounded to 1921 and
        // made even, so 1922x1080.
        const double width = displayedHeight > 0 ? double(displayedWidth) * *resolution / displayedHeight : 0;
        return {evenExportDimension(width), *resolution};
    }
    return {evenExportDimension(displayedWidth), evenExportDimension(displayedHeight)};
}

}  // namespace kestrovan
