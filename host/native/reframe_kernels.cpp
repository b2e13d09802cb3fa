#include "host/native/reframe_kernels.h"

#include "host/native/reframe_thread_pool.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace kestrovan {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The float just below one half: floor(v + kJustBelowHalf) rounds halves away from zero for v >= -0.5
// without the rounding error that adding 0.5 makes at 0.49999997.
constexpr float kJustBelowHalf = 0.49999997f;

// Clamps that map onto the vector min and max instructions: NaN ends at `lower`.
inline float atLeast(float v, float lower) { return v > lower ? v : lower; }
inline float atMost(float v, float upper) { return v < upper ? v : upper; }
inline float clampTo(float v, float lower, float upper) { return atMost(atLeast(v, lower), upper); }

// Polynomial arc functions in float, branch-free so the row loops vectorise. Their error (below
// 1e-7 radians) is under float's own resolution at these magnitudes; libm's versions cost several
// times more and cannot be vectorised.
// acos(|x|), Abramowitz and Stegun 4.4.46; acos(x) is this or pi less it, mirrored for negative x.
inline float acosOfMagnitude(float x) {
    const float ax = std::fabs(x);
    float p = -0.0012624911f;
    p = p * ax + 0.0066700901f;
    p = p * ax - 0.0170881256f;
    p = p * ax + 0.0308918810f;
    p = p * ax - 0.0501743046f;
    p = p * ax + 0.0889789874f;
    p = p * ax - 0.2145988016f;
    p = p * ax + 1.5707963050f;
    return std::sqrt(atLeast(1.0f - ax, 0.0f)) * p;
}
inline float fastAcos(float x) {
    const float r = acosOfMagnitude(x);
    return x < 0 ? kPi - r : r;
}

// atan of t in 0..1 (Cephes' reduction at tan(pi/8)).
inline float atanUnit(float t) {
    const bool upper = t > 0.41421356f;
    const float reduced = upper ? (t - 1.0f) / (t + 1.0f) : t;
    const float z = reduced * reduced;
    const float poly = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z;
    return (upper ? kPi / 4 : 0.0f) + reduced + reduced * poly;
}

inline float fastAtan(float x) {
    const float ax = std::fabs(x);
    const bool inverted = ax > 1.0f;
    const float r = atanUnit(inverted ? 1.0f / ax : ax);
    const float a = inverted ? kPi / 2 - r : r;
    return std::copysign(a, x);
}

inline float fastAtan2(float y, float x) {
    const float ax = std::fabs(x), ay = std::fabs(y);
    const bool swapped = ay > ax;
    const float num = swapped ? ax : ay;
    const float den = swapped ? ay : ax;
    const float r = atanUnit(den > 0 ? num / den : 0.0f);
    float a = swapped ? kPi / 2 - r : r;
    a = x < 0 ? kPi - a : a;
    return y < 0 ? -a : a;
}

// Odd like asin itself, so the equator (y = 0) reads exactly 0.
inline float fastAsin(float x) { return fastAtan2(x, std::sqrt(atLeast((1.0f - x) * (1.0f + x), 0.0f))); }

// A position along one axis for a bilinear read: the pixel at or before it, clamped into 0..size-1, and
// the weight of the pixel after it in 1/256ths (0..256). NaN reads the first pixel.
inline void splitPosition(float v, float size, int32_t& index, int32_t& weight) {
    const float clamped = clampTo(v, 0.0f, size - 1);
    const int32_t whole = int32_t(clamped);  // not negative, so truncation is the floor
    index = whole;
    weight = int32_t((clamped - float(whole)) * 256.0f + 0.5f);
}

// The four pixels around a point mixed by their areas, as a texture sampler with linear filtering does:
// `fx` and `fy` (0..256) are the weights of the right column and the lower row. Two channels at a time
// in 16-bit lanes: the weights add up to 256, so no lane overflows into the next.
inline uint32_t bilinearMix(uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft, uint32_t bottomRight, int32_t fx,
                            int32_t fy) {
    const uint32_t w11 = uint32_t(fx * fy + 128) >> 8;
    const uint32_t w10 = uint32_t(fx) - w11, w01 = uint32_t(fy) - w11;
    const uint32_t w00 = 256 - uint32_t(fx) - uint32_t(fy) + w11;
    constexpr uint32_t lanes = 0x00FF00FFu, half = 0x00800080u;
    const uint32_t redBlue = (topLeft & lanes) * w00 + (topRight & lanes) * w10 + (bottomLeft & lanes) * w01 +
                             (bottomRight & lanes) * w11 + half;
    const uint32_t alphaGreen = ((topLeft >> 8) & lanes) * w00 + ((topRight >> 8) & lanes) * w10 +
                                ((bottomLeft >> 8) & lanes) * w01 + ((bottomRight >> 8) & lanes) * w11 + half;
    return ((redBlue >> 8) & lanes) | (alphaGreen & ~lanes);
}

// A bilinear read of `view` at pixel (column, row) and its right and lower neighbours (`nextColumn`,
// `nextRow`: clamped or wrapped by the caller).
inline __attribute__((always_inline)) uint32_t bilinearPixel(const BgraPixelsView& view, int32_t column,
                                                             int32_t nextColumn, int32_t row, int32_t nextRow, int32_t fx,
                                                             int32_t fy, bool = true) {
    return bilinearMix(view.pixel(column, row), view.pixel(nextColumn, row), view.pixel(column, nextRow),
                       view.pixel(nextColumn, nextRow), fx, fy);
}
// Reads of decoded planes stay in the stream's own coding until their row is written: luma, U and V
// of up to 10 bits each in one word, mixed across the seam and the overlap bands as colours are, and
// turned into colour (or into the encoder's coding) once per output pixel.
inline uint32_t packedSample(int32_t y, int32_t u, int32_t v) {
    return uint32_t(y) | uint32_t(u) << 10 | uint32_t(v) << 20;
}
inline int32_t lumaOfSample(uint32_t s) { return int32_t(s & 0x3FF); }
inline int32_t uOfSample(uint32_t s) { return int32_t((s >> 10) & 0x3FF); }
inline int32_t vOfSample(uint32_t s) { return int32_t(s >> 20); }

// The four pixels mixed as the four colours would be: each pixel's luma with its own chroma, all by
// the same weights (1/256ths).
inline void bilinearWeights(int32_t fx, int32_t fy, int32_t (&weights)[4]) {
    const int32_t w11 = (fx * fy + 128) >> 8;
    weights[0] = 256 - fx - fy + w11;
    weights[1] = fx - w11;
    weights[2] = fy - w11;
    weights[3] = w11;
}
// Without `withChroma` only the luma is read (U and V read 0): the 4:2:0 writer takes each block's
// chroma from two of its pixels.
inline uint32_t bilinearPixel(const YuvPixelsView& view, int32_t column, int32_t nextColumn, int32_t row, int32_t nextRow,
                              int32_t fx, int32_t fy, bool withChroma = true) {
    int32_t weights[4];
    bilinearWeights(fx, fy, weights);
    const int32_t xs[4] = {column, nextColumn, column, nextColumn}, ys[4] = {row, row, nextRow, nextRow};
    int32_t luma = 128, u = 128, v = 128;
    for (int i = 0; i < 4; ++i) {
        luma += weights[i] * view.lumaAt(xs[i], ys[i]);
        if (!withChroma) continue;
        int32_t cu, cv;
        view.chromaOfPixel(xs[i], ys[i], cu, cv);
        u += weights[i] * cu;
        v += weights[i] * cv;
    }
    return withChroma ? packedSample(luma >> 8, u >> 8, v >> 8) : packedSample(luma >> 8, 0, 0);
}

// 8-bit yuv420p, the layout most decoders leave: read without the layout's branches.
struct PlainYuv420View : YuvPixelsView {
    static bool fits(const YuvPixelsView& view) { return !view.wide && view.chromaStep == 1 && !view.smoothChroma; }
};

inline __attribute__((always_inline)) uint32_t bilinearPixel(const PlainYuv420View& view, int32_t column,
                                                             int32_t nextColumn, int32_t row, int32_t nextRow,
                                                             int32_t fx, int32_t fy, bool withChroma = true) {
    int32_t w[4];
    bilinearWeights(fx, fy, w);
    const uchar* upper = view.luma + qsizetype(row) * view.lumaBytesPerRow;
    const uchar* lower = view.luma + qsizetype(nextRow) * view.lumaBytesPerRow;
    const int32_t luma = w[0] * upper[column] + w[1] * upper[nextColumn] + w[2] * lower[column] + w[3] * lower[nextColumn];
    if (!withChroma) return packedSample((luma + 128) >> 8, 0, 0);
    const qsizetype chromaUpper = qsizetype(row >> 1) * view.chromaBytesPerRow;
    const qsizetype chromaLower = qsizetype(nextRow >> 1) * view.chromaBytesPerRow;
    const int32_t c0 = column >> 1, c1 = nextColumn >> 1;
    const uchar *cb = view.cb, *cr = view.cr;
    const int32_t u = w[0] * cb[chromaUpper + c0] + w[1] * cb[chromaUpper + c1] + w[2] * cb[chromaLower + c0] +
                      w[3] * cb[chromaLower + c1];
    const int32_t v = w[0] * cr[chromaUpper + c0] + w[1] * cr[chromaUpper + c1] + w[2] * cr[chromaLower + c0] +
                      w[3] * cr[chromaLower + c1];
    return packedSample((luma + 128) >> 8, (u + 128) >> 8, (v + 128) >> 8);
}

// Runs `kernel` on the two sources as plain yuv420p where both are, else as they are.
template <typename Kernel>
void withPlainLayouts(const YuvPixelsView& first, const YuvPixelsView& second, const Kernel& kernel) {
    if (PlainYuv420View::fits(first) && PlainYuv420View::fits(second)) {
        kernel(PlainYuv420View{first}, PlainYuv420View{second});
    } else {
        kernel(first, second);
    }
}

