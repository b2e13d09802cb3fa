#include "app/state/project_edit_snapshot.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

Json optionalId(const std::optional<QString>& id) { return id ? Json(id->toStdString()) : Json(nullptr); }

template <typename T>
Json listJson(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item.toJson());
    return out;
}

// The fingerprint's members after the timeline, as an object of their own.
Json tailJson(const ProjectEditSnapshot& s) {
    Json j = Json::object();
    j["canvas"] = s.canvas ? s.canvas->toJson() : Json(nullptr);
    j["playheadMs"] = s.playheadMs;
    j["selectedClipId"] = optionalId(s.selectedClipId);
    j["selectedOverlayClipId"] = optionalId(s.selectedOverlayClipId);
    j["selectedGpsClipId"] = optionalId(s.selectedGpsClipId);
    j["selectedAudioClipId"] = optionalId(s.selectedAudioClipId);
    j["selectedAudioTrackId"] = optionalId(s.selectedAudioTrackId);
    Json hidden = Json::array();
    for (int row : s.hiddenOverlayTracks) hidden.push_back(row);
    j["hiddenOverlayTracks"] = std::move(hidden);
    return j;
}

Json gpsIdsJson(const GpsTelemetryMap& telemetry) {
    Json ids = Json::array();
    for (const auto& [id, doc] : telemetry) ids.push_back(id.toStdString());  // map: sorted
    return ids;
}

// Two numbers that the records write as different JSON: both finite (others are written as null)
// and unequal.
bool writtenDifferently(double a, double b) { return std::isfinite(a) && std::isfinite(b) && a != b; }

template <typename Clip>
bool placementDiffers(const Clip& a, const Clip& b) {
    return writtenDifferently(a.timelineStartMs, b.timelineStartMs) || writtenDifferently(a.sourceInMs, b.sourceInMs) ||
           writtenDifferently(a.sourceOutMs, b.sourceOutMs);
}

// A keystroke in a text overlay changes its content, which is written as UTF-8.
bool textContentDiffers(const OverlayClip& x, const OverlayClip& y) {
    return x.text && y.text && x.text->content != y.text->content &&
           x.text->content.toStdString() != y.text->content.toStdString();
}

// Whether two overlays' texts surely differ in what a drag on the frame or an inspector choice
// changes: position and size, data range and surface, which optional parts they write, and the
// content of a text.
bool overlayLayoutDiffers(const OverlayClip& x, const OverlayClip& y) {
    return writtenDifferently(x.offset.x(), y.offset.x()) || writtenDifferently(x.offset.y(), y.offset.y()) ||
           writtenDifferently(x.size.width(), y.size.width()) || writtenDifferently(x.size.height(), y.size.height()) ||
           x.dataRange != y.dataRange || x.surface != y.surface || x.text.has_value() != y.text.has_value() ||
           x.stopwatch.has_value() != y.stopwatch.has_value() ||
           x.telemetryPolicy.isPreferred() != y.telemetryPolicy.isPreferred() || textContentDiffers(x, y);
}

// The inspector's choices on a video clip: rotation, its own sound, and which optional parts it writes.
bool videoSettingsDiffer(const VideoClip& x, const VideoClip& y) {
    return x.userRotation != y.userRotation || x.linkedAudioEnabled != y.linkedAudioEnabled ||
           x.externalTelemetryBindings.size() != y.externalTelemetryBindings.size() ||
           x.preferredTelemetryBindingId.has_value() != y.preferredTelemetryBindingId.has_value() ||
           x.flatReframe.has_value() != y.flatReframe.has_value() || x.insta360.has_value() != y.insta360.has_value();
}

// The inspector's choices on an audio clip: mute, volume, fades, and which optional parts it writes.
bool audioSettingsDiffer(const AudioClip& x, const AudioClip& y) {
    return x.muted != y.muted || writtenDifferently(x.volume, y.volume) || x.fadeInMs != y.fadeInMs ||
           x.fadeOutMs != y.fadeOutMs || x.name.has_value() != y.name.has_value() ||
           x.linkedVideoClipId.has_value() != y.linkedVideoClipId.has_value();
}

