/*
 * Blends up to two BGRA layers over a background colour on the CPU, in integer arithmetic.
 * composite() turns each layer's geometry, crop, rotation and transition into a LayerPlan, whose
 * two AxisPlans hold the source taps and coverage for the output columns and rows. Row bands then
 * fill a 16-bit accumulator with the background, run drawLayerRow for each plan in layer order, so
 * the second layer lands on the first, and finish with packRow. The plans are complete before the
 * bands start and are only read there.
 */
#include "host/composition/composition_metal_compositor.h"

#include "host/native/reframe_thread_pool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kestrovan {
namespace {

std::atomic<bool> gPipelineAvailable{true};

// Alpha in 12 bits (4096 is opaque); colours are accumulated as 8.8 fixed point per channel.
constexpr int kAlphaBits = 12;
constexpr int32_t kAlphaOne = 1 << kAlphaBits;

// Two neighbouring source texels along one source axis and the 8-bit weight of the second.
struct Tap {
    int32_t i0 = 0;
    int32_t i1 = 0;
    // Reaches 256 when the fraction rounds up, which means the second texel alone, so users must
    // accept both ends of the range.
    int32_t w = 0;  // 0 .. 256
};

// Linear filtering with clamp-to-edge addressing at normalised coordinate `s` over `n` texels.
Tap tapAt(double s, int n) {
    const double texel = s * n - 0.5;
    const double floorTexel = std::floor(texel);
    // Clamped while still a double, because converting a value far outside the integer range is
    // undefined. The limits -1 and n are enough: at either one, both indices below end on the same
    // edge texel.
    const auto base = int64_t(std::clamp(floorTexel, -1.0, double(n)));
    Tap tap;
    tap.i0 = int32_t(std::clamp<int64_t>(base, 0, n - 1));
    tap.i1 = int32_t(std::clamp<int64_t>(base + 1, 0, n - 1));
    // For s = 0.5 over 4 texels, texel is 1.5, so i0 = 1, i1 = 2 and w = 128. At s = 0 it is -0.5:
    // both indices are 0 and the weight no longer matters.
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
    // Half-open range. Taps outside it keep their default values and must not be drawn.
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
    // Written as a negation so that a NaN size is rejected along with zero and negative ones,
    // before it becomes a divisor.
    if (!(size > 0)) {
        axis.begin = axis.end = 0;
        return axis;
    }
    for (int i = 0; i < length; ++i) {
        // Samples at the centre of each output position. With length 4, origin 0.25 and size 0.5,
        // local is -0.25, 0.25, 0.75 and 1.25, so the covered range is begin 1, end 3.
        const double u = (i + 0.5) / length;
        const double local = (u - origin) / size;
        if (!(local >= 0 && local <= 1)) continue;
        axis.begin = std::min(axis.begin, i);
        axis.end = std::max(axis.end, i + 1);
        // The crop applies in the rotated frame and the mirror comes after it: with crop origin
        // 0.2, size 0.5 and flip, local 0 reads at 0.8 and local 1 at 0.3.
        const double r = cropOrigin + local * cropSize;
        axis.taps[size_t(i)] = tapAt(flip ? 1 - r : r, texels);
    }
    if (axis.begin >= axis.end) axis.begin = axis.end = 0;
    return axis;
}

// Wipe alpha along an axis of `length` positions for the incoming layer.
std::vector<int32_t> wipeAlpha(int length, double opacity, const CompositorTransitionState& transition, bool mirrored) {
    std::vector<int32_t> alpha(static_cast<size_t>(length));
    // The minimum keeps the two smoothstep edges apart, so a hard wipe with feather 0 does not
    // divide by zero.
    const double feather = std::max(transition.wipeFeather, 0.0005);
    for (int i = 0; i < length; ++i) {
        double c = (i + 0.5) / length;
        if (mirrored) c = 1 - c;
        // The incoming layer shows where c lies before the edge. With edge 0.5 and feather 0.1 it
        // is full up to 0.4, gone from 0.6 and, at opacity 1, has alpha 2048 at 0.5. Opacity is
        // folded in here, so constantAlpha must not be applied as well.
        const double mask = 1 - smoothstep(transition.wipeEdge - feather, transition.wipeEdge + feather, c);
        alpha[size_t(i)] = fixedAlpha(std::clamp(opacity, 0.0, 1.0) * mask);
    }
    return alpha;
}

// A row's colours: blue, green, red and a spare lane per pixel, each 8.8 fixed point in 16 bits.
using RowColours = std::vector<uint16_t>;

inline uint32_t texel(const uchar* row, int32_t column) {
    uint32_t value;
    std::memcpy(&value, row + size_t(column) * 4, 4);
    return value;
}

// A weight of 0 .. 256 (or an alpha of 0 .. 4096) as a 16-bit fraction for a high-half multiply.
inline uint16_t weight16(uint32_t weight, int bits) { return uint16_t(std::min<uint32_t>(weight << (16 - bits), 65535)); }

// One pixel: bilinear sample with 8-bit weights, blended at 12-bit alpha. The same arithmetic as the
// vector path below, lane by lane.
inline void blendPixel(uint16_t* colour, uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, uint32_t wx,
                       uint32_t wy, uint32_t alpha, bool additive) {
    // A full weight of 256 would become 65536, which weight16 caps at 65535 to fit a 16-bit lane.
    // Samples may therefore come out slightly low: 65280 * 65535 >> 16 is 65279, which packRow
    // still rounds to 255.
    const uint32_t wy16 = weight16(wy, 8), iwy16 = weight16(256 - wy, 8);
    const uint32_t a16 = weight16(alpha, kAlphaBits), k16 = weight16(kAlphaOne - alpha, kAlphaBits);
    for (int c = 0; c < 3; ++c) {
        const int shift = 8 * c;
        // At most 255 * 256 = 65280, so the horizontal pass also fits the 16-bit lanes of
        // blendPair.
        const uint32_t top = (p00 >> shift & 0xff) * (256 - wx) + (p01 >> shift & 0xff) * wx;
        const uint32_t bottom = (p10 >> shift & 0xff) * (256 - wx) + (p11 >> shift & 0xff) * wx;
        const uint32_t sample = ((top * iwy16) >> 16) + ((bottom * wy16) >> 16);
        // Only the additive sum can exceed 16 bits, so it alone saturates. In the mix below, a16
        // and k16 add up to at most 65536, which keeps the result within the larger of its two
        // inputs.
        if (additive) colour[c] = uint16_t(std::min<uint32_t>(colour[c] + ((sample * a16) >> 16), 65535));
        else if (alpha == uint32_t(kAlphaOne)) colour[c] = uint16_t(sample);
        else colour[c] = uint16_t(((colour[c] * k16) >> 16) + ((sample * a16) >> 16));
    }
}

#ifdef __SSE2__
// Interleaving with zero spreads the bytes into 16-bit lanes, a in the low four and b in the high
// four, the same order pairLanes uses for the weights.
inline __m128i widenPair(uint32_t a, uint32_t b) {
    return _mm_unpacklo_epi8(_mm_set_epi32(0, 0, int(b), int(a)), _mm_setzero_si128());
}
inline __m128i pairLanes(uint32_t a, uint32_t b) {
    return _mm_set_epi16(short(b), short(b), short(b), short(b), short(a), short(a), short(a), short(a));
}

// Two neighbouring output pixels of a row whose source rows are fixed (no quarter turn or a half turn).
inline void blendPair(uint16_t* colours, const uchar* row0, const uchar* row1, const Tap& ta, const Tap& tb,
                      __m128i wy16, __m128i iwy16, uint32_t alphaA, uint32_t alphaB, bool additive) {
    const __m128i wx = pairLanes(uint32_t(ta.w), uint32_t(tb.w));
    const __m128i iwx = pairLanes(uint32_t(256 - ta.w), uint32_t(256 - tb.w));
    const __m128i top = _mm_add_epi16(_mm_mullo_epi16(widenPair(texel(row0, ta.i0), texel(row0, tb.i0)), iwx),
                                      _mm_mullo_epi16(widenPair(texel(row0, ta.i1), texel(row0, tb.i1)), wx));
    const __m128i bottom = _mm_add_epi16(_mm_mullo_epi16(widenPair(texel(row1, ta.i0), texel(row1, tb.i0)), iwx),
                                         _mm_mullo_epi16(widenPair(texel(row1, ta.i1), texel(row1, tb.i1)), wx));
    // The high-half multiply is the vector form of the scalar >> 16. It covers the spare lane too,
    // which blendPixel leaves alone; packRow sets that byte to 255 either way.
    const __m128i sample = _mm_add_epi16(_mm_mulhi_epu16(top, iwy16), _mm_mulhi_epu16(bottom, wy16));
    auto* slot = reinterpret_cast<__m128i*>(colours);
    // Both pixels must be opaque for this shortcut, since one store overwrites all eight lanes
    // without reading the accumulator.
    if (!additive && alphaA == uint32_t(kAlphaOne) && alphaB == uint32_t(kAlphaOne)) {
        _mm_storeu_si128(slot, sample);
        return;
    }
    const __m128i a16 = pairLanes(weight16(alphaA, kAlphaBits), weight16(alphaB, kAlphaBits));
    const __m128i colour = _mm_loadu_si128(slot);
    const __m128i added = _mm_mulhi_epu16(sample, a16);
    if (additive) {
        _mm_storeu_si128(slot, _mm_adds_epu16(colour, added));
        return;
    }
    const __m128i k16 = pairLanes(weight16(kAlphaOne - alphaA, kAlphaBits), weight16(kAlphaOne - alphaB, kAlphaBits));
    _mm_storeu_si128(slot, _mm_add_epi16(_mm_mulhi_epu16(colour, k16), added));
}
#endif

// Draws one layer's part of output row `y` into the row's colour accumulator.
void drawLayerRow(const LayerPlan& layer, int y, RowColours& colours) {
    if (y < layer.rows.begin || y >= layer.rows.end) return;
    const Tap rowTap = layer.rows.taps[size_t(y)];
    // A wipe along the rows brings its own alpha, opacity included. A wipe along the columns takes
    // precedence in alphaAt, so the early return below tests rowAlpha only when there is none.
    const uint32_t rowAlpha = uint32_t(layer.rows.alpha.empty() ? layer.constantAlpha : layer.rows.alpha[size_t(y)]);
    const bool alphaPerColumn = !layer.columns.alpha.empty();
    if (!alphaPerColumn && rowAlpha == 0) return;
    const auto alphaAt = [&](int x) { return alphaPerColumn ? uint32_t(layer.columns.alpha[size_t(x)]) : rowAlpha; };
    const BgraPixelsView& src = layer.source;
    if (!layer.transposed) {
        const uchar* row0 = src.scanLine(rowTap.i0);
        const uchar* row1 = src.scanLine(rowTap.i1);
        int x = layer.columns.begin;
#ifdef __SSE2__
        const __m128i wy16 = _mm_set1_epi16(short(weight16(uint32_t(rowTap.w), 8)));
        const __m128i iwy16 = _mm_set1_epi16(short(weight16(uint32_t(256 - rowTap.w), 8)));
        for (; x + 1 < layer.columns.end; x += 2) {
            const uint32_t alphaA = alphaAt(x), alphaB = alphaAt(x + 1);
            if (alphaA == 0 && alphaB == 0) continue;
            blendPair(&colours[size_t(x) * 4], row0, row1, layer.columns.taps[size_t(x)], layer.columns.taps[size_t(x) + 1],
                      wy16, iwy16, alphaA, alphaB, layer.additive);
        }
#endif
        // Takes the last pixel of an odd-width range, or the whole range without SSE2, as x
        // carries on from the loop above.
        for (; x < layer.columns.end; ++x) {
            const uint32_t alpha = alphaAt(x);
            if (alpha == 0) continue;
            const Tap& tap = layer.columns.taps[size_t(x)];
            blendPixel(&colours[size_t(x) * 4], texel(row0, tap.i0), texel(row0, tap.i1), texel(row1, tap.i0),
                       texel(row1, tap.i1), uint32_t(tap.w), uint32_t(rowTap.w), alpha, layer.additive);
        }
        return;
    }
    // Odd quarter turns: this output row is a pair of source columns, its pixels walk source rows.
    for (int x = layer.columns.begin; x < layer.columns.end; ++x) {
        const uint32_t alpha = alphaAt(x);
        if (alpha == 0) continue;
        // The taps swap roles: the column's tap selects the two source rows and the row's tap the
        // texels within them, so the weights are passed the other way round. The source rows can
        // change with each pixel, which blendPair's fixed row pair does not allow.
        const Tap& tap = layer.columns.taps[size_t(x)];
        const uchar* row0 = src.scanLine(tap.i0);
        const uchar* row1 = src.scanLine(tap.i1);
        blendPixel(&colours[size_t(x) * 4], texel(row0, rowTap.i0), texel(row0, rowTap.i1), texel(row1, rowTap.i0),
                   texel(row1, rowTap.i1), uint32_t(rowTap.w), uint32_t(tap.w), alpha, layer.additive);
    }
}

// A row's accumulator set to one colour (four 16-bit lanes as one 64-bit pattern).
void fillRow(uint16_t* __restrict colours, int width, uint64_t pixel) {
    for (int x = 0; x < width; ++x) std::memcpy(colours + size_t(x) * 4, &pixel, sizeof pixel);
}

// A row's 8.8 colours rounded to 8 bits (at most 255) as opaque BGRA.
void packRow(const uint16_t* __restrict colours, int width, uint32_t* __restrict out) {
    int x = 0;
#ifdef __SSE2__
    // Four pixels a step: the saturating add of the half keeps 65535 at 255 after the shift, as the
    // clamp below does.
    const __m128i half = _mm_set1_epi16(128);
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    for (; x + 3 < width; x += 4) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + size_t(x) * 4));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + size_t(x) * 4 + 8));
        // After the shift no lane exceeds 255, so the pack to bytes never clips.
        const __m128i bytes = _mm_packus_epi16(_mm_srli_epi16(_mm_adds_epu16(first, half), 8),
                                               _mm_srli_epi16(_mm_adds_epu16(second, half), 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(bytes, opaque));
    }
