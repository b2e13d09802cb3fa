#pragma once

// The view of a reframe: which way each output pixel looks into the sphere. View space has +x right,
// +y up and +z forward (the view direction at yaw = pitch = roll = 0); output rows run top to bottom.

#include "host/native/spherical_view_values.h"

#include <cmath>
#include <vector>

namespace kestrovan {

struct ReframeRay {
    float x = 0, y = 0, z = 0;
};

// The angles of a view for an output size, in radians.
struct ReframeViewParameters {
    double hFov = 0;
    double vFov = 0;
    double globeProjectionBlend = 0;  // 0: perspective, 1: stereographic ("little planet")
};

// `fovDeg` limited to 20..170 degrees; vFov from the aspect (width / height, or the width when the
// height is 0 or less); the globe blend eases in from 125 to 165 degrees.
ReframeViewParameters reframeViewParameters(const SphericalViewportPayload& viewport, int width, int height);

// One frame's constants (tangents, cosines and sines) hoisted out of the per-pixel work.
class ReframeProjection {
public:
    // From a parameter block's angles (radians, as floats) for an output of width × height.
    ReframeProjection(int width, int height, float hFov, float vFov, float yaw, float pitch, float roll, float globeBlend);

    int width() const { return width_; }
    int height() const { return height_; }

    // The normalised view ray through the centre of output pixel (px, py), before rotation.
    ReframeRay viewRay(int px, int py) const { return rayFromNdc(ndcX_[size_t(px)], ndcY_[size_t(py)]); }
    // Roll about the view axis, then pitch, then yaw: world = Ryaw·Rpitch·Rroll·view. Not normalised again.
    ReframeRay rotate(const ReframeRay& ray) const {
        const float x1 = ray.x * cosRoll_ - ray.y * sinRoll_;
        const float y1 = ray.x * sinRoll_ + ray.y * cosRoll_;
        const float y2 = y1 * cosPitch_ + ray.z * sinPitch_;
        const float z2 = -y1 * sinPitch_ + ray.z * cosPitch_;
        const float x3 = x1 * cosYaw_ + z2 * sinYaw_;
        const float z3 = -x1 * sinYaw_ + z2 * cosYaw_;
        return {x3, y2, z3};
    }
    ReframeRay worldRay(int px, int py) const { return rotate(viewRay(px, py)); }

    // The pieces of the above for loops that work a whole row at a time.
    struct Rotation {
        float cosRoll, sinRoll, cosPitch, sinPitch, cosYaw, sinYaw;
    };
    const float* columnNdc() const { return ndcX_.data(); }
    float rowNdc(int py) const { return ndcY_[size_t(py)]; }
    float globeBlend() const { return globeBlend_; }
    Rotation rotation() const { return {cosRoll_, sinRoll_, cosPitch_, sinPitch_, cosYaw_, sinYaw_}; }

    static ReframeRay normalized(float x, float y, float z) {
        const float inverse = 1.0f / std::fmax(std::sqrt(x * x + y * y + z * z), 0.000001f);
        return {x * inverse, y * inverse, z * inverse};
    }

private:
    ReframeRay rayFromNdc(float ndcX, float ndcY) const {
        const ReframeRay perspective = normalized(ndcX, ndcY, 1.0f);
        if (globeBlend_ == 0.0f) return perspective;
        // The inverse stereographic projection, mixed in at very wide fields of view.
        const ReframeRay globe = normalized(2 * ndcX, 2 * ndcY, 1 - (ndcX * ndcX + ndcY * ndcY));
        return normalized(perspective.x + globeBlend_ * (globe.x - perspective.x),
                          perspective.y + globeBlend_ * (globe.y - perspective.y),
                          perspective.z + globeBlend_ * (globe.z - perspective.z));
    }

    int width_;
    int height_;
    float globeBlend_;
    float cosRoll_, sinRoll_, cosPitch_, sinPitch_, cosYaw_, sinYaw_;
    std::vector<float> ndcX_;
    std::vector<float> ndcY_;
};

}  // namespace kestrovan
