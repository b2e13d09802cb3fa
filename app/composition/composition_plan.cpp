#include "app/composition/composition_plan.h"

#include "app/util/json_values.h"
#include "app/util/record_json.h"
#include "app/util/saturating_math.h"

#include <QByteArray>
#include <QHashFunctions>

#include <algorithm>
#include <charconv>
#include <limits>
#include <cmath>
#include <string_view>

namespace kestrovan {

using ::qHash;  // Qt's overloads beside the plan's

namespace {

using recordjson::Json;
using recordjson::hashDouble;
using recordjson::number;
using recordjson::text;

// Folds one more value into a running hash (the order of the fields counts).
template <typename T>
size_t fold(size_t seed, const T& value) {
    return QtPrivate::QHashCombine{}(seed, qHash(value));
}
size_t foldDouble(size_t seed, double value) { return QtPrivate::QHashCombine{}(seed, hashDouble(value)); }
template <typename T>
size_t foldOptional(size_t seed, const std::optional<T>& value) {
    seed = fold(seed, value.has_value());
    return value ? fold(seed, *value) : seed;
}
template <typename T>
size_t foldList(size_t seed, const std::vector<T>& items) {
    seed = fold(seed, items.size());
    for (const T& item : items) seed = fold(seed, item);
    return seed;
}
template <typename E>
size_t foldEnum(size_t seed, E value) {
    return fold(seed, static_cast<int>(value));
}

// Where a record's keys go: a JSON tree for toJson, or straight into compact text for the plan that
// crosses the channel. Both are fed by the same writeTo functions below, so the key order, the optional
// keys and the number forms are written down once.
class JsonTreeSink {
public:
    void beginObject() { open(Json::object()); }
    void beginArray() { open(Json::array()); }
    void end() { stack_.pop_back(); }
    void key(const char* name) { key_ = name; }
    void value(int64_t v) { put(Json(v)); }
    void value(int v) { put(Json(v)); }
    void value(double v) { put(number(v)); }
    void value(bool v) { put(Json(v)); }
    void value(const QString& v) { put(text(v)); }
    void value(std::string_view v) { put(Json(std::string(v))); }
    void embed(const Json& v) { put(v); }
    Json take() { return std::move(root_); }

private:
    Json& put(Json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return parent.back();
        }
        Json& slot = parent[key_];
        slot = std::move(v);
        return slot;
    }
    void open(Json container) { stack_.push_back(&put(std::move(container))); }

    Json root_;
    std::vector<Json*> stack_;
    std::string key_;
};

// Writes exactly what Json::dump() writes for the same tree (no whitespace, numbers formatted by the
// same routine, strings escaped the same way), without building the tree first.
class JsonTextSink {
public:
    JsonTextSink() { out_.reserve(1 << 16); }