#endif
    // Rounds to nearest: 65280 gives 255, while 65535, which additive blending can reach, would
    // give 256 without the limit.
    const auto eight = [](uint32_t value) { return std::min<uint32_t>((value + 128) >> 8, 255); };
    for (; x < width; ++x) {
        const uint16_t* c = colours + size_t(x) * 4;
        out[x] = 0xff000000u | eight(c[2]) << 16 | eight(c[1]) << 8 | eight(c[0]);
    }
}

}  // namespace

FractionRect compositorDrawRect(const CompositorLayerInput& layer, int sourceWidth, int sourceHeight, int outputWidth,
                            int outputHeight) {
    // Adding 4 after the first modulo handles negative turns: -1 stays -1, becomes 3 and counts as
    // odd. Odd turns swap the displayed width and height.
    const bool odd = ((layer.rotationQuarterTurns % 4) + 4) % 4 % 2 == 1;
    const double displayedWidth = odd ? sourceHeight : sourceWidth;
    const double displayedHeight = odd ? sourceWidth : sourceHeight;
    const double visibleHeight = displayedHeight * layer.cropRect.height;
    // A crop without height has no aspect, so 1.0 stands in instead of a division by zero.
    const double contentAspect = visibleHeight <= 0 ? 1.0 : layer.cropRect.width * displayedWidth / visibleHeight;
    const double outputAspect = double(outputWidth) / double(std::max(outputHeight, 1));
    FractionRect rect;
    // A 1920 × 1080 source, uncropped, in a 1080 × 1080 output has aspect 1.778 against 1, so it
    // gets width 1, height 0.5625 and top 0.21875. After a quarter turn its aspect is 0.5625, and
    // the other branch gives width 0.5625 and height 1.
    if (contentAspect > outputAspect) {
        rect.width = 1;
        rect.height = outputAspect / contentAspect;
    } else {
        rect.width = contentAspect / outputAspect;
        rect.height = 1;
    }
    rect.left = (1 - rect.width) * 0.5 + layer.drawOffsetX;
    rect.top = (1 - rect.height) * 0.5 + layer.drawOffsetY;
    return rect;
}

