/*
 * Pins down the JSON form of a project and the rules its records follow when they are read,
 * written, copied and laid out on the timeline. Many tests feed a document to a fromJson, look at
 * the typed fields and then at what toJson gives back; one document with the optional parts filled
 * in serves the round-trip, key-order and copy tests. A wrong type in a strict field, such as a
 * text, throws, while the timeline's numbers and enum names fall back or are clamped. Later tests
 * build timelines in code to check track renumbering, sorting and end times.
 */
#include "app/timeline/timeline_model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <concepts>
#include <limits>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

// ordered_json keeps keys in the order they were inserted, so this list shows the order in which
// toJson wrote them. Pass an object: on an array, key() throws.
std::vector<std::string> keysOf(const ordered_json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// lengthMs becomes sourceOutMs and sourceInMs keeps its default; a test that needs another in
// point sets it afterwards.
VideoClip clipOn(const char* id, int track, double startMs, double lengthMs) {
    VideoClip clip;
    clip.clipId = id;
    clip.assetId = "asset";
    clip.timelineStartMs = startMs;
    clip.sourceOutMs = lengthMs;
    clip.trackIndex = track;
    return clip;
}

// A project that fills every optional part of the document, as the editor would save it.
ordered_json richProjectDocument() {
    // Tests compare parts of this text with what toJson writes, so those parts must stand here in
    // their written form: v1 has no trackIndex because track 0 is left out on writing, while v2
    // names its track 1. The stopwatch overlay o1 has no settings of its own and gains defaults on
    // the way.
    return ordered_json::parse(R"({
      "schemaVersion": 7, "projectId": "p1", "name": "Ride",
      "assets": [{"assetId": "a1", "filePath": "/m/a.mp4", "sourceWidth": 3840, "sourceHeight": 2160,
                  "containerRotation": 90, "durationMs": 12000.5, "frameRate": 29.97, "fileSizeBytes": 123456789012,
                  "fileMtimeMs": 1700000000000, "telemetryCacheKey": "k", "thumbnailPath": null, "hasAudioStream": true,
                  "recordingStartEpochMs": 1699999999000,
                  "insta360": {"kind": "sphericalInsv", "cameraModel": "X3", "hasImu": true, "hasGps": false,
                               "videoTrackCount": 2, "hasInstTrailer": true},
                  "spherical": {"kind": "insta360DualFisheye", "vendor": "Insta360", "isStitched": false,
                                "hasEmbeddedTelemetry": true, "videoTrackCount": 2, "sourceMetadata": {"z": 1, "a": [1, 2]}}}],
      "timeline": {
        "videoClips": [
          {"clipId": "v1", "assetId": "a1", "timelineStartMs": 0.0, "sourceInMs": 100.0, "sourceOutMs": 5100.0,
           "userRotation": 90, "framing": {"mode": "fit", "cropRect": {"x": 0.1, "y": 0.2, "w": 0.3, "h": 0.4}},
           "flatReframe": {"enabled": false, "keyframes": [{"sourceTimeMs": 10.0, "viewport": {"cropRect": {"x": 0.0, "y": 0.0, "w": 0.5, "h": 0.5}, "rollDeg": 12.5}, "interpolation": "hold", "lockAfter": true}]},
           "linkedAudioEnabled": false,
           "externalTelemetryBindings": [{"bindingId": "b1", "gpsAssetId": "g1", "videoSourceInMs": 0.0, "videoSourceOutMs": 1000.0,
                                          "gpsSourceInMs": 50.0, "gpsSourceOutMs": 1050.0, "attachMethod": "manualOffset",
                                          "confidence": "high", "enabled": false}],
           "preferredTelemetryBindingId": "b1",
           "insta360": {"enabled": false, "flowState": false, "horizonLock": true, "directionLock": true,
                        "defaultViewport": {"yawDeg": 10.0, "pitchDeg": -5.0, "rollDeg": 0.0, "fovDeg": 135.0, "fovPresetId": "ultrawide", "distortion": 0.5},
                        "keyframes": [{"sourceTimeMs": 200.0, "viewport": {"yawDeg": 0.0, "pitchDeg": 0.0, "rollDeg": 0.0, "fovDeg": 90.0}}]}},
          {"clipId": "v2", "assetId": "a1", "timelineStartMs": 5000.0, "sourceInMs": 0.0, "sourceOutMs": 1000.0, "trackIndex": 1,
           "userRotation": 0, "framing": {"mode": "crop", "cropRect": {"x": 0.0, "y": 0.0, "w": 1.0, "h": 1.0}}}],
        "gpsStagingClips": [{"clipId": "s1", "assetId": "g1", "timelineStartMs": 0.0, "sourceInMs": 0.0, "sourceOutMs": 9000.0, "manualOffsetMs": -250.0}],
        "overlayClips": [
          {"clipId": "o1", "overlayId": "stopwatch", "trackIndex": 0, "timelineStartMs": 0.0, "timelineEndMs": 4000.0,
           "surface": "tray", "offset": {"dx": 0.1, "dy": 0.2}, "size": {"w": 0.3, "h": 0.25}, "dataRange": "fullRecording",
           "telemetryPolicy": {"mode": "preferred", "preferredKind": "gpsAsset", "preferredSourceId": "g1"}},
          {"clipId": "o2", "overlayId": "textOverlay", "trackIndex": 1, "timelineStartMs": 500.0, "timelineEndMs": 2500.0,
           "surface": "video", "offset": {"dx": 0.0, "dy": 0.0}, "size": {"w": 0.2, "h": 0.2}, "dataRange": "overlaySpan",
           "text": {"content": "Hello"}}],
        "overlayTelemetryPolicies": {"1": {"mode": "preferred", "preferredKind": "videoAsset", "preferredSourceId": "a1"}},
        "overlayTrackCount": 2,
        "audioTracks": [{"id": "t1", "name": "Audio 1", "muted": true, "volume": 0.5}],
        "audioClips": [{"id": "c1", "trackId": "t1", "assetId": "au1", "timelineStartMs": 0.0, "sourceStartMs": 0.0,
                        "durationMs": 3000.0, "muted": false, "volume": 1.0, "fadeInMs": 100, "fadeOutMs": 200,
                        "name": "Take 1", "linkedVideoClipId": "v1"}],
        "transitions": [{"transitionId": "x1", "kind": "wipe", "outgoingClipId": "v1", "incomingClipId": "v2",
                         "durationMs": 750, "curve": "linear", "direction": "left", "softness": 0.5}]},
      "aviation": {"airspeedUnit": "mph", "hudColor": 4278190335, "notASetting": {"b": 1, "a": 2}},
      "canvas": {"aspectWidth": 9, "aspectHeight": 16, "presetId": "portrait", "referenceWidth": 1080, "referenceHeight": null},
      "thumbnailPath": "/t/p.jpg",
      "editHistory": {"undoStack": [{"assets": [], "timeline": {"videoClips": [], "overlayClips": [], "overlayTrackCount": 1},
                                     "canvas": null, "playheadMs": 1500.0, "selectedClipId": "v1", "selectedOverlayClipId": null,
                                     "selectedGpsClipId": null, "hiddenOverlayTracks": [0, 2], "selectedAudioClipId": null,
                                     "selectedAudioTrackId": "t1"}],
                      "redoStack": []},
      "telemetryByAssetId": {"a1": {"video": {"duration": 12.0, "frameRate": 30}, "streams": {"gps": []}}},
      "gpsTelemetryByAssetId": {"g1": {"streams": {}}},
      "audioAssets": [{"id": "au1", "kind": "recording", "sourcePath": "/r/take.m4a", "streamIndex": 0, "durationMs": 3000,
                       "sampleRate": 44100, "channelCount": 1, "teleprompterScript": "Hi", "teleprompterWordsPerMinute": 140,
                       "fileSizeBytes": 2048, "fileMtimeMs": 1700000000001}],
      "gpsAssets": [{"assetId": "g1", "filePath": "/g/t.gpx", "displayName": "Track", "fileSizeBytes": 10, "fileMtimeMs": 20,
                     "creator": "Garmin", "startEpochMs": 1, "endEpochMs": 9001, "sampleCount": 10, "minLat": 1.5, "minLon": 2.5,
                     "maxLat": 3.5, "maxLon": 4.5, "telemetrySidecarKey": "sk"}],
      "timelinePxPerMs": 0.04
    })");
}

}  // namespace

