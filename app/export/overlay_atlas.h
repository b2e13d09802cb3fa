#pragma once

// The picture piped to ffmpeg for the overlays of one frame. Overlays lying far apart (a title at
// the top, gauges at the bottom) would make their one bounding region cover most of the video, and
// every frame would carry that much mostly transparent picture through the pipe and the filters.
// Instead each cluster of nearby overlay boxes is a part, the parts are stacked one under another
// into a small frame, and the filter graph cuts them apart again and lays each over the video at its
// own place. Layouts that gain nothing from that keep the one bounding region.

#include "app/export/overlay_region.h"

#include <QtGlobal>

#include <vector>

namespace kestrovan {

struct CompositeOverlayLayout;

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

    qint64 frameBytes() const { return qint64(width) * height * 4; }
    bool operator==(const OverlayAtlas&) const = default;
};

// The parts for these overlay boxes (called with at least one layout): clusters of boxes that lie
// close together, each grown by a small transparent margin on even pixel positions, stacked top to
// bottom in the order they appear on the video. When stacking does not make the frame clearly
// smaller than the bounding region (`overlayRegionFor`), the answer is that region alone.
OverlayAtlas overlayAtlasFor(const std::vector<CompositeOverlayLayout>& layouts, int outputHeight, int outputWidth);

}  // namespace kestrovan
