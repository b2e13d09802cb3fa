/*
 * Builds edited copies of audio tracks, clips and assets, and converts them to and from the
 * project's JSON. The reading functions supply a fallback for several fields, so a sparse record
 * can still give a usable value, and volumes pass through one shared clamp. The writing functions
 * leave unset optional fields out instead of writing nulls. Key names and fallbacks must agree
 * between a type's fromJson and toJson, because a key changed on one side alone loses that field
 * on the next load.
 */
#include "app/audio/audio_model.h"

#include "app/util/record_json.h"

#include <algorithm>

namespace kestrovan {
namespace {

using recordjson::Json;
using recordjson::number;
using recordjson::text;

double readVolume(const Json& value) {
    return std::clamp(recordjson::readDouble(value, "volume", 1.0), 0.0, 4.0);
}

}  // namespace

// --- AudioTrack ---

AudioTrack AudioTrack::copyWith(const Changes& c) const {
    // The braces fill the members by position, so this list must follow the declaration order in
    // AudioTrack: id, name, muted, volume. An unset change falls back to the current value.
    return {id, c.name.value_or(name), c.muted.value_or(muted), c.volume.value_or(volume)};
}

AudioTrack AudioTrack::fromJson(const Json& value) {
    using namespace recordjson;
    // Positional as well; a member inserted into the struct must be inserted here at the same
    // place.
    return {readId(value, "id"), readText(value, "name", QStringLiteral("Audio")), readTrueOnlyIfTrue(value, "muted"),
            readVolume(value)};
}

Json AudioTrack::toJson() const {
    // The object keeps its keys in insertion order. Since content changes are detected by
    // comparing JSON texts, reordering these assignments would make unchanged tracks look changed.
    Json j = Json::object();
    j["id"] = text(id);
    j["name"] = text(name);
    j["muted"] = muted;
    j["volume"] = number(volume);
    return j;
}

// --- AudioClip ---

AudioClip AudioClip::copyWith(const Changes& c) const {
    // Starting from a full copy means that fields missing from Changes carry over by themselves,
    // including any added to the struct later.
    AudioClip clip = *this;
    if (c.trackId) clip.trackId = *c.trackId;
    if (c.timelineStartMs) clip.timelineStartMs = *c.timelineStartMs;
    if (c.sourceStartMs) clip.sourceStartMs = *c.sourceStartMs;
    if (c.durationMs) clip.durationMs = *c.durationMs;
    if (c.muted) clip.muted = *c.muted;
    if (c.volume) clip.volume = *c.volume;
    if (c.fadeInMs) clip.fadeInMs = *c.fadeInMs;
    if (c.fadeOutMs) clip.fadeOutMs = *c.fadeOutMs;
    // An unset change means "keep", so this can replace a clip's name, even with an empty text,
    // but cannot take the name away again.
    if (c.name) clip.name = *c.name;
    return clip;
}

AudioClip AudioClip::fromJson(const Json& value) {
    using namespace recordjson;
    // Assigned member by member rather than by position, so the order of the struct's fields does
    // not matter here.
    AudioClip clip;
    clip.id = readId(value, "id");
    clip.trackId = readText(value, "trackId");
    clip.assetId = readText(value, "assetId");
    clip.timelineStartMs = readDouble(value, "timelineStartMs", 0.0);
    clip.sourceStartMs = readDouble(value, "sourceStartMs", 0.0);
    clip.durationMs = readDouble(value, "durationMs", 0.0);
    clip.muted = readTrueOnlyIfTrue(value, "muted");
    clip.volume = readVolume(value);
    clip.fadeInMs = readInt(value, "fadeInMs", 0);
    clip.fadeOutMs = readInt(value, "fadeOutMs", 0);
    // Stays optional, so a clip without a name of its own remains distinguishable from one whose
    // name is set.
    clip.name = readOptionalText(value, "name");
    clip.linkedVideoClipId = readOptionalText(value, "linkedVideoClipId");
    return clip;
}

Json AudioClip::toJson() const {
    Json j = Json::object();
    j["id"] = text(id);
    j["trackId"] = text(trackId);
    j["assetId"] = text(assetId);
    j["timelineStartMs"] = number(timelineStartMs);
    j["sourceStartMs"] = number(sourceStartMs);
    j["durationMs"] = number(durationMs);
    j["muted"] = muted;
    j["volume"] = number(volume);
    j["fadeInMs"] = fadeInMs;
    j["fadeOutMs"] = fadeOutMs;
    // An unset optional leaves no key at all, not a null, which keeps the text the same for clips
    // that never had the value.
    if (name) j["name"] = text(*name);
    if (linkedVideoClipId) j["linkedVideoClipId"] = text(*linkedVideoClipId);
    return j;
}

// --- AudioAsset ---

AudioAsset AudioAsset::relinked(const QString& newSourcePath, int64_t newFileSizeBytes, int64_t newFileMtimeMs) const {
    // The id is kept, so clips that refer to this asset through assetId still find it. Duration,
    // sample rate, channels and the waveform sidecar path are carried over without a new probe;
    // size and modification time are replaced together with the path because they describe the
    // file at that place.
    AudioAsset asset = *this;
    asset.sourcePath = newSourcePath;
    asset.fileSizeBytes = newFileSizeBytes;
    asset.fileMtimeMs = newFileMtimeMs;
    return asset;
}

AudioAsset AudioAsset::fromJson(const Json& value) {
    using namespace recordjson;
    AudioAsset asset;
    asset.id = readId(value, "id");
    // A kind that matches no known name falls back to importedFile, so the record still loads;
    // saving it afterwards writes importedFile.
    asset.kind = readEnum<AudioAssetKind>(jsonField(value, "kind")).value_or(AudioAssetKind::importedFile);
    asset.sourcePath = readText(value, "sourcePath");
    asset.sourceVideoAssetId = readOptionalText(value, "sourceVideoAssetId");
    asset.streamIndex = readInt(value, "streamIndex", 0);
    asset.durationMs = readInt64(value, "durationMs", 0);
    // The fallbacks of 48000 and 2 equal the struct's own defaults and those of AudioProbeResult;
    // change them together.
    asset.sampleRate = readInt(value, "sampleRate", 48000);
    asset.channelCount = readInt(value, "channelCount", 2);
    asset.waveformSidecarPath = readOptionalText(value, "waveformSidecarPath");
    asset.teleprompterScript = readOptionalText(value, "teleprompterScript");
    // Read as 64 bits first and then brought into int range by saturatedInt, as the field is an
    // int. Without a value the field stays unset.
    if (auto wpm = readOptionalInt64(value, "teleprompterWordsPerMinute")) asset.teleprompterWordsPerMinute = saturatedInt(*wpm);
    asset.fileSizeBytes = readInt64(value, "fileSizeBytes", 0);
    asset.fileMtimeMs = readInt64(value, "fileMtimeMs", 0);
    asset.aiMediaId = readOptionalText(value, "aiMediaId");
    asset.aiModel = readOptionalText(value, "aiModel");
    asset.aiPrompt = readOptionalText(value, "aiPrompt");
    return asset;
}

Json AudioAsset::toJson() const {
    Json j = Json::object();
    j["id"] = text(id);
    j["kind"] = recordjson::nameJson(kind);
    j["sourcePath"] = text(sourcePath);
    if (sourceVideoAssetId) j["sourceVideoAssetId"] = text(*sourceVideoAssetId);
    j["streamIndex"] = streamIndex;
    j["durationMs"] = durationMs;
    j["sampleRate"] = sampleRate;
    j["channelCount"] = channelCount;
    if (waveformSidecarPath) j["waveformSidecarPath"] = text(*waveformSidecarPath);
    if (teleprompterScript) j["teleprompterScript"] = text(*teleprompterScript);
    if (teleprompterWordsPerMinute) j["teleprompterWordsPerMinute"] = *teleprompterWordsPerMinute;
    // Zero stands for "not known" here and is left out; the reader's fallback of 0 brings it back.
    // A negative value is dropped the same way.
    if (fileSizeBytes > 0) j["fileSizeBytes"] = fileSizeBytes;
    if (fileMtimeMs > 0) j["fileMtimeMs"] = fileMtimeMs;
    if (aiMediaId) j["aiMediaId"] = text(*aiMediaId);
    if (aiModel) j["aiModel"] = text(*aiModel);
    if (aiPrompt) j["aiPrompt"] = text(*aiPrompt);
    return j;
}

}  // namespace kestrovan