// Whether the two timelines' JSON texts surely differ, judged from list lengths, the placement
// numbers every clip writes, the overlays' layout and the clips' inspector settings; false means
// "not known", never "equal".
bool placementsDiffer(const Timeline& a, const Timeline& b) {
    if (a.videoClips.size() != b.videoClips.size() || a.overlayClips.size() != b.overlayClips.size() ||
        a.audioClips.size() != b.audioClips.size() || a.gpsStagingClips.size() != b.gpsStagingClips.size() ||
        a.audioTracks.size() != b.audioTracks.size() || a.transitions.size() != b.transitions.size() ||
        a.overlayTrackCount != b.overlayTrackCount)
        return true;
    for (size_t i = 0; i < a.videoClips.size(); ++i) {
        const auto &x = a.videoClips[i], &y = b.videoClips[i];
        if (x.trackIndex != y.trackIndex || placementDiffers(x, y) || videoSettingsDiffer(x, y)) return true;
    }
    for (size_t i = 0; i < a.overlayClips.size(); ++i) {
        const auto &x = a.overlayClips[i], &y = b.overlayClips[i];
        if (x.trackIndex != y.trackIndex || writtenDifferently(x.timelineStartMs, y.timelineStartMs) ||
            writtenDifferently(x.timelineEndMs, y.timelineEndMs) || overlayLayoutDiffers(x, y))
            return true;
    }
    for (size_t i = 0; i < a.audioClips.size(); ++i) {
        const auto &x = a.audioClips[i], &y = b.audioClips[i];
        if (writtenDifferently(x.timelineStartMs, y.timelineStartMs) ||
            writtenDifferently(x.sourceStartMs, y.sourceStartMs) || writtenDifferently(x.durationMs, y.durationMs) ||
            audioSettingsDiffer(x, y))
            return true;
    }
    for (size_t i = 0; i < a.gpsStagingClips.size(); ++i)
        if (placementDiffers(a.gpsStagingClips[i], b.gpsStagingClips[i])) return true;
    return false;
}

// --- Record by record ---
//
// A detail edit (a text style, a stopwatch setting, a crop, a 360 keyframe, a track's volume, an asset
// field) changes one record and leaves every placement number alone. The timeline's text is its lists
// written in order, and two JSON arrays read the same exactly when their items do, so one pair of
// records at the same place whose texts differ settles that the snapshots differ. mayDiffer() is only a
// cheap look that picks which pairs to write out: it may call equal records different (they are then
// written and found equal) or miss a difference (the whole texts are compared then), but the answer
// "different" always comes from the records' own texts.

bool mayDiffer(const MediaAsset& x, const MediaAsset& y) {
    return x.assetId != y.assetId || x.filePath != y.filePath || x.sourceWidth != y.sourceWidth ||
           x.sourceHeight != y.sourceHeight || x.containerRotation != y.containerRotation ||
           x.durationMs != y.durationMs || x.frameRate != y.frameRate || x.fileSizeBytes != y.fileSizeBytes ||
           x.fileMtimeMs != y.fileMtimeMs || x.telemetryCacheKey != y.telemetryCacheKey ||
           x.thumbnailPath != y.thumbnailPath || x.hasAudioStream != y.hasAudioStream ||
           x.recordingStartEpochMs != y.recordingStartEpochMs || x.spherical != y.spherical ||
           x.insta360.has_value() != y.insta360.has_value() ||
           (x.insta360 && y.insta360 &&
            (x.insta360->kind != y.insta360->kind || x.insta360->pairedLensPath != y.insta360->pairedLensPath ||
             x.insta360->lrvProxyPath != y.insta360->lrvProxyPath || x.insta360->hasGps != y.insta360->hasGps ||
             x.insta360->videoTrackCount != y.insta360->videoTrackCount));
}

