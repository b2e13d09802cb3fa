#pragma once

// The reframe kernels: for every output pixel, the view ray of ReframeProjection is turned into the
// source layout's coordinates and the source is read there between pixels, as a texture sampler with
// linear filtering does: the four pixels around the point (in pixel-centre coordinates, clamped at the
// frame's edges; equirectangular columns wrap) mixed by their areas, in 1/256ths. Colours are read and
// written as the GPU would through normalised 8-bit textures: blends round to the nearest value. Each kernel runs over row bands on ReframeThreadPool; the per-ray steps are public so that
// callers (and tests) can follow a single ray.

#include "host/native/bgra_frame_buffer.h"
#include "host/native/reframe_projection.h"

#include <array>
#include <cstdint>
#include <optional>

namespace kestrovan {

// Parameter blocks, slot by slot:
//  0, 1  output width and height (informational: the kernels take the size from the output)
//  2, 3  hFov, vFov (radians)
//  4-6   yaw, pitch, roll (radians)
//  equirectangular: 7 globeProjectionBlend
//  GoPro MAX EAC:   7 globeProjectionBlend, 8 overlap of the face packing in pixels
//  dual fisheye:    7 hasBack (1 or 0), 8 radiusScale, 9 maxTheta (radians), 10 seamBlend,
//                   11 backRotation (radians), 12 globeProjectionBlend
using EquirectangularReframeUniforms = std::array<float, 8>;
using GoProMaxEacReframeUniforms = std::array<float, 9>;
using FisheyeReframeUniforms = std::array<float, 13>;

constexpr uint32_t kOpaqueBlackPixel = 0xFF000000u;

// An encoder's 4:2:0 frame of 8-bit planes to write: BT.601 limited range, as the export states.
// Chroma is the mean of each 2 × 2 block of the view.
struct Yuv420Target {
    uchar* luma = nullptr;
    uchar* cb = nullptr;
    uchar* cr = nullptr;
    qsizetype lumaBytesPerRow = 0;
    qsizetype chromaBytesPerRow = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return luma == nullptr || cb == nullptr || cr == nullptr || width <= 0 || height <= 0; }
};

// Equirectangular: longitude 0 lies between the two middle columns, straight up on the top row. Columns wrap.
uint32_t sampleEquirectangularRay(const BgraPixelsView& source, const ReframeRay& ray);

// The lens model of the fisheye kernel, from slots 7 to 11 of its block.
struct FisheyeLensModel {
    bool hasBack = false;
    float radiusScale = 0.529f;
    float maxTheta = 1.78f;
    float seamBlend = 0.1f;
    float backRotation = 0;

    static FisheyeLensModel fromUniforms(const FisheyeReframeUniforms& uniforms);
};

// One equidistant lens, centred in its frame, for a ray in that lens's own axes: the pixel, or none
// when the ray lies beyond maxTheta or the point falls outside the frame.
std::optional<uint32_t> sampleFisheyeLens(const BgraPixelsView& lens, const ReframeRay& lensRay, float radiusScale,
                                          float maxTheta);
// The back lens looks the other way: the ray is turned half a turn about the vertical, (-x, y, -z), then
// by backRotation about the lens axis.
ReframeRay backLensRay(const ReframeRay& ray, float backRotation);
// Both lenses, mixed across the seam (z = 0) by smoothstep(-seamBlend, seamBlend, z); opaque black
// where neither lens sees the ray.
uint32_t sampleDualFisheyeRay(const BgraPixelsView& front, const BgraPixelsView& back, const FisheyeLensModel& lens,
                              const ReframeRay& ray);

// GoPro MAX: two streams of three equi-angular cube faces each (top: left, front, right; bottom:
// down, back, up, turned), outer faces stored compressed around an overlap band of `overlap` pixels.
uint32_t sampleGoProMaxEacRay(const BgraPixelsView& top, const BgraPixelsView& bottom, float overlap,
                              const ReframeRay& ray);

// The kernels: every pixel of `output` is written. Sources must not be empty. A source of decoded
// planes is read where it lies, only the sampled values turned into colours; a 4:2:0 output gets
// the same picture, luma per pixel and chroma per 2 × 2 block.
void reframeEquirectangularKernel(const BgraPixelsView& source, const BgraPixelsTarget& output,
                                  const EquirectangularReframeUniforms& uniforms);
void reframeEquirectangularKernel(const YuvPixelsView& source, const BgraPixelsTarget& output,
                                  const EquirectangularReframeUniforms& uniforms);
void reframeEquirectangularKernel(const BgraPixelsView& source, const Yuv420Target& output,
                                  const EquirectangularReframeUniforms& uniforms);
void reframeEquirectangularKernel(const YuvPixelsView& source, const Yuv420Target& output,
                                  const EquirectangularReframeUniforms& uniforms);
void reframeFisheyeKernel(const BgraPixelsView& front, const BgraPixelsView& back, const BgraPixelsTarget& output,
                          const FisheyeReframeUniforms& uniforms);
void reframeFisheyeKernel(const YuvPixelsView& front, const YuvPixelsView& back, const BgraPixelsTarget& output,
                          const FisheyeReframeUniforms& uniforms);
void reframeFisheyeKernel(const BgraPixelsView& front, const BgraPixelsView& back, const Yuv420Target& output,
                          const FisheyeReframeUniforms& uniforms);
void reframeFisheyeKernel(const YuvPixelsView& front, const YuvPixelsView& back, const Yuv420Target& output,
                          const FisheyeReframeUniforms& uniforms);
void reframeGoProMaxEacKernel(const BgraPixelsView& top, const BgraPixelsView& bottom, const BgraPixelsTarget& output,
                              const GoProMaxEacReframeUniforms& uniforms);
void reframeGoProMaxEacKernel(const YuvPixelsView& top, const YuvPixelsView& bottom, const BgraPixelsTarget& output,
                              const GoProMaxEacReframeUniforms& uniforms);
void reframeGoProMaxEacKernel(const BgraPixelsView& top, const BgraPixelsView& bottom, const Yuv420Target& output,
                              const GoProMaxEacReframeUniforms& uniforms);
void reframeGoProMaxEacKernel(const YuvPixelsView& top, const YuvPixelsView& bottom, const Yuv420Target& output,
                              const GoProMaxEacReframeUniforms& uniforms);

// The kernels read eight pixels at a time with AVX2 where the processor has it, else one at a time;
// both give the same bytes. Tests turn the vector reads off to compare the two.
void setReframeVectorReads(bool enabled);
bool reframeVectorReadsInUse();

// Calls `kernel(first, second)` with the frames' decoded planes when both carry them (the same
// layout and colour is not required), else with their BGRA pixels.
template <typename Kernel>
void withReframeSources(const BgraFrameBuffer& first, const BgraFrameBuffer& second, const Kernel& kernel) {
    const YuvPixelsView firstPlanes = first.yuvView(), secondPlanes = second.yuvView();
    if (!firstPlanes.isEmpty() && !secondPlanes.isEmpty()) {
        kernel(firstPlanes, secondPlanes);
    } else {
        kernel(first.view(), second.view());
    }
}

}  // namespace kestrovan