// The lower-right neighbour of a clamped read: the same pixel at the last column or row.
template <typename View>
inline __attribute__((always_inline)) uint32_t clampedBilinearPixel(const View& view, int32_t column, int32_t row,
                                                                    int32_t fx, int32_t fy, bool withChroma = true) {
    const int32_t nextColumn = column + 1 < view.width ? column + 1 : column;
    const int32_t nextRow = row + 1 < view.height ? row + 1 : row;
    return bilinearPixel(view, column, nextColumn, row, nextRow, fx, fy, withChroma);
}

inline uint32_t mixPixels(uint32_t from, uint32_t to, float weightOfTo) {
    uint32_t mixed = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float a = float((from >> shift) & 0xFF);
        const float b = float((to >> shift) & 0xFF);
        const float value = a * (1.0f - weightOfTo) + b * weightOfTo;
        mixed |= uint32_t(clampTo(value, 0.0f, 255.0f) + 0.5f) << shift;
    }
    return mixed;
}

// Two reads mixed, `weightOfTo` of the second: colours channel by channel, samples field by field.
inline uint32_t mixReads(const BgraPixelsView&, uint32_t from, uint32_t to, float weightOfTo) {
    return mixPixels(from, to, weightOfTo);
}
inline uint32_t mixReads(const YuvPixelsView&, uint32_t from, uint32_t to, float weightOfTo) {
    const auto mixed = [weightOfTo](int32_t a, int32_t b) {
        return int32_t(clampTo(float(a) * (1.0f - weightOfTo) + float(b) * weightOfTo, 0.0f, 1023.0f) + 0.5f);
    };
    return packedSample(mixed(lumaOfSample(from), lumaOfSample(to)), mixed(uOfSample(from), uOfSample(to)),
                        mixed(vOfSample(from), vOfSample(to)));
}
// Opaque black as a read of that source.
inline uint32_t blackRead(const BgraPixelsView&) { return kOpaqueBlackPixel; }
inline uint32_t blackRead(const YuvPixelsView& view) {
    return packedSample(view.colour.lumaOffset, view.colour.chromaOffset, view.colour.chromaOffset);
}

// Eight reads at a time with AVX2 where the processor has it: the same fixed-point weights and float
// mixes as the reads above, lane by lane, so both give the same bytes. Lanes a kernel has no point
// for (beyond a lens) read the first pixel and are thrown away.
#if defined(__x86_64__) && defined(__GNUC__)
#define KESTROVAN_AVX2_READS 1
#define KESTROVAN_AVX2 __attribute__((target("avx2")))
#define KESTROVAN_AVX2_INLINE inline __attribute__((always_inline, target("avx2")))

bool processorHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

KESTROVAN_AVX2_INLINE __m256i splat(int32_t v) { return _mm256_set1_epi32(v); }
KESTROVAN_AVX2_INLINE bool anyLane(__m256i mask) { return !_mm256_testz_si256(mask, mask); }

struct Lanes {
    __m256i column, nextColumn, row, nextRow, fx, fy;
};

// The four weights of a bilinear read, as bilinearWeights gives them.
struct LaneWeights {
    __m256i w00, w10, w01, w11;
};
KESTROVAN_AVX2_INLINE LaneWeights laneWeights(__m256i fx, __m256i fy) {
    const __m256i w11 = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(fx, fy), splat(128)), 8);
    return {_mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(splat(256), fx), fy), w11), _mm256_sub_epi32(fx, w11),
            _mm256_sub_epi32(fy, w11), w11};
}

// Whether a source's pixels can be reached with 32-bit offsets.
inline bool gatherable(const BgraPixelsView& view) {
    return view.bytesPerRow % 4 == 0 && qsizetype(view.height) * view.bytesPerRow < (qsizetype(1) << 31);
}
inline bool gatherable(const YuvPixelsView& view) {
    // A sample's word of four is read from at most three before the row's last sample.
    return view.width >= 8 && qsizetype(view.height) * view.lumaBytesPerRow < (qsizetype(1) << 31) &&
           qsizetype(view.height) * view.chromaBytesPerRow < (qsizetype(1) << 31);
}

KESTROVAN_AVX2_INLINE __m256i gatherPixels(const BgraPixelsView& view, __m256i column, __m256i row) {
    const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(row, splat(int32_t(view.bytesPerRow / 4))), column);
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(view.bits), offset, 4);
}

// A weight in both 16-bit halves of its lane.
KESTROVAN_AVX2_INLINE __m256i inBothHalves(__m256i weight) { return _mm256_or_si256(weight, _mm256_slli_epi32(weight, 16)); }

// Four pixels' pairs of channels (in 16-bit lanes) by their weights, with the half for rounding.
KESTROVAN_AVX2_INLINE __m256i weightedChannels(__m256i a, __m256i b, __m256i c, __m256i d, const LaneWeights& w) {
    const __m256i ab = _mm256_add_epi16(_mm256_mullo_epi16(a, w.w00), _mm256_mullo_epi16(b, w.w10));
    const __m256i cd = _mm256_add_epi16(_mm256_mullo_epi16(c, w.w01), _mm256_mullo_epi16(d, w.w11));
    return _mm256_add_epi16(_mm256_add_epi16(ab, cd), splat(0x00800080));
}

// bilinearMix, two channels at a time in 16-bit lanes.
KESTROVAN_AVX2_INLINE __m256i laneRead(const BgraPixelsView& view, const Lanes& at, __m256i) {
    const LaneWeights single = laneWeights(at.fx, at.fy);
    const LaneWeights w{inBothHalves(single.w00), inBothHalves(single.w10), inBothHalves(single.w01),
                        inBothHalves(single.w11)};
    const __m256i lanes = splat(0x00FF00FF);
    const __m256i p00 = gatherPixels(view, at.column, at.row), p10 = gatherPixels(view, at.nextColumn, at.row);
    const __m256i p01 = gatherPixels(view, at.column, at.nextRow), p11 = gatherPixels(view, at.nextColumn, at.nextRow);
    const __m256i redBlue = weightedChannels(_mm256_and_si256(p00, lanes), _mm256_and_si256(p10, lanes),
                                             _mm256_and_si256(p01, lanes), _mm256_and_si256(p11, lanes), w);
    const __m256i alphaGreen = weightedChannels(_mm256_srli_epi16(p00, 8), _mm256_srli_epi16(p10, 8),
                                                _mm256_srli_epi16(p01, 8), _mm256_srli_epi16(p11, 8), w);
    return _mm256_or_si256(_mm256_srli_epi16(redBlue, 8), _mm256_andnot_si256(lanes, alphaGreen));
}

// The 8-bit sample at `column` of a word of four read from `start` of the same row.
KESTROVAN_AVX2_INLINE __m256i sampleOfWord(__m256i word, __m256i column, __m256i start) {
    return _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_slli_epi32(_mm256_sub_epi32(column, start), 3)), splat(0xFF));
}

// Two 8-bit samples of a row, `second` the one after `first` (or the same, or the row's first where
// columns wrap), from one word of four read no further than the row's last sample; weighted, the
// weights' low half for the first.
KESTROVAN_AVX2_INLINE __m256i sampleRowPair(const uchar* plane, int32_t bytesPerRow, int32_t lastWord, __m256i first,
                                            __m256i second, __m256i row, __m256i weights) {
    const __m256i rowStart = _mm256_mullo_epi32(row, splat(bytesPerRow));
    const auto* base = reinterpret_cast<const int*>(plane);
    const __m256i start = _mm256_min_epi32(first, splat(lastWord));
    const __m256i word = _mm256_i32gather_epi32(base, _mm256_add_epi32(rowStart, start), 1);
    const __m256i a = sampleOfWord(word, first, start);
    __m256i b = sampleOfWord(word, second, start);
    const __m256i wrapped = _mm256_cmpgt_epi32(first, second);
    if (anyLane(wrapped)) {
        const __m256i wrappedStart = _mm256_min_epi32(second, splat(lastWord));
        const __m256i wrappedWord = _mm256_i32gather_epi32(base, _mm256_add_epi32(rowStart, wrappedStart), 1);
        b = _mm256_blendv_epi8(b, sampleOfWord(wrappedWord, second, wrappedStart), wrapped);
    }
    return _mm256_madd_epi16(_mm256_or_si256(a, _mm256_slli_epi32(b, 16)), weights);
}

// One plane's bilinear read at `at` (in that plane's samples), rounded to 8 bits.
KESTROVAN_AVX2_INLINE __m256i samplePlane(const uchar* samples, int32_t bytesPerRow, int32_t width, const Lanes& at,
                                          __m256i upperWeights, __m256i lowerWeights) {
    const __m256i sum =
        _mm256_add_epi32(sampleRowPair(samples, bytesPerRow, width - 4, at.column, at.nextColumn, at.row, upperWeights),
                         sampleRowPair(samples, bytesPerRow, width - 4, at.column, at.nextColumn, at.nextRow, lowerWeights));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, splat(128)), 8);
}

