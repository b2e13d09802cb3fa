/*
 * Implements the queries, copies and JSON form of the project document. Reading goes top down: the
 * project reads its own timeline and its edit history, and every undo or redo step reads a further
 * timeline through the same Timeline::fromJson. Writing mirrors this and leaves out several lists
 * and maps when they are empty. The methods of the records are const or static and hand back new
 * values, so a change means building another record. A key added to a fromJson needs its partner
 * in the matching toJson, or the value is lost on the next save.
 */
#include "app/timeline/timeline_model.h"

#include "app/util/record_json.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

using recordjson::Json;
using recordjson::number;
using recordjson::optionalText;
using recordjson::readList;
using recordjson::writeList;

// Orders NaN after every number, so that sorting stays well-defined whatever the values.
int compareMs(double a, double b) {
    const bool aNan = std::isnan(a), bNan = std::isnan(b);
    // Two NaN values count as equal, which lets the caller's next sort key decide between them.
    if (aNan || bNan) return aNan == bNan ? 0 : (aNan ? 1 : -1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

void raiseTo(double& end, double value) {
    if (value > end) end = value;  // NaN never raises
}

// Reads an object whose keys are row numbers written as text. "3" is kept, while "-1", "x" and
// numbers too large for an int are dropped, as are policies that are not preferred. "1" and "01"
// both mean row 1, and the later one replaces the earlier.
QMap<int, OverlayTelemetryPolicy> readRowPolicies(const Json& value) {
    QMap<int, OverlayTelemetryPolicy> policies;
    if (!value.is_object()) return policies;
    for (auto it = value.begin(); it != value.end(); ++it) {
        bool ok = false;
        const int row = QString::fromStdString(it.key()).toInt(&ok);
        if (!ok || row < 0) continue;
        auto policy = OverlayTelemetryPolicy::fromJson(it.value());
        if (policy.isPreferred()) policies.insert(row, std::move(policy));
    }
    return policies;
}

// Only text keys with object values remain; the documents are kept as they are.
QMap<QString, Json> readTelemetryMap(const Json& value) {
    QMap<QString, Json> map;
    if (!value.is_object()) return map;
    for (auto it = value.begin(); it != value.end(); ++it)
        if (it.value().is_object()) map.insert(QString::fromStdString(it.key()), it.value());
    return map;
}

// The map's keys differ: each is appended without a lookup along the ones before it.
Json writeTelemetryMap(const QMap<QString, Json>& map) {
    Json j = Json::object();
    // An ordered JSON object stores its members as a vector of pairs, so appending here skips the
    // search that j[key] would make. Nothing checks for duplicates on this path; the distinct keys
    // of the QMap are what keep the object valid.
    auto& members = j.get_ref<Json::object_t&>();
    members.reserve(size_t(map.size()));
    for (auto it = map.cbegin(); it != map.cend(); ++it) members.emplace_back(it.key().toStdString(), it.value());
    return j;
}

// Anything but an object, including null, means no canvas. writeCanvas writes null for that case,
// so an absent canvas survives a save and a load.
std::optional<ProjectCanvas> readCanvas(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    return ProjectCanvas::fromJson(value);
}

Json writeCanvas(const std::optional<ProjectCanvas>& canvas) {
    return canvas ? canvas->toJson() : Json(nullptr);
}

// The change where there is one (moved, never copied), else a copy of the present value.
template <typename T>
T changedOr(std::optional<T>& change, const T& present) {
    // Leaves the optional engaged but its value moved from, so a change may be taken only once.
    if (change) return std::move(*change);
    return present;
}

}  // namespace

// --- Timeline ---

Timeline Timeline::copyWith(Changes c) const {
    // Field by field, so that a list being replaced is never copied first (edits of large projects
    // replace the long overlay list on every ripple).
    Timeline t;
    // Every field of Timeline needs its own line here: one left out would compile and silently
    // come back as its default instead of the present value.
    t.videoClips = changedOr(c.videoClips, videoClips);
    t.gpsStagingClips = changedOr(c.gpsStagingClips, gpsStagingClips);
    t.overlayClips = changedOr(c.overlayClips, overlayClips);
    t.overlayTelemetryPolicies = changedOr(c.overlayTelemetryPolicies, overlayTelemetryPolicies);
    t.overlayTrackCount = changedOr(c.overlayTrackCount, overlayTrackCount);
    t.audioTracks = changedOr(c.audioTracks, audioTracks);
    t.audioClips = changedOr(c.audioClips, audioClips);
    t.transitions = changedOr(c.transitions, transitions);
    return t;
}

std::vector<VideoClip> Timeline::sortedVideoClips() const {
    std::vector<VideoClip> sorted = videoClips;
    // Clips with the same start go by track, so of two clips at 1000 on tracks 1 and 0, the one on
    // track 0 comes first. A NaN start sorts last.
    std::stable_sort(sorted.begin(), sorted.end(), [](const VideoClip& a, const VideoClip& b) {
        if (const int c = compareMs(a.timelineStartMs, b.timelineStartMs)) return c < 0;
        if (a.trackIndex != b.trackIndex) return a.trackIndex < b.trackIndex;
        return a.clipId < b.clipId;
    });
    return sorted;
}

std::vector<VideoClip> Timeline::videoClipsOnTrack(int trackIndex) const {
    std::vector<VideoClip> onTrack;
    for (const auto& clip : videoClips)
        if (clip.trackIndex == trackIndex) onTrack.push_back(clip);
    std::stable_sort(onTrack.begin(), onTrack.end(), [](const VideoClip& a, const VideoClip& b) {
        if (const int c = compareMs(a.timelineStartMs, b.timelineStartMs)) return c < 0;
        return a.clipId < b.clipId;
    });
    return onTrack;
}

// Overlays store their end, while the other kinds need start plus duration. A video from 0 lasting
// 5000 and an audio clip from 4000 lasting 3000 give 7000. Starting from 0 keeps the result from
// going negative.
double Timeline::endMs() const {
    double end = 0;
    for (const auto& clip : videoClips) raiseTo(end, clip.timelineStartMs + clip.durationMs());
    for (const auto& clip : overlayClips) raiseTo(end, clip.timelineEndMs);
    for (const auto& clip : gpsStagingClips) raiseTo(end, clip.timelineStartMs + clip.durationMs());
    for (const auto& clip : audioClips) raiseTo(end, clip.timelineStartMs + clip.durationMs);
    return end;
}

std::vector<int> Timeline::videoTrackIndices() const {
    // The set both sorts and removes duplicates. Clips on tracks 5, 2 and 5 give 0, 2, 5, with 0
    // added although no clip lies there; without clips the result stays empty.
    std::set<int> tracks;
    for (const auto& clip : videoClips) tracks.insert(clip.trackIndex);
    if (!tracks.empty()) tracks.insert(0);
    return {tracks.begin(), tracks.end()};
}

// Returns a copy, so changing it does not change the timeline. An unknown id gives nullopt, and of
// duplicate ids the first in the list wins.
std::optional<AudioClip> Timeline::audioClipById(const QString& id) const {
    const auto it = std::find_if(audioClips.begin(), audioClips.end(), [&](const AudioClip& c) { return c.id == id; });
    return it == audioClips.end() ? std::nullopt : std::optional<AudioClip>(*it);
}

std::optional<TimelineTransition> Timeline::transitionById(const QString& id) const {
    const auto it = std::find_if(transitions.begin(), transitions.end(),
                                 [&](const TimelineTransition& t) { return t.transitionId == id; });
    return it == transitions.end() ? std::nullopt : std::optional<TimelineTransition>(*it);
}

// The incoming clip is the first argument. Both are plain strings, so a swapped call compiles and
// looks for the transition in the opposite direction.
std::optional<TimelineTransition> Timeline::transitionBetween(const QString& incomingClipId,
                                                              const QString& outgoingClipId) const {
    for (const auto& t : transitions) {
        if (t.kind == TimelineTransitionKind::fadeIn || t.kind == TimelineTransitionKind::fadeOut) continue;
        // An absent id on the transition never equals a string, not even an empty one, so a
        // transition missing either side cannot match.
        if (t.outgoingClipId == outgoingClipId && t.incomingClipId == incomingClipId) return t;
    }
    return std::nullopt;
}

Timeline Timeline::normalizeVideoTracks(bool* changed) const {
    if (changed) *changed = false;
    // Only tracks above 0 take part, in ascending order, so the stacking order of the clips is
    // kept.
    std::set<int> upperTracks;
    for (const auto& clip : videoClips)
        if (clip.trackIndex > 0) upperTracks.insert(clip.trackIndex);
    // Maps old numbers to new ones for the tracks that move. Tracks 1, 3 and 6 give 3 to 2 and 6
    // to 3; track 1 already fits and gets no entry.
    QMap<int, int> renumbered;
    int next = 1;
    for (const int track : upperTracks) {
        if (track != next) renumbered.insert(track, next);
        ++next;
    }
    if (renumbered.isEmpty()) return *this;
    Timeline t = *this;
    for (auto& clip : t.videoClips) {
        // Each clip is looked up once by its old number. Renumbering track by track in place could
        // instead merge clips already moved with those still waiting.
        const auto it = renumbered.constFind(clip.trackIndex);
        if (it != renumbered.cend()) clip.trackIndex = it.value();
    }
    if (changed) *changed = true;
    return t;
}

const Timeline& Timeline::empty() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const Timeline value;
    return value;
}

