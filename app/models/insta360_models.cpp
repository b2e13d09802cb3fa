/*
 * Converts the facts about an Insta360 camera file to and from JSON. Reading fills a fresh record
 * field by field with a fallback for each flag, the kind and the track count; no copyWith step or
 * later check follows.
 */
#include "app/models/insta360_models.h"

#include "app/util/record_json.h"


namespace kestrovan {

using recordjson::Json;

Insta360AssetInfo Insta360AssetInfo::fromJson(const Json& value) {
    using namespace recordjson;
    Insta360AssetInfo info;
    info.kind = readEnum<Insta360SourceKind>(jsonField(value, "kind")).value_or(Insta360SourceKind::flatMp4);
    info.pairedLensPath = readOptionalText(value, "pairedLensPath");
    info.lrvProxyPath = readOptionalText(value, "lrvProxyPath");
    info.cameraModel = readOptionalText(value, "cameraModel");
    info.firmwareVersion = readOptionalText(value, "firmwareVersion");
    info.hasImu = readStrictBool(value, "hasImu").value_or(false);
    info.hasGps = readStrictBool(value, "hasGps").value_or(false);
    // A missing count means one track; the number is brought into int range only after the
    // fallback is applied.
    info.videoTrackCount = saturatedInt(readStrictInt(value, "videoTrackCount").value_or(1));
    info.hasInstTrailer = readStrictBool(value, "hasInstTrailer").value_or(false);
    return info;
}

Json Insta360AssetInfo::toJson() const {
    using namespace recordjson;
    Json j = Json::object();
    j["kind"] = nameJson(kind);
    // An absent text gets no key at all rather than a null, while a present but empty one is still
    // written.
    if (pairedLensPath) j["pairedLensPath"] = text(*pairedLensPath);
    if (lrvProxyPath) j["lrvProxyPath"] = text(*lrvProxyPath);
    if (cameraModel) j["cameraModel"] = text(*cameraModel);
    if (firmwareVersion) j["firmwareVersion"] = text(*firmwareVersion);
    j["hasImu"] = hasImu;
    j["hasGps"] = hasGps;
    j["videoTrackCount"] = videoTrackCount;
    j["hasInstTrailer"] = hasInstTrailer;
    return j;
}

}  // namespace kestrovan