// The plain yuv420p read: luma of the four pixels and U and V of their chroma, packed as samples;
// lanes outside `chroma` carry luma alone.
KESTROVAN_AVX2_INLINE __m256i laneRead(const PlainYuv420View& view, const Lanes& at, __m256i chroma) {
    const LaneWeights w = laneWeights(at.fx, at.fy);
    const __m256i upperWeights = _mm256_or_si256(w.w00, _mm256_slli_epi32(w.w10, 16));
    const __m256i lowerWeights = _mm256_or_si256(w.w01, _mm256_slli_epi32(w.w11, 16));
    const Lanes chromaAt{_mm256_srli_epi32(at.column, 1), _mm256_srli_epi32(at.nextColumn, 1),
                         _mm256_srli_epi32(at.row, 1), _mm256_srli_epi32(at.nextRow, 1), at.fx, at.fy};
    const int32_t chromaWidth = (view.width + 1) / 2, chromaBytesPerRow = int32_t(view.chromaBytesPerRow);
    const __m256i luma = samplePlane(view.luma, int32_t(view.lumaBytesPerRow), view.width, at, upperWeights, lowerWeights);
    const __m256i u = samplePlane(view.cb, chromaBytesPerRow, chromaWidth, chromaAt, upperWeights, lowerWeights);
    const __m256i v = samplePlane(view.cr, chromaBytesPerRow, chromaWidth, chromaAt, upperWeights, lowerWeights);
    return _mm256_or_si256(luma, _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi32(u, 10), _mm256_slli_epi32(v, 20)),
                                                  chroma));
}

// mixPixels and the samples' mix: each field of `bits` mixed in float, clamped, rounded.
template <int Fields, int Bits>
KESTROVAN_AVX2_INLINE __m256i laneMixFields(__m256i from, __m256i to, __m256 weightOfTo) {
    const __m256 weightOfFrom = _mm256_sub_ps(_mm256_set1_ps(1.0f), weightOfTo);
    const __m256i mask = splat((1 << Bits) - 1);
    const __m256 largest = _mm256_set1_ps(float((1 << Bits) - 1)), zero = _mm256_setzero_ps(), half = _mm256_set1_ps(0.5f);
    __m256i mixed = _mm256_setzero_si256();
    for (int field = 0; field < Fields; ++field) {
        const int shift = field * Bits;
        const __m256 a = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(from, shift), mask));
        const __m256 b = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(to, shift), mask));
        const __m256 value = _mm256_add_ps(_mm256_mul_ps(a, weightOfFrom), _mm256_mul_ps(b, weightOfTo));
        const __m256 clamped = _mm256_min_ps(_mm256_max_ps(value, zero), largest);
        mixed = _mm256_or_si256(mixed, _mm256_slli_epi32(_mm256_cvttps_epi32(_mm256_add_ps(clamped, half)), shift));
    }
    return mixed;
}
KESTROVAN_AVX2_INLINE __m256i laneMix(const BgraPixelsView&, __m256i from, __m256i to, __m256 weightOfTo) {
    return laneMixFields<4, 8>(from, to, weightOfTo);
}
KESTROVAN_AVX2_INLINE __m256i laneMix(const YuvPixelsView&, __m256i from, __m256i to, __m256 weightOfTo) {
    return laneMixFields<3, 10>(from, to, weightOfTo);
}

// A read at (column, row) clamped at the last column and row, as clampedBilinearPixel reads.
template <typename View>
KESTROVAN_AVX2_INLINE __m256i laneClampedRead(const View& view, __m256i column, __m256i row, __m256i fx, __m256i fy,
                                              __m256i chroma) {
    // Clamped into the frame also where a lane's point belongs to another source (the other EAC stream).
    const __m256i zero = _mm256_setzero_si256(), lastColumn = splat(view.width - 1), lastRow = splat(view.height - 1);
    const __m256i safeColumn = _mm256_min_epi32(_mm256_max_epi32(column, zero), lastColumn);
    const __m256i safeRow = _mm256_min_epi32(_mm256_max_epi32(row, zero), lastRow);
    const Lanes at{safeColumn, _mm256_min_epi32(_mm256_add_epi32(safeColumn, splat(1)), lastColumn), safeRow,
                   _mm256_min_epi32(_mm256_add_epi32(safeRow, splat(1)), lastRow), fx, fy};
    return laneRead(view, at, chroma);
}

// A row's reads wander across the source along a curve the processor's prefetchers do not follow: the
// rows' lines of a read some pixels ahead are asked for while this one waits for its own.
constexpr size_t kPrefetchAhead = 32;
inline void prefetchRead(const BgraPixelsView& view, int32_t column, int32_t row) {
    const uchar* at = view.bits + qsizetype(row) * view.bytesPerRow + qsizetype(column) * 4;
    __builtin_prefetch(at);
    if (row + 1 < view.height) __builtin_prefetch(at + view.bytesPerRow);
}
inline void prefetchRead(const PlainYuv420View& view, int32_t column, int32_t row) {
    const uchar* at = view.luma + qsizetype(row) * view.lumaBytesPerRow + column;
    __builtin_prefetch(at);
    if (row + 1 < view.height) __builtin_prefetch(at + view.lumaBytesPerRow);
    const qsizetype chroma = qsizetype(row >> 1) * view.chromaBytesPerRow + (column >> 1);
    __builtin_prefetch(view.cb + chroma);
    __builtin_prefetch(view.cr + chroma);
}
// For the read `kPrefetchAhead` pixels after `i`, where the row has one.
template <typename View>
inline void prefetchAhead(const View& view, const int32_t* columns, const int32_t* rows, size_t i, size_t width) {
    if (i + kPrefetchAhead >= width) return;
    const int32_t column = columns[i + kPrefetchAhead];
    if (column >= 0) prefetchRead(view, column, rows[i + kPrefetchAhead]);
}

KESTROVAN_AVX2_INLINE __m256i loadLanes(const int32_t* values) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
}
// The lanes that read chroma (for rows of 4:2:0 pairs, every other one), counted from an even pixel.
KESTROVAN_AVX2_INLINE __m256i chromaLanes(int parity) {
    if (parity < 0) return splat(-1);
    return parity == 0 ? _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0) : _mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1);
}
#endif

// Whether the kernels read eight pixels at a time (tests turn it off to compare both roads).
std::atomic<bool> gVectorReadsWanted{true};

template <typename View>
constexpr bool kHasVectorReads = std::is_same_v<View, BgraPixelsView> || std::is_same_v<View, PlainYuv420View>;

// Whether the row loops take their AVX2 build.
inline bool vectorLoops() {
#ifdef KESTROVAN_AVX2_READS
    return gVectorReadsWanted.load(std::memory_order_relaxed) && processorHasAvx2();
#else
    return false;
#endif
}

// Whether a kernel over these sources may take the vector reads.
template <typename View>
bool vectorReadsFor(const View& first, const View& second) {
#ifdef KESTROVAN_AVX2_READS
    if constexpr (kHasVectorReads<View>) {
        return vectorLoops() && gatherable(first) && gatherable(second);
    }
#endif
    return false;
}

// The row loops are built twice, for AVX2 and for any x86-64 (`name` calls `name##Rows`), and picked
// as the vector reads are.
#define KESTROVAN_ROW_LOOP_BODY inline __attribute__((always_inline))
#ifdef KESTROVAN_AVX2_READS
#define KESTROVAN_ROW_LOOP(name, parameters, arguments)   \
    KESTROVAN_AVX2 void name##Avx2 parameters {           \
        name##Rows arguments;                             \
    }                                                     \
    void name##Plain parameters { name##Rows arguments; } \
    void name parameters {                                \
        if (vectorLoops()) {                              \
            name##Avx2 arguments;                         \
        } else {                                          \
            name##Plain arguments;                        \
        }                                                 \
    }