// The first written text is compared with the second, not the input with its output, because the
// first write may add defaults and drop unknown keys. From then on nothing may change, or a
// project would alter with each load and save.
TEST(ProjectDocument, WritingBackAWrittenDocumentGivesTheSameBytes) {
    const Project first = Project::fromJson(richProjectDocument());
    const std::string written = first.toJson().dump(2);
    const std::string rewritten = Project::fromJson(ordered_json::parse(written)).toJson().dump(2);
    EXPECT_EQ(written, rewritten);
    // Nothing of the rich document was dropped on the way (the text title gets its defaults written).
    const ordered_json reread = ordered_json::parse(written);
    // JSON equality treats 1 and 1.0 as the same number, so these comparisons check values; the
    // dump() comparisons elsewhere check how numbers are spelled.
    EXPECT_EQ(reread["timeline"]["videoClips"][0], richProjectDocument()["timeline"]["videoClips"][0]);
    EXPECT_EQ(reread["assets"], richProjectDocument()["assets"]);
    EXPECT_EQ(reread["audioAssets"], richProjectDocument()["audioAssets"]);
    EXPECT_EQ(reread["gpsAssets"], richProjectDocument()["gpsAssets"]);
    EXPECT_EQ(reread["editHistory"], richProjectDocument()["editHistory"]);
    // The overlay settings come back as the typed record writes them: every setting, unknown keys dropped.
    EXPECT_EQ(reread["aviation"], AviationOverlaySettings::fromJson(richProjectDocument()["aviation"]).toJson());
    EXPECT_EQ(reread["aviation"]["airspeedUnit"], "mph");
    // 4278190335 is above the largest signed 32-bit value, 2147483647, so reading it through a
    // 32-bit int would spoil it.
    EXPECT_EQ(reread["aviation"]["hudColor"], 4278190335u);
    EXPECT_EQ(reread["timeline"]["transitions"], richProjectDocument()["timeline"]["transitions"]);
}

