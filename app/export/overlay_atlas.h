#pragma once

// The picture piped to ffmpeg for the overlays of one frame. Overlays lying far apart (a title at
// the top, gauges at the bottom) would make their one bounding region cover most of the video, and
// every frame would carry that much mostly transparent picture through the pipe and the filters.
// Instead each cluster of nearby overlay boxes is a part, the parts are stacked one under another
// into a small frame, and the filter graph cuts them apart again and lays each over the video at its
// own place. Layouts that gain nothing from that keep the one bounding region.

#include "app/export/overlay_region.h"

#include <QString>
#include <QtGlobal>

#include <vector>

namespace kestrovan {

struct CompositeOverlayLayout;

// How the piped frame's pixels are laid out for ffmpeg.
enum class OverlayFrameFormat {
    straightRgba,  // "rgba": four bytes a pixel, straight (not premultiplied) alpha
    yuva420p,      // "yuva420p": the planes ffmpeg's overlay blend works in, alpha at full size
};

// Bytes of one frame of that format (the planes of an odd size round their chroma up, as ffmpeg's do).
qint64 overlayFrameBytes(OverlayFrameFormat format, int width, int height);

// ffmpeg's name of the format, for "-pix_fmt".
QString ffmpegPixelFormatName(OverlayFrameFormat format);

struct OverlayAtlasPart {
    OverlayRegion target;  // where the part lies on the video (output pixels)
    int atlasY = 0;        // its first row in the piped frame; every part starts at column 0
    bool operator==(const OverlayAtlasPart&) const = default;
};

struct OverlayAtlas {
    OverlayAtlas() : OverlayAtlas(OverlayRegion{}) {}
    // The whole region as the only part: the frame is the region itself.
    OverlayAtlas(const OverlayRegion& region);  // NOLINT(google-explicit-constructor): a region is a one-part atlas

    int width = 1, height = 1;
    std::vector<OverlayAtlasPart> parts;

    // True when every part starts on an even row and has an even size: the parts can then be cut out of
    // one 4:2:0 frame without splitting a chroma sample between two of them.
    bool onChromaGrid() const;
    // The format the frame goes down the pipe in. Converting to the blend's own planes in ffmpeg costs
    // more than the blend itself, and ffmpeg converts every pixel while the editor skips the
    // transparent ones, so the editor hands over yuva420p wherever the parts allow; a stacked atlas
    // off the chroma grid goes as RGBA, cut apart first and converted part by part in ffmpeg.
    OverlayFrameFormat pipeFormat() const { return parts.size() <= 1 || onChromaGrid() ? OverlayFrameFormat::yuva420p : OverlayFrameFormat::straightRgba; }
    qint64 frameBytes() const { return overlayFrameBytes(pipeFormat(), width, height); }
    bool operator==(const OverlayAtlas&) const = default;
};

// The parts for these overlay boxes (called with at least one layout): clusters of boxes that lie
// close together, each grown by a small transparent margin on even pixel positions, stacked top to
// bottom in the order they appear on the video. When stacking does not make the frame clearly
// smaller than the bounding region (`overlayRegionFor`), the answer is that region alone.
OverlayAtlas overlayAtlasFor(const std::vector<CompositeOverlayLayout>& layouts, int outputHeight, int outputWidth);

}  // namespace kestrovan