bool mayDiffer(const GpsAsset& x, const GpsAsset& y) {
    return x.assetId != y.assetId || x.filePath != y.filePath || x.displayName != y.displayName ||
           x.fileSizeBytes != y.fileSizeBytes || x.fileMtimeMs != y.fileMtimeMs || x.startEpochMs != y.startEpochMs ||
           x.endEpochMs != y.endEpochMs || x.sampleCount != y.sampleCount ||
           x.telemetrySidecarKey != y.telemetrySidecarKey;
}

bool mayDiffer(const AudioAsset& x, const AudioAsset& y) {
    return x.id != y.id || x.sourcePath != y.sourcePath || x.durationMs != y.durationMs ||
           x.fileSizeBytes != y.fileSizeBytes || x.fileMtimeMs != y.fileMtimeMs ||
           x.waveformSidecarPath != y.waveformSidecarPath || x.teleprompterScript != y.teleprompterScript;
}

bool mayDiffer(const ReframeKeyframe& x, const ReframeKeyframe& y) {
    return x.sourceTimeMs != y.sourceTimeMs || !(x.viewport == y.viewport) || x.interpolation != y.interpolation ||
           x.lockAfter != y.lockAfter;
}

bool mayDiffer(const Insta360ClipSettings& x, const Insta360ClipSettings& y) {
    if (x.enabled != y.enabled || !(x.defaultViewport == y.defaultViewport) || x.keyframes.size() != y.keyframes.size())
        return true;
    for (size_t i = 0; i < x.keyframes.size(); ++i)
        if (mayDiffer(x.keyframes[i], y.keyframes[i])) return true;
    return false;
}

bool mayDiffer(const VideoClip& x, const VideoClip& y) {
    return x.clipId != y.clipId || x.assetId != y.assetId || x.timelineStartMs != y.timelineStartMs ||
           x.sourceInMs != y.sourceInMs || x.sourceOutMs != y.sourceOutMs || x.trackIndex != y.trackIndex ||
           x.userRotation != y.userRotation || !(x.framing == y.framing) || x.flatReframe != y.flatReframe ||
           x.linkedAudioEnabled != y.linkedAudioEnabled ||
           x.externalTelemetryBindings.size() != y.externalTelemetryBindings.size() ||
           x.preferredTelemetryBindingId != y.preferredTelemetryBindingId ||
           x.insta360.has_value() != y.insta360.has_value() || (x.insta360 && mayDiffer(*x.insta360, *y.insta360));
}

bool mayDiffer(const GpsStagingClip& x, const GpsStagingClip& y) {
    return x.clipId != y.clipId || x.assetId != y.assetId || x.timelineStartMs != y.timelineStartMs ||
           x.sourceInMs != y.sourceInMs || x.sourceOutMs != y.sourceOutMs || x.manualOffsetMs != y.manualOffsetMs;
}

bool mayDiffer(const OverlayClip& x, const OverlayClip& y) {
    return x.clipId != y.clipId || x.overlayId != y.overlayId || x.trackIndex != y.trackIndex ||
           x.timelineStartMs != y.timelineStartMs || x.timelineEndMs != y.timelineEndMs || x.surface != y.surface ||
           x.offset != y.offset || x.size != y.size || x.dataRange != y.dataRange ||
           x.telemetryPolicy.isPreferred() != y.telemetryPolicy.isPreferred() || x.text != y.text ||
           x.stopwatch != y.stopwatch;
}

bool mayDiffer(const AudioTrack& x, const AudioTrack& y) {
    return x.id != y.id || x.name != y.name || x.muted != y.muted || x.volume != y.volume;
}