TEST(ProjectDocument, KeysComeInTableOrder) {
    const ordered_json j = Project::fromJson(richProjectDocument()).toJson();
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"schemaVersion", "projectId", "name", "assets", "timeline", "aviation",
                                                   "canvas", "thumbnailPath", "editHistory", "telemetryByAssetId",
                                                   "gpsTelemetryByAssetId", "audioAssets", "gpsAssets", "timelinePxPerMs"}));
    EXPECT_EQ(keysOf(j["timeline"]), (std::vector<std::string>{"videoClips", "gpsStagingClips", "overlayClips",
                                                               "overlayTelemetryPolicies", "overlayTrackCount",
                                                               "audioTracks", "audioClips", "transitions"}));
    // The stopwatch key appears although the document gave o1 none: an overlay with that overlayId
    // gets default settings on reading, and they are written out.
    EXPECT_EQ(keysOf(j["timeline"]["overlayClips"][0]),
              (std::vector<std::string>{"clipId", "overlayId", "trackIndex", "timelineStartMs", "timelineEndMs", "surface",
                                        "offset", "size", "dataRange", "telemetryPolicy", "stopwatch"}));
    EXPECT_EQ(keysOf(j["editHistory"]["undoStack"][0]),
              (std::vector<std::string>{"assets", "timeline", "canvas", "playheadMs", "selectedClipId", "selectedOverlayClipId",
                                        "selectedGpsClipId", "hiddenOverlayTracks", "selectedAudioClipId", "selectedAudioTrackId"}));
}

TEST(ProjectDocument, EmptyDocumentGivesANewUntitledProject) {
    const Project a = Project::fromJson(ordered_json::object());
    const Project b = Project::fromJson(ordered_json::object());
    // Lower case, no braces, version digit 4 and a variant digit of 8, 9, a or b: the text form of
    // a random UUID. A missing projectId is filled with a new id at each read, so two reads of the
    // same empty document give two different projects.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$").match(a.projectId).hasMatch())
        << a.projectId.toStdString();
    EXPECT_NE(a.projectId, b.projectId);
    EXPECT_EQ(a.name, "Untitled Project");
    EXPECT_EQ(a.schemaVersion, 7);
    EXPECT_EQ(a.timeline.overlayTrackCount, 1);
    EXPECT_TRUE(a.timeline.videoClips.empty() && a.timeline.overlayClips.empty());
    EXPECT_EQ(a.aviation, AviationOverlaySettings::defaults());
    EXPECT_FALSE(a.canvas.has_value());
    EXPECT_TRUE(a.editHistory.isEmpty());
    const ordered_json j = a.toJson();
    // Unset parts are written in two ways: canvas and thumbnailPath stay in the document as null,
    // while an empty history, empty telemetry maps, empty audio and GPS asset lists and an unset
    // zoom leave no key at all.
    EXPECT_TRUE(j["canvas"].is_null());
    EXPECT_TRUE(j["thumbnailPath"].is_null());
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"schemaVersion", "projectId", "name", "assets", "timeline", "aviation",
                                                   "canvas", "thumbnailPath"}));
    EXPECT_EQ(j["timeline"].dump(), R"({"videoClips":[],"overlayClips":[],"overlayTrackCount":1})");
    // An empty name stays empty; another schema version is carried as it is.
    const Project named = Project::fromJson({{"name", ""}, {"schemaVersion", 3}});
    EXPECT_EQ(named.name, "");
    EXPECT_EQ(named.toJson()["schemaVersion"], 3);
}

