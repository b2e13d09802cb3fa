/*
 * Renders reframed views on the processor, one output pixel at a time. A ProcessorViewRays built
 * once per picture turns a pixel into a rotated view ray, a sampler finds the nearest source pixel
 * in that direction, and the result is written as opaque BGRA. Rows are shared out in bands over
 * the common thread pool; the bands only read the rays and sources and write their own rows, so
 * they need no locks. In these rays x points right, y up and z forward before rotation.
 */
#include "host/native/processor_reframe.h"

#include "host/native/reframe_projection.h"
#include "host/native/reframe_thread_pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kestrovan {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// The lower bound on the length avoids a division by zero; a zero vector stays zero.
Ray3 normalizedRay(double x, double y, double z) {
    const double length = std::max(std::sqrt(x * x + y * y + z * z), 0.000001);
    return {x / length, y / length, z / length};
}

// Does no range check: callers must pass a column and row inside the picture. The source's alpha
// is ignored.
FisheyeSample sampleAt(const FisheyeSource& source, int column, int row) {
    const uchar* pixel = source.scanLine(row) + qsizetype(column) * 4;
    return {pixel[0], pixel[1], pixel[2], 255, true};
}

void writePixel(uchar* target, uint8_t blue, uint8_t green, uint8_t red) {
    target[0] = blue;
    target[1] = green;
    target[2] = red;
    target[3] = 255;
}

// With back 10, front 21 and weight 0.5 the sum is 15.5, which is stored as 15.
uint8_t mixChannel(uint8_t back, uint8_t front, double frontWeight) {
    const double value = std::clamp(double(back) * (1 - frontWeight) + double(front) * frontWeight, 0.0, 255.0);
    return uint8_t(value);  // truncated
}

}  // namespace

// The trigonometry depends on the viewport alone, so it is done once here and not in ray(), which
// runs for each pixel. The stored sizes are at least 1 because ray() divides by them.
ProcessorViewRays::ProcessorViewRays(const SphericalViewportPayload& viewport, int width, int height)
    : width_(std::max(width, 1)), height_(std::max(height, 1)) {
    const ReframeViewParameters view = reframeViewParameters(viewport, width, height);
    tanHalfH_ = std::tan(view.hFov / 2);
    tanHalfV_ = std::tan(view.vFov / 2);
    globeBlend_ = view.globeProjectionBlend;
    cosRoll_ = std::cos(viewport.rollDeg * kDegree), sinRoll_ = std::sin(viewport.rollDeg * kDegree);
    cosPitch_ = std::cos(viewport.pitchDeg * kDegree), sinPitch_ = std::sin(viewport.pitchDeg * kDegree);
    cosYaw_ = std::cos(viewport.yawDeg * kDegree), sinYaw_ = std::sin(viewport.yawDeg * kDegree);
}

Ray3 ProcessorViewRays::ray(int px, int py) const {
    // Half a pixel is added to aim at the centre: at width 4, column 0 gives -0.75 times the
    // half-width tangent. The next line is reversed because rows count downwards while y points
    // up.
    const double ndcX = ((px + 0.5) / width_ - 0.5) * 2 * tanHalfH_;
    const double ndcY = (0.5 - (py + 0.5) / height_) * 2 * tanHalfV_;
    const Ray3 perspective = normalizedRay(ndcX, ndcY, 1);
    // Inverse stereographic projection, which bends more than the flat view: at ndcX 1 and ndcY 0
    // the perspective ray is 45 degrees off the axis, this one 90. A blend of 0 keeps the
    // perspective ray, 1 the globe ray.
    const Ray3 globe = normalizedRay(2 * ndcX, 2 * ndcY, 1 - (ndcX * ndcX + ndcY * ndcY));
    const Ray3 view = normalizedRay(perspective.x + globeBlend_ * (globe.x - perspective.x),
                                    perspective.y + globeBlend_ * (globe.y - perspective.y),
                                    perspective.z + globeBlend_ * (globe.z - perspective.z));
    // Roll, then pitch, then yaw; not normalised again.
    const double x1 = view.x * cosRoll_ - view.y * sinRoll_;
    const double y1 = view.x * sinRoll_ + view.y * cosRoll_;
    // The centre ray (0, 0, 1) shows the signs: positive pitch lifts it towards +y, and a yaw of
    // 90 degrees then takes an unpitched one to +x.
    const double y2 = y1 * cosPitch_ + view.z * sinPitch_;
    const double z2 = -y1 * sinPitch_ + view.z * cosPitch_;
    const double x3 = x1 * cosYaw_ + z2 * sinYaw_;
    const double z3 = -x1 * sinYaw_ + z2 * cosYaw_;
    return {x3, y2, z3};
}

FisheyeSample sampleEquirectangular(const FisheyeSource& source, const Ray3& ray) {
    // Rounding can leave y slightly beyond 1, where asin would give NaN.
    const double latitude = std::asin(std::clamp(ray.y, -1.0, 1.0));
    const double v = std::clamp(0.5 - latitude / std::numbers::pi, 0.0, 1.0);
    // Forward (+z) falls on the middle of the picture and +x at three quarters. Straight back
    // gives 1.0, which the next line wraps to 0.
    const double turns = std::atan2(ray.x, ray.z) / (2 * std::numbers::pi) + 0.5;
    const double u = turns - std::floor(turns);
    const int column = int(std::clamp(std::round(u * source.width), 0.0, double(source.width - 1)));
    const int row = int(std::clamp(std::round(v * (source.height - 1)), 0.0, double(source.height - 1)));
    return sampleAt(source, column, row);
}

