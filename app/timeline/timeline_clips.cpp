/*
 * Copies, clamps and converts to and from JSON the records that make up a timeline. The readers
 * start from a default record and replace missing or unknown values with defaults, so a damaged
 * field does not reject the whole record. The writers leave out several values that equal those
 * defaults, which means a default changed on one side must be changed on the other. The copyWith
 * methods work on a copy of the record and overwrite just the fields set in Changes, without
 * checking ranges.
 */
#include "app/timeline/timeline_clips.h"

#include "app/util/record_json.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

using recordjson::Json;
using recordjson::nameJson;
using recordjson::number;
using recordjson::readEnum;
using recordjson::text;

// Video and GPS staging clips share their first five keys: id, asset and placement.
template <typename C>
void readPlacement(C& clip, const Json& value) {
    // The keys here must match those in placementJson, since both clip kinds are saved and loaded
    // through this pair.
    clip.clipId = recordjson::readId(value, "clipId");
    clip.assetId = recordjson::readText(value, "assetId");
    clip.timelineStartMs = recordjson::readDouble(value, "timelineStartMs", 0.0);
    clip.sourceInMs = recordjson::readDouble(value, "sourceInMs", 0.0);
    clip.sourceOutMs = recordjson::readDouble(value, "sourceOutMs", 0.0);
}

template <typename C>
Json placementJson(const C& clip) {
    Json j = Json::object();
    j["clipId"] = text(clip.clipId);
    j["assetId"] = text(clip.assetId);
    j["timelineStartMs"] = number(clip.timelineStartMs);
    j["sourceInMs"] = number(clip.sourceInMs);
    j["sourceOutMs"] = number(clip.sourceOutMs);
    return j;
}

}  // namespace

TimelineTransitionKind parseTransitionKind(const Json& value) {
    // An unknown kind turns into a cross dissolve, so a transition is kept even when its name is
    // not recognised.
    return readEnum<TimelineTransitionKind>(value).value_or(TimelineTransitionKind::crossDissolve);
}
TimelineTransitionKind parseTransitionKind(const QString& name) {
    return fromName<TimelineTransitionKind>(name.toStdString()).value_or(TimelineTransitionKind::crossDissolve);
}
std::optional<TimelineTransitionDirection> parseTransitionDirection(const Json& value) {
    // Unlike the kind, an unknown direction stays empty and is not replaced by a default one.
    return readEnum<TimelineTransitionDirection>(value);
}
std::optional<TimelineTransitionDirection> parseTransitionDirection(const QString& name) {
    return fromName<TimelineTransitionDirection>(name.toStdString());
}

// --- OverlayTelemetryPolicy ---

const OverlayTelemetryPolicy& OverlayTelemetryPolicy::automatic() {
    // Both optionals are empty in a default policy, which is what isPreferred tests. The one
    // static instance is handed out by reference, and callers that return by value copy it.
    static const OverlayTelemetryPolicy value;
    return value;
}

OverlayTelemetryPolicy OverlayTelemetryPolicy::preferred(OverlayTelemetrySourceKind kind, const QString& sourceId) {
    if (sourceId.isEmpty()) return automatic();
    return {kind, sourceId};
}

OverlayTelemetryPolicy OverlayTelemetryPolicy::fromJson(const Json& value) {
    if (!value.is_object()) return automatic();
    const Json& mode = jsonField(value, "mode");
    // The string check must come first, because get_ref throws on a value of another type.
    if (mode.is_string() && mode.get_ref<const std::string&>() == "auto") return automatic();
    const auto kind = readEnum<OverlayTelemetrySourceKind>(jsonField(value, "preferredKind"));
    const auto sourceId = recordjson::readOptionalText(value, "preferredSourceId");
    // A preference needs both parts; a kind without a source id, or the reverse, falls back to
    // automatic. An id that is present but empty is caught in preferred.
    if (!kind || !sourceId) return automatic();
    return preferred(*kind, *sourceId);
}