// Old documents say gpsClips, syncMethod and canvas width and height. These are accepted on
// reading and come out under the new names, so one load and save converts a project.
TEST(ProjectDocument, LegacyKeysAreReadAndWrittenUnderTheirNewNames) {
    const ordered_json doc = ordered_json::parse(R"({
      "timeline": {"gpsClips": [{"clipId": "s1", "assetId": "g", "sourceOutMs": 10}],
                   "videoClips": [{"clipId": "v", "externalTelemetryBindings": [{"bindingId": "b", "syncMethod": "manualOffset"}]}]},
      "canvas": {"width": 4, "height": 0}})");
    const Project p = Project::fromJson(doc);
    ASSERT_EQ(p.timeline.gpsStagingClips.size(), 1u);
    EXPECT_EQ(p.timeline.gpsStagingClips[0].clipId, "s1");
    EXPECT_EQ(p.timeline.videoClips[0].externalTelemetryBindings[0].attachMethod, ExternalTelemetryAttachMethod::manualOffset);
    ASSERT_TRUE(p.canvas.has_value());
    EXPECT_EQ(p.canvas->aspectWidth, 4);
    // The stored height 0 is not a usable side, so the default 9 takes its place, while the valid
    // width 4 is kept; each side is judged on its own.
    EXPECT_EQ(p.canvas->aspectHeight, 9);
    EXPECT_EQ(p.canvas->presetId, "source");

    const ordered_json written = p.toJson();
    EXPECT_FALSE(written["timeline"].contains("gpsClips"));
    EXPECT_EQ(written["timeline"]["gpsStagingClips"][0]["clipId"], "s1");
    const auto& binding = written["timeline"]["videoClips"][0]["externalTelemetryBindings"][0];
    EXPECT_EQ(binding["attachMethod"], "manualOffset");
    EXPECT_FALSE(binding.contains("syncMethod"));
    EXPECT_EQ(written["canvas"].dump(), R"({"aspectWidth":4,"aspectHeight":9,"presetId":"source","referenceWidth":null,"referenceHeight":null})");
    // The new key wins over the old one when both are there.
    const auto both = Timeline::fromJson({{"gpsStagingClips", ordered_json::array()}, {"gpsClips", doc["timeline"]["gpsClips"]}});
    // Even an empty list under the new key wins; falling back to the old list could bring back
    // clips that had been removed.
    EXPECT_TRUE(both.gpsStagingClips.empty());
}

// Each document has one value of a wrong type, some of them deep inside lists. The read must throw
// rather than put in a default, as a silent default would replace the stored value at the next
// save.
TEST(ProjectDocument, WrongTypesInTextAndStrictFieldsFailTheWholeRead) {
    const std::vector<ordered_json> broken = {
        {{"name", 12}},
        {{"projectId", true}},
        {{"thumbnailPath", 1}},
        {{"assets", {{{"assetId", "a"}, {"spherical", {{"isStitched", "yes"}}}}}}},
        {{"assets", {{{"assetId", "a"}, {"insta360", {{"videoTrackCount", "2"}}}}}}},
        {{"assets", {{{"assetId", "a"}, {"hasAudioStream", 1}}}}},
        {{"timeline", {{"videoClips", {{{"clipId", 5}}}}}}},
        {{"timeline", {{"overlayClips", {{{"clipId", "o"}, {"text", {{"content", 3}}}}}}}}},
        {{"timeline", {{"transitions", {{{"outgoingClipId", ordered_json::array()}}}}}}},
        {{"timeline", {{"videoClips", {{{"insta360", {{"defaultViewport", {{"fovPresetId", 1}}}}}}}}}}},
        {{"editHistory", {{"undoStack", {{{"selectedClipId", 4}}}}}}},
    };
    for (const auto& doc : broken) EXPECT_THROW(Project::fromJson(doc), JsonTypeError) << doc.dump();
    // Null is as good as absent.
    EXPECT_NO_THROW(Project::fromJson({{"name", nullptr}, {"assets", {{{"hasAudioStream", nullptr}}}}}));
}

