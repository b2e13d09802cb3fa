/*
 * Reads the plan document into plain records and answers time queries on them. Sources are parsed
 * first, because each layer takes its clamp from its source's duration and frame rate; segments
 * with their layers, transitions and canvas values follow. The small readers at the top turn
 * absent or ill-typed values into defaults, while a bad "sources" or "segments" list ends the
 * parse with nothing. The viewport, crop and opacity queries share one shape: times outside the
 * list take an end entry, otherwise the first neighbouring pair holding the time is mixed. The two
 * keyframed queries rely on the sort done during parsing.
 */
#include "host/composition/composition_plan_model.h"

#include "app/util/json_values.h"
#include "app/util/saturating_math.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

// Returns a pointer into the document, valid only while that document lives unchanged. A key that
// holds a JSON null gives a pointer to that null value, not a null pointer, so readers still have
// to check the type.
const Json* field(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A nested object; anything else reads as an empty object, so its fields take their defaults.
const Json& objectField(const Json& object, const char* key) {
    // Static, because the function returns a reference that must outlive the call.
    static const Json empty = Json::object();
    const Json* value = field(object, key);
    return value && value->is_object() ? *value : empty;
}

// A list of objects; a missing key, another type or any element that is not an object gives nothing.
std::optional<std::vector<const Json*>> objectList(const Json* value) {
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<const Json*> elements;
    elements.reserve(value->size());
    for (const Json& element : *value) {
        if (!element.is_object()) return std::nullopt;
        elements.push_back(&element);
    }
    return elements;
}

// For lists that may be absent without failing the plan. The all-or-nothing rule still holds:
// keyframes written as [{...}, 5] come out as no keyframes, not as one.
std::vector<const Json*> objectListOrEmpty(const Json* value) { return objectList(value).value_or(std::vector<const Json*>{}); }

// Numbers are not turned into text, so a "sourceId" of 7 counts as missing.
std::optional<QString> textValue(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

// Only true and false count; a "lockAfter" of 1 falls back to the default.
std::optional<bool> boolValue(const Json* value) {
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// The fallback replaces a missing or non-text value only. An empty string in the document is kept.
QString text(const Json& object, const char* key, const QString& fallback) {
    return textValue(field(object, key)).value_or(fallback);
}
int integer(const Json& object, const char* key, int fallback) { return intValue(field(object, key)).value_or(fallback); }
int64_t integer64(const Json& object, const char* key, int64_t fallback) {
    return int64Value(field(object, key)).value_or(fallback);
}
double number(const Json& object, const char* key, double fallback) {
    return doubleValue(field(object, key)).value_or(fallback);
}
bool boolean(const Json& object, const char* key, bool fallback) { return boolValue(field(object, key)).value_or(fallback); }

// Eases with zero slope at both ends: 0.25 gives 0.0625 * 2.5 = 0.15625. It expects c in 0 to 1,
// which both callers ensure by clamping.
double smoothstep(double c) { return c * c * (3 - 2 * c); }

// How a span between two keyframes moves: the earlier one's lock, then the later one's interpolation.
enum class SpanMode { hold, linear, smooth };

// The lock on the earlier keyframe wins over whatever the later one asks for. Any text other than
// "hold" or "linear" is smooth. Since a span reads the later keyframe's interpolation, that of the
// first keyframe has no effect.
SpanMode spanMode(bool earlierLocksAfter, const QString& laterInterpolation) {
    if (earlierLocksAfter || laterInterpolation == QLatin1String("hold")) return SpanMode::hold;
    if (laterInterpolation == QLatin1String("linear")) return SpanMode::linear;
    return SpanMode::smooth;
}

// Both callers return before this for a hold, so only linear and smooth spans need a weight.
double spanWeight(SpanMode mode, double u) {
    const double c = std::clamp(u, 0.0, 1.0);
    return mode == SpanMode::smooth ? smoothstep(c) : c;
}

// An angle moved the shorter way round from a toward b, in (-180, 180].
double circularMix(double a, double b, double w) {
    // std::fmod keeps the sign of its first operand, so the difference lies between -360 and 360
    // and one correction is enough. From 350 to 10 it is -340, which becomes 20; halfway gives
    // 360, which folds to 0. An exact half turn keeps its sign and so its direction.
    double d = std::fmod(b - a, 360.0);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    double r = std::fmod(a + w * d, 360.0);
    if (r > 180) r -= 360;
    // The test includes -180, so that a half turn is always written as 180.
    if (r <= -180) r += 360;
    return r;
}

PlanSource parseSource(const Json& object, const QString& sourceId) {
    PlanSource source;
    source.sourceId = sourceId;
    source.filePath = text(object, "filePath", {});
    // Stays optional, so a missing path can be told from an empty one.
    source.pairedLensPath = textValue(field(object, "pairedLensPath"));
    source.sourceKind = text(object, "sourceKind", source.sourceKind);
    source.sourceWidth = integer(object, "sourceWidth", 0);
    source.sourceHeight = integer(object, "sourceHeight", 0);
    source.containerRotation = integer(object, "containerRotation", 0);
    source.frameRate = number(object, "frameRate", 30.0);
    source.sourceDurationUs = integer64(object, "sourceDurationUs", 0);
    source.available = boolean(object, "available", true);
    return source;
}

// The source's duration less one frame: 10,000,000 us at 25 fps gives 9,960,000. An unknown source
// or a duration of 0 or less gives 0, and a duration shorter than a frame gives 0 instead of a
// negative time.
int64_t sourceClampMaxUs(const QHash<QString, PlanSource>& sources, const QString& sourceId) {
    const auto it = sources.constFind(sourceId);
    if (it == sources.cend() || it->sourceDurationUs <= 0) return 0;
    const int64_t limit = saturatingSub(it->sourceDurationUs, planFrameDurationUs(it->frameRate));
    return std::max<int64_t>(limit, 0);
}

// Needs the complete source table, since the clamp is worked out here and stored in the layer. A
// layer naming an unknown source is still kept, with a clamp of 0.
PlanLayer parseLayer(const Json& object, const QHash<QString, PlanSource>& sources) {
    PlanLayer layer;
    layer.layerId = text(object, "layerId", {});
    layer.sourceId = text(object, "sourceId", {});
    layer.zIndex = integer(object, "zIndex", 0);
    layer.timelineStartUs = integer64(object, "timelineStartUs", 0);
    layer.timelineEndUs = integer64(object, "timelineEndUs", 0);
    layer.sourceStartUs = integer64(object, "sourceStartUs", 0);
    layer.sourceEndUs = integer64(object, "sourceEndUs", 0);
    const Json& transform = objectField(object, "transform");
    layer.userRotation = integer(transform, "userRotation", 0);
    layer.cropRect = rectValue(field(transform, "cropRect")).value_or(PlanRect{});
    // Points are stored as listed, without sorting; opacity() depends on that order.
    for (const Json* point : objectListOrEmpty(field(object, "opacity"))) {
        layer.opacityPoints.push_back({integer64(*point, "timelineUs", 0), number(*point, "opacity", 1.0)});
    }
    // Both viewports are parsed only from an object. PlanSphericalViewport::parse would turn a
    // JSON null into an enabled default viewport, and the layer would then seem to have one.
    const Json* spherical = field(object, "sphericalViewport");
    if (spherical && spherical->is_object()) layer.sphericalViewport = PlanSphericalViewport::parse(spherical);
    const Json* flat = field(object, "flatViewport");
    if (flat && flat->is_object()) layer.flatViewport = PlanFlatViewport::parse(flat);
    layer.sourceClampMaxUs = sourceClampMaxUs(sources, layer.sourceId);
    return layer;
}

// Direction and softness are read from the nested "versionedParameters" object, not from the
// transition itself. The layer ids are not checked against the layers.
PlanTransition parseTransition(const Json& object) {
    PlanTransition transition;
    transition.transitionId = text(object, "transitionId", {});
    transition.kind = text(object, "kind", transition.kind);
    transition.outgoingLayerId = text(object, "outgoingLayerId", {});
    transition.incomingLayerId = text(object, "incomingLayerId", {});
    transition.startUs = integer64(object, "startUs", 0);
    transition.endUs = integer64(object, "endUs", 0);
    transition.progress = text(object, "progress", transition.progress);
    const Json& parameters = objectField(object, "versionedParameters");
    transition.direction = text(parameters, "direction", transition.direction);
    transition.softness = number(parameters, "softness", transition.softness);
    return transition;
}

}  // namespace

std::optional<int64_t> int64Value(const Json* value) {
    if (!value) return std::nullopt;
    return jsonInt(*value);
}

std::optional<int> intValue(const Json* value) {
    const auto wide = int64Value(value);
    if (!wide) return std::nullopt;
    // Clamped before narrowing, so 5,000,000,000 becomes 2,147,483,647 instead of wrapping round.
    return int(std::clamp<int64_t>(*wide, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::optional<double> doubleValue(const Json* value) {
    if (!value) return std::nullopt;
    return jsonDouble(*value);
}

// Only a null pointer gives nothing. A value that is present but not an object gives the whole
// picture, and a partial object is filled up: {"w": 0.5} reads as 0, 0, 0.5, 1.
std::optional<PlanRect> rectValue(const Json* value) {
    if (!value) return std::nullopt;
    PlanRect rect;
    if (!value->is_object()) return rect;
    rect.x = number(*value, "x", 0);
    rect.y = number(*value, "y", 0);
    rect.width = number(*value, "w", 1);
    rect.height = number(*value, "h", 1);
    return rect;
}

SphericalViewportPayload sphericalViewportFromJson(const Json* value) {
    SphericalViewportPayload viewport;
    if (!value || !value->is_object()) return viewport;
    viewport.yawDeg = number(*value, "yawDeg", 0);
    viewport.pitchDeg = number(*value, "pitchDeg", 0);
    viewport.rollDeg = number(*value, "rollDeg", 0);
    viewport.fovDeg = number(*value, "fovDeg", 90);
    return viewport;
}

// The fraction is cut off: 29.97 fps gives 33,366. A NaN rate fails the comparison and takes the
// fixed value too.
int64_t planFrameDurationUs(double frameRate) {
    if (frameRate > 1) return int64_t(1'000'000.0 / frameRate);
    return 33'333;
}

std::optional<PlanSphericalViewport> PlanSphericalViewport::parse(const Json* value) {
    if (!value) return std::nullopt;
    PlanSphericalViewport result;
    for (const Json* keyframe : objectListOrEmpty(field(*value, "keyframes"))) {
        PlanSphericalKeyframe k;
        k.sourceTimeMs = number(*keyframe, "sourceTimeMs", 0);
        k.viewport = sphericalViewportFromJson(field(*keyframe, "viewport"));
        k.interpolation = text(*keyframe, "interpolation", k.interpolation);
        k.lockAfter = boolean(*keyframe, "lockAfter", false);
        result.keyframes.push_back(std::move(k));
    }
    // viewport() takes the ends from front and back and searches neighbouring pairs, so it needs
    // ascending times. Stability matters for keyframes at one time, which make a jump: the earlier
    // listed one ends the span before, the later one starts the span after.
    std::stable_sort(result.keyframes.begin(), result.keyframes.end(),
                     [](const PlanSphericalKeyframe& a, const PlanSphericalKeyframe& b) { return a.sourceTimeMs < b.sourceTimeMs; });
    result.enabled = boolean(*value, "enabled", true);
    result.defaultViewport = sphericalViewportFromJson(field(*value, "defaultViewport"));
    return result;
}

// With smooth keyframes at 1000 ms (yaw 350) and 2000 ms (yaw 10), 1250 ms gives u = 0.25 and w =
// 0.15625, so yaw is 353.125, folded to -6.875. At the ends and in a hold the stored view is
// returned as it is, without folding.
SphericalViewportPayload PlanSphericalViewport::viewport(double x) const {
    if (!enabled || keyframes.empty()) return defaultViewport;
    if (x <= keyframes.front().sourceTimeMs) return keyframes.front().viewport;
    if (x >= keyframes.back().sourceTimeMs) return keyframes.back().viewport;
    for (size_t i = 0; i + 1 < keyframes.size(); ++i) {
        const PlanSphericalKeyframe& a = keyframes[i];
        const PlanSphericalKeyframe& b = keyframes[i + 1];
        // Both ends count, so a time exactly on an inner keyframe belongs to the pair that ends
        // there.
        if (!(a.sourceTimeMs <= x && x <= b.sourceTimeMs)) continue;
        const double span = b.sourceTimeMs - a.sourceTimeMs;
        const double u = span != 0 ? (x - a.sourceTimeMs) / span : 0;
        const SpanMode mode = spanMode(a.lockAfter, b.interpolation);
        // Because the pair includes its later end, u reaches 1 at b's own time. Without this test
        // a held view would still show there, although b has begun.
        if (mode == SpanMode::hold) return u >= 1 ? b.viewport : a.viewport;
        const double w = spanWeight(mode, u);
        SphericalViewportPayload v;
        v.pitchDeg = a.viewport.pitchDeg + (b.viewport.pitchDeg - a.viewport.pitchDeg) * w;
        v.fovDeg = a.viewport.fovDeg + (b.viewport.fovDeg - a.viewport.fovDeg) * w;
        v.yawDeg = circularMix(a.viewport.yawDeg, b.viewport.yawDeg, w);
        v.rollDeg = circularMix(a.viewport.rollDeg, b.viewport.rollDeg, w);
        return v;
    }
    // A NaN time gets here, since it fails every comparison above.
    return defaultViewport;
}

std::optional<PlanFlatViewport> PlanFlatViewport::parse(const Json* value) {
    if (!value) return std::nullopt;
    PlanFlatViewport result;
    for (const Json* keyframe : objectListOrEmpty(field(*value, "keyframes"))) {
        PlanFlatKeyframe k;
        k.sourceTimeUs = integer64(*keyframe, "sourceTimeUs", 0);
        k.cropRect = rectValue(field(*keyframe, "cropRect")).value_or(PlanRect{});
        k.interpolation = text(*keyframe, "interpolation", k.interpolation);
        k.lockAfter = boolean(*keyframe, "lockAfter", false);
        result.keyframes.push_back(std::move(k));
    }
    // Keeps the rule that a flat viewport has at least one keyframe, so a layer without usable
    // keyframes has no flat viewport at all.
    if (result.keyframes.empty()) return std::nullopt;
    std::stable_sort(result.keyframes.begin(), result.keyframes.end(),
                     [](const PlanFlatKeyframe& a, const PlanFlatKeyframe& b) { return a.sourceTimeUs < b.sourceTimeUs; });
    return result;
}

// Works like the spherical query, but on whole microseconds and without angles. A time outside the
// keyframes takes the nearest end's rectangle unchanged.
std::optional<PlanRect> PlanFlatViewport::cropRect(int64_t t) const {
    if (keyframes.empty()) return std::nullopt;
    if (t <= keyframes.front().sourceTimeUs) return keyframes.front().cropRect;
    if (t >= keyframes.back().sourceTimeUs) return keyframes.back().cropRect;
    for (size_t i = 0; i + 1 < keyframes.size(); ++i) {
        const PlanFlatKeyframe& a = keyframes[i];
        const PlanFlatKeyframe& b = keyframes[i + 1];
        if (!(a.sourceTimeUs <= t && t <= b.sourceTimeUs)) continue;
        const double v = b.sourceTimeUs != a.sourceTimeUs ? fractionBetween(t, a.sourceTimeUs, b.sourceTimeUs) : 0;
        const SpanMode mode = spanMode(a.lockAfter, b.interpolation);
        if (mode == SpanMode::hold) return v >= 1 ? b.cropRect : a.cropRect;
        const double w = spanWeight(mode, v);
        const auto mix = [w](double from, double to) { return from + (to - from) * w; };
        PlanRect rect;
        rect.x = mix(a.cropRect.x, b.cropRect.x);
        rect.y = mix(a.cropRect.y, b.cropRect.y);
        // Sizes are mixed by magnitude: from -0.5 to 1, halfway gives 0.75, not 0.25. Only mixed
        // rectangles are treated this way; end and held ones keep their stored signs.
        rect.width = mix(std::abs(a.cropRect.width), std::abs(b.cropRect.width));
        rect.height = mix(std::abs(a.cropRect.height), std::abs(b.cropRect.height));
        return rect;
    }
    return std::nullopt;
}

// Expects the points in ascending time, as nothing sorts them. With points at 0 us (opacity 0) and
// 1,000,000 us (opacity 1), 250,000 us gives 0.25.
double PlanLayer::opacity(int64_t t) const {
    if (opacityPoints.empty()) return 1.0;
    if (t <= opacityPoints.front().timelineUs) return opacityPoints.front().opacity;
    if (opacityPoints.size() == 1 || t >= opacityPoints.back().timelineUs) return opacityPoints.back().opacity;
    for (size_t i = 0; i + 1 < opacityPoints.size(); ++i) {
        const PlanOpacityPoint& a = opacityPoints[i];
        const PlanOpacityPoint& b = opacityPoints[i + 1];
        if (!(a.timelineUs <= t && t <= b.timelineUs)) continue;
        // Two points at the same time make a step, and the weight of 1.0 picks the later one.
        const double f = b.timelineUs > a.timelineUs ? fractionBetween(t, a.timelineUs, b.timelineUs) : 1.0;
        return a.opacity + (b.opacity - a.opacity) * f;
    }
    return opacityPoints.back().opacity;
}

// In a window from 1,000,000 to 2,000,000 us, 1,250,000 gives 0.25, or 0.15625 when eased. The
// clamp holds times before and after the window at 0 and 1. Any progress text other than
// "smoothstep" is linear.
double PlanTransition::progressAt(int64_t t) const {
    double p = endUs > startUs ? fractionBetween(t, startUs, endUs) : 1.0;
    p = std::clamp(p, 0.0, 1.0);
    return progress == QLatin1String("smoothstep") ? smoothstep(p) : p;
}

std::optional<CompositionPlanModel> CompositionPlanModel::parse(const Json& document) {
    // An empty array passes and gives a plan without sources; only a missing or malformed list
    // fails.
    const auto sourceList = objectList(field(document, "sources"));
    if (!sourceList) return std::nullopt;
    CompositionPlanModel plan;
    for (const Json* element : *sourceList) {
        const auto sourceId = textValue(field(*element, "sourceId"));
        if (!sourceId) continue;
        // Inserting replaces an equal key, so of two sources with one id the later one stays.
        plan.sources.insert(*sourceId, parseSource(*element, *sourceId));
    }

    const auto segmentList = objectList(field(document, "segments"));
    if (!segmentList) return std::nullopt;
    for (const Json* element : *segmentList) {
        const auto layerList = objectList(field(*element, "videoLayers"));
        // A segment whose layer list is missing or malformed is dropped whole, leaving its time
        // uncovered. An empty list keeps the segment, without layers.
        if (!layerList) continue;
        PlanSegment segment;
        segment.layers.reserve(layerList->size());
        for (const Json* layer : *layerList) segment.layers.push_back(parseLayer(*layer, plan.sources));
        // Stable, so layers with equal zIndex keep their document order and the later listed one
        // lies higher.
        std::stable_sort(segment.layers.begin(), segment.layers.end(),
                         [](const PlanLayer& a, const PlanLayer& b) { return a.zIndex < b.zIndex; });
        segment.startUs = integer64(*element, "startUs", 0);
        segment.endUs = integer64(*element, "endUs", 0);
        plan.segments.push_back(std::move(segment));
    }

    for (const Json* element : objectListOrEmpty(field(document, "transitions"))) {
        plan.transitions.push_back(parseTransition(*element));
    }

    const Json& canvas = objectField(document, "canvas");
    plan.canvasAspectWidth = integer(canvas, "aspectWidth", 16);
    plan.canvasAspectHeight = integer(canvas, "aspectHeight", 9);
    plan.revision = integer(document, "revision", 0);
    plan.timelineStartUs = integer64(document, "timelineStartUs", 0);
    plan.timelineEndUs = integer64(document, "timelineEndUs", 0);
    return plan;
}

// The end is exclusive, so with segments 0 to 1000 and 1000 to 2000 the time 1000 belongs to the
// second, and 2000 to none. The pointer goes into the model's own vector and is valid only while
// that stays unchanged.
const PlanSegment* CompositionPlanModel::segment(int64_t t) const {
    for (const PlanSegment& s : segments) {
        if (s.startUs <= t && t < s.endUs) return &s;
    }
    return nullptr;
}

const PlanTransition* CompositionPlanModel::transition(int64_t t) const {
    for (const PlanTransition& tr : transitions) {
        if (tr.startUs <= t && t < tr.endUs) return &tr;
    }
    return nullptr;
}

// The pointer refers to the entry inside the hash, so it must not be kept across a change to the
// sources.
const PlanSource* CompositionPlanModel::source(const QString& sourceId) const {
    const auto it = sources.constFind(sourceId);
    return it == sources.cend() ? nullptr : &*it;
}

}  // namespace kestrovan