#else
#define KESTROVAN_ROW_LOOP(name, parameters, arguments) \
    void name parameters { name##Rows arguments; }
#endif

inline void writePixel(uchar* row, size_t x, uint32_t pixel) {
    std::memcpy(row + qsizetype(x) * 4, &pixel, 4);
}

template <typename Target, size_t N>
ReframeProjection projectionOf(const Target& output, const std::array<float, N>& uniforms, float globeBlend) {
    return ReframeProjection(output.width, output.height, uniforms[2], uniforms[3], uniforms[4], uniforms[5], uniforms[6],
                             globeBlend);
}

// One row's world rays as three arrays, the same values as ReframeProjection::worldRay gives.
struct RowRays {
    explicit RowRays(int width) : x(size_t(width)), y(size_t(width)), z(size_t(width)) {}
    std::vector<float> x, y, z;
};

template <bool Globe>
inline __attribute__((always_inline)) void fillRowRaysOf(int width, const float* ndcX, float ndcY, float blend,
                                         ReframeProjection::Rotation r, float* xs, float* ys, float* zs) {
    for (int px = 0; px < width; ++px) {
        const float nx = ndcX[px];
        float inverse = 1.0f / atLeast(std::sqrt(nx * nx + ndcY * ndcY + 1.0f), 0.000001f);
        float x = nx * inverse, y = ndcY * inverse, z = inverse;
        if constexpr (Globe) {
            // The mix of two unit rays is shorter than one: made unit again.
            const float gz0 = 1 - (nx * nx + ndcY * ndcY);
            const float gInverse = 1.0f / atLeast(std::sqrt(4 * nx * nx + 4 * ndcY * ndcY + gz0 * gz0), 0.000001f);
            x = x + blend * (2 * nx * gInverse - x);
            y = y + blend * (2 * ndcY * gInverse - y);
            z = z + blend * (gz0 * gInverse - z);
            inverse = 1.0f / atLeast(std::sqrt(x * x + y * y + z * z), 0.000001f);
            x *= inverse, y *= inverse, z *= inverse;
        }
        const float x1 = x * r.cosRoll - y * r.sinRoll;
        const float y1 = x * r.sinRoll + y * r.cosRoll;
        const float y2 = y1 * r.cosPitch + z * r.sinPitch;
        const float z2 = -y1 * r.sinPitch + z * r.cosPitch;
        xs[px] = x1 * r.cosYaw + z2 * r.sinYaw;
        ys[px] = y2;
        zs[px] = -x1 * r.sinYaw + z2 * r.cosYaw;
    }
}

KESTROVAN_ROW_LOOP_BODY void fillPerspectiveRowRaysRows(int width, const float* ndcX, float ndcY,
                                                        ReframeProjection::Rotation r, float* xs, float* ys,
                                                        float* zs) {
    fillRowRaysOf<false>(width, ndcX, ndcY, 0.0f, r, xs, ys, zs);
}
KESTROVAN_ROW_LOOP(fillPerspectiveRowRays, (int width, const float* ndcX, float ndcY, ReframeProjection::Rotation r,
                                            float* xs, float* ys, float* zs),
                   (width, ndcX, ndcY, r, xs, ys, zs))

KESTROVAN_ROW_LOOP_BODY void fillGlobeRowRaysRows(int width, const float* ndcX, float ndcY, float blend,
                                                  ReframeProjection::Rotation r, float* xs, float* ys, float* zs) {
    fillRowRaysOf<true>(width, ndcX, ndcY, blend, r, xs, ys, zs);
}
KESTROVAN_ROW_LOOP(fillGlobeRowRays, (int width, const float* ndcX, float ndcY, float blend,
                                      ReframeProjection::Rotation r, float* xs, float* ys, float* zs),
                   (width, ndcX, ndcY, blend, r, xs, ys, zs))

void fillRowRays(const ReframeProjection& projection, int py, RowRays& rays) {
    const float blend = projection.globeBlend();
    if (blend == 0.0f) {
        fillPerspectiveRowRays(projection.width(), projection.columnNdc(), projection.rowNdc(py), projection.rotation(),
                           rays.x.data(), rays.y.data(), rays.z.data());
    } else {
        fillGlobeRowRays(projection.width(), projection.columnNdc(), projection.rowNdc(py), blend, projection.rotation(),
                          rays.x.data(), rays.y.data(), rays.z.data());
    }
}

// Which pixels of a row read decoded chroma: all, or (for a 4:2:0 block's two rows) the even ones of
// the upper row and the odd ones of the lower.
struct ChromaReads {
    int parity = -1;  // -1: every pixel
    bool at(size_t x) const { return parity < 0 || int(x & 1) == parity; }
};

// A row of reads written as BGRA: colours as they are, samples turned into colour.
inline void writeBgraRow(const BgraPixelsView&, const uint32_t* reads, int width, uchar* row) {
    std::memcpy(row, reads, size_t(width) * 4);
}
KESTROVAN_ROW_LOOP_BODY void samplesToBgraRows(const uint32_t* __restrict reads, int width, const YuvToRgbFactors& c,
                                               uchar* __restrict row) {
    const YuvToRgbFactors colour = c;
    for (int x = 0; x < width; ++x) {
        writePixel(row, size_t(x), colour.pixel(lumaOfSample(reads[x]), uOfSample(reads[x]), vOfSample(reads[x])));
    }
}
KESTROVAN_ROW_LOOP(samplesToBgra, (const uint32_t* __restrict reads, int width, const YuvToRgbFactors& c,
                                   uchar* __restrict row),
                   (reads, width, c, row))

inline void writeBgraRow(const YuvPixelsView& source, const uint32_t* reads, int width, uchar* row) {
    samplesToBgra(reads, width, source.colour, row);
}

// Rows in bands over the pool; `row(rays, reads)` gets that row's world rays and fills its reads of
// `source` (colours, or samples of decoded planes), which are written out as BGRA.
template <typename View, typename Row>
void runOverRowRays(const View& source, const BgraPixelsTarget& output, const ReframeProjection& projection,
                    const Row& row) {
    if (output.isEmpty()) return;
    ReframeThreadPool::shared().forEachRowBand(
        output.height,
        [&](int firstRow, int endRow) {
            RowRays rays(output.width);
            std::vector<uint32_t> reads(size_t(output.width));
            for (int py = firstRow; py < endRow; ++py) {
                fillRowRays(projection, py, rays);
                row(rays, reads.data(), ChromaReads{});
                writeBgraRow(source, reads.data(), output.width, output.scanLine(py));
            }
        },
        reframeThreadLimit());
}

// BT.601 limited range from 8-bit red, green and blue, in 16-bit fixed point (factor / 255 · 2^16).
constexpr int32_t kYFromR = 16829, kYFromG = 33039, kYFromB = 6416;
constexpr int32_t kUFromR = -9714, kUFromG = -19070, kUFromB = 28784;
constexpr int32_t kVFromR = 28784, kVFromG = -24103, kVFromB = -4681;

inline int32_t redOf(uint32_t p) { return int32_t((p >> 16) & 0xFF); }
inline int32_t greenOf(uint32_t p) { return int32_t((p >> 8) & 0xFF); }
inline int32_t blueOf(uint32_t p) { return int32_t(p & 0xFF); }

inline uchar lumaOf(uint32_t p) {
    return uchar(16 + ((kYFromR * redOf(p) + kYFromG * greenOf(p) + kYFromB * blueOf(p) + (1 << 15)) >> 16));
}

// Two BGRA rows to their luma rows and the chroma row between them: chroma from the mean of each 2 × 2
// block, as a bilinear halving does.
KESTROVAN_ROW_LOOP_BODY void writeYuvRowPairRows(const uint32_t* __restrict upper, const uint32_t* __restrict lower,
                                                 int width, uchar* __restrict lumaUpper, uchar* __restrict lumaLower,
                                                 uchar* __restrict cb, uchar* __restrict cr) {
    for (int x = 0; x < width; ++x) {
        lumaUpper[x] = lumaOf(upper[x]);
        if (lumaLower) lumaLower[x] = lumaOf(lower[x]);
    }
    for (int cx = 0; cx < (width + 1) / 2; ++cx) {
        const int x0 = 2 * cx, x1 = std::min(2 * cx + 1, width - 1);
        const uint32_t a = upper[x0], b = upper[x1], c = lower[x0], d = lower[x1];
        const int32_t red = redOf(a) + redOf(b) + redOf(c) + redOf(d);
        const int32_t green = greenOf(a) + greenOf(b) + greenOf(c) + greenOf(d);
        const int32_t blue = blueOf(a) + blueOf(b) + blueOf(c) + blueOf(d);
        // Sums of four: two more bits to shift; 128 is added before the shift so it rounds as positives do.
        constexpr int32_t bias = (128 << 18) + (1 << 17);
        cb[cx] = uchar((kUFromR * red + kUFromG * green + kUFromB * blue + bias) >> 18);
        cr[cx] = uchar((kVFromR * red + kVFromG * green + kVFromB * blue + bias) >> 18);
    }
}
KESTROVAN_ROW_LOOP(writeYuvRowPair, (const uint32_t* __restrict upper, const uint32_t* __restrict lower, int width,
                                     uchar* __restrict lumaUpper, uchar* __restrict lumaLower, uchar* __restrict cb,
                                     uchar* __restrict cr),
                   (upper, lower, width, lumaUpper, lumaLower, cb, cr))

// Decoded samples straight into the encoder's BT.601 limited range coding, with no colour in between:
// the stream's own matrix and BT.601's folded into one, luma from each pixel's own samples and chroma
// from the mean of each 2 × 2 block (BT.601's chroma does not depend on luma). Values RGB cannot show
// are not clipped on the way, so only those differ from converting through colour.
struct SampleToBt601 {
    int32_t lumaOffset, chromaOffset;
    float lumaFromY, lumaFromU, lumaFromV, uFromU, uFromV, vFromU, vFromV;

    static SampleToBt601 of(const YuvToRgbFactors& c) {
        // Colour from a sample: red = (l·luma + redFromV·cv) / 2^shift, and so on; then BT.601 of that.
        const float unit = float(int64_t(1) << c.shift) * 65536.0f;
        const float redL = float(c.luma), redV = float(c.redFromV);
        const float greenL = float(c.luma), greenU = -float(c.greenFromU), greenV = -float(c.greenFromV);
        const float blueL = float(c.luma), blueU = float(c.blueFromU);
        return {c.lumaOffset,
                c.chromaOffset,
                (kYFromR * redL + kYFromG * greenL + kYFromB * blueL) / unit,
                (kYFromG * greenU + kYFromB * blueU) / unit,
                (kYFromR * redV + kYFromG * greenV) / unit,
                (kUFromG * greenU + kUFromB * blueU) / unit,
                (kUFromR * redV + kUFromG * greenV) / unit,
                (kVFromG * greenU + kVFromB * blueU) / unit,
                (kVFromR * redV + kVFromG * greenV) / unit};
    }
};

// The block's chroma comes from the upper row's even pixel and the lower row's odd one, whose points
// lie either side of the block's centre; the luma of all four takes it too. Without a lower row, `lower`
// is `upper` and its pixels all carry chroma.
KESTROVAN_ROW_LOOP_BODY void writeYuvRowPairFromSamplesRows(const uint32_t* __restrict upper,
                                                            const uint32_t* __restrict lower, int width,
                                                            const SampleToBt601& m, uchar* __restrict lumaUpper,
                                                            uchar* __restrict lumaLower, uchar* __restrict cb,
                                                            uchar* __restrict cr) {
    const SampleToBt601 k = m;
    const auto luma = [&k](uint32_t s, float u, float v) __attribute__((always_inline)) {
        const float value = 16.5f + k.lumaFromY * float(lumaOfSample(s) - k.lumaOffset) + k.lumaFromU * u + k.lumaFromV * v;
        return uchar(clampTo(value, 16.0f, 235.0f));
    };
    const auto block = [&](int cx, int x0, int x1, bool withLower) __attribute__((always_inline)) {
        const uint32_t a = upper[x0], d = x1 > x0 ? lower[x1] : upper[x0];
        const float u = float(uOfSample(a) + uOfSample(d) - 2 * k.chromaOffset) / 2;
        const float v = float(vOfSample(a) + vOfSample(d) - 2 * k.chromaOffset) / 2;
        cb[cx] = uchar(clampTo(128.5f + k.uFromU * u + k.uFromV * v, 16.0f, 240.0f));
        cr[cx] = uchar(clampTo(128.5f + k.vFromU * u + k.vFromV * v, 16.0f, 240.0f));
        lumaUpper[x0] = luma(upper[x0], u, v);
        lumaUpper[x1] = luma(upper[x1], u, v);
        if (withLower) {
            lumaLower[x0] = luma(lower[x0], u, v);
            lumaLower[x1] = luma(lower[x1], u, v);
        }
    };
    // Whole blocks in loops without branches, so they vectorise.
    const int pairs = width / 2;
    if (lumaLower) {
        for (int cx = 0; cx < pairs; ++cx) block(cx, 2 * cx, 2 * cx + 1, true);
    } else {
        for (int cx = 0; cx < pairs; ++cx) block(cx, 2 * cx, 2 * cx + 1, false);
    }
    // An odd last column has no odd pixel: its upper pixel carries the chroma alone.
    if (width & 1) block(pairs, width - 1, width - 1, lumaLower != nullptr);
}
KESTROVAN_ROW_LOOP(writeYuvRowPairFromSamples, (const uint32_t* __restrict upper, const uint32_t* __restrict lower,
                                                int width, const SampleToBt601& m, uchar* __restrict lumaUpper,
                                                uchar* __restrict lumaLower, uchar* __restrict cb,
                                                uchar* __restrict cr),
                   (upper, lower, width, m, lumaUpper, lumaLower, cb, cr))

// Two rows of reads as 4:2:0 rows (lower is upper again for an odd last row, and its luma row null).
inline void writeYuvRows(const BgraPixelsView&, const uint32_t* upper, const uint32_t* lower, int width,
                         uchar* lumaUpper, uchar* lumaLower, uchar* cb, uchar* cr) {
    writeYuvRowPair(upper, lower, width, lumaUpper, lumaLower, cb, cr);
}
inline void writeYuvRows(const YuvPixelsView& source, const uint32_t* upper, const uint32_t* lower, int width,
                         uchar* lumaUpper, uchar* lumaLower, uchar* cb, uchar* cr) {
    writeYuvRowPairFromSamples(upper, lower, width, SampleToBt601::of(source.colour), lumaUpper, lumaLower, cb, cr);
}

// Row pairs in bands over the pool: each pair's reads are written as 4:2:0.
template <typename View, typename Row>
void runOverRowRays(const View& source, const Yuv420Target& output, const ReframeProjection& projection, const Row& row) {
    if (output.isEmpty()) return;
    ReframeThreadPool::shared().forEachRowBand(
        (output.height + 1) / 2,
        [&](int firstPair, int endPair) {
            RowRays rays(output.width);
            std::vector<uint32_t> upper(size_t(output.width)), lower(size_t(output.width));
            for (int pair = firstPair; pair < endPair; ++pair) {
                const int py = pair * 2;
                const bool hasLower = py + 1 < output.height;
                fillRowRays(projection, py, rays);
                row(rays, upper.data(), ChromaReads{hasLower ? 0 : -1});
                if (hasLower) {
                    fillRowRays(projection, py + 1, rays);
                    row(rays, lower.data(), ChromaReads{1});
                }
                writeYuvRows(source, upper.data(), hasLower ? lower.data() : upper.data(), output.width,
                             output.luma + qsizetype(py) * output.lumaBytesPerRow,
                             hasLower ? output.luma + qsizetype(py + 1) * output.lumaBytesPerRow : nullptr,
                             output.cb + qsizetype(pair) * output.chromaBytesPerRow,
                             output.cr + qsizetype(pair) * output.chromaBytesPerRow);
            }
        },
        reframeThreadLimit());
}

// Lens constants for the row loops.
struct LensGeometry {
    float maxTheta, radius, halfWidth, halfHeight, width, height;
    float radiusPerRadian() const { return radius / maxTheta; }

    // The optical axis lies at the frame's true centre: in the pixel-centre coordinates below,
    // (width - 1) / 2, between the two middle pixels of an even width.
    template <typename View>
    static LensGeometry of(const View& lens, float radiusScale, float maxTheta) {
        return {maxTheta, float(std::min(lens.width, lens.height)) * radiusScale, float(lens.width - 1) / 2,
                float(lens.height - 1) / 2, float(lens.width), float(lens.height)};
    }
};

// Where a lens shows a ray in its own axes: the pixel at or before the point as column and row, or
// column -1 for none, and the weights of the next column and row (0..256) for a bilinear read. A point
// within half a pixel of the frame counts as inside and reads its edge pixels.
// The ray comes as its angle from the lens axis (`theta`) and the pixels per unit of its planar part
// (`perPlanar`: radius per radian over the planar length, 0 on the axis), which both lenses share.
inline __attribute__((always_inline)) void lensPoint(float lx, float ly, float theta, float perPlanar,
                                                     const LensGeometry& lens, int32_t& column, int32_t& row,
                                                     int32_t& fx, int32_t& fy) {
    const float scale = theta * perPlanar;
    const float sampleX = lens.halfWidth + lx * scale;
    const float sampleY = lens.halfHeight - ly * scale;
    const float shiftedX = sampleX + kJustBelowHalf, shiftedY = sampleY + kJustBelowHalf;
    // Non-short-circuit "&": no branches, so the row loop vectorises.
    const bool valid = (theta <= lens.maxTheta) & (shiftedX >= 0.0f) & (shiftedX < lens.width) & (shiftedY >= 0.0f) &
                       (shiftedY < lens.height);
    int32_t x = 0, y = 0;
    splitPosition(sampleX, lens.width, x, fx);
    splitPosition(sampleY, lens.height, y, fy);
    column = valid ? x : -1;
    row = valid ? y : 0;
}

// The radius per radian over a ray's planar length, or 0 for a ray along the axis.
inline float perPlanarLength(float lx, float ly, float radiusPerRadian) {
    const float planarLength = std::sqrt(lx * lx + ly * ly);
    const bool offCentre = planarLength > 0.000001f;
    return offCentre ? radiusPerRadian / planarLength : 0.0f;
}

inline __attribute__((always_inline)) void lensCoordinates(float lx, float ly, float lz, const LensGeometry& lens,
                                                           int32_t& column, int32_t& row, int32_t& fx, int32_t& fy) {
    lensPoint(lx, ly, fastAcos(clampTo(lz, -1.0f, 1.0f)), perPlanarLength(lx, ly, lens.radiusPerRadian()), lens, column,
              row, fx, fy);
}

struct FisheyeRowOutput {
    explicit FisheyeRowOutput(int width)
        : frontColumn(size_t(width)), frontRow(size_t(width)), backColumn(size_t(width)), backRow(size_t(width)),
          frontFx(size_t(width)), frontFy(size_t(width)), backFx(size_t(width)), backFy(size_t(width)),
          frontWeight(size_t(width)) {}
    std::vector<int32_t> frontColumn, frontRow, backColumn, backRow, frontFx, frontFy, backFx, backFy;
    std::vector<float> frontWeight;
};

struct FisheyeRowConstants {
    LensGeometry front, back;
    float cosBack, sinBack, seamBlend;
};

KESTROVAN_ROW_LOOP_BODY void fisheyeRowCoordinatesRows(int width, const float* __restrict xs,
                                                       const float* __restrict ys, const float* __restrict zs,
                                                       const FisheyeRowConstants& c, int32_t* __restrict frontColumn,
                                                       int32_t* __restrict frontRow, int32_t* __restrict backColumn,
                                                       int32_t* __restrict backRow, int32_t* __restrict frontFx,
                                                       int32_t* __restrict frontFy, int32_t* __restrict backFx,
                                                       int32_t* __restrict backFy, float* __restrict frontWeight) {
    const FisheyeRowConstants k = c;
    const float frontPerRadian = k.front.radiusPerRadian(), backPerRadian = k.back.radiusPerRadian();
    const float perSeam = 1.0f / (2 * k.seamBlend);
    for (int i = 0; i < width; ++i) {
        const float x = xs[i], y = ys[i], z = zs[i];
        // The back lens looks along -z: its angle from its axis is pi less the front's, and turning
        // about its axis keeps the planar length.
        const float axial = clampTo(z, -1.0f, 1.0f);
        const float r = acosOfMagnitude(axial);
        const float frontTheta = axial < 0 ? kPi - r : r, backTheta = axial > 0 ? kPi - r : r;
        const float planarLength = std::sqrt(x * x + y * y);
        const bool offCentre = planarLength > 0.000001f;
        const float inversePlanar = offCentre ? 1.0f / planarLength : 0.0f;
        lensPoint(x, y, frontTheta, frontPerRadian * inversePlanar, k.front, frontColumn[i], frontRow[i], frontFx[i],
                  frontFy[i]);
        // The back lens half a turn about the vertical, then turned (an unturned lens has cos 1 and sin 0, which
        // changes nothing).
        const float lx = -x * k.cosBack - y * k.sinBack;
        const float ly = -x * k.sinBack + y * k.cosBack;
        lensPoint(lx, ly, backTheta, backPerRadian * inversePlanar, k.back, backColumn[i], backRow[i], backFx[i],
                  backFy[i]);
        const float t = clampTo((z + k.seamBlend) * perSeam, 0.0f, 1.0f);
        frontWeight[i] = t * t * (3 - 2 * t);
    }
}
KESTROVAN_ROW_LOOP(fisheyeRowCoordinates, (int width, const float* __restrict xs, const float* __restrict ys,
                                           const float* __restrict zs, const FisheyeRowConstants& c,
                                           int32_t* __restrict frontColumn, int32_t* __restrict frontRow,
                                           int32_t* __restrict backColumn, int32_t* __restrict backRow,
                                           int32_t* __restrict frontFx, int32_t* __restrict frontFy,
                                           int32_t* __restrict backFx, int32_t* __restrict backFy,
                                           float* __restrict frontWeight),
                   (width, xs, ys, zs, c, frontColumn, frontRow, backColumn, backRow, frontFx, frontFy, backFx,
                    backFy, frontWeight))

template <typename View>
FisheyeRowConstants fisheyeConstants(const View& front, const View& back, bool hasBack,
                                      const FisheyeLensModel& lens) {
    const bool turnBack = std::fabs(lens.backRotation) > 0.000001f;
    return {LensGeometry::of(front, lens.radiusScale, lens.maxTheta),
            LensGeometry::of(hasBack ? back : front, lens.radiusScale, lens.maxTheta),
            turnBack ? std::cos(lens.backRotation) : 1.0f, turnBack ? std::sin(lens.backRotation) : 0.0f, lens.seamBlend};
}

// Both lenses' samples mixed across the seam; only one where only one sees the ray; else black.
template <typename View>
inline uint32_t combineLenses(const View& front, const View& back, bool hasBack, const FisheyeRowOutput& lenses,
                              size_t i, bool withChroma = true) {
    const bool backValid = hasBack && lenses.backColumn[i] >= 0;
    const auto backPixel = [&] {
        return clampedBilinearPixel(back, lenses.backColumn[i], lenses.backRow[i], lenses.backFx[i], lenses.backFy[i],
                                    withChroma);
    };
    if (lenses.frontColumn[i] >= 0) {
        const uint32_t pixel =
            clampedBilinearPixel(front, lenses.frontColumn[i], lenses.frontRow[i], lenses.frontFx[i], lenses.frontFy[i],
                                 withChroma);
        // Where the weight is 1 the back lens cannot change the result.
        if (!backValid || lenses.frontWeight[i] >= 1.0f) return pixel;
        return mixReads(front, backPixel(), pixel, lenses.frontWeight[i]);
    }
    return backValid ? backPixel() : blackRead(front);
}

void fisheyeRowCoordinates(int width, const float* xs, const float* ys, const float* zs, const FisheyeRowConstants& c,
                           FisheyeRowOutput& lenses) {
    fisheyeRowCoordinates(width, xs, ys, zs, c, lenses.frontColumn.data(), lenses.frontRow.data(),
                          lenses.backColumn.data(), lenses.backRow.data(), lenses.frontFx.data(), lenses.frontFy.data(),
                          lenses.backFx.data(), lenses.backFy.data(), lenses.frontWeight.data());
}

#ifdef KESTROVAN_AVX2_READS
// combineLenses for eight pixels at a time; answers how many it read (a multiple of eight).
template <typename View>
KESTROVAN_AVX2 size_t combineLensesVector(const View& front, const View& back, bool hasBack, const FisheyeRowOutput& lenses,
                                          size_t width, int parity, uint32_t* reads) {
    const __m256i chroma = chromaLanes(parity), none = splat(-1);
    const __m256i black = splat(int32_t(blackRead(front)));
    size_t i = 0;
    for (; i + 8 <= width; i += 8) {
        prefetchAhead(front, lenses.frontColumn.data(), lenses.frontRow.data(), i, width);
        if (hasBack) prefetchAhead(back, lenses.backColumn.data(), lenses.backRow.data(), i, width);
        const __m256i frontColumn = loadLanes(&lenses.frontColumn[i]);
        const __m256i frontValid = _mm256_cmpgt_epi32(frontColumn, none);
        __m256i result = black;
        if (anyLane(frontValid)) {
            const __m256i pixel = laneClampedRead(front, frontColumn, loadLanes(&lenses.frontRow[i]),
                                                  loadLanes(&lenses.frontFx[i]), loadLanes(&lenses.frontFy[i]), chroma);
            result = _mm256_blendv_epi8(black, pixel, frontValid);
        }
        if (hasBack) {
            const __m256i backColumn = loadLanes(&lenses.backColumn[i]);
            const __m256i backValid = _mm256_cmpgt_epi32(backColumn, none);
            const __m256 frontWeight = _mm256_loadu_ps(&lenses.frontWeight[i]);
            const __m256i partial = _mm256_castps_si256(_mm256_cmp_ps(frontWeight, _mm256_set1_ps(1.0f), _CMP_NGE_UQ));
            const __m256i wanted = _mm256_and_si256(backValid, _mm256_or_si256(_mm256_xor_si256(frontValid, none), partial));
            if (anyLane(wanted)) {
                const __m256i backPixel = laneClampedRead(back, backColumn, loadLanes(&lenses.backRow[i]),
                                                          loadLanes(&lenses.backFx[i]), loadLanes(&lenses.backFy[i]), chroma);
                const __m256i mixed = laneMix(front, backPixel, result, frontWeight);
                result = _mm256_blendv_epi8(result, mixed, _mm256_and_si256(frontValid, wanted));
                result = _mm256_blendv_epi8(result, backPixel, _mm256_andnot_si256(frontValid, backValid));
            }
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(reads + i), result);
    }
    return i;
}
#endif

struct EquirectangularRowOutput {
    explicit EquirectangularRowOutput(int width)
        : column(size_t(width)), nextColumn(size_t(width)), row(size_t(width)), fx(size_t(width)), fy(size_t(width)) {}
    std::vector<int32_t> column, nextColumn, row, fx, fy;
};

KESTROVAN_ROW_LOOP_BODY void equirectangularRowCoordinatesRows(int width, const float* __restrict xs,
                                                               const float* __restrict ys, const float* __restrict zs,
                                                               int sourceWidth, int sourceHeight,
                                                               int32_t* __restrict columns,
                                                               int32_t* __restrict nextColumns,
                                                               int32_t* __restrict rows, int32_t* __restrict fxs,
                                                               int32_t* __restrict fys) {
    const float widthF = float(sourceWidth), lastRow = float(sourceHeight - 1);
    for (int i = 0; i < width; ++i) {
        const float longitude = fastAtan2(xs[i], zs[i]);
        const float latitude = fastAsin(clampTo(ys[i], -1.0f, 1.0f));
        // longitude lies in -pi..pi, so fract() only has 1 itself to fold back.
        const float turns = longitude / (2 * kPi) + 0.5f;
        const float u = turns >= 1.0f ? turns - 1.0f : turns < 0.0f ? turns + 1.0f : turns;
        const float v = clampTo(0.5f - latitude / kPi, 0.0f, 1.0f);
        // In pixel-centre coordinates column c covers u·Ws from c to c + 1; columns wrap, so a point left of
        // the first column's centre lies between the last column and the first.
        const float centred = u * widthF - 0.5f;
        const float columnPosition = clampTo(centred < 0.0f ? centred + widthF : centred, 0.0f, widthF);
        const int32_t whole = int32_t(columnPosition);
        fxs[i] = int32_t((columnPosition - float(whole)) * 256.0f + 0.5f);
        const int32_t column = whole >= sourceWidth ? whole - sourceWidth : whole;
        columns[i] = column;
        nextColumns[i] = column + 1 >= sourceWidth ? 0 : column + 1;
        int32_t row = 0;
        splitPosition(v * lastRow, lastRow + 1, row, fys[i]);
        rows[i] = row;
    }
}
KESTROVAN_ROW_LOOP(equirectangularRowCoordinates, (int width, const float* __restrict xs, const float* __restrict ys,
                                                   const float* __restrict zs, int sourceWidth, int sourceHeight,
                                                   int32_t* __restrict columns, int32_t* __restrict nextColumns,
                                                   int32_t* __restrict rows, int32_t* __restrict fxs,
                                                   int32_t* __restrict fys),
                   (width, xs, ys, zs, sourceWidth, sourceHeight, columns, nextColumns, rows, fxs, fys))

void equirectangularRowCoordinates(int width, const float* xs, const float* ys, const float* zs, int sourceWidth,
                                   int sourceHeight, EquirectangularRowOutput& out) {
    equirectangularRowCoordinates(width, xs, ys, zs, sourceWidth, sourceHeight, out.column.data(), out.nextColumn.data(),
                                  out.row.data(), out.fx.data(), out.fy.data());
}

template <typename View>
inline uint32_t equirectangularPixel(const View& source, const EquirectangularRowOutput& at, size_t i,
                                     bool withChroma = true) {
    const int32_t row = at.row[i], nextRow = row + 1 < source.height ? row + 1 : row;
    return bilinearPixel(source, at.column[i], at.nextColumn[i], row, nextRow, at.fx[i], at.fy[i], withChroma);
}

#ifdef KESTROVAN_AVX2_READS
template <typename View>
KESTROVAN_AVX2 size_t equirectangularReadsVector(const View& source, const EquirectangularRowOutput& at, size_t width,
                                                 int parity, uint32_t* reads) {
    const __m256i chroma = chromaLanes(parity), lastRow = splat(source.height - 1);
    size_t i = 0;
    for (; i + 8 <= width; i += 8) {
        prefetchAhead(source, at.column.data(), at.row.data(), i, width);
        const __m256i row = loadLanes(&at.row[i]);
        const Lanes lanes{loadLanes(&at.column[i]), loadLanes(&at.nextColumn[i]), row,
                          _mm256_min_epi32(_mm256_add_epi32(row, splat(1)), lastRow), loadLanes(&at.fx[i]),
                          loadLanes(&at.fy[i])};
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(reads + i), laneRead(source, lanes, chroma));
    }
    return i;
}
#endif

