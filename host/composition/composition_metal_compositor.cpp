#include "host/composition/composition_metal_compositor.h"

#include "app/host/reframe_thread_pool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace kestrovan {
namespace {

std::atomic<bool> gPipelineAvailable{true};

// Alpha in 12 bits (4096 is opaque); colours are accumulated as 8.8 fixed point per channel.
constexpr int kAlphaBits = 12;
constexpr int32_t kAlphaOne = 1 << kAlphaBits;
constexpr int32_t kAlphaRound = 1 << (kAlphaBits - 1);

// Two neighbouring source texels along one source axis and the 8-bit weight of the second.
struct Tap {
    int32_t i0 = 0;
    int32_t i1 = 0;
    int32_t w = 0;  // 0 .. 256
};

// Linear filtering with clamp-to-edge addressing at normalised coordinate `s` over `n` texels.
Tap tapAt(double s, int n) {
    const double texel = s * n - 0.5;
    const double floorTexel = std::floor(texel);
    const auto base = int64_t(std::clamp(floorTexel, -1.0, double(n)));
    Tap tap;
    tap.i0 = int32_t(std::clamp<int64_t>(base, 0, n - 1));
    tap.i1 = int32_t(std::clamp<int64_t>(base + 1, 0, n - 1));
    tap.w = int32_t(std::lround((texel - floorTexel) * 256.0));
    return tap;
}

double smoothstep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

int32_t fixedAlpha(double alpha) { return int32_t(std::lround(std::clamp(alpha, 0.0, 1.0) * kAlphaOne)); }

// One output axis (columns or rows) of one layer: where the layer covers it, the source taps of every
// covered position, and the alpha per position when the wipe runs along this axis.
struct AxisPlan {
    int begin = 0;
    int end = 0;
    std::vector<Tap> taps;
    std::vector<int32_t> alpha;
};

struct LayerPlan {
    BgraPixelsView source;
    bool transposed = false;  // odd quarter turns: output columns walk source rows
    bool additive = false;
    int32_t constantAlpha = 0;
    AxisPlan columns;
    AxisPlan rows;
};

// `length` output positions along an axis where the layer's drawing rectangle spans [origin, origin +
// size); `cropOrigin`/`cropSize` map the local coordinate into the rotated frame, `flip` mirrors it,
// and `texels` is the source extent the axis walks.
AxisPlan planAxis(int length, double origin, double size, double cropOrigin, double cropSize, bool flip, int texels) {
    AxisPlan axis;
    axis.taps.resize(size_t(length));
    axis.begin = length;
    axis.end = 0;
    if (!(size > 0)) {
        axis.begin = axis.end = 0;
        return axis;
    }
    for (int i = 0; i < length; ++i) {
        const double u = (i + 0.5) / length;
        const double local = (u - origin) / size;
        if (!(local >= 0 && local <= 1)) continue;
        axis.begin = std::min(axis.begin, i);
        axis.end = std::max(axis.end, i + 1);
        const double r = cropOrigin + local * cropSize;
        axis.taps[size_t(i)] = tapAt(flip ? 1 - r : r, texels);
    }
    if (axis.begin >= axis.end) axis.begin = axis.end = 0;
    return axis;
}

// Wipe alpha along an axis of `length` positions for the incoming layer.
std::vector<int32_t> wipeAlpha(int length, double opacity, const CompositorTransitionState& transition, bool mirrored) {
    std::vector<int32_t> alpha(static_cast<size_t>(length));
    const double feather = std::max(transition.wipeFeather, 0.0005);
    for (int i = 0; i < length; ++i) {
        double c = (i + 0.5) / length;
        if (mirrored) c = 1 - c;
        const double mask = 1 - smoothstep(transition.wipeEdge - feather, transition.wipeEdge + feather, c);
        alpha[size_t(i)] = fixedAlpha(std::clamp(opacity, 0.0, 1.0) * mask);
    }
    return alpha;
}

// A row's colours in 8.8 fixed point: red and blue as two 32-bit lanes of one word (blue low, red
// high), green apart, so that one multiply serves two channels without the lanes touching.
struct RowColours {
    std::vector<uint64_t> redBlue;
    std::vector<uint32_t> green;
};

constexpr uint64_t kLaneMask = 0x000fffff000fffffull;

inline uint64_t redBlueLanes(uint32_t pixel) { return (pixel & 0xffu) | uint64_t(pixel & 0xff0000u) << 16; }
inline uint32_t greenLane(uint32_t pixel) { return pixel >> 8 & 0xffu; }

inline uint32_t texel(const uchar* row, int32_t column) {
    uint32_t value;
    std::memcpy(&value, row + size_t(column) * 4, 4);
    return value;
}

// Bilinear sample (8-bit weights) blended into the accumulator at 12-bit alpha.
inline void blend(uint64_t& redBlue, uint32_t& green, uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11,
                  uint32_t wx, uint32_t wy, uint32_t alpha, bool additive) {
    const uint32_t ix = 256 - wx, iy = 256 - wy;
    const uint64_t topRb = redBlueLanes(p00) * ix + redBlueLanes(p01) * wx;
    const uint64_t bottomRb = redBlueLanes(p10) * ix + redBlueLanes(p11) * wx;
    const uint64_t sampleRb = ((topRb * iy + bottomRb * wy + 0x0000008000000080ull) >> 8) & 0x0000ffff0000ffffull;
    const uint32_t topG = greenLane(p00) * ix + greenLane(p01) * wx;
    const uint32_t bottomG = greenLane(p10) * ix + greenLane(p11) * wx;
    const uint32_t sampleG = (topG * iy + bottomG * wy + 128) >> 8;
    constexpr uint64_t kRoundRb = uint64_t(kAlphaRound) << 32 | uint64_t(kAlphaRound);
    if (additive) {
        redBlue += ((sampleRb * alpha + kRoundRb) >> kAlphaBits) & kLaneMask;
        green += (sampleG * alpha + kAlphaRound) >> kAlphaBits;
        return;
    }
    const uint32_t keep = kAlphaOne - alpha;
    redBlue = ((redBlue * keep + sampleRb * alpha + kRoundRb) >> kAlphaBits) & kLaneMask;
    green = (green * keep + sampleG * alpha + kAlphaRound) >> kAlphaBits;
}

// Draws one layer's part of output row `y` into the row's colour accumulator (red, green, blue per pixel).
void drawLayerRow(const LayerPlan& layer, int y, RowColours& colours) {
    if (y < layer.rows.begin || y >= layer.rows.end) return;
    const Tap rowTap = layer.rows.taps[size_t(y)];
    const int32_t rowAlpha = layer.rows.alpha.empty() ? layer.constantAlpha : layer.rows.alpha[size_t(y)];
    const bool alphaPerColumn = !layer.columns.alpha.empty();
    if (!alphaPerColumn && rowAlpha == 0) return;
    const BgraPixelsView& src = layer.source;
    if (!layer.transposed) {
        const uchar* row0 = src.scanLine(rowTap.i0);
        const uchar* row1 = src.scanLine(rowTap.i1);
        for (int x = layer.columns.begin; x < layer.columns.end; ++x) {
            const int32_t alpha = alphaPerColumn ? layer.columns.alpha[size_t(x)] : rowAlpha;
            if (alpha == 0) continue;
            const Tap& tap = layer.columns.taps[size_t(x)];
            blend(colours.redBlue[size_t(x)], colours.green[size_t(x)], texel(row0, tap.i0), texel(row0, tap.i1),
                  texel(row1, tap.i0), texel(row1, tap.i1), uint32_t(tap.w), uint32_t(rowTap.w), uint32_t(alpha),
                  layer.additive);
        }
        return;
    }
    // Odd quarter turns: this output row is a pair of source columns, its pixels walk source rows.
    for (int x = layer.columns.begin; x < layer.columns.end; ++x) {
        const int32_t alpha = alphaPerColumn ? layer.columns.alpha[size_t(x)] : rowAlpha;
        if (alpha == 0) continue;
        const Tap& tap = layer.columns.taps[size_t(x)];
        const uchar* row0 = src.scanLine(tap.i0);
        const uchar* row1 = src.scanLine(tap.i1);
        blend(colours.redBlue[size_t(x)], colours.green[size_t(x)], texel(row0, rowTap.i0), texel(row0, rowTap.i1),
              texel(row1, rowTap.i0), texel(row1, rowTap.i1), uint32_t(rowTap.w), uint32_t(tap.w), uint32_t(alpha),
              layer.additive);
    }
}

}  // namespace