void renderEquirectangularViewport(const FisheyeSource& source, uchar* destination, qsizetype destinationBytesPerRow,
                                   int outputWidth, int outputHeight, const SphericalViewportPayload& viewport) {
    // Unusable input leaves the destination as it was.
    if (source.isEmpty() || !destination || outputWidth <= 0 || outputHeight <= 0) return;
    const ProcessorViewRays rays(viewport, outputWidth, outputHeight);
    // The lambda borrows locals by reference, so the bands must have finished before this function
    // returns.
    ReframeThreadPool::shared().forEachRowBand(outputHeight, [&](int firstRow, int endRow) {
        for (int py = firstRow; py < endRow; ++py) {
            uchar* row = destination + qsizetype(py) * destinationBytesPerRow;
            for (int px = 0; px < outputWidth; ++px) {
                const FisheyeSample sample = sampleEquirectangular(source, rays.ray(px, py));
                writePixel(row + qsizetype(px) * 4, sample.blue, sample.green, sample.red);
            }
        }
    }, reframeThreadLimit());
}

FisheyeSample sampleFisheyeLensOnProcessor(const FisheyeSource& lens, const Ray3& ray, bool isBack,
                                           const FisheyeCalibrationPayload& calibration) {
    double lx = ray.x, ly = ray.y, lz = ray.z;
    if (isBack) {
        lx = -ray.x;
        lz = -ray.z;
        const double backRotation = calibration.backRotationDeg * kDegree;
        if (std::abs(backRotation) > 0.000001) {
            const double c = std::cos(backRotation), s = std::sin(backRotation);
            // Kept apart because the y line still needs the unturned x.
            const double turnedX = lx * c - ly * s;
            ly = lx * s + ly * c;
            lx = turnedX;
        }
    }
    const double maxTheta = calibration.maxThetaDeg * kDegree;
    const double theta = std::acos(std::clamp(lz, -1.0, 1.0));
    if (theta > maxTheta) return {};
    const double radius = std::min(lens.width, lens.height) * calibration.radiusScale;
    // The distance from the centre grows linearly with the angle off the lens axis: with a limit
    // of 100 degrees and a radius of 1000 pixels, 50 degrees lands 500 pixels out.
    const double rho = theta / maxTheta * radius;
    const double planarLength = std::sqrt(lx * lx + ly * ly);
    // Pixel-centre coordinates: the lens centre lies between the two middle pixels of an even frame.
    double sampleX = (lens.width - 1) / 2.0, sampleY = (lens.height - 1) / 2.0;
    // A ray along the axis has no sideways direction to divide by and stays at the centre.
    if (planarLength > 0.000001) {
        sampleX += lx / planarLength * rho;
        sampleY -= ly / planarLength * rho;
    }
    const double column = std::round(sampleX), row = std::round(sampleY);  // halves away from zero
    if (column < 0 || column > lens.width - 1 || row < 0 || row > lens.height - 1) return {};
    return sampleAt(lens, int(column), int(row));
}

void renderDualFisheyeViewport(const FisheyeSource& front, const FisheyeSource& back, const BgraPixelsTarget& output,
                               const SphericalViewportPayload& viewport, const FisheyeCalibrationPayload& calibration) {
    if (front.isEmpty() || output.isEmpty()) return;
    const bool hasBack = !back.isEmpty();
    const double seam = calibration.seamBlendWidth;
    const ProcessorViewRays rays(viewport, output.width, output.height);
    ReframeThreadPool::shared().forEachRowBand(output.height, [&](int firstRow, int endRow) {
        for (int py = firstRow; py < endRow; ++py) {
            uchar* row = output.scanLine(py);
            for (int px = 0; px < output.width; ++px) {
                const Ray3 ray = rays.ray(px, py);
                const FisheyeSample frontSample = sampleFisheyeLensOnProcessor(front, ray, false, calibration);
                const FisheyeSample backSample =
                    hasBack ? sampleFisheyeLensOnProcessor(back, ray, true, calibration) : FisheyeSample{};
                uchar* target = row + qsizetype(px) * 4;
                // Weights matter only where both lenses see the ray; elsewhere the one valid lens
                // is taken whole, or black if there is none.
                if (frontSample.valid && backSample.valid) {
                    double frontWeight;
                    if (seam <= 0.0001) {
                        frontWeight = ray.z >= 0 ? 1.0 : 0.0;
                    } else {
                        // Smoothstep over z from -seam to +seam. With a seam of 0.1, z 0 gives an
                        // even mix, and z 0.05 gives t 0.75 and a front weight of about 0.84.
                        const double t = std::clamp((ray.z + seam) / (2 * seam), 0.0, 1.0);
                        frontWeight = t * t * (3 - 2 * t);
                    }
                    writePixel(target, mixChannel(backSample.blue, frontSample.blue, frontWeight),
                               mixChannel(backSample.green, frontSample.green, frontWeight),
                               mixChannel(backSample.red, frontSample.red, frontWeight));
                } else if (frontSample.valid) {
                    writePixel(target, frontSample.blue, frontSample.green, frontSample.red);
                } else if (backSample.valid) {
                    writePixel(target, backSample.blue, backSample.green, backSample.red);
                } else {
                    writePixel(target, 0, 0, 0);
                }
            }
        }
    }, reframeThreadLimit());
}

}  // namespace kestrovan
