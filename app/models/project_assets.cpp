/*
 * Converts the project's media, GPS and canvas records to and from JSON. Readers start from a
 * default-built record and fill it key by key, mostly through shared helpers that take a fallback
 * or return an optional. Writers build their objects in a fixed key order, and an empty optional
 * is either written as null or left out, depending on the field. Reader and writer share no key
 * table, so a renamed or added key must be changed in both.
 */
#include "app/models/project_assets.h"

#include "app/util/record_json.h"


namespace kestrovan {
namespace {

using recordjson::Json;
using recordjson::number;
using recordjson::text;

// The number is read as 64 bits and narrowed through saturatedInt, since a plain cast could wrap a
// value beyond the range of int. No value stays nullopt instead of turning into 0.
std::optional<int> optionalInt(const Json& object, const char* key) {
    const auto value = recordjson::readOptionalInt64(object, key);
    return value ? std::optional<int>(recordjson::saturatedInt(*value)) : std::nullopt;
}

// The current key, else the older one; a side of 0 or less gives the fallback.
int aspectSide(const Json& object, const char* key, const char* legacyKey, int fallback) {
    // Any number under the current key wins, even an unusable one: aspectWidth 0 beside width 4
    // gives the fallback 16, not 4. A current key that is missing or holds text lets the older key
    // be tried.
    const int side = jsonField(object, key).is_number() ? recordjson::readInt(object, key, fallback)
                                                                 : recordjson::readInt(object, legacyKey, fallback);
    return side > 0 ? side : fallback;
}

}  // namespace

// --- MediaAsset ---

MediaAsset MediaAsset::copyWith(const Changes& c) const {
    // Starting from a full copy carries over the fields not assigned below, such as assetId,
    // durationMs and telemetryCacheKey.
    MediaAsset asset = *this;
    if (c.filePath) asset.filePath = *c.filePath;
    if (c.fileSizeBytes) asset.fileSizeBytes = *c.fileSizeBytes;
    if (c.fileMtimeMs) asset.fileMtimeMs = *c.fileMtimeMs;
    // From here on the targets are optional themselves. An empty change means "leave alone", so
    // these fields can be set or replaced through copyWith but not cleared.
    if (c.thumbnailPath) asset.thumbnailPath = c.thumbnailPath;
    if (c.hasAudioStream) asset.hasAudioStream = c.hasAudioStream;
    if (c.recordingStartEpochMs) asset.recordingStartEpochMs = c.recordingStartEpochMs;
    if (c.insta360) asset.insta360 = c.insta360;
    if (c.spherical) asset.spherical = c.spherical;
    return asset;
}

MediaAsset MediaAsset::fromJson(const Json& value) {
    using namespace recordjson;
    MediaAsset asset;
    asset.assetId = readId(value, "assetId");
    asset.filePath = readText(value, "filePath");
    asset.sourceWidth = readInt(value, "sourceWidth", 0);
    asset.sourceHeight = readInt(value, "sourceHeight", 0);
    asset.containerRotation = readInt(value, "containerRotation", 0);
    asset.durationMs = readDouble(value, "durationMs", 0.0);
    // The fallback is 30 rather than the 0 used for the duration and the dimensions.
    asset.frameRate = readDouble(value, "frameRate", 30.0);
    asset.fileSizeBytes = readInt64(value, "fileSizeBytes", 0);
    asset.fileMtimeMs = readInt64(value, "fileMtimeMs", 0);
    asset.telemetryCacheKey = readOptionalText(value, "telemetryCacheKey");
    asset.thumbnailPath = readOptionalText(value, "thumbnailPath");
    asset.hasAudioStream = readStrictBool(value, "hasAudioStream");
    asset.recordingStartEpochMs = readOptionalInt64(value, "recordingStartEpochMs");
    // Anything but an object, including null, leaves the optional empty, so the nested reader
    // receives only objects.
    if (const Json& insta = jsonField(value, "insta360"); insta.is_object()) asset.insta360 = Insta360AssetInfo::fromJson(insta);
    if (const Json& sph = jsonField(value, "spherical"); sph.is_object()) asset.spherical = SphericalAssetInfo::fromJson(sph);
    return asset;
}

Json MediaAsset::toJson() const {
    using namespace recordjson;
    Json j = Json::object();
    j["assetId"] = text(assetId);
    j["filePath"] = text(filePath);
    j["sourceWidth"] = sourceWidth;
    j["sourceHeight"] = sourceHeight;
    j["containerRotation"] = containerRotation;
    j["durationMs"] = number(durationMs);
    j["frameRate"] = number(frameRate);
    j["fileSizeBytes"] = fileSizeBytes;
    j["fileMtimeMs"] = fileMtimeMs;
    // This key and the next are always present, whereas the four optional fields after them are
    // left out when empty.
    j["telemetryCacheKey"] = optionalText(telemetryCacheKey);
    j["thumbnailPath"] = optionalText(thumbnailPath);
    // Tests whether a value is held, not what it is, so a known false is still written and stays
    // distinct from not known.
    if (hasAudioStream) j["hasAudioStream"] = *hasAudioStream;
    if (recordingStartEpochMs) j["recordingStartEpochMs"] = *recordingStartEpochMs;
    if (insta360) j["insta360"] = insta360->toJson();
    if (spherical) j["spherical"] = spherical->toJson();
    return j;
}

// --- GpsAsset ---

GpsAsset GpsAsset::fromJson(const Json& value) {
    using namespace recordjson;
    GpsAsset asset;
    asset.assetId = readId(value, "assetId");
    asset.filePath = readText(value, "filePath");
    asset.displayName = readOptionalText(value, "displayName");
    asset.fileSizeBytes = readInt64(value, "fileSizeBytes", 0);
    asset.fileMtimeMs = readInt64(value, "fileMtimeMs", 0);
    asset.creator = readOptionalText(value, "creator");
    asset.startEpochMs = readOptionalInt64(value, "startEpochMs");
    asset.endEpochMs = readOptionalInt64(value, "endEpochMs");
    asset.sampleCount = readInt64(value, "sampleCount", 0);
    // The four bounds are read independently, so a file that gives only some of them leaves the
    // others empty.
    asset.minLat = readOptionalDouble(value, "minLat");
    asset.minLon = readOptionalDouble(value, "minLon");
    asset.maxLat = readOptionalDouble(value, "maxLat");
    asset.maxLon = readOptionalDouble(value, "maxLon");
    asset.telemetrySidecarKey = readOptionalText(value, "telemetrySidecarKey");
    return asset;
}

// Unlike MediaAsset, this writer omits its empty optional texts and times instead of writing null.
// A text that is set but has no characters still gets its key.
Json GpsAsset::toJson() const {
    Json j = Json::object();
    j["assetId"] = text(assetId);
    j["filePath"] = text(filePath);
    if (displayName) j["displayName"] = text(*displayName);
    j["fileSizeBytes"] = fileSizeBytes;
    j["fileMtimeMs"] = fileMtimeMs;
    if (creator) j["creator"] = text(*creator);
    if (startEpochMs) j["startEpochMs"] = *startEpochMs;
    if (endEpochMs) j["endEpochMs"] = *endEpochMs;
    j["sampleCount"] = sampleCount;
    // JSON has no form for NaN or infinity, so the bounds go through a helper that adds only
    // finite values.
    recordjson::putIfFinite(j, "minLat", minLat);
    recordjson::putIfFinite(j, "minLon", minLon);
    recordjson::putIfFinite(j, "maxLat", maxLat);
    recordjson::putIfFinite(j, "maxLon", maxLon);
    if (telemetrySidecarKey) j["telemetrySidecarKey"] = text(*telemetrySidecarKey);
    return j;
}

// --- ProjectCanvas ---

ProjectCanvas ProjectCanvas::fromJson(const Json& value) {
    using namespace recordjson;
    ProjectCanvas canvas;
    // Each side falls back separately: width 4 with height 3 under the older keys gives 4:3, while
    // aspectWidth 21 alone gives 21:9.
    canvas.aspectWidth = aspectSide(value, "aspectWidth", "width", 16);
    canvas.aspectHeight = aspectSide(value, "aspectHeight", "height", 9);
    canvas.presetId = readText(value, "presetId", QStringLiteral("source"));
    // The reference sizes have no fallback and no test for being positive, so a stored 0 stays 0
    // and an absent one stays empty.
    canvas.referenceWidth = optionalInt(value, "referenceWidth");
    canvas.referenceHeight = optionalInt(value, "referenceHeight");
    return canvas;
}

Json ProjectCanvas::toJson() const {
    // Both branches are made Json explicitly because the conditional needs one common type. An
    // empty size becomes null, so both reference keys are always present.
    const auto optionalIntJson = [](const std::optional<int>& v) { return v ? Json(*v) : Json(nullptr); };
    Json j = Json::object();
    // Only the current key names are written, so a canvas read from the older width and height
    // keys is saved under the new ones.
    j["aspectWidth"] = aspectWidth;
    j["aspectHeight"] = aspectHeight;
    j["presetId"] = text(presetId);
    j["referenceWidth"] = optionalIntJson(referenceWidth);
    j["referenceHeight"] = optionalIntJson(referenceHeight);
    return j;
}

}  // namespace kestrovan