// Numbers that are out of range or of another kind are mended rather than refused. Whole-number
// fields lose their fraction: 2.9 tracks give 2, rotation 1.9 gives 1, fade 10.7 gives 10. Track
// -3 is raised to 0, and volumes are held between 0 and 4, so 9 becomes 4 and -1 becomes 0; a
// missing volume is 1.
TEST(ProjectDocument, NumbersAreReadLenientlyAndWrittenByKind) {
    const ordered_json doc = ordered_json::parse(R"({"timeline": {
        "overlayTrackCount": 2.9,
        "videoClips": [{"clipId": "v", "trackIndex": -3, "userRotation": 1.9, "timelineStartMs": 1, "sourceOutMs": "5"}],
        "audioTracks": [{"id": "t", "volume": 9}, {"id": "u", "volume": -1}, {"id": "w"}],
        "audioClips": [{"id": "c", "volume": 9, "fadeInMs": 10.7}],
        "transitions": [{"transitionId": "x", "kind": "spiral", "direction": "diagonal", "softness": 3, "curve": "bouncy"}]}})");
    const Timeline t = Project::fromJson(doc).timeline;
    EXPECT_EQ(t.overlayTrackCount, 2);
    EXPECT_EQ(t.videoClips[0].trackIndex, 0);
    EXPECT_EQ(t.videoClips[0].userRotation, 1);
    EXPECT_EQ(t.videoClips[0].sourceOutMs, 0.0);  // text is no number
    EXPECT_EQ(t.audioTracks[0].volume, 4.0);
    EXPECT_EQ(t.audioTracks[1].volume, 0.0);
    EXPECT_EQ(t.audioTracks[2].volume, 1.0);
    EXPECT_EQ(t.audioClips[0].volume, 4.0);
    EXPECT_EQ(t.audioClips[0].fadeInMs, 10);
    const TimelineTransition& x = t.transitions[0];
    // An unknown word for kind or curve gives the default, crossDissolve or smoothstep, but an
    // unknown direction gives no direction, because that field may be empty. Softness 3 is clamped
    // to 1, and the missing duration becomes 500.
    EXPECT_EQ(x.kind, TimelineTransitionKind::crossDissolve);
    EXPECT_FALSE(x.direction.has_value());
    EXPECT_EQ(x.softness, 1.0);
    EXPECT_EQ(x.durationMs, 500);
    EXPECT_EQ(x.curve, TimelineTransitionCurve::smoothstep);

    const ordered_json clip = t.videoClips[0].toJson();
    // Track 0 is left out on writing, also when it was reached by raising -3.
    EXPECT_FALSE(clip.contains("trackIndex"));
    // Doubles keep a fraction in the text, whole numbers do not.
    EXPECT_EQ(clip["timelineStartMs"].dump(), "1.0");
    // userRotation is held as an integer and has no fraction to show. The start time also came in
    // as a plain 1 but goes out as 1.0, since its field is a double.
    EXPECT_EQ(clip["userRotation"].dump(), "1");
    EXPECT_EQ(t.transitions[0].toJson().dump(),
              R"({"transitionId":"x","kind":"crossDissolve","durationMs":500,"curve":"smoothstep","softness":1.0})");
    EXPECT_FALSE(TimelineTransition::fromJson({{"softness", 0.25}}).toJson().contains("softness"));
}

// JSON has no NaN or infinity. The checks look at the JSON value in memory, not at its text, so
// toJson itself has to put the null there instead of leaving it to dump().
TEST(ProjectDocument, NonFiniteNumbersAreWrittenAsNullAndReadAsDefaults) {
    VideoClip clip = clipOn("v", 0, std::numeric_limits<double>::quiet_NaN(), 100);
    clip.sourceInMs = std::numeric_limits<double>::infinity();
    AudioTrack track{"t", "A", false, std::numeric_limits<double>::quiet_NaN()};
    const ordered_json j = clip.toJson();
    EXPECT_TRUE(j["timelineStartMs"].is_null());
    EXPECT_TRUE(j["sourceInMs"].is_null());
    EXPECT_EQ(VideoClip::fromJson(j).timelineStartMs, 0.0);
    // The default depends on the field: a lost start time reads as 0, but a lost volume reads as
    // 1, so the track does not fall silent.
    EXPECT_EQ(AudioTrack::fromJson(track.toJson()).volume, 1.0);
    Project p = Project::fromJson(ordered_json::object());
    p.timelinePxPerMs = std::numeric_limits<double>::infinity();
    // The zoom is an optional key, so a value that can't be written drops the key instead of
    // giving null.
    EXPECT_FALSE(p.toJson().contains("timelinePxPerMs"));
}

TEST(OverlayClipRecord, SizeAndStopwatchDefaults) {
    const OverlayClip bare = OverlayClip::fromJson({{"clipId", "o"}, {"overlayId", "speed"}});
    EXPECT_EQ(bare.size, QSizeF(0.2, 0.2));
    EXPECT_EQ(bare.offset, QPointF(0, 0));
    EXPECT_EQ(bare.surface, OverlaySurface::video);
    EXPECT_FALSE(bare.stopwatch.has_value());
    EXPECT_TRUE(bare.telemetryPolicy.isAutomatic());
    EXPECT_FALSE(bare.toJson().contains("telemetryPolicy"));

    // Width and height are read separately: w is taken as 0.5 and the missing h stays 0.2. An
    // offset that is no object does not stop the read, track -2 becomes 0, and the unknown surface
    // falls back to video.
    const OverlayClip half = OverlayClip::fromJson({{"size", {{"w", 0.5}}}, {"offset", 3}, {"trackIndex", -2}, {"surface", "wall"}});
    EXPECT_EQ(half.size, QSizeF(0.5, 0.2));
    EXPECT_EQ(half.trackIndex, 0);
    EXPECT_EQ(half.surface, OverlaySurface::video);

    // Whether settings exist is decided by overlayId, not by the stopwatch value: 7 is no usable
    // record, yet this overlay gets the defaults, where the speed overlay above has none.
    const OverlayClip stopwatch = OverlayClip::fromJson({{"overlayId", "stopwatch"}, {"stopwatch", 7}});
    ASSERT_TRUE(stopwatch.stopwatch.has_value());
    EXPECT_EQ(*stopwatch.stopwatch, StopwatchOverlayData::defaults());
    EXPECT_EQ(stopwatch.toJson()["stopwatch"], StopwatchOverlayData::defaults().toJson());
}

