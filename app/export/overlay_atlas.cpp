#include "app/export/overlay_atlas.h"

#include "app/export/composite_overlay_frame.h"

#include <algorithm>

namespace kestrovan {
namespace {

// Transparent pixels kept around each part, so that the chroma of a box's edge is computed from
// transparent neighbours as it would be inside one large region.
constexpr int kPartMargin = 2;

// Half-open pixel rectangle.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

Box unite(const Box& a, const Box& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

bool overlaps(const Box& a, const Box& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A box grown by the margin, on even positions (the chroma grid of the 4:2:0 video), within the frame.
Box partBox(const CompositeOverlayLayout& layout, int outputHeight, int outputWidth) {
    const OverlayRegion region = overlayRegionFor({layout}, outputHeight, outputWidth);
    const auto evenDown = [](int v) { return v - (v & 1); };
    const auto evenUp = [](int v) { return v + (v & 1); };
    return {std::max(0, evenDown(region.x - kPartMargin)), std::max(0, evenDown(region.y - kPartMargin)),
            std::min(outputWidth, evenUp(region.x + region.width + kPartMargin)),
            std::min(outputHeight, evenUp(region.y + region.height + kPartMargin))};
}

// Parts must not share pixels: overlapping clusters become one.
void mergeOverlapping(std::vector<Box>& clusters) {
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < clusters.size() && !merged; ++i) {
            for (size_t j = i + 1; j < clusters.size() && !merged; ++j) {
                if (!overlaps(clusters[i], clusters[j])) continue;
                clusters[i] = unite(clusters[i], clusters[j]);
                clusters.erase(clusters.begin() + qsizetype(j));
                merged = true;
            }
        }
    }
}

// Pixels of the frame that stacks these parts.
qint64 stackedArea(const std::vector<Box>& clusters) {
    int width = 0;
    qint64 height = 0;
    for (const Box& box : clusters) {
        width = std::max(width, box.width());
        height += box.height();
    }
    return width * height;
}

}  // namespace

qint64 overlayFrameBytes(OverlayFrameFormat format, int width, int height) {
    const qint64 pixels = qint64(width) * height;
    if (format == OverlayFrameFormat::straightRgba) return pixels * 4;
    return 2 * pixels + 2 * qint64((width + 1) / 2) * ((height + 1) / 2);
}

QString ffmpegPixelFormatName(OverlayFrameFormat format) {
    return format == OverlayFrameFormat::straightRgba ? QStringLiteral("rgba") : QStringLiteral("yuva420p");
}

bool OverlayAtlas::onChromaGrid() const {
    return std::all_of(parts.begin(), parts.end(), [](const OverlayAtlasPart& part) {
        return part.atlasY % 2 == 0 && part.target.width % 2 == 0 && part.target.height % 2 == 0;
    });
}

OverlayAtlas::OverlayAtlas(const OverlayRegion& region)
    : width(region.width), height(region.height), parts{OverlayAtlasPart{region, 0}} {}

OverlayAtlas overlayAtlasFor(const std::vector<CompositeOverlayLayout>& layouts, int outputHeight, int outputWidth) {
    const OverlayRegion whole = overlayRegionFor(layouts, outputHeight, outputWidth);
    std::vector<Box> clusters;
    for (const CompositeOverlayLayout& layout : layouts) clusters.push_back(partBox(layout, outputHeight, outputWidth));
    mergeOverlapping(clusters);
    // Join the pair of clusters whose union shrinks the stacked frame most, while one does.
    while (clusters.size() > 1) {
        std::vector<Box> best = clusters;
        qint64 bestArea = stackedArea(clusters);
        for (size_t i = 0; i < clusters.size(); ++i) {
            for (size_t j = i + 1; j < clusters.size(); ++j) {
                std::vector<Box> trial = clusters;
                trial[i] = unite(trial[i], trial[j]);
                trial.erase(trial.begin() + qsizetype(j));
                mergeOverlapping(trial);
                const qint64 area = stackedArea(trial);
                if (area < bestArea) {
                    bestArea = area;
                    best = std::move(trial);
                }
            }
        }
        if (best.size() == clusters.size()) break;
        clusters = std::move(best);
    }
    // Several parts cost a filter chain each; they have to save a good share of the region.
    if (clusters.size() < 2 || stackedArea(clusters) * 4 > qint64(whole.width) * whole.height * 3) return whole;

    std::sort(clusters.begin(), clusters.end(),
              [](const Box& a, const Box& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
    OverlayAtlas atlas;
    atlas.width = 0;
    atlas.height = 0;
    atlas.parts.clear();
    for (const Box& box : clusters) {
        atlas.parts.push_back({OverlayRegion{box.left, box.top, box.width(), box.height()}, atlas.height});
        atlas.width = std::max(atlas.width, box.width());
        atlas.height += box.height();
    }
    return atlas;
}

}  // namespace kestrovan