Timeline Timeline::fromJson(const Json& value) {
    Timeline t;
    t.videoClips = readList<VideoClip>(value, "videoClips");
    // The older key is consulted only when the newer one is null. An empty array under the newer
    // key still counts as present and gives no clips. Since toJson writes only the newer key,
    // saving moves a document over to it.
    t.gpsStagingClips = readList<GpsStagingClip>(value, jsonField(value, "gpsStagingClips").is_null() ? "gpsClips" : "gpsStagingClips");
    t.overlayClips = readList<OverlayClip>(value, "overlayClips");
    t.overlayTelemetryPolicies = readRowPolicies(jsonField(value, "overlayTelemetryPolicies"));
    t.overlayTrackCount = recordjson::readInt(value, "overlayTrackCount", 1);
    t.audioTracks = readList<AudioTrack>(value, "audioTracks");
    t.audioClips = readList<AudioClip>(value, "audioClips");
    t.transitions = readList<TimelineTransition>(value, "transitions");
    return t;
}

Json Timeline::toJson() const {
    // The object keeps insertion order, so the order of these statements is the order of keys in
    // the text. Moving them would make unchanged content differ from a text written before.
    Json j = Json::object();
    j["videoClips"] = writeList(videoClips);
    if (!gpsStagingClips.empty()) j["gpsStagingClips"] = writeList(gpsStagingClips);
    j["overlayClips"] = writeList(overlayClips);
    // One preferred policy causes the whole map to be written, others included. With row 0 not
    // preferred and row 2 preferred, both are written, but readRowPolicies brings back only row 2.
    const bool anyPreferred = std::any_of(overlayTelemetryPolicies.cbegin(), overlayTelemetryPolicies.cend(),
                                          [](const OverlayTelemetryPolicy& p) { return p.isPreferred(); });
    if (anyPreferred) {
        Json policies = Json::object();
        // One member per row, each appended without a lookup along the ones before it.
        auto& members = policies.get_ref<Json::object_t&>();
        for (auto it = overlayTelemetryPolicies.cbegin(); it != overlayTelemetryPolicies.cend(); ++it)
            members.emplace_back(std::to_string(it.key()), it.value().toJson());
        j["overlayTelemetryPolicies"] = std::move(policies);
    }
    j["overlayTrackCount"] = overlayTrackCount;
    if (!audioTracks.empty()) j["audioTracks"] = writeList(audioTracks);
    if (!audioClips.empty()) j["audioClips"] = writeList(audioClips);
    if (!transitions.empty()) j["transitions"] = writeList(transitions);
    return j;
}