// Five of the six rows fall out: 2 is automatic, x is no number, -1 is negative, 4 names no mode
// and has an empty source id, and 5 names an unknown kind. Row 3 remains.
TEST(OverlayTelemetryPolicies, OnlyValidPreferredRowsAreReadAndAllRowsWrittenWhenOneIsPreferred) {
    const ordered_json doc = ordered_json::parse(R"({"overlayTelemetryPolicies": {
        "2": {"mode": "auto"}, "x": {"mode": "preferred", "preferredKind": "gpsAsset", "preferredSourceId": "g"},
        "-1": {"mode": "preferred", "preferredKind": "gpsAsset", "preferredSourceId": "g"},
        "3": {"mode": "preferred", "preferredKind": "gpsAsset", "preferredSourceId": "g1"},
        "4": {"preferredKind": "videoAsset", "preferredSourceId": ""},
        "5": {"mode": "preferred", "preferredKind": "satellite", "preferredSourceId": "s"}}})");
    const Timeline t = Timeline::fromJson(doc);
    ASSERT_EQ(t.overlayTelemetryPolicies.size(), 1);
    // t is const, so operator[] returns a copy and can't insert a missing row; the const reference
    // keeps that copy alive to the end of the test.
    const OverlayTelemetryPolicy& p = t.overlayTelemetryPolicies[3];
    EXPECT_EQ(p.preferredKind, OverlayTelemetrySourceKind::gpsAsset);
    EXPECT_EQ(p.preferredSourceId, "g1");

    Timeline automaticOnly;
    automaticOnly.overlayTelemetryPolicies.insert(0, OverlayTelemetryPolicy::automatic());
    EXPECT_FALSE(automaticOnly.toJson().contains("overlayTelemetryPolicies"));

    // Automatic rows alone are not worth a key, but once another row is preferred they are written
    // beside it. Reading such a document back drops them again, as with row 2 above.
    Timeline mixed = automaticOnly;
    mixed.overlayTelemetryPolicies.insert(2, OverlayTelemetryPolicy::preferred(OverlayTelemetrySourceKind::videoAsset, "a"));
    EXPECT_EQ(mixed.toJson()["overlayTelemetryPolicies"].dump(),
              R"({"0":{"mode":"auto"},"2":{"mode":"preferred","preferredKind":"videoAsset","preferredSourceId":"a"}})");
    EXPECT_TRUE(OverlayTelemetryPolicy::preferred(OverlayTelemetrySourceKind::gpsAsset, "").isAutomatic());
}

TEST(ProjectDocument, HiddenRowsTelemetryMapsAndZoom) {
    // 3 is kept, 1.9 is cut to 1 and merges with the plain 1, and the text "2" is skipped. The set
    // also sorts, so the rows are written in ascending order.
    const ProjectEditSnapshotData snapshot = ProjectEditSnapshotData::fromJson({{"hiddenOverlayTracks", {3, 1.9, "2", 1}}});
    EXPECT_EQ(snapshot.hiddenOverlayTracks, (std::set<int>{1, 3}));
    EXPECT_EQ(snapshot.toJson()["hiddenOverlayTracks"].dump(), "[1,3]");

    const Project p = Project::fromJson(ordered_json::parse(
        R"({"telemetryByAssetId": {"a": {"video": {"duration": 1}}, "b": 5, "c": [1]}, "gpsTelemetryByAssetId": [1]})"));
    // Entries that are not objects, 5 and [1], are dropped one by one, while an array in place of
    // the whole map gives an empty map.
    ASSERT_EQ(p.telemetryByAssetId.keys(), QList<QString>{"a"});
    EXPECT_EQ(p.telemetryByAssetId["a"].dump(), R"({"video":{"duration":1}})");
    EXPECT_TRUE(p.gpsTelemetryByAssetId.isEmpty());

    // A zoom is a positive number or nothing: 0, a negative value and a number written as text are
    // read as unset rather than clamped.
    for (const ordered_json& zoom : {ordered_json(0), ordered_json(-1), ordered_json("0.04")})
        EXPECT_FALSE(Project::fromJson({{"timelinePxPerMs", zoom}}).timelinePxPerMs.has_value()) << zoom.dump();
    const Project zoomed = Project::fromJson({{"timelinePxPerMs", 0.04}});
    EXPECT_EQ(zoomed.timelinePxPerMs, 0.04);
    EXPECT_EQ(zoomed.toJson()["timelinePxPerMs"].dump(), "0.04");
}

TEST(ProjectDocument, EditHistoryIsWrittenWhenEitherStackHoldsASnapshot) {
    Project p = Project::fromJson(ordered_json::object());
    // One snapshot in the redo stack is enough for the history to be written, and the empty undo
    // stack then appears as an empty array rather than being left out.
    p.editHistory.redoStack.push_back(ProjectEditSnapshotData{});
    const ordered_json j = p.toJson();
    ASSERT_TRUE(j.contains("editHistory"));
    EXPECT_EQ(j["editHistory"]["undoStack"].size(), 0u);
    EXPECT_EQ(j["editHistory"]["redoStack"].size(), 1u);
}