// Branch-free selection for row loops with many-way choices (the EAC faces): the compiler merges
// nested "?:" into one many-way join it will not vectorise, but it does vectorise these bit operations.
// A mask is all ones where its condition holds.
inline int32_t maskOf(bool condition) { return -int32_t(condition); }
inline float pick(int32_t mask, float ifSet, float otherwise) {
    return std::bit_cast<float>((std::bit_cast<int32_t>(ifSet) & mask) | (std::bit_cast<int32_t>(otherwise) & ~mask));
}
// v where the mask is set, -v elsewhere.
inline float negatedUnless(int32_t mask, float v) {
    return std::bit_cast<float>(std::bit_cast<int32_t>(v) ^ (~mask & int32_t(0x80000000u)));
}

struct EacRowOutput {
    explicit EacRowOutput(int width)
        : bottom(size_t(width)), column(size_t(width)), bandColumn(size_t(width)), row(size_t(width)), fx(size_t(width)),
          bandFx(size_t(width)), fy(size_t(width)), blend(size_t(width)) {}
    std::vector<int32_t> bottom, column, bandColumn, row, fx, bandFx, fy;
    std::vector<float> blend;
};

struct EacStreams {
    float topWidth, topHeight, bottomWidth, bottomHeight, overlap;
};

// For each ray: which stream, the two points of a read along a row (the second one overlap further, in
// the other copy of an overlap band) and their mix (0 outside the overlap bands), the row; each with the
// weights of the next column and row for a bilinear read.
KESTROVAN_ROW_LOOP_BODY void eacRowCoordinatesRows(int width, const float* __restrict xs, const float* __restrict ys,
                                                   const float* __restrict zs, const EacStreams& streams,
                                                   int32_t* __restrict bottoms, int32_t* __restrict columns,
                                                   int32_t* __restrict bandColumns, int32_t* __restrict rows,
                                                   int32_t* __restrict fxs, int32_t* __restrict bandFxs,
                                                   int32_t* __restrict fys, float* __restrict blends) {
    const EacStreams k = streams;
    const float cubeSize = k.topHeight;
    for (int i = 0; i < width; ++i) {
        // The published GoPro mapping works in image space, y down.
        const float x = xs[i], sourceY = -ys[i], z = zs[i];
        const float ax = std::fabs(x), ay = std::fabs(sourceY), az = std::fabs(z);
        // The largest component picks the face; ties go to x, then y.
        const int32_t xFace = maskOf(ax >= ay) & maskOf(ax >= az);
        const int32_t yFace = ~xFace & maskOf(ay >= az);
        const int32_t xPositive = maskOf(x > 0), yPositive = maskOf(sourceY > 0), zPositive = maskOf(z > 0);
        const int32_t backFace = ~xFace & ~yFace & ~zPositive;
        const float denominator = pick(xFace, x, pick(yFace, sourceY, z));
        const float aNumerator = pick(xFace, -z, pick(yFace, negatedUnless(yPositive, x), x));
        const float bNumerator =
            pick(xFace, negatedUnless(xPositive, sourceY), pick(yFace, -z, negatedUnless(zPositive, sourceY)));
        const float a0 = aNumerator / denominator, b0 = bNumerator / denominator;
        // The lower row's faces lie turned by 270 degrees, its back face by 90.
        const float a = pick(yFace, b0, pick(backFace, -b0, a0));
        const float b = pick(yFace, -a0, pick(backFace, a0, b0));
        const float faceColumn = pick(xFace, pick(xPositive, 2.0f, 0.0f), pick(yFace, pick(yPositive, 0.0f, 2.0f), 1.0f));
        const int32_t bottom = yFace | backFace;

        // Equi-angular face coordinates, kept one pixel off the face edges.
        const float u = (2 / kPi) * fastAtan(a) + 0.5f;
        const float v = (2 / kPi) * fastAtan(b) + 0.5f;
        const float idealX = faceColumn * cubeSize + 1 + u * (cubeSize - 2);
        const float idealY = 1 + v * (cubeSize - 2);

        // The packed stream: the middle face whole, the outer faces compressed around a shared overlap band.
        const float face = pick(bottom, k.bottomHeight, k.topHeight);
        const float streamWidth = pick(bottom, k.bottomWidth, k.topWidth);
        const float gap = (3 * face + 2 * k.overlap - streamWidth) / 2;
        const int32_t rightFace = maskOf(idealX > 2 * face);
        const int32_t outer = maskOf(idealX < face) | rightFace;
        const float compressedSize = face - gap;
        const float localX = pick(rightFace, idealX - 2 * face, idealX) * compressedSize / face;
        const float bandStart = (compressedSize - k.overlap) / 2;
        const float bandEnd = (compressedSize + k.overlap) / 2;
        const float dx = pick(rightFace, 2 * face + k.overlap - gap, 0.0f) + pick(maskOf(localX >= bandEnd), k.overlap, 0.0f);
        const int32_t inBand = maskOf(localX > bandStart) & maskOf(localX < bandEnd);
        const float packedX = pick(outer, localX + dx, idealX + k.overlap - gap);
        const float blend = pick(outer & inBand, (localX - bandStart) / k.overlap, 0.0f);

        bottoms[i] = bottom & 1;
        splitPosition(packedX, streamWidth, columns[i], fxs[i]);
        splitPosition(packedX + k.overlap, streamWidth, bandColumns[i], bandFxs[i]);
        splitPosition(idealY, face, rows[i], fys[i]);
        blends[i] = blend > 0 ? blend : 0.0f;
    }
}
KESTROVAN_ROW_LOOP(eacRowCoordinates, (int width, const float* __restrict xs, const float* __restrict ys,
                                       const float* __restrict zs, const EacStreams& streams,
                                       int32_t* __restrict bottoms, int32_t* __restrict columns,
                                       int32_t* __restrict bandColumns, int32_t* __restrict rows,
                                       int32_t* __restrict fxs, int32_t* __restrict bandFxs, int32_t* __restrict fys,
                                       float* __restrict blends),
                   (width, xs, ys, zs, streams, bottoms, columns, bandColumns, rows, fxs, bandFxs, fys, blends))

