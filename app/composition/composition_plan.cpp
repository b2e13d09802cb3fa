#include "app/composition/composition_plan.h"

#include "app/util/record_json.h"

#include <QByteArray>
#include <QHashFunctions>

#include <charconv>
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

// --- Canvas ---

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

Json CompositionFrameTransform::toJson() const { return treeOf(*this); }

size_t qHash(const CompositionFrameTransform& t, size_t seed) noexcept {
    seed = fold(seed, t.userRotation);
    seed = foldEnum(seed, t.frameMode);
    return fold(seed, t.cropRect);
}

Json CompositionFlatViewportKeyframe::toJson() const { return treeOf(*this); }

size_t qHash(const CompositionFlatViewportKeyframe& k, size_t seed) noexcept {
    seed = fold(seed, static_cast<qint64>(k.sourceTimeUs));
    seed = fold(seed, k.cropRect);
    seed = foldDouble(seed, k.rollDeg);
    seed = fold(seed, k.interpolation);
    return fold(seed, k.lockAfter);
}

Json CompositionFlatViewportAnimation::toJson() const { return treeOf(*this); }

size_t qHash(const CompositionFlatViewportAnimation& a, size_t seed) noexcept { return foldList(seed, a.keyframes); }

bool CompositionSphericalViewportAnimation::operator==(const CompositionSphericalViewportAnimation& other) const {
    return settings.toJson().dump() == other.settings.toJson().dump();
}

size_t qHash(const CompositionSphericalViewportAnimation& a, size_t seed) noexcept {
    const std::string json = a.settings.toJson().dump();
    return qHash(QByteArrayView(json.data(), qsizetype(json.size())), seed);
}

Json CompositionOpacityPoint::toJson() const { return treeOf(*this); }

size_t qHash(const CompositionOpacityPoint& p, size_t seed) noexcept {
    seed = fold(seed, static_cast<qint64>(p.timelineUs));
    return foldDouble(seed, p.opacity);
}

CompositionOpacityCurve CompositionOpacityCurve::opaque() { return {{CompositionOpacityPoint{0, 1.0}}}; }

Json CompositionOpacityCurve::toJson() const { return treeOf(*this); }

size_t qHash(const CompositionOpacityCurve& c, size_t seed) noexcept { return foldList(seed, c.points); }

// --- Layers, segments and transitions ---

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

Json CompositionSegment::toJson() const { return treeOf(*this); }

size_t qHash(const CompositionSegment& s, size_t seed) noexcept {
    seed = fold(seed, static_cast<qint64>(s.startUs));
    seed = fold(seed, static_cast<qint64>(s.endUs));
    return foldList(seed, s.videoLayers);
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