TEST(ProjectDocument, CopyWithChangesOnlyAssetsAndTelemetry) {
    Project p = Project::fromJson(richProjectDocument());
    // Naming a field replaces it, even with an empty value; a field left out of the braces keeps
    // what p has. So the empty list clears the assets, while the GPS telemetry and audio assets
    // remain.
    const Project copy = p.copyWith({.assets = std::vector<MediaAsset>{}, .telemetryByAssetId = QMap<QString, ordered_json>{}});
    EXPECT_TRUE(copy.assets.empty());
    EXPECT_TRUE(copy.telemetryByAssetId.isEmpty());
    EXPECT_EQ(copy.gpsTelemetryByAssetId.size(), 1);
    EXPECT_EQ(copy.audioAssets.size(), 1u);
    EXPECT_EQ(copy.projectId, "p1");
    EXPECT_EQ(copy.timeline.toJson(), p.timeline.toJson());

    const AudioAsset relinked = p.audioAssets[0].relinked("/new/take.m4a", 4096, 5);
    EXPECT_EQ(relinked.sourcePath, "/new/take.m4a");
    EXPECT_EQ(relinked.fileSizeBytes, 4096);
    EXPECT_EQ(relinked.teleprompterWordsPerMinute, 140);
}

TEST(AssetRecords, DefaultsAndOmissions) {
    const AudioAsset audio = AudioAsset::fromJson({{"id", "x"}, {"fileSizeBytes", 0}, {"kind", "mystery"}});
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channelCount, 2);
    EXPECT_EQ(audio.kind, AudioAssetKind::importedFile);
    // A size of 0 counts as unknown, so its key is left out, just like that of the modification
    // time, which was not given.
    EXPECT_FALSE(audio.toJson().contains("fileSizeBytes"));
    EXPECT_FALSE(audio.toJson().contains("fileMtimeMs"));

    const MediaAsset media = MediaAsset::fromJson({{"assetId", "m"}, {"thumbnailPath", nullptr}});
    EXPECT_EQ(media.frameRate, 30.0);
    const ordered_json written = media.toJson();
    EXPECT_TRUE(written.contains("thumbnailPath") && written["thumbnailPath"].is_null());
    EXPECT_TRUE(written["telemetryCacheKey"].is_null());
    EXPECT_FALSE(written.contains("hasAudioStream"));

    const MediaAsset copy = media.copyWith({.filePath = QString("/moved.mp4"), .hasAudioStream = false});
    EXPECT_EQ(copy.filePath, "/moved.mp4");
    // false differs from unset here: it says that the file is known to have no audio, so copyWith
    // must store it and not take it for a missing argument.
    EXPECT_EQ(copy.hasAudioStream, false);
    EXPECT_EQ(copy.assetId, "m");

    const ProjectCanvas canvas = ProjectCanvas::fromJson({{"aspectWidth", -4}, {"height", 3}, {"referenceWidth", 1920.7}});
    EXPECT_EQ(canvas.aspectWidth, 16);
    EXPECT_EQ(canvas.aspectHeight, 3);
    EXPECT_EQ(canvas.referenceWidth, 1920);
}

TEST(VideoClipRecord, CopyWithAndBindings) {
    VideoClip clip = clipOn("v", 0, 0, 1000);
    clip.preferredTelemetryBindingId = "old";
    // An argument that is left out means no change, so emptying the field needs a flag of its own.
    // The flag wins when a value is given as well.
    const VideoClip cleared = clip.copyWith({.preferredTelemetryBindingId = QString("new"), .clearPreferredTelemetryBindingId = true});
    EXPECT_FALSE(cleared.preferredTelemetryBindingId.has_value());
    EXPECT_EQ(clip.copyWith({.preferredTelemetryBindingId = QString("new")}).preferredTelemetryBindingId, "new");
    EXPECT_EQ(clip.copyWith({.trackIndex = 2}).preferredTelemetryBindingId, "old");

    TimelineTransition wipe = TimelineTransition::fromJson({{"kind", "wipe"}, {"direction", "up"}});
    EXPECT_FALSE(wipe.copyWith({.direction = TimelineTransitionDirection::left, .clearDirection = true}).direction.has_value());
    EXPECT_EQ(wipe.copyWith({.kind = TimelineTransitionKind::push}).direction, TimelineTransitionDirection::up);

    ExternalTelemetryBinding binding;
    // The first pair is the GPS range, the second the video range. Clamping the video to
    // 1200..5000 cuts 200 ms off its start, 1000 to 1200, so the GPS start moves by the same 200,
    // from 500 to 700. The video end 2000 lies inside the limits, so both ends stay, at 2000 and
    // 1500.
    binding = binding.withRanges(500, 1500, 1000, 2000);
    const auto clamped = binding.clampedTo(1200, 5000);
    ASSERT_TRUE(clamped.has_value());
    EXPECT_EQ(clamped->videoSourceInMs, 1200);
    EXPECT_EQ(clamped->videoSourceOutMs, 2000);
    EXPECT_EQ(clamped->gpsSourceInMs, 700);
    EXPECT_EQ(clamped->gpsSourceOutMs, 1500);
    // The binding's video range ends at 2000, just where this window starts; touching without
    // overlap leaves no binding.
    EXPECT_FALSE(binding.clampedTo(2000, 3000).has_value());
}