Json OverlayTelemetryPolicy::toJson() const {
    Json j = Json::object();
    // A half-filled policy is written as automatic too. Past this check both optionals hold a
    // value, which the dereferences below rely on.
    if (!isPreferred()) {
        j["mode"] = "auto";
        return j;
    }
    j["mode"] = "preferred";
    j["preferredKind"] = nameJson(*preferredKind);
    j["preferredSourceId"] = text(*preferredSourceId);
    return j;
}

// --- ExternalTelemetryBinding ---

ExternalTelemetryBinding ExternalTelemetryBinding::withRanges(double newGpsSourceInMs, double newGpsSourceOutMs,
                                                              double newVideoSourceInMs, double newVideoSourceOutMs) const {
    // The GPS pair comes before the video pair in the parameters, while the struct declares video
    // first. All four are doubles, so swapped arguments would compile without complaint.
    ExternalTelemetryBinding b = *this;
    b.gpsSourceInMs = newGpsSourceInMs;
    b.gpsSourceOutMs = newGpsSourceOutMs;
    b.videoSourceInMs = newVideoSourceInMs;
    b.videoSourceOutMs = newVideoSourceOutMs;
    return b;
}

std::optional<ExternalTelemetryBinding> ExternalTelemetryBinding::clampedTo(double startMs, double endMs) const {
    const double newStart = std::max(startMs, videoSourceInMs);
    const double newEnd = std::min(endMs, videoSourceOutMs);
    // Ranges that only touch leave no length and count as no overlap: a binding over 1000 to 5000
    // clamped to 5000 to 8000 gives nothing.
    if (!(newStart < newEnd)) return std::nullopt;
    // The GPS start moves by as much as the video start, and the new GPS length is the new video
    // length, so both run at the same rate. With video 1000 to 5000 and GPS from 11000, clamping
    // to 2000 to 4000 gives GPS 12000 to 14000. The old GPS end plays no part.
    const double gpsStart = gpsSourceInMs + (newStart - videoSourceInMs);
    return withRanges(gpsStart, gpsStart + (newEnd - newStart), newStart, newEnd);
}

ExternalTelemetryBinding ExternalTelemetryBinding::fromJson(const Json& value) {
    using namespace recordjson;
    ExternalTelemetryBinding b;
    b.bindingId = readId(value, "bindingId");
    b.gpsAssetId = readText(value, "gpsAssetId");
    b.videoSourceInMs = readDouble(value, "videoSourceInMs", 0.0);
    b.videoSourceOutMs = readDouble(value, "videoSourceOutMs", 0.0);
    b.gpsSourceInMs = readDouble(value, "gpsSourceInMs", 0.0);
    b.gpsSourceOutMs = readDouble(value, "gpsSourceOutMs", 0.0);
    const Json& attach = jsonField(value, "attachMethod");
    // The older key is consulted only when the newer one is null. A newer key with an unknown name
    // does not fall back to it but becomes timestamp.
    b.attachMethod = readEnum<ExternalTelemetryAttachMethod>(attach.is_null() ? jsonField(value, "syncMethod") : attach)
                         .value_or(ExternalTelemetryAttachMethod::timestamp);
    b.confidence = readEnum<ExternalTelemetryConfidence>(jsonField(value, "confidence"))
                       .value_or(ExternalTelemetryConfidence::manual);
    b.enabled = readTrueUnlessFalse(value, "enabled");
    return b;
}

Json ExternalTelemetryBinding::toJson() const {
    Json j = Json::object();
    j["bindingId"] = text(bindingId);
    j["gpsAssetId"] = text(gpsAssetId);
    j["videoSourceInMs"] = number(videoSourceInMs);
    j["videoSourceOutMs"] = number(videoSourceOutMs);
    j["gpsSourceInMs"] = number(gpsSourceInMs);
    j["gpsSourceOutMs"] = number(gpsSourceOutMs);
    j["attachMethod"] = nameJson(attachMethod);
    j["confidence"] = nameJson(confidence);
    // Written only when false, since the reader takes a missing key as enabled.
    if (!enabled) j["enabled"] = false;
    return j;
}

