/*
 * Reads, writes, copies and hashes the framing records of a clip, from a plain crop rectangle up
 * to keyframed flat and 360-degree views. Larger records delegate to the ones they contain, and
 * both keyframe kinds go through the same templates. Crop rectangles are forced inside the picture
 * while being read, but view angles are kept as stored until normalized is called. Several writers
 * omit fields that hold their default, so a default has to stay the same in the struct, the reader
 * and the writer. Keyframe lists keep their stored order; the two functions at the end give
 * time-ordered copies.
 */
#include "app/models/clip_framing.h"

#include "app/util/record_json.h"
#include "app/util/json_values.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>

namespace kestrovan {

using ::qHash;  // Qt's overloads beside our record ones

namespace {

using recordjson::Json;
using recordjson::hashDouble;
using recordjson::number;

// The first of the keys that holds a JSON number; text and other values count as missing.
std::optional<double> firstNumber(const Json& object, const char* key, const char* legacyKey) {
    // The choice is made per field, so one rectangle may mix both layouts, such as "x" with
    // "width". The newer key wins when both hold numbers.
    if (auto value = jsonDouble(jsonField(object, key))) return value;
    return jsonDouble(jsonField(object, legacyKey));
}

double viewAngle(const Json& object, const char* key, double fallback) {
    return recordjson::numberOrNumericText(jsonField(object, key)).value_or(fallback);
}

// Into (-180, 180]: 180 stays, -180 becomes 180.
double wrapDegrees(double angle) {
    // fmod keeps the sign of the angle, so negative results are first lifted into 0..360: -190
    // becomes 170, and 270 becomes -90. An infinite or NaN angle comes out as NaN.
    double r = std::fmod(angle, 360.0);
    if (r < 0) r += 360.0;
    if (r > 180.0) r -= 360.0;
    return r;
}

// NaN times sort last so that the order stays strict.
template <typename K>
void sortBySourceTime(std::vector<K>& keyframes) {
    // The sort is stable, so keyframes with equal times keep their relative order from the list.
    std::stable_sort(keyframes.begin(), keyframes.end(), [](const K& a, const K& b) {
        if (std::isnan(a.sourceTimeMs)) return false;
        return std::isnan(b.sourceTimeMs) || a.sourceTimeMs < b.sourceTimeMs;
    });
}

// Both keyframe kinds share their layout; only the time reader and the view type differ.
template <typename K>
K keyframeCopy(const K& k, const typename K::Changes& c) {
    // Interpolation is taken from the source keyframe because Changes has no entry for it. The
    // values are positional and must follow the field order of both keyframe structs.
    return {c.sourceTimeMs.value_or(k.sourceTimeMs), c.viewport.value_or(k.viewport), k.interpolation,
            c.lockAfter.value_or(k.lockAfter)};
}

template <typename K>
K readKeyframe(const Json& value, double sourceTimeMs) {
    // The caller passes the time already read, since the two kinds accept different JSON for it. A
    // viewport that is not an object leaves the default view of the kind K.
    K k;
    k.sourceTimeMs = sourceTimeMs;
    const Json& viewport = jsonField(value, "viewport");
    if (viewport.is_object()) k.viewport = decltype(k.viewport)::fromJson(viewport);
    k.interpolation = recordjson::readText(value, "interpolation", kSmoothInterpolation);
    k.lockAfter = recordjson::readTrueOnlyIfTrue(value, "lockAfter");
    return k;
}

template <typename K>
Json keyframeJson(const K& k) {
    Json j = Json::object();
    j["sourceTimeMs"] = number(k.sourceTimeMs);
    j["viewport"] = k.viewport.toJson();
    // Smooth is also what readKeyframe falls back to, so leaving it out loses nothing. Time and
    // viewport are written even when they hold defaults.
    if (k.interpolation != QLatin1String(kSmoothInterpolation)) j["interpolation"] = recordjson::text(k.interpolation);
    if (k.lockAfter) j["lockAfter"] = true;
    return j;
}

}  // namespace

// --- FractionRect ---

FractionRect FractionRect::fromJson(const Json& value) {
    if (!value.is_object()) return full();
    const double x = std::clamp(firstNumber(value, "x", "left").value_or(0.0), 0.0, 1.0);
    const double y = std::clamp(firstNumber(value, "y", "top").value_or(0.0), 0.0, 1.0);
    // The lower bound stops a zero or negative size from producing an empty crop.
    const double w = std::clamp(firstNumber(value, "w", "width").value_or(1.0), 0.001, 1.0);
    const double h = std::clamp(firstNumber(value, "h", "height").value_or(1.0), 0.001, 1.0);
    // Sizes are settled first and the origin then gives way, so a rectangle that is too far right
    // is shifted rather than narrowed: x 0.8 with w 0.5 gives left 0.5 and keeps the width 0.5.
    const double left = std::min(x, 1.0 - w);
    const double top = std::min(y, 1.0 - h);
    return {left, top, w, h};
}

Json FractionRect::toJson() const {
    Json j = Json::object();
    j["x"] = number(left);
    j["y"] = number(top);
    j["w"] = number(width);
    j["h"] = number(height);
    return j;
}

const FractionRect& FractionRect::full() {
    static const FractionRect value;
    return value;
}

size_t qHash(const FractionRect& rect, size_t seed) noexcept {
    // Hashes the right and bottom edges instead of the size because operator== compares edges. Two
    // rectangles whose sizes differ only by rounding can be equal, and equal rectangles need equal
    // hashes.
    seed = hashDouble(rect.left, seed);
    seed = hashDouble(rect.top, seed);
    seed = hashDouble(rect.right(), seed);
    return hashDouble(rect.bottom(), seed);
}

// --- ClipFraming ---

ClipFraming ClipFraming::copyWith(const FractionRect& newCropRect, std::optional<ClipFrameMode> newMode) const {
    return {newMode.value_or(mode), newCropRect};
}

ClipFraming ClipFraming::fromJson(const Json& value) {
    ClipFraming framing;
    framing.mode = recordjson::readEnum<ClipFrameMode>(jsonField(value, "mode")).value_or(ClipFrameMode::crop);
    // A cropRect that is not an object gives the full picture, so crop mode then cuts nothing
    // away.
    framing.cropRect = FractionRect::fromJson(jsonField(value, "cropRect"));
    return framing;
}

Json ClipFraming::toJson() const {
    Json j = Json::object();
    j["mode"] = recordjson::nameJson(mode);
    j["cropRect"] = cropRect.toJson();
    return j;
}

size_t qHash(const ClipFraming& framing, size_t seed) noexcept {
    return qHash(framing.cropRect, qHash(static_cast<int>(framing.mode), seed));
}

// --- FlatReframeViewport ---

FlatReframeViewport FlatReframeViewport::fromJson(const Json& value) {
    // The roll is kept as read, neither wrapped nor clamped, unlike the crop, which is forced
    // inside the picture.
    return {FractionRect::fromJson(jsonField(value, "cropRect")), recordjson::readDouble(value, "rollDeg", 0.0)};
}

Json FlatReframeViewport::toJson() const {
    Json j = Json::object();
    j["cropRect"] = cropRect.toJson();
    // Zero is the value the reader falls back to, so an unrotated view stores its crop alone.
    if (rollDeg != 0) j["rollDeg"] = number(rollDeg);
    return j;
}

size_t qHash(const FlatReframeViewport& viewport, size_t seed) noexcept {
    return hashDouble(viewport.rollDeg, qHash(viewport.cropRect, seed));
}

// --- FlatReframeKeyframe ---

FlatReframeKeyframe FlatReframeKeyframe::copyWith(const Changes& c) const { return keyframeCopy(*this, c); }

FlatReframeKeyframe FlatReframeKeyframe::fromJson(const Json& value) {
    // Only a JSON number is a time here; older flat keyframes never stored text.
    return readKeyframe<FlatReframeKeyframe>(value, recordjson::readDouble(value, "sourceTimeMs", 0.0));
}

Json FlatReframeKeyframe::toJson() const { return keyframeJson(*this); }

// Covers the same four fields as the defaulted operator==. A field added to the struct should be
// added here too, or keyframes differing only in it will collide.
size_t qHash(const FlatReframeKeyframe& keyframe, size_t seed) noexcept {
    seed = hashDouble(keyframe.sourceTimeMs, seed);
    seed = qHash(keyframe.viewport, seed);
    seed = qHash(keyframe.interpolation, seed);
    return qHash(keyframe.lockAfter, seed);
}

// --- FlatClipReframeSettings ---

const FlatClipReframeSettings& FlatClipReframeSettings::defaults() {
    static const FlatClipReframeSettings value;
    return value;
}

FlatClipReframeSettings FlatClipReframeSettings::fromJson(const Json& value) {
    return {recordjson::readTrueUnlessFalse(value, "enabled"), recordjson::readList<FlatReframeKeyframe>(value, "keyframes")};
}

Json FlatClipReframeSettings::toJson() const {
    Json j = Json::object();
    // Written only when it differs from the default, so an absent key has to be read as enabled.
    if (!enabled) j["enabled"] = false;
    if (!keyframes.empty()) j["keyframes"] = recordjson::writeList(keyframes);
    return j;
}

size_t qHash(const FlatClipReframeSettings& settings, size_t seed) noexcept {
    seed = qHash(settings.enabled, seed);
    // Each keyframe's hash seeds the next, which makes the result depend on list order, just as
    // operator== does.
    seed = qHash(settings.keyframes.size(), seed);
    for (const auto& k : settings.keyframes) seed = qHash(k, seed);
    return seed;
}

// --- SphericalViewport ---

SphericalViewport SphericalViewport::copyWith(const Changes& c) const {
    // Distortion has no entry in Changes, so it is carried over; the list follows the field order
    // of the struct.
    return {c.yawDeg.value_or(yawDeg), c.pitchDeg.value_or(pitchDeg), c.rollDeg.value_or(rollDeg),
            c.fovDeg.value_or(fovDeg), c.fovPresetId.value_or(fovPresetId), distortion};
}

SphericalViewport SphericalViewport::normalized() const {
    // Yaw and roll repeat every full turn and are wrapped, while pitch stops at straight up or
    // down: yaw 190 becomes -170, pitch 120 becomes 90. The preset name is not adjusted when the
    // field of view is clamped, for example from 10 to 20.
    return {wrapDegrees(yawDeg), std::clamp(pitchDeg, -90.0, 90.0), wrapDegrees(rollDeg),
            std::clamp(fovDeg, 20.0, 170.0), fovPresetId, distortion};
}

const SphericalViewport& SphericalViewport::neutral() {
    static const SphericalViewport value;
    return value;
}

SphericalViewport SphericalViewport::fromJson(const Json& value) {
    // Each field falls back on its own, so one unreadable angle does not discard the others.
    // Out-of-range values survive, and a caller that needs bounded angles must call normalized.
    SphericalViewport v;
    v.yawDeg = viewAngle(value, "yawDeg", 0.0);
    v.pitchDeg = viewAngle(value, "pitchDeg", 0.0);
    v.rollDeg = viewAngle(value, "rollDeg", 0.0);
    v.fovDeg = viewAngle(value, "fovDeg", 90.0);
    v.fovPresetId = recordjson::readText(value, "fovPresetId", QStringLiteral("linear"));
    v.distortion = viewAngle(value, "distortion", 0.0);
    return v;
}

Json SphericalViewport::toJson() const {
    Json j = Json::object();
    j["yawDeg"] = number(yawDeg);
    j["pitchDeg"] = number(pitchDeg);
    j["rollDeg"] = number(rollDeg);
    j["fovDeg"] = number(fovDeg);
    // The four angles are written even at their defaults; only the preset and distortion may be
    // left out.
    if (fovPresetId != QLatin1String("linear")) j["fovPresetId"] = recordjson::text(fovPresetId);
    if (distortion != 0) j["distortion"] = number(distortion);
    return j;
}

size_t qHash(const SphericalViewport& v, size_t seed) noexcept {
    seed = hashDouble(v.yawDeg, seed);
    seed = hashDouble(v.pitchDeg, seed);
    seed = hashDouble(v.rollDeg, seed);
    seed = hashDouble(v.fovDeg, seed);
    seed = qHash(v.fovPresetId, seed);
    return hashDouble(v.distortion, seed);
}

// --- ReframeKeyframe ---

ReframeKeyframe ReframeKeyframe::copyWith(const Changes& c) const { return keyframeCopy(*this, c); }

ReframeKeyframe ReframeKeyframe::fromJson(const Json& value) {
    // Unlike the flat reader, this one also takes a time stored as numeric text; anything else
    // becomes 0.
    return readKeyframe<ReframeKeyframe>(value, recordjson::numberOrNumericText(jsonField(value, "sourceTimeMs")).value_or(0.0));
}

Json ReframeKeyframe::toJson() const { return keyframeJson(*this); }

// --- Insta360ClipSettings ---

Insta360ClipSettings Insta360ClipSettings::copyWith(const Changes& c) const {
    // Starting from a full copy keeps the enabled flag and the three lock and stabilisation flags,
    // which Changes cannot set. An empty keyframe list that is given clears the keyframes, while
    // an absent one keeps them.
    Insta360ClipSettings s = *this;
    if (c.defaultViewport) s.defaultViewport = *c.defaultViewport;
    if (c.keyframes) s.keyframes = *c.keyframes;
    return s;
}

const Insta360ClipSettings& Insta360ClipSettings::defaults() {
    static const Insta360ClipSettings value;
    return value;
}

Insta360ClipSettings Insta360ClipSettings::fromJson(const Json& value) {
    Insta360ClipSettings s;
    s.enabled = recordjson::readTrueUnlessFalse(value, "enabled");
    s.flowState = recordjson::readTrueUnlessFalse(value, "flowState");
    s.horizonLock = recordjson::readTrueOnlyIfTrue(value, "horizonLock");
    s.directionLock = recordjson::readTrueOnlyIfTrue(value, "directionLock");
    const Json& viewport = jsonField(value, "defaultViewport");
    // Without a viewport object the struct's own default view stays in place.
    if (viewport.is_object()) s.defaultViewport = SphericalViewport::fromJson(viewport);
    s.keyframes = recordjson::readList<ReframeKeyframe>(value, "keyframes");
    return s;
}

Json Insta360ClipSettings::toJson() const {
    Json j = Json::object();
    // Each flag is written only when it departs from its default: the first two start true, the
    // two locks start false.
    if (!enabled) j["enabled"] = false;
    if (!flowState) j["flowState"] = false;
    if (horizonLock) j["horizonLock"] = true;
    if (directionLock) j["directionLock"] = true;
    // Written unconditionally, so default settings do not become an empty object as the flat ones
    // do.
    j["defaultViewport"] = defaultViewport.toJson();
    if (!keyframes.empty()) j["keyframes"] = recordjson::writeList(keyframes);
    return j;
}

std::vector<ReframeKeyframe> sortedReframeKeyframes(std::vector<ReframeKeyframe> keyframes) {
    // The parameter is taken by value, so the sort works on this function's own list and the
    // caller's order stays intact.
    sortBySourceTime(keyframes);
    return keyframes;
}

std::vector<FlatReframeKeyframe> sortedFlatKeyframes(std::vector<FlatReframeKeyframe> keyframes) {
    sortBySourceTime(keyframes);
    return keyframes;
}

}  // namespace kestrovan