// Track 0 is kept apart: it keeps its number, and upper tracks are not pulled down into it when it
// has no clips. So 3 and 7 become 1 and 2, not 0 and 1, whereas 0, 2, 5 close up to 0, 1, 2. The
// clips stay in their places in the list.
TEST(TimelineHelpers, NormalizeVideoTracksRenumbersUpperTracksDensely) {
    struct Case { std::vector<int> tracks; std::vector<int> expected; bool changed; };
    const Case cases[] = {
        {{0, 2, 5}, {0, 1, 2}, true},
        {{3, 7}, {1, 2}, true},
        {{0, 1, 2, 1}, {0, 1, 2, 1}, false},
        {{}, {}, false},
    };
    for (const auto& c : cases) {
        Timeline t;
        for (size_t i = 0; i < c.tracks.size(); ++i)
            t.videoClips.push_back(clipOn(std::to_string(i).c_str(), c.tracks[i], 1000.0 * i, 500));
        // changed starts as the opposite of the expected value, so the test also fails if
        // normalizeVideoTracks leaves it unwritten.
        bool changed = !c.changed;
        const Timeline n = t.normalizeVideoTracks(&changed);
        EXPECT_EQ(changed, c.changed);
        std::vector<int> got;
        for (const auto& clip : n.videoClips) got.push_back(clip.trackIndex);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(TimelineHelpers, TrackIndicesSortingAndEnd) {
    Timeline t;
    t.videoClips = {clipOn("b", 2, 0, 100), clipOn("a", 1, 0, 100), clipOn("c", 1, 0, 100)};
    // Track 0 is listed although no clip lies on it here, while an empty timeline has no tracks at
    // all.
    EXPECT_EQ(t.videoTrackIndices(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(Timeline{}.videoTrackIndices().empty());
    std::vector<QString> order;
    for (const auto& clip : t.sortedVideoClips()) order.push_back(clip.clipId);
    // The lower track comes first, so b on track 2 moves to the end. a and c tie on track and
    // start time and come out in the order they were given.
    EXPECT_EQ(order, (std::vector<QString>{"a", "c", "b"}));
    EXPECT_EQ(t.videoClipsOnTrack(1).size(), 2u);

    VideoClip reversed = clipOn("r", 0, 7000, 0);
    // The in point 500 lies after the out point 200. The length is taken as 0, not -300, so the
    // clip ends where it starts, at 7000, instead of pulling the timeline's end back to 6700.
    reversed.sourceInMs = 500;
    reversed.sourceOutMs = 200;
    EXPECT_EQ(reversed.durationMs(), 0.0);
    Timeline withReversed;
    withReversed.videoClips = {reversed};
    EXPECT_EQ(withReversed.endMs(), 7000.0);

    Timeline mixed;
    mixed.videoClips = {clipOn("v", 0, 0, 1000)};
    OverlayClip overlay;
    overlay.timelineEndMs = 3000;
    mixed.overlayClips = {overlay};
    mixed.audioClips = {AudioClip{.id = "a", .timelineStartMs = 2000, .durationMs = 2500}};
    // The latest end among the kinds of clip wins: video 1000, overlay 3000, audio 2000 + 2500 =
    // 4500.
    EXPECT_EQ(mixed.endMs(), 4500.0);
    EXPECT_EQ(Timeline{}.endMs(), 0.0);
    EXPECT_TRUE(mixed.audioClipById("a").has_value());
    EXPECT_FALSE(mixed.audioClipById("b").has_value());
}

// Records not listed with value equality compare by identity only: C++ gives them no operator==.
static_assert(!std::equality_comparable<Timeline>);
// These checks run at compile time: giving one of these records an operator== stops the build.
// Tests that need to compare such records go through toJson.
static_assert(!std::equality_comparable<VideoClip>);
static_assert(!std::equality_comparable<OverlayClip>);
static_assert(!std::equality_comparable<Project>);
static_assert(!std::equality_comparable<MediaAsset>);
static_assert(!std::equality_comparable<Insta360ClipSettings>);
static_assert(!std::equality_comparable<ReframeKeyframe>);
static_assert(!std::equality_comparable<Insta360AssetInfo>);
static_assert(std::equality_comparable<SphericalAssetInfo>);
static_assert(std::equality_comparable<FlatClipReframeSettings>);