void eacRowCoordinates(int width, const float* xs, const float* ys, const float* zs, const EacStreams& streams,
                       EacRowOutput& out) {
    eacRowCoordinates(width, xs, ys, zs, streams, out.bottom.data(), out.column.data(), out.bandColumn.data(),
                      out.row.data(), out.fx.data(), out.bandFx.data(), out.fy.data(), out.blend.data());
}

template <typename View>
inline uint32_t eacPixel(const View& top, const View& bottom, const EacRowOutput& at, size_t i, bool withChroma = true) {
    const View& stream = at.bottom[i] ? bottom : top;
    const uint32_t pixel = clampedBilinearPixel(stream, at.column[i], at.row[i], at.fx[i], at.fy[i], withChroma);
    if (!(at.blend[i] > 0)) return pixel;
    return mixReads(stream, pixel,
                    clampedBilinearPixel(stream, at.bandColumn[i], at.row[i], at.bandFx[i], at.fy[i], withChroma),
                    at.blend[i]);
}

#ifdef KESTROVAN_AVX2_READS
struct EacLanes {
    __m256i column, row, fx, fy, banded;
    __m256 blend;
    __m256i chroma;
};

// eacPixel's read of one stream for the lanes of `wanted` (the others read along and are dropped).
template <typename View>
KESTROVAN_AVX2_INLINE __m256i eacLaneRead(const View& stream, const EacRowOutput& at, size_t i, const EacLanes& lanes,
                                          __m256i wanted) {
    const __m256i pixel = laneClampedRead(stream, lanes.column, lanes.row, lanes.fx, lanes.fy, lanes.chroma);
    if (!anyLane(_mm256_and_si256(lanes.banded, wanted))) return pixel;
    const __m256i band = laneClampedRead(stream, loadLanes(&at.bandColumn[i]), lanes.row, loadLanes(&at.bandFx[i]),
                                         lanes.fy, lanes.chroma);
    return _mm256_blendv_epi8(pixel, laneMix(stream, pixel, band, lanes.blend), lanes.banded);
}