// --- ProjectEditSnapshotData ---

ProjectEditSnapshotData ProjectEditSnapshotData::fromJson(const Json& value) {
    using namespace recordjson;
    ProjectEditSnapshotData s;
    // The list is const from the moment it is shared, so copies of this step can point at it
    // without seeing later edits.
    s.assets = std::make_shared<const std::vector<MediaAsset>>(readList<MediaAsset>(value, "assets"));
    s.gpsAssets = std::make_shared<const std::vector<GpsAsset>>(readList<GpsAsset>(value, "gpsAssets"));
    s.timeline = std::make_shared<const Timeline>(Timeline::fromJson(jsonField(value, "timeline")));
    s.canvas = readCanvas(jsonField(value, "canvas"));
    s.playheadMs = readDouble(value, "playheadMs", 0.0);
    s.selectedClipId = readOptionalText(value, "selectedClipId");
    s.selectedOverlayClipId = readOptionalText(value, "selectedOverlayClipId");
    s.selectedGpsClipId = readOptionalText(value, "selectedGpsClipId");
    // Anything but an array leaves no row hidden, and entries that give no integer are skipped.
    // The set merges repeats and sorts, so [3, 1, 3] is saved again as [1, 3].
    if (const Json& hidden = jsonField(value, "hiddenOverlayTracks"); hidden.is_array())
        for (const Json& entry : hidden)
            if (const auto row = jsonInt(entry)) s.hiddenOverlayTracks.insert(saturatedInt(*row));
    s.audioAssets = std::make_shared<const std::vector<AudioAsset>>(readList<AudioAsset>(value, "audioAssets"));
    s.selectedAudioClipId = readOptionalText(value, "selectedAudioClipId");
    s.selectedAudioTrackId = readOptionalText(value, "selectedAudioTrackId");
    return s;
}

