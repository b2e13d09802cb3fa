/*
 * Works out the view a clip shows at a source time by blending between stored keyframes. Both
 * viewportAtSourceMs overloads answer with a base view when reframing is off or no keyframes
 * exist. Otherwise withSorted hands an ordered list to evaluateKeyframes, which picks the span
 * around the time and passes its two views to the interpolate function of that kind. Spherical yaw
 * and roll turn the shorter way round, while flat views blend their crop edges and roll as plain
 * numbers.
 */
#include "app/models/reframe_evaluation.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrovan {
namespace {

double spanProgress(const QString& interpolation, double t) {
    if (interpolation == QLatin1String("linear")) return std::clamp(t, 0.0, 1.0);
    // Keeps the earlier view even at t = 1; evaluateKeyframes settles hold spans itself, so this
    // counts only for direct calls of the interpolate functions.
    if (interpolation == QLatin1String("hold")) return 0.0;
    return smoothstep(t);
}

double lerp(double a, double b, double u) { return a + (b - a) * u; }

// Steps shared by both keyframe kinds: clamp to the ends, find the span, hold or interpolate.
// Answers none only for a time that is not a number.
template <typename K, typename View, typename Interpolate>
std::optional<View> evaluateKeyframes(const std::vector<K>& sorted, double x, Interpolate interpolate) {
    // front() needs a non-empty list, which both callers ensure. Past these checks x lies strictly
    // between the first and last times, so lower_bound cannot return begin() or end() and both
    // neighbours exist. NaN fails both comparisons and is caught just after them.
    if (x <= sorted.front().sourceTimeMs) return sorted.front().viewport;
    if (x >= sorted.back().sourceTimeMs) return sorted.back().viewport;
    if (std::isnan(x)) return std::nullopt;
    // The first pair (a, b) with a <= x <= b: b is the first keyframe at or after x.
    const auto after = std::lower_bound(sorted.begin(), sorted.end(), x,
                                        [](const K& k, double t) { return k.sourceTimeMs < t; });
    const K& b = *after;
    const K& a = *(after - 1);
    const double span = b.sourceTimeMs - a.sourceTimeMs;
    // Keyframes at 1000 and 3000 with x = 1500 give t = 0.25; x exactly on b gives t = 1.
    const double t = span > 0 ? (x - a.sourceTimeMs) / span : 0.0;
    // A hold ends on the later keyframe itself: b's view shows from t = 1, a's view before that.
    if (isHoldSpan(a, b)) return t >= 1 ? b.viewport : a.viewport;
    // The curve of a span belongs to its later keyframe, so a's own interpolation shapes the span
    // before it.
    return interpolate(a.viewport, b.viewport, b.interpolation, t);
}

// Keyframes are stored sorted by the edits; only an unsorted list (from a document) is copied.
template <typename K, typename Sort, typename Use>
auto withSorted(const std::vector<K>& keyframes, Sort sort, Use use) {
    // Equal times count as sorted, so keyframes sharing a time do not cause a copy.
    const bool sorted = std::is_sorted(keyframes.begin(), keyframes.end(),
                                       [](const K& a, const K& b) { return a.sourceTimeMs < b.sourceTimeMs; });
    if (sorted) return use(keyframes);
    // The sorted copy is a temporary that dies with this statement, so `use` must return its
    // result by value.
    return use(sort(keyframes));
}

}  // namespace

double smoothstep(double t) {
    // Clamping keeps times outside the span from overshooting. For t = 0.25 the result is 0.0625 *
    // 2.5 = 0.15625, a slow start.
    const double c = std::clamp(t, 0.0, 1.0);
    return c * c * (3 - 2 * c);
}

double wrapDegrees(double angle) {
    // fmod keeps the sign of the angle, hence the step up for negatives: -190 becomes 170, and
    // -180 becomes 180.
    double r = std::fmod(angle, 360.0);
    if (r < 0) r += 360.0;
    if (r > 180.0) r -= 360.0;
    return r;
}

double lerpAngleDeg(double a, double b, double u) {
    // From 170 to -170 the difference -340 becomes 20, so the turn crosses 180 instead of going
    // back through 0; u = 0.75 gives 185, wrapped to -175.
    double d = b - a;
    while (d > 180) d -= 360;
    while (d < -180) d += 360;
    return wrapDegrees(a + d * u);
}

SphericalViewport interpolateSphericalViewport(const SphericalViewport& a, const SphericalViewport& b,
                                               const QString& interpolation, double t) {
    const double u = spanProgress(interpolation, t);
    SphericalViewport v;
    v.yawDeg = lerpAngleDeg(a.yawDeg, b.yawDeg, u);
    v.rollDeg = lerpAngleDeg(a.rollDeg, b.rollDeg, u);
    v.pitchDeg = lerp(a.pitchDeg, b.pitchDeg, u);
    v.fovDeg = lerp(a.fovDeg, b.fovDeg, u);
    v.distortion = lerp(a.distortion, b.distortion, u);
    // A preset id cannot be blended, so it switches at half of the eased progress.
    v.fovPresetId = u >= 0.5 ? b.fovPresetId : a.fovPresetId;
    return v.normalized();
}

FlatReframeViewport interpolateFlatViewport(const FlatReframeViewport& a, const FlatReframeViewport& b,
                                            const QString& interpolation, double t) {
    const double u = spanProgress(interpolation, t);
    FlatReframeViewport v;
    v.cropRect = FractionRect::fromEdges(lerp(a.cropRect.left, b.cropRect.left, u), lerp(a.cropRect.top, b.cropRect.top, u),
                                         lerp(a.cropRect.right(), b.cropRect.right(), u),
                                         lerp(a.cropRect.bottom(), b.cropRect.bottom(), u));
    v.rollDeg = lerp(a.rollDeg, b.rollDeg, u);
    return v;
}

SphericalViewport viewportAtSourceMs(const Insta360ClipSettings& settings, double sourceMs) {
    if (!settings.enabled || settings.keyframes.empty()) return settings.defaultViewport;
    return withSorted(settings.keyframes, sortedReframeKeyframes, [&](const std::vector<ReframeKeyframe>& sorted) {
        return evaluateKeyframes<ReframeKeyframe, SphericalViewport>(sorted, sourceMs, interpolateSphericalViewport)
            .value_or(settings.defaultViewport);
    });
}

FlatReframeViewport flatViewportFromFraming(const ClipFraming& framing) { return {framing.cropRect, 0.0}; }

FlatReframeViewport viewportAtSourceMs(const ClipFraming& framing, const FlatClipReframeSettings& settings,
                                       double sourceMs) {
    // Serves as the answer for disabled or empty settings and for a time that is not a number;
    // otherwise the keyframe views replace the framing's crop.
    const FlatReframeViewport base = flatViewportFromFraming(framing);
    if (!settings.enabled || settings.keyframes.empty()) return base;
    return withSorted(settings.keyframes, sortedFlatKeyframes, [&](const std::vector<FlatReframeKeyframe>& sorted) {
        return evaluateKeyframes<FlatReframeKeyframe, FlatReframeViewport>(sorted, sourceMs, interpolateFlatViewport)
            .value_or(base);
    });
}

}  // namespace kestrovan