template <typename View>
KESTROVAN_AVX2 size_t eacReadsVector(const View& top, const View& bottom, const EacRowOutput& at, size_t width, int parity,
                                     uint32_t* reads) {
    const __m256i chroma = chromaLanes(parity);
    size_t i = 0;
    for (; i + 8 <= width; i += 8) {
        if (i + kPrefetchAhead < width) {
            const size_t ahead = i + kPrefetchAhead;
            prefetchRead(at.bottom[ahead] ? bottom : top, at.column[ahead], at.row[ahead]);
        }
        const __m256i column = loadLanes(&at.column[i]), row = loadLanes(&at.row[i]);
        const __m256i fx = loadLanes(&at.fx[i]), fy = loadLanes(&at.fy[i]);
        const __m256 blend = _mm256_loadu_ps(&at.blend[i]);
        const __m256i banded = _mm256_castps_si256(_mm256_cmp_ps(blend, _mm256_setzero_ps(), _CMP_GT_OQ));
        const EacLanes lanes{column, row, fx, fy, banded, blend, chroma};
        const __m256i inBottom = _mm256_cmpgt_epi32(loadLanes(&at.bottom[i]), _mm256_setzero_si256());
        const int bottomLanes = _mm256_movemask_ps(_mm256_castsi256_ps(inBottom));
        __m256i result;
        if (bottomLanes == 0) {
            result = eacLaneRead(top, at, i, lanes, splat(-1));
        } else if (bottomLanes == 0xFF) {
            result = eacLaneRead(bottom, at, i, lanes, splat(-1));
        } else {
            result = _mm256_blendv_epi8(eacLaneRead(top, at, i, lanes, _mm256_xor_si256(inBottom, splat(-1))),
                                        eacLaneRead(bottom, at, i, lanes, inBottom), inBottom);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(reads + i), result);
    }
    return i;
}
#endif

template <typename View>
EacStreams eacStreams(const View& top, const View& bottom, float overlap) {
    return {float(top.width), float(top.height), float(bottom.width), float(bottom.height), overlap};
}