Json ProjectEditSnapshotData::toJson() const {
    Json j = Json::object();
    // The shared pointers are dereferenced without a check. The member defaults and fromJson fill
    // them all; code that builds a step by hand must not set one to null.
    j["assets"] = writeList(*assets);
    if (!gpsAssets->empty()) j["gpsAssets"] = writeList(*gpsAssets);
    j["timeline"] = timeline->toJson();
    j["canvas"] = writeCanvas(canvas);
    j["playheadMs"] = number(playheadMs);
    j["selectedClipId"] = optionalText(selectedClipId);
    j["selectedOverlayClipId"] = optionalText(selectedOverlayClipId);
    j["selectedGpsClipId"] = optionalText(selectedGpsClipId);
    j["hiddenOverlayTracks"] = Json(std::vector<int>(hiddenOverlayTracks.begin(), hiddenOverlayTracks.end()));
    if (!audioAssets->empty()) j["audioAssets"] = writeList(*audioAssets);
    j["selectedAudioClipId"] = optionalText(selectedAudioClipId);
    j["selectedAudioTrackId"] = optionalText(selectedAudioTrackId);
    return j;
}

// --- ProjectEditHistory ---

ProjectEditHistory ProjectEditHistory::fromJson(const Json& value) {
    // Filled by position: undo first, then redo, as the struct declares them. Both have the same
    // type, so swapping either the members or these calls would compile and exchange the stacks.
    return {readList<ProjectEditSnapshotData>(value, "undoStack"), readList<ProjectEditSnapshotData>(value, "redoStack")};
}

