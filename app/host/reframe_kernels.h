#pragma once

// The reframe kernels: for every output pixel, the view ray of ReframeProjection is turned into the
// source layout's coordinates and the nearest source pixel is read. Colours are read and written as
// the GPU would through normalised 8-bit textures: copies are exact and blends round to the nearest
// value. Each kernel runs over row bands on ReframeThreadPool; the per-ray steps are public so that
// callers (and tests) can follow a single ray.

#include "app/host/bgra_frame_buffer.h"
#include "app/host/reframe_projection.h"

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

// Equirectangular: longitude 0 is the middle column, straight up the top row. Columns wrap.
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
// The back lens looks the other way and is read mirrored, (-x, y, -z), then turned by backRotation.
ReframeRay backLensRay(const ReframeRay& ray, float backRotation);
// Both lenses, mixed across the seam (z = 0) by smoothstep(-seamBlend, seamBlend, z); opaque black
// where neither lens sees the ray.
uint32_t sampleDualFisheyeRay(const BgraPixelsView& front, const BgraPixelsView& back, const FisheyeLensModel& lens,
                              const ReframeRay& ray);

// GoPro MAX: two streams of three equi-angular cube faces each (top: left, front, right; bottom:
// down, back, up, turned), outer faces stored compressed around an overlap band of `overlap` pixels.
uint32_t sampleGoProMaxEacRay(const BgraPixelsView& top, const BgraPixelsView& bottom, float overlap,
                              const ReframeRay& ray);

// The kernels: every pixel of `output` is written. Sources must not be empty.
void reframeEquirectangularKernel(const BgraPixelsView& source, const BgraPixelsTarget& output,
                                  const EquirectangularReframeUniforms& uniforms);
void reframeFisheyeKernel(const BgraPixelsView& front, const BgraPixelsView& back, const BgraPixelsTarget& output,
                          const FisheyeReframeUniforms& uniforms);
void reframeGoProMaxEacKernel(const BgraPixelsView& top, const BgraPixelsView& bottom, const BgraPixelsTarget& output,
                              const GoProMaxEacReframeUniforms& uniforms);

}  // namespace kestrovan