template <typename View, typename Target>
void equirectangularKernel(const View& source, const Target& output,
                                  const EquirectangularReframeUniforms& uniforms) {
    if (source.isEmpty()) return;
    const ReframeProjection projection = projectionOf(output, uniforms, uniforms[7]);
    const bool vector = vectorReadsFor(source, source);
    runOverRowRays(source, output, projection, [&](const RowRays& rays, uint32_t* reads, ChromaReads chroma) {
        thread_local EquirectangularRowOutput coordinates(0);
        if (int(coordinates.column.size()) < output.width) coordinates = EquirectangularRowOutput(output.width);
        equirectangularRowCoordinates(output.width, rays.x.data(), rays.y.data(), rays.z.data(), source.width,
                                      source.height, coordinates);
        size_t i = 0;
#ifdef KESTROVAN_AVX2_READS
        if constexpr (kHasVectorReads<View>) {
            if (vector) i = equirectangularReadsVector(source, coordinates, size_t(output.width), chroma.parity, reads);
        }
#endif
        for (; i < size_t(output.width); ++i) {
            reads[i] = equirectangularPixel(source, coordinates, i, chroma.at(i));
        }
    });
}

template <typename View, typename Target>
void fisheyeKernel(const View& front, const View& back, const Target& output,
                          const FisheyeReframeUniforms& uniforms) {
    if (front.isEmpty()) return;
    const FisheyeLensModel lens = FisheyeLensModel::fromUniforms(uniforms);
    const bool hasBack = lens.hasBack && !back.isEmpty();
    const FisheyeRowConstants constants = fisheyeConstants(front, back, hasBack, lens);
    const ReframeProjection projection = projectionOf(output, uniforms, uniforms[12]);
    const bool vector = vectorReadsFor(front, hasBack ? back : front);
    runOverRowRays(front, output, projection, [&](const RowRays& rays, uint32_t* reads, ChromaReads chroma) {
        thread_local FisheyeRowOutput lenses(0);
        if (int(lenses.frontColumn.size()) < output.width) lenses = FisheyeRowOutput(output.width);
        fisheyeRowCoordinates(output.width, rays.x.data(), rays.y.data(), rays.z.data(), constants, lenses);
        size_t i = 0;
#ifdef KESTROVAN_AVX2_READS
        if constexpr (kHasVectorReads<View>) {
            if (vector) i = combineLensesVector(front, back, hasBack, lenses, size_t(output.width), chroma.parity, reads);
        }
#endif
        for (; i < size_t(output.width); ++i) {
            reads[i] = combineLenses(front, back, hasBack, lenses, i, chroma.at(i));
        }
    });
}

template <typename View, typename Target>
void goProMaxEacKernel(const View& top, const View& bottom, const Target& output,
                              const GoProMaxEacReframeUniforms& uniforms) {
    if (top.isEmpty() || bottom.isEmpty()) return;
    const ReframeProjection projection = projectionOf(output, uniforms, uniforms[7]);
    const EacStreams streams = eacStreams(top, bottom, uniforms[8]);
    const bool vector = vectorReadsFor(top, bottom);
    runOverRowRays(top, output, projection, [&](const RowRays& rays, uint32_t* pixels, ChromaReads chroma) {
        thread_local EacRowOutput reads(0);
        if (int(reads.column.size()) < output.width) reads = EacRowOutput(output.width);
        eacRowCoordinates(output.width, rays.x.data(), rays.y.data(), rays.z.data(), streams, reads);
        size_t i = 0;
#ifdef KESTROVAN_AVX2_READS
        if constexpr (kHasVectorReads<View>) {
            if (vector) i = eacReadsVector(top, bottom, reads, size_t(output.width), chroma.parity, pixels);
        }
#endif
        for (; i < size_t(output.width); ++i) pixels[i] = eacPixel(top, bottom, reads, i, chroma.at(i));
    });
}

}  // namespace

void setReframeVectorReads(bool enabled) { gVectorReadsWanted.store(enabled); }

bool reframeVectorReadsInUse() { return vectorLoops(); }

uint32_t sampleEquirectangularRay(const BgraPixelsView& source, const ReframeRay& ray) {
    // The row loop for a single ray.
    EquirectangularRowOutput coordinates(1);
    equirectangularRowCoordinates(1, &ray.x, &ray.y, &ray.z, source.width, source.height, coordinates);
    return equirectangularPixel(source, coordinates, 0);
}

FisheyeLensModel FisheyeLensModel::fromUniforms(const FisheyeReframeUniforms& uniforms) {
    return {uniforms[7] > 0.5f, uniforms[8], uniforms[9], uniforms[10], uniforms[11]};
}

std::optional<uint32_t> sampleFisheyeLens(const BgraPixelsView& lens, const ReframeRay& lensRay, float radiusScale,
                                          float maxTheta) {
    if (lens.isEmpty()) return std::nullopt;
    int32_t column = -1, row = 0, fx = 0, fy = 0;
    lensCoordinates(lensRay.x, lensRay.y, lensRay.z, LensGeometry::of(lens, radiusScale, maxTheta), column, row, fx, fy);
    if (column < 0) return std::nullopt;
    return clampedBilinearPixel(lens, column, row, fx, fy);
}

ReframeRay backLensRay(const ReframeRay& ray, float backRotation) {
    ReframeRay lens{-ray.x, ray.y, -ray.z};
    if (std::fabs(backRotation) > 0.000001f) {
        const float c = std::cos(backRotation), s = std::sin(backRotation);
        lens = {lens.x * c - lens.y * s, lens.x * s + lens.y * c, lens.z};
    }
    return lens;
}

uint32_t sampleDualFisheyeRay(const BgraPixelsView& front, const BgraPixelsView& back, const FisheyeLensModel& lens,
                              const ReframeRay& ray) {
    if (front.isEmpty()) return kOpaqueBlackPixel;
    const bool hasBack = lens.hasBack && !back.isEmpty();
    const FisheyeRowConstants constants = fisheyeConstants(front, back, hasBack, lens);
    FisheyeRowOutput lenses(1);
    fisheyeRowCoordinates(1, &ray.x, &ray.y, &ray.z, constants, lenses);
    return combineLenses(front, back, hasBack, lenses, 0);
}

uint32_t sampleGoProMaxEacRay(const BgraPixelsView& top, const BgraPixelsView& bottom, float overlap,
                              const ReframeRay& ray) {
    if (top.isEmpty() || bottom.isEmpty()) return kOpaqueBlackPixel;
    EacRowOutput reads(1);
    eacRowCoordinates(1, &ray.x, &ray.y, &ray.z, eacStreams(top, bottom, overlap), reads);
    return eacPixel(top, bottom, reads, 0);
}

void reframeEquirectangularKernel(const BgraPixelsView& source, const BgraPixelsTarget& output,
                                  const EquirectangularReframeUniforms& uniforms) {
    equirectangularKernel(source, output, uniforms);
}
void reframeEquirectangularKernel(const YuvPixelsView& source, const BgraPixelsTarget& output,
                                  const EquirectangularReframeUniforms& uniforms) {
    withPlainLayouts(source, source, [&](const auto& view, const auto&) { equirectangularKernel(view, output, uniforms); });
}
void reframeEquirectangularKernel(const BgraPixelsView& source, const Yuv420Target& output,
                                  const EquirectangularReframeUniforms& uniforms) {
    equirectangularKernel(source, output, uniforms);
}
void reframeEquirectangularKernel(const YuvPixelsView& source, const Yuv420Target& output,
                                  const EquirectangularReframeUniforms& uniforms) {
    withPlainLayouts(source, source, [&](const auto& view, const auto&) { equirectangularKernel(view, output, uniforms); });
}

void reframeFisheyeKernel(const BgraPixelsView& front, const BgraPixelsView& back, const BgraPixelsTarget& output,
                          const FisheyeReframeUniforms& uniforms) {
    fisheyeKernel(front, back, output, uniforms);
}
void reframeFisheyeKernel(const YuvPixelsView& front, const YuvPixelsView& back, const BgraPixelsTarget& output,
                          const FisheyeReframeUniforms& uniforms) {
    withPlainLayouts(front, back, [&](const auto& a, const auto& b) { fisheyeKernel(a, b, output, uniforms); });
}
void reframeFisheyeKernel(const BgraPixelsView& front, const BgraPixelsView& back, const Yuv420Target& output,
                          const FisheyeReframeUniforms& uniforms) {
    fisheyeKernel(front, back, output, uniforms);
}
void reframeFisheyeKernel(const YuvPixelsView& front, const YuvPixelsView& back, const Yuv420Target& output,
                          const FisheyeReframeUniforms& uniforms) {
    withPlainLayouts(front, back, [&](const auto& a, const auto& b) { fisheyeKernel(a, b, output, uniforms); });
}

void reframeGoProMaxEacKernel(const BgraPixelsView& top, const BgraPixelsView& bottom, const BgraPixelsTarget& output,
                              const GoProMaxEacReframeUniforms& uniforms) {
    goProMaxEacKernel(top, bottom, output, uniforms);
}
void reframeGoProMaxEacKernel(const YuvPixelsView& top, const YuvPixelsView& bottom, const BgraPixelsTarget& output,
                              const GoProMaxEacReframeUniforms& uniforms) {
    withPlainLayouts(top, bottom, [&](const auto& a, const auto& b) { goProMaxEacKernel(a, b, output, uniforms); });
}
void reframeGoProMaxEacKernel(const BgraPixelsView& top, const BgraPixelsView& bottom, const Yuv420Target& output,
                              const GoProMaxEacReframeUniforms& uniforms) {
    goProMaxEacKernel(top, bottom, output, uniforms);
}
void reframeGoProMaxEacKernel(const YuvPixelsView& top, const YuvPixelsView& bottom, const Yuv420Target& output,
                              const GoProMaxEacReframeUniforms& uniforms) {
    withPlainLayouts(top, bottom, [&](const auto& a, const auto& b) { goProMaxEacKernel(a, b, output, uniforms); });
}

}  // namespace kestrovan