PlanRect compositorDrawRect(const CompositorLayerInput& layer, int sourceWidth, int sourceHeight, int outputWidth,
                            int outputHeight) {
    const bool odd = ((layer.rotationQuarterTurns % 4) + 4) % 4 % 2 == 1;
    const double displayedWidth = odd ? sourceHeight : sourceWidth;
    const double displayedHeight = odd ? sourceWidth : sourceHeight;
    const double visibleHeight = displayedHeight * layer.cropRect.height;
    const double contentAspect = visibleHeight <= 0 ? 1.0 : layer.cropRect.width * displayedWidth / visibleHeight;
    const double outputAspect = double(outputWidth) / double(std::max(outputHeight, 1));
    PlanRect rect;
    if (contentAspect > outputAspect) {
        rect.width = 1;
        rect.height = outputAspect / contentAspect;
    } else {
        rect.width = contentAspect / outputAspect;
        rect.height = 1;
    }
    rect.x = (1 - rect.width) * 0.5 + layer.drawOffsetX;
    rect.y = (1 - rect.height) * 0.5 + layer.drawOffsetY;
    return rect;
}

CompositionMetalCompositor::CompositionMetalCompositor() : pipeline_(gPipelineAvailable.load()) {}

void CompositionMetalCompositor::setPipelineAvailableForTesting(bool available) { gPipelineAvailable = available; }