// --- VideoClip ---

VideoClip VideoClip::copyWith(const Changes& c) const {
    VideoClip clip = *this;
    if (c.timelineStartMs) clip.timelineStartMs = *c.timelineStartMs;
    // Moving the in point here leaves the stored 360 keyframes as they are, although their reading
    // depends on it; withSourceInMs stores them again to keep their source times.
    if (c.sourceInMs) clip.sourceInMs = *c.sourceInMs;
    if (c.sourceOutMs) clip.sourceOutMs = *c.sourceOutMs;
    if (c.trackIndex) clip.trackIndex = *c.trackIndex;
    if (c.userRotation) clip.userRotation = *c.userRotation;
    if (c.framing) clip.framing = *c.framing;
    // An empty optional in Changes means "keep", so this and insta360 can be replaced here but not
    // removed.
    if (c.flatReframe) clip.flatReframe = c.flatReframe;
    if (c.linkedAudioEnabled) clip.linkedAudioEnabled = *c.linkedAudioEnabled;
    if (c.externalTelemetryBindings) clip.externalTelemetryBindings = *c.externalTelemetryBindings;
    if (c.preferredTelemetryBindingId) clip.preferredTelemetryBindingId = c.preferredTelemetryBindingId;
    if (c.insta360) clip.insta360 = c.insta360;
    // Must follow the assignment of the id above, so that clearing wins when both are requested.
    if (c.clearPreferredTelemetryBindingId) clip.preferredTelemetryBindingId.reset();
    return clip;
}

VideoClip VideoClip::fromJson(const Json& value) {
    using namespace recordjson;
    VideoClip clip;
    readPlacement(clip, value);
    // A negative track is raised to 0, the main track.
    clip.trackIndex = std::max(0, readInt(value, "trackIndex", 0));
    clip.userRotation = readInt(value, "userRotation", 0);
    // Anything but an object leaves the default framing, and for the two reframe settings below
    // leaves the optional empty.
    if (const Json& framing = jsonField(value, "framing"); framing.is_object()) clip.framing = ClipFraming::fromJson(framing);
    if (const Json& flat = jsonField(value, "flatReframe"); flat.is_object()) clip.flatReframe = FlatClipReframeSettings::fromJson(flat);
    clip.linkedAudioEnabled = readTrueUnlessFalse(value, "linkedAudioEnabled");
    clip.externalTelemetryBindings = readList<ExternalTelemetryBinding>(value, "externalTelemetryBindings");
    clip.preferredTelemetryBindingId = readOptionalText(value, "preferredTelemetryBindingId");
    if (const Json& insta = jsonField(value, "insta360"); insta.is_object()) clip.insta360 = Insta360ClipSettings::fromJson(insta);
    return clip;
}

Json VideoClip::toJson() const {
    Json j = placementJson(*this);
    // Track 0 is omitted and comes back as 0 from the reader's default; rotation and framing are
    // written even at their defaults.
    if (trackIndex != 0) j["trackIndex"] = trackIndex;
    j["userRotation"] = userRotation;
    j["framing"] = framing.toJson();
    if (flatReframe) j["flatReframe"] = flatReframe->toJson();
    if (!linkedAudioEnabled) j["linkedAudioEnabled"] = false;
    if (!externalTelemetryBindings.empty()) j["externalTelemetryBindings"] = recordjson::writeList(externalTelemetryBindings);
    if (preferredTelemetryBindingId) j["preferredTelemetryBindingId"] = text(*preferredTelemetryBindingId);
    if (insta360) j["insta360"] = insta360->toJson();
    return j;
}

