#pragma once

// The processor paths of the preview's reframing, used when a renderer cannot run: dual fisheye and
// equirectangular in double precision with byte pixels (colours truncated, not rounded). They follow
// the renderers' projection except where noted: the equirectangular column is clamped to the last
// one instead of wrapping to column 0, and the fisheye seam is taken as given (a width of 0 gives a
// hard edge at which the front lens wins).

#include "host/native/bgra_frame_buffer.h"
#include "host/native/spherical_view_values.h"

#include <cstdint>

namespace kestrovan {

// A locked BGRA source picture.
using FisheyeSource = BgraPixelsView;

struct Ray3 {
    double x = 0, y = 0, z = 0;
};

struct FisheyeSample {
    uint8_t blue = 0, green = 0, red = 0, alpha = 255;
    bool valid = false;
};

// The rotated view ray through the centre of output pixel (px, py) of an output width × height.
class ProcessorViewRays {
public:
    ProcessorViewRays(const SphericalViewportPayload& viewport, int width, int height);
    Ray3 ray(int px, int py) const;

private:
    int width_, height_;
    double tanHalfH_, tanHalfV_, globeBlend_;
    double cosRoll_, sinRoll_, cosPitch_, sinPitch_, cosYaw_, sinYaw_;
};

// One nearest-pixel equirectangular read; always valid, alpha 255.
FisheyeSample sampleEquirectangular(const FisheyeSource& source, const Ray3& ray);

// Writes every pixel of the output from the equirectangular source.
void renderEquirectangularViewport(const FisheyeSource& source, uchar* destination, qsizetype destinationBytesPerRow,
                                   int outputWidth, int outputHeight, const SphericalViewportPayload& viewport);

// One lens of the dual-fisheye model for a rotated ray (`isBack`: turned half a turn about the
// vertical, then by backRotation); invalid beyond maxTheta or outside the frame.
FisheyeSample sampleFisheyeLensOnProcessor(const FisheyeSource& lens, const Ray3& ray, bool isBack,
                                           const FisheyeCalibrationPayload& calibration);

// Writes every pixel of the output from the two lenses; `back` may be empty (front lens only).
void renderDualFisheyeViewport(const FisheyeSource& front, const FisheyeSource& back, const BgraPixelsTarget& output,
                               const SphericalViewportPayload& viewport, const FisheyeCalibrationPayload& calibration);

}  // namespace kestrovan
