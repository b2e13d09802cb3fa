/*
 * Loads, saves, compares and hashes the facts kept about a spherical source. Equality and the hash
 * cover the same fields, and a field added to the record belongs in both, since equal records must
 * hash alike.
 */
#include "app/models/spherical_models.h"

#include "app/util/record_json.h"

#include <QHashFunctions>


namespace kestrovan {

using ::qHash;  // Qt's overloads beside our record ones

namespace {

using recordjson::Json;

size_t hashOptional(const std::optional<QString>& value, size_t seed) {
    // An absent text still stirs the seed with -1. Were it skipped, a text held only in vendor
    // would hash the same as that text held only in projection.
    return value ? qHash(*value, seed) : qHash(-1, seed);
}

}  // namespace

SphericalAssetInfo SphericalAssetInfo::fromJson(const Json& value) {
    using namespace recordjson;
    SphericalAssetInfo info;
    // A kind that yields no enum value is taken as stitchedEquirectangular.
    info.kind = readEnum<SphericalSourceKind>(jsonField(value, "kind")).value_or(SphericalSourceKind::stitchedEquirectangular);
    info.vendor = readOptionalText(value, "vendor");
    info.projection = readOptionalText(value, "projection");
    info.isStitched = readStrictBool(value, "isStitched").value_or(false);
    info.hasEmbeddedTelemetry = readStrictBool(value, "hasEmbeddedTelemetry").value_or(false);
    info.videoTrackCount = saturatedInt(readStrictInt(value, "videoTrackCount").value_or(1));
    info.pairedLensPath = readOptionalText(value, "pairedLensPath");
    info.lrvProxyPath = readOptionalText(value, "lrvProxyPath");
    const Json& metadata = jsonField(value, "sourceMetadata");
    // Anything but an object leaves the empty object the member starts with.
    if (metadata.is_object()) info.sourceMetadata = metadata;
    return info;
}

Json SphericalAssetInfo::toJson() const {
    using namespace recordjson;
    Json j = Json::object();
    j["kind"] = nameJson(kind);
    // An absent text leaves its key out instead of writing null.
    if (vendor) j["vendor"] = text(*vendor);
    if (projection) j["projection"] = text(*projection);
    j["isStitched"] = isStitched;
    j["hasEmbeddedTelemetry"] = hasEmbeddedTelemetry;
    j["videoTrackCount"] = videoTrackCount;
    if (pairedLensPath) j["pairedLensPath"] = text(*pairedLensPath);
    if (lrvProxyPath) j["lrvProxyPath"] = text(*lrvProxyPath);
    // Empty metadata is left out too; fromJson then restores the same empty object.
    if (sourceMetadata.is_object() && !sourceMetadata.empty()) j["sourceMetadata"] = sourceMetadata;
    return j;
}

bool SphericalAssetInfo::operator==(const SphericalAssetInfo& o) const {
    return kind == o.kind && vendor == o.vendor && projection == o.projection && isStitched == o.isStitched
        && hasEmbeddedTelemetry == o.hasEmbeddedTelemetry && videoTrackCount == o.videoTrackCount
        && pairedLensPath == o.pairedLensPath && lrvProxyPath == o.lrvProxyPath
        && recordjson::equivalent(sourceMetadata, o.sourceMetadata);
}

size_t qHash(const SphericalAssetInfo& info, size_t seed) noexcept {
    seed = qHash(static_cast<int>(info.kind), seed);
    seed = hashOptional(info.vendor, seed);
    seed = hashOptional(info.projection, seed);
    seed = qHash(info.isStitched, seed);
    seed = qHash(info.hasEmbeddedTelemetry, seed);
    seed = qHash(info.videoTrackCount, seed);
    seed = hashOptional(info.pairedLensPath, seed);
    seed = hashOptional(info.lrvProxyPath, seed);
    // Must agree with the equivalent() used by operator==, which ignores entry order; a hash that
    // depended on the order would separate equal records.
    return recordjson::equivalenceHash(info.sourceMetadata, seed);
}

}  // namespace kestrovan
