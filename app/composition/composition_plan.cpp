#include "app/composition/composition_plan.h"

#include "app/timeline/record_json.h"

#include <QHashFunctions>

namespace kestrovan {

using ::qHash;  // Qt's overloads beside the plan's

namespace {

using recordjson::Json;
using recordjson::hashDouble;
using recordjson::nameJson;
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

Json cropRectJson(const FractionRect& rect) { return rect.toJson(); }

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

Json CompositionCanvas::toJson() const {
    Json j = Json::object();
    j["aspectWidth"] = aspectWidth;
    j["aspectHeight"] = aspectHeight;
    if (referenceWidth) j["referenceWidth"] = *referenceWidth;
    if (referenceHeight) j["referenceHeight"] = *referenceHeight;
    return j;
}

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

Json CompositionSourceDescriptor::toJson() const {
    Json j = Json::object();
    j["sourceId"] = text(sourceId);
    j["clipId"] = text(clipId);
    j["assetId"] = text(assetId);
    j["filePath"] = text(filePath);
    if (pairedLensPath) j["pairedLensPath"] = text(*pairedLensPath);
    if (proxyPath) j["proxyPath"] = text(*proxyPath);
    j["sourceKind"] = nameJson(sourceKind);
    j["projection"] = nameJson(projection);
    j["sourceWidth"] = sourceWidth;
    j["sourceHeight"] = sourceHeight;
    j["containerRotation"] = containerRotation;
    j["frameRate"] = number(frameRate);
    j["sourceDurationUs"] = sourceDurationUs;
    j["available"] = available;
    if (posterPath) j["posterPath"] = text(*posterPath);
    return j;
}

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

Json CompositionFrameTransform::toJson() const {
    Json j = Json::object();
    j["userRotation"] = userRotation;
    j["frameMode"] = nameJson(frameMode);
    j["cropRect"] = cropRectJson(cropRect);
    return j;
}

size_t qHash(const CompositionFrameTransform& t, size_t seed) noexcept {
    seed = fold(seed, t.userRotation);
    seed = foldEnum(seed, t.frameMode);
    return fold(seed, t.cropRect);
}

Json CompositionFlatViewportKeyframe::toJson() const {
    Json j = Json::object();
    j["sourceTimeUs"] = sourceTimeUs;
    j["cropRect"] = cropRectJson(cropRect);
    if (rollDeg != 0) j["rollDeg"] = number(rollDeg);
    if (interpolation != QLatin1String(kSmoothInterpolation)) j["interpolation"] = text(interpolation);
    if (lockAfter) j["lockAfter"] = true;
    return j;
}

size_t qHash(const CompositionFlatViewportKeyframe& k, size_t seed) noexcept {
    seed = fold(seed, static_cast<qint64>(k.sourceTimeUs));
    seed = fold(seed, k.cropRect);
    seed = foldDouble(seed, k.rollDeg);
    seed = fold(seed, k.interpolation);
    return fold(seed, k.lockAfter);
}

Json CompositionFlatViewportAnimation::toJson() const {
    Json j = Json::object();
    j["keyframes"] = recordjson::writeList(keyframes);
    return j;
}

size_t qHash(const CompositionFlatViewportAnimation& a, size_t seed) noexcept { return foldList(seed, a.keyframes); }

bool CompositionSphericalViewportAnimation::operator==(const CompositionSphericalViewportAnimation& other) const {
    return settings.toJson().dump() == other.settings.toJson().dump();
}

size_t qHash(const CompositionSphericalViewportAnimation& a, size_t seed) noexcept {
    const std::string json = a.settings.toJson().dump();
    return qHash(QByteArrayView(json.data(), qsizetype(json.size())), seed);
}

Json CompositionOpacityPoint::toJson() const {
    Json j = Json::object();
    j["timelineUs"] = timelineUs;
    j["opacity"] = number(opacity);
    return j;
}

size_t qHash(const CompositionOpacityPoint& p, size_t seed) noexcept {
    seed = fold(seed, static_cast<qint64>(p.timelineUs));
    return foldDouble(seed, p.opacity);
}

CompositionOpacityCurve CompositionOpacityCurve::opaque() { return {{CompositionOpacityPoint{0, 1.0}}}; }

Json CompositionOpacityCurve::toJson() const { return recordjson::writeList(points); }

size_t qHash(const CompositionOpacityCurve& c, size_t seed) noexcept { return foldList(seed, c.points); }

// --- Layers, segments and transitions ---

Json CompositionVideoLayer::toJson() const {
    Json j = Json::object();
    j["layerId"] = text(layerId);
    j["sourceId"] = text(sourceId);
    j["clipId"] = text(clipId);
    j["assetId"] = text(assetId);
    j["trackIndex"] = trackIndex;
    j["zIndex"] = zIndex;
    j["timelineStartUs"] = timelineStartUs;
    j["timelineEndUs"] = timelineEndUs;
    j["sourceStartUs"] = sourceStartUs;
    j["sourceEndUs"] = sourceEndUs;
    j["transform"] = transform.toJson();
    if (flatViewport) j["flatViewport"] = flatViewport->toJson();
    if (sphericalViewport) j["sphericalViewport"] = sphericalViewport->toJson();
    j["opacity"] = opacity.toJson();
    return j;
}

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

Json CompositionSegment::toJson() const {
    Json j = Json::object();
    j["startUs"] = startUs;
    j["endUs"] = endUs;
    j["videoLayers"] = recordjson::writeList(videoLayers);
    return j;
}

size_t qHash(const CompositionSegment& s, size_t seed) noexcept {
    seed = fold(seed, static_cast<qint64>(s.startUs));
    seed = fold(seed, static_cast<qint64>(s.endUs));
    return foldList(seed, s.videoLayers);
}

Json CompositionTransition::toJson() const {
    Json j = Json::object();
    j["transitionId"] = text(transitionId);
    j["kind"] = nameJson(kind);
    j["outgoingLayerId"] = text(outgoingLayerId);
    j["incomingLayerId"] = text(incomingLayerId);
    j["startUs"] = startUs;
    j["endUs"] = endUs;
    j["progress"] = nameJson(progress);
    j["versionedParameters"] = versionedParameters;
    return j;
}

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
    Json j = Json::object();
    j["schemaVersion"] = schemaVersion;
    j["revision"] = revision;
    j["canvas"] = canvas.toJson();
    j["timelineStartUs"] = timelineStartUs;
    j["timelineEndUs"] = timelineEndUs;
    j["sources"] = recordjson::writeList(sources);
    j["segments"] = recordjson::writeList(segments);
    j["transitions"] = recordjson::writeList(transitions);
    return j;
}

std::string CompositionPlan::toJsonText() const { return toJson().dump(); }

std::string CompositionPlan::comparisonText() const {
    Json j = toJson();
    j.erase("revision");
    return j.dump();
}

}  // namespace kestrovan