std::vector<ReframeKeyframe> reframeKeyframesOf(const VideoClip& clip) {
    // Enabled 360 settings win even with an empty list, in which case the flat keyframes are not
    // consulted. The times are returned as stored; sourceTimeKeyframesOf is the variant that
    // converts them to source time.
    if (clip.insta360 && clip.insta360->enabled) return sortedReframeKeyframes(clip.insta360->keyframes);
    std::vector<ReframeKeyframe> out;
    if (clip.flatReframe && clip.flatReframe->enabled) {
        out.reserve(clip.flatReframe->keyframes.size());
        for (const auto& k : clip.flatReframe->keyframes)
            out.push_back({k.sourceTimeMs, SphericalViewport::neutral(), k.interpolation, k.lockAfter});
    }
    return sortedReframeKeyframes(std::move(out));
}

// --- GpsStagingClip ---

GpsStagingClip GpsStagingClip::copyWith(const Changes& c) const {
    // The manual offset has no entry in Changes and is carried over unchanged.
    GpsStagingClip clip = *this;
    if (c.timelineStartMs) clip.timelineStartMs = *c.timelineStartMs;
    if (c.sourceInMs) clip.sourceInMs = *c.sourceInMs;
    if (c.sourceOutMs) clip.sourceOutMs = *c.sourceOutMs;
    return clip;
}

GpsStagingClip GpsStagingClip::fromJson(const Json& value) {
    using namespace recordjson;
    GpsStagingClip clip;
    readPlacement(clip, value);
    clip.manualOffsetMs = readOptionalDouble(value, "manualOffsetMs");
    return clip;
}

Json GpsStagingClip::toJson() const {
    Json j = placementJson(*this);
    recordjson::putIfFinite(j, "manualOffsetMs", manualOffsetMs);
    return j;
}

// --- TimelineTransition ---

TimelineTransition TimelineTransition::copyWith(const Changes& c) const {
    TimelineTransition t = *this;
    if (c.kind) t.kind = *c.kind;
    // The outgoing clip can be replaced but not removed, as an empty value means "keep".
    if (c.outgoingClipId) t.outgoingClipId = c.outgoingClipId;
    if (c.durationMs) t.durationMs = *c.durationMs;
    if (c.curve) t.curve = *c.curve;
    if (c.direction) t.direction = c.direction;
    // A change of kind alone keeps the old direction, so turning a wipe into a dissolve needs
    // clearDirection to drop it. The reset comes last so that it wins over a new direction.
    if (c.clearDirection) t.direction.reset();
    return t;
}

TimelineTransition TimelineTransition::fromJson(const Json& value) {
    using namespace recordjson;
    TimelineTransition t;
    t.transitionId = readId(value, "transitionId");
    t.kind = parseTransitionKind(jsonField(value, "kind"));
    t.outgoingClipId = readOptionalText(value, "outgoingClipId");
    t.incomingClipId = readOptionalText(value, "incomingClipId");
    t.durationMs = readInt(value, "durationMs", 500);
    t.curve = readEnum<TimelineTransitionCurve>(jsonField(value, "curve")).value_or(TimelineTransitionCurve::smoothstep);
    t.direction = parseTransitionDirection(jsonField(value, "direction"));
    // A stored softness of 1.7 is read as 1.0 and -0.2 as 0.0; a missing one gives 0.25.
    t.softness = std::clamp(readDouble(value, "softness", 0.25), 0.0, 1.0);
    return t;
}

Json TimelineTransition::toJson() const {
    Json j = Json::object();
    j["transitionId"] = text(transitionId);
    j["kind"] = nameJson(kind);
    if (outgoingClipId) j["outgoingClipId"] = text(*outgoingClipId);
    if (incomingClipId) j["incomingClipId"] = text(*incomingClipId);
    j["durationMs"] = durationMs;
    j["curve"] = nameJson(curve);
    if (direction) j["direction"] = nameJson(*direction);
    // The exact comparison works because 0.25 has an exact binary form. It must stay equal to the
    // reader's default, or omitted values would come back changed.
    if (softness != 0.25) j["softness"] = number(softness);
    return j;
}

}  // namespace kestrovan