Json ProjectEditHistory::toJson() const {
    Json j = Json::object();
    j["undoStack"] = writeList(undoStack);
    j["redoStack"] = writeList(redoStack);
    return j;
}

// --- Project ---

Project Project::copyWith(Changes c) const {
    // Starts from a full copy, so unlike in Timeline::copyWith a new field of Project is carried
    // over without a line here. The price is that a list about to be replaced is copied first.
    Project p = *this;
    if (c.assets) p.assets = std::move(*c.assets);
    if (c.audioAssets) p.audioAssets = std::move(*c.audioAssets);
    if (c.telemetryByAssetId) p.telemetryByAssetId = std::move(*c.telemetryByAssetId);
    if (c.gpsTelemetryByAssetId) p.gpsTelemetryByAssetId = std::move(*c.gpsTelemetryByAssetId);
    return p;
}

Project Project::fromJson(const Json& value) {
    using namespace recordjson;
    Project p;
    // A document without a version counts as current. A version that is present is kept and
    // written back by toJson, so saving does not raise an older number.
    p.schemaVersion = readInt(value, "schemaVersion", kCurrentSchemaVersion);
    p.projectId = readId(value, "projectId");
    p.name = readText(value, "name", QStringLiteral("Untitled Project"));
    p.assets = readList<MediaAsset>(value, "assets");
    p.timeline = Timeline::fromJson(jsonField(value, "timeline"));
    p.aviation = AviationOverlaySettings::fromJson(jsonField(value, "aviation"));
    p.canvas = readCanvas(jsonField(value, "canvas"));
    p.thumbnailPath = readOptionalText(value, "thumbnailPath");
    p.editHistory = ProjectEditHistory::fromJson(jsonField(value, "editHistory"));
    p.telemetryByAssetId = readTelemetryMap(jsonField(value, "telemetryByAssetId"));
    p.gpsTelemetryByAssetId = readTelemetryMap(jsonField(value, "gpsTelemetryByAssetId"));
    p.audioAssets = readList<AudioAsset>(value, "audioAssets");
    p.gpsAssets = readList<GpsAsset>(value, "gpsAssets");
    // Zero, negative and NaN values leave the zoom absent instead of storing a number the view
    // could not use.
    if (const auto zoom = jsonDouble(jsonField(value, "timelinePxPerMs")); zoom && *zoom > 0) p.timelinePxPerMs = zoom;
    return p;
}

Json Project::toJson() const {
    using recordjson::text;
    Json j = Json::object();
    j["schemaVersion"] = schemaVersion;
    j["projectId"] = text(projectId);
    j["name"] = text(name);
    j["assets"] = writeList(assets);
    j["timeline"] = timeline.toJson();
    j["aviation"] = aviation.toJson();
    j["canvas"] = writeCanvas(canvas);
    j["thumbnailPath"] = optionalText(thumbnailPath);
    // The history is left out only when both stacks are empty; with a single undo step, the empty
    // redo stack is written as well.
    if (!editHistory.isEmpty()) j["editHistory"] = editHistory.toJson();
    if (!telemetryByAssetId.isEmpty()) j["telemetryByAssetId"] = writeTelemetryMap(telemetryByAssetId);
    if (!gpsTelemetryByAssetId.isEmpty()) j["gpsTelemetryByAssetId"] = writeTelemetryMap(gpsTelemetryByAssetId);
    if (!audioAssets.empty()) j["audioAssets"] = writeList(audioAssets);
    if (!gpsAssets.empty()) j["gpsAssets"] = writeList(gpsAssets);
    // An absent optional compares below every number, so this one test covers both no zoom and a
    // zoom of 0 or less. Infinity passes it, which is why the value still goes through
    // putIfFinite.
    if (timelinePxPerMs > 0.0) recordjson::putIfFinite(j, "timelinePxPerMs", timelinePxPerMs);
    return j;
}

}  // namespace kestrovan