    void beginObject() { open('{'); }
    void beginArray() { open('['); }
    void end() {
        out_ += closers_.back();
        closers_.pop_back();
        first_.pop_back();
    }
    void key(const char* name) {
        separate();
        out_ += '"';
        out_ += name;  // keys are plain ASCII names
        out_ += "\":";
        afterKey_ = true;
    }
    void value(int64_t v) {
        separate();
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
        out_.append(buffer, result.ptr);
    }
    void value(int v) { value(int64_t(v)); }
    void value(double v) {
        separate();
        if (!std::isfinite(v)) {
            out_ += "null";
            return;
        }
        char buffer[64];
        out_.append(buffer, nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, v));
    }
    void value(bool v) {
        separate();
        out_ += v ? "true" : "false";
    }
    void value(const QString& v) {
        separate();
        out_ += '"';
        bool ascii = true;
        for (const QChar c : v) {
            if (c.unicode() >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (ascii) {
            for (const QChar c : v) escaped(char(c.unicode()));
        } else {
            const QByteArray utf8 = v.toUtf8();
            for (const char c : utf8) escaped(c);
        }
        out_ += '"';
    }
    void value(std::string_view v) {
        separate();
        out_ += '"';
        for (const char c : v) escaped(c);
        out_ += '"';
    }
    void embed(const Json& v) {
        separate();
        out_ += v.dump();
    }
    std::string take() { return std::move(out_); }

private:
    void open(char opener) {
        separate();
        out_ += opener;
        closers_.push_back(opener == '{' ? '}' : ']');
        first_.push_back(true);
    }
    void separate() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (first_.empty()) return;
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
    // Control characters, quotes and backslashes as the JSON writer escapes them; UTF-8 bytes as they are.
    void escaped(char c) {
        switch (c) {
        case '"': out_ += "\\\""; return;
        case '\\': out_ += "\\\\"; return;
        case '\b': out_ += "\\b"; return;
        case '\f': out_ += "\\f"; return;
        case '\n': out_ += "\\n"; return;
        case '\r': out_ += "\\r"; return;
        case '\t': out_ += "\\t"; return;
        default: break;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out_ += "\\u00";
            out_ += hex[(c >> 4) & 0xF];
            out_ += hex[c & 0xF];
            return;
        }
        out_ += c;
    }

    std::string out_;
    std::vector<char> closers_;
    std::vector<bool> first_;
    bool afterKey_ = false;
};

template <typename Sink, typename T>
void field(Sink& sink, const char* name, const T& value) {
    sink.key(name);
    sink.value(value);
}

template <typename Sink, typename E>
void enumField(Sink& sink, const char* name, E value) {
    sink.key(name);
    sink.value(toName(value));
}

template <typename Sink>
void writeTo(Sink& sink, const FractionRect& rect) {
    sink.beginObject();
    field(sink, "x", rect.left);
    field(sink, "y", rect.top);
    field(sink, "w", rect.width);
    field(sink, "h", rect.height);
    sink.end();
}

template <typename Sink>
void writeTo(Sink& sink, const CompositionCanvas& c) {
    sink.beginObject();
    field(sink, "aspectWidth", c.aspectWidth);
    field(sink, "aspectHeight", c.aspectHeight);
    if (c.referenceWidth) field(sink, "referenceWidth", *c.referenceWidth);
    if (c.referenceHeight) field(sink, "referenceHeight", *c.referenceHeight);
    sink.end();
}

template <typename Sink>
void writeTo(Sink& sink, const CompositionSourceDescriptor& s) {
    sink.beginObject();
    field(sink, "sourceId", s.sourceId);
    field(sink, "clipId", s.clipId);
    field(sink, "assetId", s.assetId);
    field(sink, "filePath", s.filePath);
    if (s.pairedLensPath) field(sink, "pairedLensPath", *s.pairedLensPath);
    if (s.proxyPath) field(sink, "proxyPath", *s.proxyPath);
    enumField(sink, "sourceKind", s.sourceKind);
    enumField(sink, "projection", s.projection);
    field(sink, "sourceWidth", s.sourceWidth);
    field(sink, "sourceHeight", s.sourceHeight);
    field(sink, "containerRotation", s.containerRotation);
    field(sink, "frameRate", s.frameRate);
    field(sink, "sourceDurationUs", s.sourceDurationUs);
    field(sink, "available", s.available);
    if (s.posterPath) field(sink, "posterPath", *s.posterPath);
    sink.end();
}

template <typename Sink>
void writeTo(Sink& sink, const CompositionFrameTransform& t) {
    sink.beginObject();
    field(sink, "userRotation", t.userRotation);
    enumField(sink, "frameMode", t.frameMode);
    sink.key("cropRect");
    writeTo(sink, t.cropRect);
    sink.end();
}

template <typename Sink>
void writeTo(Sink& sink, const CompositionFlatViewportKeyframe& k) {
    sink.beginObject();
    field(sink, "sourceTimeUs", k.sourceTimeUs);
    sink.key("cropRect");
    writeTo(sink, k.cropRect);
    if (k.rollDeg != 0) field(sink, "rollDeg", k.rollDeg);
    if (k.interpolation != QLatin1String(kSmoothInterpolation)) field(sink, "interpolation", k.interpolation);
    if (k.lockAfter) field(sink, "lockAfter", true);
    sink.end();
}

template <typename Sink, typename T>
void writeListTo(Sink& sink, const std::vector<T>& items) {
    sink.beginArray();
    for (const T& item : items) writeTo(sink, item);
    sink.end();
}

template <typename Sink>
void writeTo(Sink& sink, const CompositionFlatViewportAnimation& a) {
    sink.beginObject();
    sink.key("keyframes");
    writeListTo(sink, a.keyframes);
    sink.end();
}

template <typename Sink>
void writeTo(Sink& sink, const CompositionOpacityPoint& p) {
    sink.beginObject();
    field(sink, "timelineUs", p.timelineUs);
    field(sink, "opacity", p.opacity);
    sink.end();
}

template <typename Sink>
void writeTo(Sink& sink, const CompositionOpacityCurve& c) {
    writeListTo(sink, c.points);
}

template <typename Sink>
void writeTo(Sink& sink, const CompositionVideoLayer& l) {
    sink.beginObject();
    field(sink, "layerId", l.layerId);
    field(sink, "sourceId", l.sourceId);
    field(sink, "clipId", l.clipId);
    field(sink, "assetId", l.assetId);
    field(sink, "trackIndex", l.trackIndex);
    field(sink, "zIndex", l.zIndex);
    field(sink, "timelineStartUs", l.timelineStartUs);
    field(sink, "timelineEndUs", l.timelineEndUs);
    field(sink, "sourceStartUs", l.sourceStartUs);
    field(sink, "sourceEndUs", l.sourceEndUs);
    sink.key("transform");
    writeTo(sink, l.transform);
    if (l.flatViewport) {
        sink.key("flatViewport");
        writeTo(sink, *l.flatViewport);
    }
    if (l.sphericalViewport) {
        sink.key("sphericalViewport");
        sink.embed(l.sphericalViewport->toJson());
    }
    sink.key("opacity");
    writeTo(sink, l.opacity);
    sink.end();
}

template <typename Sink>
void writeTo(Sink& sink, const CompositionSegment& s) {
    sink.beginObject();
    field(sink, "startUs", s.startUs);
    field(sink, "endUs", s.endUs);
    sink.key("videoLayers");
    writeListTo(sink, s.videoLayers);
    sink.end();
}

template <typename Sink>
void writeTo(Sink& sink, const CompositionTransition& t) {
    sink.beginObject();
    field(sink, "transitionId", t.transitionId);
    enumField(sink, "kind", t.kind);
    field(sink, "outgoingLayerId", t.outgoingLayerId);
    field(sink, "incomingLayerId", t.incomingLayerId);
    field(sink, "startUs", t.startUs);
    field(sink, "endUs", t.endUs);
    enumField(sink, "progress", t.progress);
    sink.key("versionedParameters");
    sink.embed(t.versionedParameters);
    sink.end();
}

template <typename Sink>
void writeTo(Sink& sink, const CompositionPlan& plan, bool withRevision) {
    sink.beginObject();
    field(sink, "schemaVersion", CompositionPlan::schemaVersion);
    if (withRevision) field(sink, "revision", plan.revision);
    sink.key("canvas");
    writeTo(sink, plan.canvas);
    field(sink, "timelineStartUs", plan.timelineStartUs);
    field(sink, "timelineEndUs", plan.timelineEndUs);
    sink.key("sources");
    writeListTo(sink, plan.sources);
    sink.key("segments");
    writeListTo(sink, plan.segments);
    sink.key("transitions");
    writeListTo(sink, plan.transitions);
    sink.end();
}

template <typename T>
Json treeOf(const T& record) {
    JsonTreeSink sink;
    writeTo(sink, record);
    return sink.take();
}


// --- Reading a plan back ---
//
// Outside input on the host's side: lenient throughout, built on the shared JSON value readers.

const Json* planValue(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A nested object; anything else reads as an empty object, so its fields take their defaults.
const Json& planObject(const Json& object, const char* key) {
    static const Json empty = Json::object();
    const Json* value = planValue(object, key);
    return value && value->is_object() ? *value : empty;
}

// A list of objects; a missing key, another type or any element that is not an object gives nothing.
std::optional<std::vector<const Json*>> planObjectList(const Json* value) {
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<const Json*> elements;
    elements.reserve(value->size());
    for (const Json& element : *value) {
        if (!element.is_object()) return std::nullopt;
        elements.push_back(&element);
    }
    return elements;
}

std::vector<const Json*> planObjectListOrEmpty(const Json* value) {
    return planObjectList(value).value_or(std::vector<const Json*>{});
}

// A text of another type takes the default here, where the project's own text reader refuses it.
std::optional<QString> planOptionalText(const Json& object, const char* key) {
    const Json* value = planValue(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string&>());
}
QString planText(const Json& object, const char* key, const QString& fallback = {}) {
    return planOptionalText(object, key).value_or(fallback);
}
// Numbers, booleans and names as every record reads them.
using recordjson::readDouble;
using recordjson::readInt;
using recordjson::readInt64;
std::optional<int> planOptionalInt(const Json& object, const char* key) {
    const std::optional<int64_t> wide = recordjson::readOptionalInt64(object, key);
    if (!wide) return std::nullopt;
    return recordjson::saturatedInt(*wide);
}
template <typename E>
E planEnum(const Json& object, const char* key, E fallback) {
    return recordjson::readEnum<E>(jsonField(object, key)).value_or(fallback);
}

// {"x", "y", "w", "h"} as written, unclamped; anything but an object is the whole picture.
FractionRect planRect(const Json* value) {
    FractionRect rect;
    if (!value || !value->is_object()) return rect;
    rect.left = readDouble(*value, "x", 0);
    rect.top = readDouble(*value, "y", 0);
    rect.width = readDouble(*value, "w", 1);
    rect.height = readDouble(*value, "h", 1);
    return rect;
}

double planSmoothstep(double c) { return c * c * (3 - 2 * c); }

// How a span between two keyframes moves: the earlier one's lock, then the later one's interpolation.
enum class PlanSpanMode { hold, linear, smooth };

PlanSpanMode planSpanMode(bool earlierLocksAfter, const QString& laterInterpolation) {
    if (earlierLocksAfter || laterInterpolation == QLatin1String("hold")) return PlanSpanMode::hold;
    if (laterInterpolation == QLatin1String("linear")) return PlanSpanMode::linear;
    return PlanSpanMode::smooth;
}

double planSpanWeight(PlanSpanMode mode, double u) {
    const double c = std::clamp(u, 0.0, 1.0);
    return mode == PlanSpanMode::smooth ? planSmoothstep(c) : c;
}

// An angle moved the shorter way round from a toward b, in (-180, 180].
double planCircularMix(double a, double b, double w) {
    double d = std::fmod(b - a, 360.0);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    double r = std::fmod(a + w * d, 360.0);
    if (r > 180) r -= 360;
    if (r <= -180) r += 360;
    return r;
}

}  // namespace

CompositionProjection projectionForSourceKind(CompositionSourceKind kind) {
    switch (kind) {
    case CompositionSourceKind::insta360DualFisheye: return CompositionProjection::dualFisheye;
    case CompositionSourceKind::stitchedEquirectangular: return CompositionProjection::equirectangular;
    case CompositionSourceKind::goproMaxRaw: return CompositionProjection::goproMaxEac;
    case CompositionSourceKind::flat:
    case CompositionSourceKind::placeholder: break;
    }
    return CompositionProjection::flat;
}

int64_t compositionFrameDurationUs(double frameRate) {
    if (frameRate > 1) return int64_t(1'000'000.0 / frameRate);
    return 33'333;
}

// --- Canvas ---

CompositionCanvas CompositionCanvas::fromJson(const Json& value) {
    CompositionCanvas c;
    if (!value.is_object()) return c;
    c.aspectWidth = readInt(value, "aspectWidth", c.aspectWidth);
    c.aspectHeight = readInt(value, "aspectHeight", c.aspectHeight);
    c.referenceWidth = planOptionalInt(value, "referenceWidth");
    c.referenceHeight = planOptionalInt(value, "referenceHeight");
    return c;
}

Json CompositionCanvas::toJson() const { return treeOf(*this); }

size_t qHash(const CompositionCanvas& c, size_t seed) noexcept {
    seed = fold(seed, c.aspectWidth);
    seed = fold(seed, c.aspectHeight);
    seed = foldOptional(seed, c.referenceWidth);
    return foldOptional(seed, c.referenceHeight);
}

// --- Sources ---

CompositionSourceDescriptor CompositionSourceDescriptor::placeholder(const QString& clipId, const QString& assetId) {
    CompositionSourceDescriptor s;
    s.sourceId = clipId;
    s.clipId = clipId;
    s.assetId = assetId;
    s.sourceKind = CompositionSourceKind::placeholder;
    s.projection = CompositionProjection::flat;
    s.frameRate = 30;
    s.available = false;
    return s;
}

CompositionSourceDescriptor CompositionSourceDescriptor::fromJson(const Json& value) {
    CompositionSourceDescriptor s;
    s.sourceId = planText(value, "sourceId");
    s.clipId = planText(value, "clipId");
    s.assetId = planText(value, "assetId");
    s.filePath = planText(value, "filePath");
    s.pairedLensPath = planOptionalText(value, "pairedLensPath");
    s.proxyPath = planOptionalText(value, "proxyPath");
    s.sourceKind = planEnum(value, "sourceKind", CompositionSourceKind::placeholder);
    s.projection = planEnum(value, "projection", projectionForSourceKind(s.sourceKind));
    s.sourceWidth = readInt(value, "sourceWidth", 0);
    s.sourceHeight = readInt(value, "sourceHeight", 0);
    s.containerRotation = readInt(value, "containerRotation", 0);
    s.frameRate = readDouble(value, "frameRate", 30.0);
    s.sourceDurationUs = readInt64(value, "sourceDurationUs", 0);
    s.available = recordjson::readTrueUnlessFalse(value, "available");
    s.posterPath = planOptionalText(value, "posterPath");
    return s;
}

Json CompositionSourceDescriptor::toJson() const { return treeOf(*this); }

size_t qHash(const CompositionSourceDescriptor& s, size_t seed) noexcept {
    seed = fold(seed, s.sourceId);
    seed = fold(seed, s.clipId);
    seed = fold(seed, s.assetId);
    seed = fold(seed, s.filePath);
    seed = foldOptional(seed, s.pairedLensPath);
    seed = foldOptional(seed, s.proxyPath);
    seed = foldEnum(seed, s.sourceKind);
    seed = foldEnum(seed, s.projection);
    seed = fold(seed, s.sourceWidth);
    seed = fold(seed, s.sourceHeight);
    seed = fold(seed, s.containerRotation);
    seed = foldDouble(seed, s.frameRate);
    seed = fold(seed, static_cast<qint64>(s.sourceDurationUs));
    seed = fold(seed, s.available);
    return foldOptional(seed, s.posterPath);
}

// --- Layer parts ---

CompositionFrameTransform CompositionFrameTransform::fromJson(const Json& value) {
    CompositionFrameTransform t;
    t.userRotation = readInt(value, "userRotation", 0);
    t.frameMode = planEnum(value, "frameMode", ClipFrameMode::crop);
    t.cropRect = planRect(planValue(value, "cropRect"));
    return t;
}

Json CompositionFrameTransform::toJson() const { return treeOf(*this); }

size_t qHash(const CompositionFrameTransform& t, size_t seed) noexcept {
    seed = fold(seed, t.userRotation);
    seed = foldEnum(seed, t.frameMode);
    return fold(seed, t.cropRect);
}

CompositionFlatViewportKeyframe CompositionFlatViewportKeyframe::fromJson(const Json& value) {
    CompositionFlatViewportKeyframe k;
    k.sourceTimeUs = readInt64(value, "sourceTimeUs", 0);
    k.cropRect = planRect(planValue(value, "cropRect"));
    k.rollDeg = readDouble(value, "rollDeg", 0);
    k.interpolation = planText(value, "interpolation", k.interpolation);
    k.lockAfter = recordjson::readTrueOnlyIfTrue(value, "lockAfter");
    return k;
}

Json CompositionFlatViewportKeyframe::toJson() const { return treeOf(*this); }

size_t qHash(const CompositionFlatViewportKeyframe& k, size_t seed) noexcept {
    seed = fold(seed, static_cast<qint64>(k.sourceTimeUs));
    seed = fold(seed, k.cropRect);
    seed = foldDouble(seed, k.rollDeg);
    seed = fold(seed, k.interpolation);
    return fold(seed, k.lockAfter);
}

std::optional<CompositionFlatViewportAnimation> CompositionFlatViewportAnimation::fromJson(const Json& value) {
    CompositionFlatViewportAnimation a;
    for (const Json* keyframe : planObjectListOrEmpty(planValue(value, "keyframes")))
        a.keyframes.push_back(CompositionFlatViewportKeyframe::fromJson(*keyframe));
    if (a.keyframes.empty()) return std::nullopt;
    std::stable_sort(a.keyframes.begin(), a.keyframes.end(),
                     [](const CompositionFlatViewportKeyframe& x, const CompositionFlatViewportKeyframe& y) {
                         return x.sourceTimeUs < y.sourceTimeUs;
                     });
    return a;
}

Json CompositionFlatViewportAnimation::toJson() const { return treeOf(*this); }

std::optional<FractionRect> CompositionFlatViewportAnimation::cropRectAt(int64_t t) const {
    if (keyframes.empty()) return std::nullopt;
    if (t <= keyframes.front().sourceTimeUs) return keyframes.front().cropRect;
    if (t >= keyframes.back().sourceTimeUs) return keyframes.back().cropRect;
    for (size_t i = 0; i + 1 < keyframes.size(); ++i) {
        const CompositionFlatViewportKeyframe& a = keyframes[i];
        const CompositionFlatViewportKeyframe& b = keyframes[i + 1];
        if (!(a.sourceTimeUs <= t && t <= b.sourceTimeUs)) continue;
        const double v = b.sourceTimeUs != a.sourceTimeUs ? fractionBetween(t, a.sourceTimeUs, b.sourceTimeUs) : 0;
        const PlanSpanMode mode = planSpanMode(a.lockAfter, b.interpolation);
        if (mode == PlanSpanMode::hold) return v >= 1 ? b.cropRect : a.cropRect;
        const double w = planSpanWeight(mode, v);
        const auto mix = [w](double from, double to) { return from + (to - from) * w; };
        FractionRect rect;
        rect.left = mix(a.cropRect.left, b.cropRect.left);
        rect.top = mix(a.cropRect.top, b.cropRect.top);
        rect.width = mix(std::abs(a.cropRect.width), std::abs(b.cropRect.width));
        rect.height = mix(std::abs(a.cropRect.height), std::abs(b.cropRect.height));
        return rect;
    }
    return std::nullopt;
}

size_t qHash(const CompositionFlatViewportAnimation& a, size_t seed) noexcept { return foldList(seed, a.keyframes); }

CompositionSphericalViewportAnimation CompositionSphericalViewportAnimation::fromJson(const Json& value) {
    CompositionSphericalViewportAnimation a;
    try {
        a.settings = Insta360ClipSettings::fromJson(value);
    } catch (const JsonTypeError&) {
        return a;
    }
    a.settings.keyframes = sortedReframeKeyframes(std::move(a.settings.keyframes));
    return a;
}

SphericalViewport CompositionSphericalViewportAnimation::viewportAt(double x) const {
    const std::vector<ReframeKeyframe>& keyframes = settings.keyframes;
    if (!settings.enabled || keyframes.empty()) return settings.defaultViewport;
    if (x <= keyframes.front().sourceTimeMs) return keyframes.front().viewport;
    if (x >= keyframes.back().sourceTimeMs) return keyframes.back().viewport;
    for (size_t i = 0; i + 1 < keyframes.size(); ++i) {
        const ReframeKeyframe& a = keyframes[i];
        const ReframeKeyframe& b = keyframes[i + 1];
        if (!(a.sourceTimeMs <= x && x <= b.sourceTimeMs)) continue;
        const double span = b.sourceTimeMs - a.sourceTimeMs;
        const double u = span != 0 ? (x - a.sourceTimeMs) / span : 0;
        const PlanSpanMode mode = planSpanMode(a.lockAfter, b.interpolation);
        if (mode == PlanSpanMode::hold) return u >= 1 ? b.viewport : a.viewport;
        const double w = planSpanWeight(mode, u);
        SphericalViewport v;
        v.pitchDeg = a.viewport.pitchDeg + (b.viewport.pitchDeg - a.viewport.pitchDeg) * w;
        v.fovDeg = a.viewport.fovDeg + (b.viewport.fovDeg - a.viewport.fovDeg) * w;
        v.yawDeg = planCircularMix(a.viewport.yawDeg, b.viewport.yawDeg, w);
        v.rollDeg = planCircularMix(a.viewport.rollDeg, b.viewport.rollDeg, w);
        return v;
    }
    return settings.defaultViewport;
}

bool CompositionSphericalViewportAnimation::operator==(const CompositionSphericalViewportAnimation& other) const {
    return settings.toJson().dump() == other.settings.toJson().dump();
}

size_t qHash(const CompositionSphericalViewportAnimation& a, size_t seed) noexcept {
    const std::string json = a.settings.toJson().dump();
    return qHash(QByteArrayView(json.data(), qsizetype(json.size())), seed);
}

CompositionOpacityPoint CompositionOpacityPoint::fromJson(const Json& value) {
    return {readInt64(value, "timelineUs", 0), readDouble(value, "opacity", 1.0)};
}

Json CompositionOpacityPoint::toJson() const { return treeOf(*this); }

size_t qHash(const CompositionOpacityPoint& p, size_t seed) noexcept {
    seed = fold(seed, static_cast<qint64>(p.timelineUs));
    return foldDouble(seed, p.opacity);
}

CompositionOpacityCurve CompositionOpacityCurve::opaque() { return {{CompositionOpacityPoint{0, 1.0}}}; }

double CompositionOpacityCurve::valueAt(int64_t t) const {
    if (points.empty()) return 1.0;
    if (t <= points.front().timelineUs) return points.front().opacity;
    if (points.size() == 1 || t >= points.back().timelineUs) return points.back().opacity;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const CompositionOpacityPoint& a = points[i];
        const CompositionOpacityPoint& b = points[i + 1];
        if (!(a.timelineUs <= t && t <= b.timelineUs)) continue;
        const double f = b.timelineUs > a.timelineUs ? fractionBetween(t, a.timelineUs, b.timelineUs) : 1.0;
        return a.opacity + (b.opacity - a.opacity) * f;
    }
    return points.back().opacity;
}

CompositionOpacityCurve CompositionOpacityCurve::fromJson(const Json& value) {
    CompositionOpacityCurve curve;
    const std::vector<const Json*> points = planObjectListOrEmpty(&value);
    curve.points.reserve(points.size());
    for (const Json* point : points) curve.points.push_back(CompositionOpacityPoint::fromJson(*point));
    return curve;
}

Json CompositionOpacityCurve::toJson() const { return treeOf(*this); }

size_t qHash(const CompositionOpacityCurve& c, size_t seed) noexcept { return foldList(seed, c.points); }

// --- Layers, segments and transitions ---

CompositionVideoLayer CompositionVideoLayer::fromJson(const Json& value) {
    CompositionVideoLayer l;
    l.layerId = planText(value, "layerId");
    l.sourceId = planText(value, "sourceId");
    l.clipId = planText(value, "clipId");
    l.assetId = planText(value, "assetId");
    l.trackIndex = readInt(value, "trackIndex", 0);
    l.zIndex = readInt(value, "zIndex", 0);
    l.timelineStartUs = readInt64(value, "timelineStartUs", 0);
    l.timelineEndUs = readInt64(value, "timelineEndUs", 0);
    l.sourceStartUs = readInt64(value, "sourceStartUs", 0);
    l.sourceEndUs = readInt64(value, "sourceEndUs", 0);
    l.transform = CompositionFrameTransform::fromJson(planObject(value, "transform"));
    if (const Json* flat = planValue(value, "flatViewport"); flat && flat->is_object())
        l.flatViewport = CompositionFlatViewportAnimation::fromJson(*flat);
    if (const Json* spherical = planValue(value, "sphericalViewport"); spherical && spherical->is_object())
        l.sphericalViewport = CompositionSphericalViewportAnimation::fromJson(*spherical);
    static const Json noPoints = Json::array();
    const Json* opacity = planValue(value, "opacity");
    l.opacity = CompositionOpacityCurve::fromJson(opacity ? *opacity : noPoints);
    return l;
}

Json CompositionVideoLayer::toJson() const { return treeOf(*this); }

size_t qHash(const CompositionVideoLayer& l, size_t seed) noexcept {
    seed = fold(seed, l.layerId);
    seed = fold(seed, l.sourceId);
    seed = fold(seed, l.clipId);
    seed = fold(seed, l.assetId);
    seed = fold(seed, l.trackIndex);
    seed = fold(seed, l.zIndex);
    seed = fold(seed, static_cast<qint64>(l.timelineStartUs));
    seed = fold(seed, static_cast<qint64>(l.timelineEndUs));
    seed = fold(seed, static_cast<qint64>(l.sourceStartUs));
    seed = fold(seed, static_cast<qint64>(l.sourceEndUs));
    seed = fold(seed, l.transform);
    seed = foldOptional(seed, l.flatViewport);
    seed = foldOptional(seed, l.sphericalViewport);
    return fold(seed, l.opacity);
}

std::optional<CompositionSegment> CompositionSegment::fromJson(const Json& value) {
    const auto layers = planObjectList(planValue(value, "videoLayers"));
    if (!layers) return std::nullopt;
    CompositionSegment s;
    s.startUs = readInt64(value, "startUs", 0);
    s.endUs = readInt64(value, "endUs", 0);
    s.videoLayers.reserve(layers->size());
    for (const Json* layer : *layers) s.videoLayers.push_back(CompositionVideoLayer::fromJson(*layer));
    std::stable_sort(s.videoLayers.begin(), s.videoLayers.end(),
                     [](const CompositionVideoLayer& a, const CompositionVideoLayer& b) { return a.zIndex < b.zIndex; });
    return s;
}

Json CompositionSegment::toJson() const { return treeOf(*this); }

size_t qHash(const CompositionSegment& s, size_t seed) noexcept {
    seed = fold(seed, static_cast<qint64>(s.startUs));
    seed = fold(seed, static_cast<qint64>(s.endUs));
    return foldList(seed, s.videoLayers);
}

double CompositionTransition::progressAt(int64_t t) const {
    double p = endUs > startUs ? fractionBetween(t, startUs, endUs) : 1.0;
    p = std::clamp(p, 0.0, 1.0);
    return progress == CompositionProgressCurve::smoothstep ? planSmoothstep(p) : p;
}

QString CompositionTransition::direction() const { return planText(versionedParameters, "direction", QStringLiteral("left")); }

double CompositionTransition::softness() const { return readDouble(versionedParameters, "softness", 0.25); }

CompositionTransition CompositionTransition::fromJson(const Json& value) {
    CompositionTransition t;
    t.transitionId = planText(value, "transitionId");
    t.kind = planEnum(value, "kind", CompositionTransitionKind::crossDissolve);
    t.outgoingLayerId = planText(value, "outgoingLayerId");
    t.incomingLayerId = planText(value, "incomingLayerId");
    t.startUs = readInt64(value, "startUs", 0);
    t.endUs = readInt64(value, "endUs", 0);
    t.progress = planEnum(value, "progress", CompositionProgressCurve::linear);
    t.versionedParameters = planObject(value, "versionedParameters");
    return t;
}

Json CompositionTransition::toJson() const { return treeOf(*this); }

bool CompositionTransition::operator==(const CompositionTransition& o) const {
    return transitionId == o.transitionId && kind == o.kind && outgoingLayerId == o.outgoingLayerId &&
           incomingLayerId == o.incomingLayerId && startUs == o.startUs && endUs == o.endUs && progress == o.progress &&
           recordjson::equivalent(versionedParameters, o.versionedParameters);
}

size_t qHash(const CompositionTransition& t, size_t seed) noexcept {
    seed = fold(seed, t.transitionId);
    seed = foldEnum(seed, t.kind);
    seed = fold(seed, t.outgoingLayerId);
    seed = fold(seed, t.incomingLayerId);
    seed = fold(seed, static_cast<qint64>(t.startUs));
    seed = fold(seed, static_cast<qint64>(t.endUs));
    seed = foldEnum(seed, t.progress);
    // Maps compare by value; the equivalence hash agrees with that whatever the key order.
    return QtPrivate::QHashCombine{}(seed, recordjson::equivalenceHash(t.versionedParameters));
}

// --- The plan ---

std::optional<CompositionPlan> CompositionPlan::fromJson(const Json& document) {
    const auto sourceList = planObjectList(planValue(document, "sources"));
    if (!sourceList) return std::nullopt;
    const auto segmentList = planObjectList(planValue(document, "segments"));
    if (!segmentList) return std::nullopt;
    CompositionPlan plan;
    plan.revision = readInt(document, "revision", 0);
    plan.canvas = CompositionCanvas::fromJson(planObject(document, "canvas"));
    plan.timelineStartUs = readInt64(document, "timelineStartUs", 0);
    plan.timelineEndUs = readInt64(document, "timelineEndUs", 0);
    plan.sources.reserve(sourceList->size());
    for (const Json* element : *sourceList) {
        if (!planOptionalText(*element, "sourceId")) continue;
        CompositionSourceDescriptor source = CompositionSourceDescriptor::fromJson(*element);
        const auto same = std::find_if(plan.sources.begin(), plan.sources.end(),
                                       [&](const CompositionSourceDescriptor& s) { return s.sourceId == source.sourceId; });
        if (same != plan.sources.end()) *same = std::move(source);
        else plan.sources.push_back(std::move(source));
    }
    plan.segments.reserve(segmentList->size());
    for (const Json* element : *segmentList) {
        if (auto segment = CompositionSegment::fromJson(*element)) plan.segments.push_back(std::move(*segment));
    }
    for (const Json* element : planObjectListOrEmpty(planValue(document, "transitions")))
        plan.transitions.push_back(CompositionTransition::fromJson(*element));
    return plan;
}

std::optional<CompositionPlan> CompositionPlan::fromJsonText(std::string_view text) {
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    return fromJson(document);
}

const CompositionSegment* CompositionPlan::segmentAt(int64_t t) const {
    for (const CompositionSegment& s : segments) {
        if (s.startUs <= t && t < s.endUs) return &s;
    }
    return nullptr;
}

const CompositionTransition* CompositionPlan::transitionAt(int64_t t) const {
    for (const CompositionTransition& tr : transitions) {
        if (tr.startUs <= t && t < tr.endUs) return &tr;
    }
    return nullptr;
}

const CompositionSourceDescriptor* CompositionPlan::source(const QString& sourceId) const {
    for (const CompositionSourceDescriptor& s : sources) {
        if (s.sourceId == sourceId) return &s;
    }
    return nullptr;
}

int64_t CompositionPlan::sourceClampMaxUs(const QString& sourceId) const {
    const CompositionSourceDescriptor* s = source(sourceId);
    if (!s || s->sourceDurationUs <= 0) return 0;
    return std::max<int64_t>(saturatingSub(s->sourceDurationUs, compositionFrameDurationUs(s->frameRate)), 0);
}

Json CompositionPlan::toJson() const {
    JsonTreeSink sink;
    writeTo(sink, *this, true);
    return sink.take();
}

std::string CompositionPlan::toJsonText() const {
    JsonTextSink sink;
    writeTo(sink, *this, true);
    return sink.take();
}

std::string CompositionPlan::comparisonText() const {
    JsonTextSink sink;
    writeTo(sink, *this, false);
    return sink.take();
}

CompositionPlan::Texts CompositionPlan::texts() const {
    Texts texts{toJsonText(), {}};
    // "revision" is the second key of the compact text: the comparison text is the same text with
    // that one entry cut out.
    constexpr std::string_view head = R"({"schemaVersion":1,"revision":)";
    constexpr std::string_view revisionKey = R"("revision":)";
    const size_t revisionEnd = texts.json.find(',', head.size());
    texts.comparison.reserve(texts.json.size());
    texts.comparison.append(texts.json, 0, head.size() - revisionKey.size());
    texts.comparison.append(texts.json, revisionEnd + 1);
    return texts;
}

}  // namespace kestrovan
