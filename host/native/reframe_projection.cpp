/*
 * Works out a view's opening angles and tabulates, for each output column and row, where pixel
 * centres fall on a plane one unit ahead of the eye. The constructor does the trigonometry once;
 * the header's inline methods then combine a column entry, a row entry and the stored cosines and
 * sines into a ray.
 */
#include "host/native/reframe_projection.h"

#include <algorithm>
#include <numbers>

namespace kestrovan {

ReframeViewParameters reframeViewParameters(const SphericalViewportPayload& viewport, int width, int height) {
    constexpr double degree = std::numbers::pi / 180.0;
    const double fovDeg = viewport.fovDeg >= 170 ? 170.0 : std::max(viewport.fovDeg, 20.0);
    const double aspect = height > 0 ? double(width) / double(height) : double(width);
    ReframeViewParameters view;
    view.hFov = fovDeg * degree;
    view.vFov = 2 * std::atan(std::tan(view.hFov / 2) / aspect);
    // Smoothstep: 135 degrees gives t = 0.25 and a blend of 0.15625.
    const double t = std::clamp((view.hFov - 125 * degree) / (165 * degree - 125 * degree), 0.0, 1.0);
    view.globeProjectionBlend = t * t * (3 - 2 * t);
    return view;
}

ReframeProjection::ReframeProjection(int width, int height, float hFov, float vFov, float yaw, float pitch, float roll,
                                     float globeBlend)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), globeBlend_(globeBlend) {
    cosRoll_ = std::cos(roll), sinRoll_ = std::sin(roll);
    cosPitch_ = std::cos(pitch), sinPitch_ = std::sin(pitch);
    cosYaw_ = std::cos(yaw), sinYaw_ = std::sin(yaw);
    const float tanHalfH = std::tan(hFov / 2);
    const float tanHalfV = std::tan(vFov / 2);
    ndcX_.resize(size_t(width_));
    ndcY_.resize(size_t(height_));
    // The half pixel keeps the columns symmetric about the axis: width 4 at 90 degrees gives
    // -0.75, -0.25, 0.25, 0.75.
    for (int px = 0; px < width_; ++px) ndcX_[size_t(px)] = ((float(px) + 0.5f) / float(width_) - 0.5f) * 2 * tanHalfH;
    for (int py = 0; py < height_; ++py) ndcY_[size_t(py)] = (0.5f - (float(py) + 0.5f) / float(height_)) * 2 * tanHalfV;
}

}  // namespace kestrovan