// Reads the flag once, so a later switch does not affect this compositor.
CompositionMetalCompositor::CompositionMetalCompositor() : pipeline_(gPipelineAvailable.load()) {}

void CompositionMetalCompositor::setPipelineAvailableForTesting(bool available) { gPipelineAvailable = available; }

const BgraFrameBuffer* CompositionMetalCompositor::unchangedLayer(const std::vector<CompositorLayerInput>& layers,
                                                                   const CompositorTransitionState& transition, int width,
                                                                   int height) {
    // Compares the whole state, so even a dip colour that the layer would cover completely leads
    // to null.
    if (layers.size() != 1 || !(transition == CompositorTransitionState::neutral())) return nullptr;
    const CompositorLayerInput& layer = layers.front();
    const FractionRect whole{0, 0, 1, 1};
    if (layer.pixelBuffer.isNull() || layer.pixelBuffer.width() != width || layer.pixelBuffer.height() != height) return nullptr;
    // The negated comparison also turns away a NaN opacity. Values above 1 qualify because
    // fixedAlpha would clamp them to opaque.
    if (((layer.rotationQuarterTurns % 4) + 4) % 4 != 0 || !(layer.opacity >= 1) || layer.drawOffsetX != 0 ||
        layer.drawOffsetY != 0)
        return nullptr;
    const FractionRect& crop = layer.cropRect;
    if (crop.left != whole.left || crop.top != whole.top || crop.width != whole.width || crop.height != whole.height) return nullptr;
    // Points into `layers`, so the result is valid only as long as that vector keeps the element.
    return &layer.pixelBuffer;
}