bool CompositionMetalCompositor::composite(const std::vector<CompositorLayerInput>& layers,
                                           WritableBgraFrameBuffer& output, const CompositorTransitionState& transition) {
    if (!pipeline_ || output.isNull()) return false;
    const int width = output.width();
    const int height = output.height();
    const int drawn = int(std::min<size_t>(layers.size(), 2));
    for (int i = 0; i < drawn; ++i) {
        if (layers[size_t(i)].pixelBuffer.isNull()) return false;
    }

    CompositorUniforms uniforms;
    uniforms.layerCount = drawn;
    uniforms.transition = transition;
    std::vector<LayerPlan> plans(static_cast<size_t>(drawn));
    for (int i = 0; i < drawn; ++i) {
        const CompositorLayerInput& input = layers[size_t(i)];
        const BgraFrameBuffer& pixels = input.pixelBuffer;
        const int turns = ((input.rotationQuarterTurns % 4) + 4) % 4;
        CompositorUniforms::Layer& block = uniforms.layers[i];
        block.drawRect = compositorDrawRect(input, pixels.width(), pixels.height(), width, height);
        block.cropRect = input.cropRect;
        block.quarterTurns = turns;
        block.opacity = input.opacity;

        LayerPlan& plan = plans[size_t(i)];
        plan.source = pixels.view();
        plan.transposed = turns % 2 == 1;
        const bool flipColumns = turns == 1 || turns == 2;
        const bool flipRows = turns == 2 || turns == 3;
        plan.columns = planAxis(width, block.drawRect.x, block.drawRect.width, input.cropRect.x, input.cropRect.width,
                                flipColumns, plan.transposed ? pixels.height() : pixels.width());
        plan.rows = planAxis(height, block.drawRect.y, block.drawRect.height, input.cropRect.y, input.cropRect.height,
                             flipRows, plan.transposed ? pixels.width() : pixels.height());
        plan.constantAlpha = fixedAlpha(input.opacity);
        const bool incoming = transition.incomingIndex == i;
        plan.additive = incoming && transition.blendMode == CompositorTransitionState::additive;
        if (incoming && transition.blendMode == CompositorTransitionState::wipe) {
            const int code = transition.directionCode;
            const bool alongRows = code == 2 || code == 3;
            const bool mirrored = code == 1 || code == 3;
            if (alongRows) plan.rows.alpha = wipeAlpha(height, input.opacity, transition, mirrored);
            else plan.columns.alpha = wipeAlpha(width, input.opacity, transition, mirrored);
        }
    }
    lastUniforms_ = uniforms;

    const auto background = [](double value) { return uint32_t(std::lround(std::clamp(value, 0.0, 1.0) * 255.0 * 256.0)); };
    const uint64_t backgroundRb = uint64_t(background(transition.dipRed)) << 32 | background(transition.dipBlue);
    const uint32_t backgroundG = background(transition.dipGreen);
    const BgraPixelsTarget target = output.target();
    ReframeThreadPool::shared().forEachRowBand(
        height,
        [&](int firstRow, int endRow) {
            RowColours colours{std::vector<uint64_t>(size_t(width)), std::vector<uint32_t>(size_t(width))};
            for (int y = firstRow; y < endRow; ++y) {
                std::fill(colours.redBlue.begin(), colours.redBlue.end(), backgroundRb);
                std::fill(colours.green.begin(), colours.green.end(), backgroundG);
                for (const LayerPlan& plan : plans) drawLayerRow(plan, y, colours);
                auto* out = reinterpret_cast<uint32_t*>(target.scanLine(y));
                const auto eight = [](uint64_t value) { return uint32_t(std::min<uint64_t>((value + 128) >> 8, 255)); };
                for (int x = 0; x < width; ++x) {
                    const uint64_t rb = colours.redBlue[size_t(x)];
                    out[x] = 0xff000000u | eight(rb >> 32) << 16 | eight(colours.green[size_t(x)]) << 8 |
                             eight(rb & 0xffffffffu);
                }
            }
        },
        threadLimit_);
    return true;
}

}  // namespace kestrovan