bool mayDiffer(const AudioClip& x, const AudioClip& y) {
    return x.id != y.id || x.trackId != y.trackId || x.assetId != y.assetId || x.timelineStartMs != y.timelineStartMs ||
           x.sourceStartMs != y.sourceStartMs || x.durationMs != y.durationMs || x.muted != y.muted ||
           x.volume != y.volume || x.fadeInMs != y.fadeInMs || x.fadeOutMs != y.fadeOutMs || x.name != y.name ||
           x.linkedVideoClipId != y.linkedVideoClipId;
}

bool mayDiffer(const TimelineTransition& x, const TimelineTransition& y) {
    return x.transitionId != y.transitionId || x.kind != y.kind || x.outgoingClipId != y.outgoingClipId ||
           x.incomingClipId != y.incomingClipId || x.durationMs != y.durationMs || x.curve != y.curve ||
           x.direction != y.direction || x.softness != y.softness;
}

// How many record pairs one comparison may write out before it leaves the answer to the whole texts.
constexpr int kRecordTextBudget = 32;

// Whether some pair of records at the same place is written differently. Lists of equal length only.
template <typename T>
bool someRecordWrittenDifferently(const std::vector<T>& a, const std::vector<T>& b, int& budget) {
    if (&a == &b) return false;
    for (size_t i = 0; i < a.size() && budget > 0; ++i) {
        if (!mayDiffer(a[i], b[i])) continue;
        --budget;
        if (a[i].toJson().dump() != b[i].toJson().dump()) return true;
    }
    return false;
}

// True when the two snapshots surely differ, found record by record; false means "not known".
bool recordsDiffer(const ProjectEditSnapshot& x, const ProjectEditSnapshot& y) {
    int budget = kRecordTextBudget;
    const Timeline& a = *x.timeline;
    const Timeline& b = *y.timeline;
    return someRecordWrittenDifferently(a.videoClips, b.videoClips, budget) ||
           someRecordWrittenDifferently(a.overlayClips, b.overlayClips, budget) ||
           someRecordWrittenDifferently(a.audioTracks, b.audioTracks, budget) ||
           someRecordWrittenDifferently(a.audioClips, b.audioClips, budget) ||
           someRecordWrittenDifferently(a.gpsStagingClips, b.gpsStagingClips, budget) ||
           someRecordWrittenDifferently(a.transitions, b.transitions, budget) ||
           someRecordWrittenDifferently(*x.assets, *y.assets, budget) ||
           someRecordWrittenDifferently(*x.gpsAssets, *y.gpsAssets, budget) ||
           someRecordWrittenDifferently(*x.audioAssets, *y.audioAssets, budget);
}

}  // namespace

const std::string& ProjectEditSnapshot::fingerprint() const {
    if (!fingerprint_) {
        // Written member by member: one object holding the whole timeline's JSON tree would be
        // copied again each time it grows.
        std::string text = "{\"assets\":";
        text += listJson(*assets).dump();
        text += ",\"gpsAssets\":";
        text += listJson(*gpsAssets).dump();
        text += ",\"gpsTelemetryByAssetId\":";
        text += gpsIdsJson(*gpsTelemetryByAssetId).dump();
        text += ",\"audioAssets\":";
        text += listJson(*audioAssets).dump();
        text += ",\"timeline\":";
        text += timeline->toJson().dump();
        text += ',';
        text.append(tailJson(*this).dump(), 1);  // its members and the closing brace
        fingerprint_ = std::make_shared<const std::string>(std::move(text));
    }
    return *fingerprint_;
}

bool ProjectEditSnapshot::sameFingerprint(const ProjectEditSnapshot& other) const {
    if (fingerprint_ && other.fingerprint_) return *fingerprint_ == *other.fingerprint_;
    // The texts are equal exactly when every member's text is equal; the cheap members go first.
    if (tailJson(*this).dump() != tailJson(other).dump() || gpsIdsJson(*gpsTelemetryByAssetId) != gpsIdsJson(*other.gpsTelemetryByAssetId))
        return false;
    if (assets->size() != other.assets->size() || gpsAssets->size() != other.gpsAssets->size() ||
        audioAssets->size() != other.audioAssets->size() || placementsDiffer(*timeline, *other.timeline))
        return false;
    if (assets == other.assets && gpsAssets == other.gpsAssets && audioAssets == other.audioAssets &&
        timeline == other.timeline)
        return true;
    if (recordsDiffer(*this, other)) return false;
    return fingerprint() == other.fingerprint();
}