bool CompositionMetalCompositor::composite(const std::vector<CompositorLayerInput>& layers,
                                           WritableBgraFrameBuffer& output, const CompositorTransitionState& transition) {
    if (!pipeline_ || output.isNull()) return false;
    const int width = output.width();
    const int height = output.height();
    // The cap matches the two entries of uniforms.layers, which the loop below indexes. With no
    // layers, the output becomes plain background.
    const int drawn = int(std::min<size_t>(layers.size(), 2));
    for (int i = 0; i < drawn; ++i) {
        // Checked for each drawn layer before anything is stored, so after a failure lastUniforms_
        // still describes the last successful composition.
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
        // One clockwise turn puts the source's bottom row in the leftmost output column, so the
        // columns walk source rows backwards. Three turns reverse the walk over source columns
        // instead, and a half turn reverses both axes.
        const bool flipColumns = turns == 1 || turns == 2;
        const bool flipRows = turns == 2 || turns == 3;
        plan.columns = planAxis(width, block.drawRect.left, block.drawRect.width, input.cropRect.left, input.cropRect.width,
                                flipColumns, plan.transposed ? pixels.height() : pixels.width());
        plan.rows = planAxis(height, block.drawRect.top, block.drawRect.height, input.cropRect.top, input.cropRect.height,
                             flipRows, plan.transposed ? pixels.width() : pixels.height());
        plan.constantAlpha = fixedAlpha(input.opacity);
        // An index of -1 matches no layer, so both then blend with their constantAlpha, whatever
        // the mode.
        const bool incoming = transition.incomingIndex == i;
        plan.additive = incoming && transition.blendMode == CompositorTransitionState::additive;
        if (incoming && transition.blendMode == CompositorTransitionState::wipe) {
            const int code = transition.directionCode;
            // Codes 2 and 3 wipe along the rows, 1 and 3 from the far end; a code outside 0 to 3
            // acts as 0.
            const bool alongRows = code == 2 || code == 3;
            const bool mirrored = code == 1 || code == 3;
            if (alongRows) plan.rows.alpha = wipeAlpha(height, input.opacity, transition, mirrored);
            else plan.columns.alpha = wipeAlpha(width, input.opacity, transition, mirrored);
        }
    }
    lastUniforms_ = uniforms;

    // Full intensity is 255 * 256 = 65280, the same top value as a bilinear sample, rather than
    // 65535.
    const auto background = [](double value) { return uint16_t(std::lround(std::clamp(value, 0.0, 1.0) * 255.0 * 256.0)); };
    const uint16_t backgroundColour[4] = {background(transition.dipBlue), background(transition.dipGreen),
                                          background(transition.dipRed), 0};
    uint64_t backgroundPixel = 0;
    std::memcpy(&backgroundPixel, backgroundColour, sizeof backgroundPixel);
    const BgraPixelsTarget target = output.target();
    ReframeThreadPool::shared().forEachRowBand(
        height,
        [&, width](int firstRow, int endRow) {
            // One accumulator serves all rows of a band, so fillRow has to reset it before the
            // layers of each row are blended in.
            RowColours colours(size_t(width) * 4);
            for (int y = firstRow; y < endRow; ++y) {
                fillRow(colours.data(), width, backgroundPixel);
                for (const LayerPlan& plan : plans) drawLayerRow(plan, y, colours);
                packRow(colours.data(), width, reinterpret_cast<uint32_t*>(target.scanLine(y)));
            }
        },
        threadLimit_);
    return true;
}

}  // namespace kestrovan