ProjectEditSnapshotData ProjectEditSnapshot::toData() const {
    ProjectEditSnapshotData d;
    d.assets = assets;
    d.gpsAssets = gpsAssets;
    d.timeline = timeline;
    d.canvas = canvas;
    d.playheadMs = playheadMs;
    d.selectedClipId = selectedClipId;
    d.selectedOverlayClipId = selectedOverlayClipId;
    d.selectedGpsClipId = selectedGpsClipId;
    d.hiddenOverlayTracks = hiddenOverlayTracks;
    d.audioAssets = audioAssets;
    d.selectedAudioClipId = selectedAudioClipId;
    d.selectedAudioTrackId = selectedAudioTrackId;
    return d;
}

ProjectEditSnapshot ProjectEditSnapshot::fromData(const ProjectEditSnapshotData& data) {
    ProjectEditSnapshot s;
    s.assets = data.assets;
    s.gpsAssets = data.gpsAssets;
    s.gpsTelemetryByAssetId = std::make_shared<const GpsTelemetryMap>();
    s.audioAssets = data.audioAssets;
    Timeline timeline = *data.timeline;
    s.timeline = repairOverlappingVideoClips(timeline) ? std::make_shared<const Timeline>(std::move(timeline)) : data.timeline;
    s.canvas = data.canvas;
    s.playheadMs = data.playheadMs;
    s.selectedClipId = data.selectedClipId;
    s.selectedOverlayClipId = data.selectedOverlayClipId;
    s.selectedGpsClipId = data.selectedGpsClipId;
    s.selectedAudioClipId = data.selectedAudioClipId;
    s.selectedAudioTrackId = data.selectedAudioTrackId;
    s.hiddenOverlayTracks = std::set<int>(data.hiddenOverlayTracks.begin(), data.hiddenOverlayTracks.end());
    return s;
}

bool repairOverlappingVideoClips(Timeline& timeline) {
    auto& clips = timeline.videoClips;
    if (clips.empty()) return false;
    std::vector<size_t> order(clips.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const auto& a = clips[x];
        const auto& b = clips[y];
        if (a.trackIndex != b.trackIndex) return a.trackIndex < b.trackIndex;
        if (a.timelineStartMs != b.timelineStartMs) return a.timelineStartMs < b.timelineStartMs;
        return a.clipId > b.clipId;
    });
    std::vector<int> newTrack(clips.size());
    bool changed = false;
    int shift = 0;
    size_t i = 0;
    while (i < order.size()) {
        const int track = clips[order[i]].trackIndex;
        std::vector<size_t> placed;
        int maxMoved = 0;
        for (; i < order.size() && clips[order[i]].trackIndex == track; ++i) {
            const size_t k = order[i];
            int target = track + shift;
            for (size_t p : placed) {
                const double overlap = std::min(clips[k].timelineEndMs(), clips[p].timelineEndMs()) -
                                       std::max(clips[k].timelineStartMs, clips[p].timelineStartMs);
                if (overlap > 1e-6) {
                    target = std::max(target, newTrack[p] + 1);
                    changed = true;
                }
            }
            newTrack[k] = target;
            maxMoved = std::max(maxMoved, target - (track + shift));
            placed.push_back(k);
        }
        shift += maxMoved;
    }
    if (!changed) return false;
    for (size_t k = 0; k < clips.size(); ++k) clips[k].trackIndex = newTrack[k];
    return true;
}

}  // namespace kestrovan
