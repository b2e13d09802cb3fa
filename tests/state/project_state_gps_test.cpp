/*
 * Follows GPS tracks from their source to the video clips they describe. A GPX file passes through
 * a replaceable parse function and becomes an asset, a dataset and a staging clip on the timeline;
 * telemetry embedded in a video becomes an asset without a staging clip. Tracks are then matched
 * to clips by recording time and attached as bindings, and the ranges they cover can be cut out of
 * the staging clips. Times in epoch milliseconds belong to assets, while staging clips combine a
 * timeline start with a range inside the track. Undo steps are counted along the way, since
 * refreshing embedded GPS must not add one.
 */
#include "app/state/project_state.h"

#include "app/models/aviation_overlay_settings.h"
#include "app/telemetry/telemetry_dataset.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_gpx_parser.h"
#include "tests/support/project_state_harness.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::awaitTask;
using testkit::FakeGpxParser;
using testkit::ProjectStateHarness;

constexpr int64_t kNoon = 1700000000000;  // any fixed instant

struct GpsHarness : ProjectStateHarness {
    FakeGpxParser parser;
    QTemporaryDir dir;

    // Puts the fake parser behind the state's import, so the outcome depends on parser.result and
    // not on the text in the file.
    GpsHarness() { state.gpxParse = parser.function(); }

    // The modification time is fixed because it is part of an asset's id. Writing the same name
    // with another time gives a new version of the file although its content is the same.
    QString gpxFile(const QString& name, qint64 mtimeSecs = 1600000000) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("<gpx></gpx>");
        f.flush();  // the write first, or flushing it at close would move the time again
        f.setFileTime(QDateTime::fromSecsSinceEpoch(mtimeSecs), QFileDevice::FileModificationTime);
        f.close();
        return path;
    }

    // Waits for the import task, so a test can check the state straight afterwards.
    std::optional<GpsAsset> import(const QString& path, GpxImportOptions options = {.timelineStartMs = 0}) {
        return awaitTask(state.importGpxFile(path, options));
    }

    void loadProject(std::vector<MediaAsset> assets, Timeline timeline, std::vector<GpsAsset> gps = {}) {
        Project p;
        p.projectId = "project";
        p.assets = std::move(assets);
        p.timeline = std::move(timeline);
        p.gpsAssets = std::move(gps);
        state.loadProject(p);
        // Loading may notify as well; starting again from zero leaves the count to the test's own
        // edits.
        notifications = 0;
    }
};

// Without a recording start the asset cannot be placed in time, which the auto-attach test relies
// on.
MediaAsset recordedAsset(const QString& id, std::optional<int64_t> recordingStart) {
    MediaAsset a = testkit::mediaAsset(id, 1920, 1080, 600000);
    a.recordingStartEpochMs = recordingStart;
    return a;
}

// Just the asset with its time range and no telemetry document, which is enough for matching and
// for trim limits.
GpsAsset track(const QString& id, int64_t start, int64_t end) {
    GpsAsset g;
    g.assetId = id;
    g.filePath = "/tracks/" + id + ".gpx";
    g.startEpochMs = start;
    g.endEpochMs = end;
    return g;
}

// An import is identified by path, size and modification time together. Repeating it returns the
// existing asset, and a changed time makes a second one.
TEST(ProjectStateGps, GpxImportsAreKeyedByFileVersion) {
    GpsHarness h;
    h.load({}, Timeline{});
    h.parser.result = FakeGpxParser::track(kNoon, 5);
    const QString path = h.gpxFile("Morning Ride.GPX");
    // The upper-case suffix is accepted and left out of the display name.
    const auto first = h.import(path, {.timelineStartMs = 2000});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->displayName, "Morning Ride");
    EXPECT_EQ(first->creator, "Test Logger");
    EXPECT_EQ(first->sampleCount, 5);
    EXPECT_EQ(first->startEpochMs, kNoon);
    EXPECT_EQ(first->endEpochMs, kNoon + 4000);
    const QFileInfo info(path);
    // The key is built here independently of gpsAssetIdFor, which fixes its format: the three
    // parts joined by "|", hashed with SHA-256 and written as hex. Another order or separator
    // would give every file a new id, and a repeated import would no longer find its asset.
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(QStringLiteral("%1|%2|%3").arg(path).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch()).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex());
    EXPECT_EQ(first->telemetrySidecarKey, key);
    EXPECT_EQ(ProjectState::gpsAssetIdFor(path, info.size(), info.lastModified().toMSecsSinceEpoch()), key);

    ASSERT_EQ(h.state.timeline().gpsStagingClips.size(), 1u);
    const auto& staging = h.state.timeline().gpsStagingClips[0];
    EXPECT_DOUBLE_EQ(staging.timelineStartMs, 2000);
    // Five points one second apart span 4000 ms, not 5000.
    EXPECT_DOUBLE_EQ(staging.sourceOutMs, 4000);
    ASSERT_EQ(h.analytics.events.size(), 1);
    EXPECT_EQ(h.analytics.events[0].name, "gps_asset_added");
    EXPECT_EQ(h.analytics.events[0].properties.value("gps_asset_count").toInt(), 1);
    EXPECT_EQ(h.analytics.events[0].properties.value("sample_count").toInt(), 5);
    const auto dataset = h.state.gpsDatasetFor(first->assetId);
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->gps.size(), 5u);
    EXPECT_EQ(h.state.gpsTelemetryByAssetId().count(first->assetId), 1u);

    // The parser's call count stays at 1, so the known version is recognised before its text is
    // parsed again, and no second staging clip appears.
    const auto again = h.import(path);
    EXPECT_EQ(again->assetId, first->assetId);
    EXPECT_EQ(h.state.timeline().gpsStagingClips.size(), 1u);
    EXPECT_EQ(h.parser.calls, 1);

    h.gpxFile("Morning Ride.GPX", 1600000500);  // touched: a new version
    const auto touched = h.import(path);
    EXPECT_NE(touched->assetId, first->assetId);
    EXPECT_EQ(h.state.gpsAssets().size(), 2u);
}

TEST(ProjectStateGps, AGpxTrackIsStagedWithinTheProgramme) {
    // A 32 s timeline; a 60 s track and a 5 s one, imported at, past or without a programme.
    struct Case {
        const char* name;
        double programmeEndMs;
        int points;
        double atMs;
        // A 60 s track at 21000 would run past 32000, so 11000 ms of it are staged. A 5 s track at
        // 40000 is pulled back to 32000 - 5000 = 27000. A track longer than the programme, dropped
        // past its end, starts at 0 and is cut to 32000. Without a programme there is no limit and
        // the whole 60000 stay.
        double expectedStartMs, expectedLengthMs;
    } cases[] = {
        {"cut at the programme's end", 32000, 61, 21000, 21000, 11000},
        {"fits whole", 32000, 6, 21000, 21000, 5000},
        {"dropped past the end: pulled back before it", 32000, 6, 40000, 27000, 5000},
        {"longer than the programme, past its end", 32000, 61, 40000, 0, 32000},
        {"no programme yet: the whole track", 0, 61, 3000, 3000, 60000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GpsHarness h;
        Timeline t;
        // A programme end of 0 stands for a timeline without video.
        if (c.programmeEndMs > 0) t.videoClips = {testkit::videoClip("v", 0, 0, c.programmeEndMs)};
        h.loadProject({recordedAsset("asset", std::nullopt)}, t);
        h.parser.result = FakeGpxParser::track(kNoon, c.points);
        ASSERT_TRUE(h.import(h.gpxFile("ride.gpx"), {.timelineStartMs = c.atMs}));
        ASSERT_EQ(h.state.timeline().gpsStagingClips.size(), 1u);
        const GpsStagingClip& staged = h.state.timeline().gpsStagingClips[0];
        EXPECT_DOUBLE_EQ(staged.timelineStartMs, c.expectedStartMs);
        EXPECT_DOUBLE_EQ(staged.sourceInMs, 0);
        EXPECT_DOUBLE_EQ(staged.sourceOutMs, c.expectedLengthMs);
        // Staging a track must not make the programme longer.
        if (c.programmeEndMs > 0) EXPECT_DOUBLE_EQ(h.state.timeline().endMs(), c.programmeEndMs);
        // The rest of the track stays within reach of an end trim.
        EXPECT_DOUBLE_EQ(h.state.gpsTrackLengthMs(staged), (c.points - 1) * 1000.0);
    }
}

// An import can be refused at several points: wrong suffix, missing file, no longer current, or
// too few points. None of these may leave an asset, an undo step or an analytics event behind.
TEST(ProjectStateGps, UnusableGpxImportsAddNothing) {
    GpsHarness h;
    h.load({}, Timeline{});
    h.parser.result = FakeGpxParser::track(kNoon, 5);
    const QString good = h.gpxFile("ride.gpx");
    EXPECT_FALSE(h.import(h.gpxFile("ride.txt")));
    EXPECT_FALSE(h.import(h.dir.filePath("missing.gpx")));
    EXPECT_FALSE(h.import(good, {.isCurrent = [] { return false; }}));
    EXPECT_EQ(h.parser.calls, 0);
    int asked = 0;
    // The import asks whether it is current twice, before and after parsing. The counter answers
    // true at 1 and false at 2, so the finished result is thrown away.
    EXPECT_FALSE(h.import(good, {.isCurrent = [&] { return ++asked < 2; }}));  // replaced while parsing
    EXPECT_EQ(asked, 2);
    // One point gives a track no duration, so it is refused even though it was parsed.
    h.parser.result = FakeGpxParser::track(kNoon, 1);
    EXPECT_FALSE(h.import(good));
    EXPECT_TRUE(h.state.gpsAssets().empty());
    EXPECT_FALSE(h.state.canUndo());
    EXPECT_TRUE(h.analytics.events.isEmpty());
}

TEST(ProjectStateGps, GpxIsReadAndParsedOffTheUiThread) {
    GpsHarness h;
    h.load({}, Timeline{});
    QThread* parsedOn = nullptr;
    QString parsedText;
    // Replaces the harness's parser to record the thread and text it is called with. The captured
    // locals outlive the call because awaitTask returns after the imports are done.
    h.state.gpxParse = [&](const QString& text) {
        parsedOn = QThread::currentThread();
        parsedText = text;
        return FakeGpxParser::track(kNoon, 3);
    };
    int changes = 0;
    QThread* changedOn = nullptr;
    // Connected without a receiver object, the lambda runs directly in the thread that emits the
    // signal, so changedOn shows where the state was changed.
    QObject::connect(&h.state, &ProjectState::changed, [&] {
        ++changes;
        changedOn = QThread::currentThread();
    });
    const QString path = h.gpxFile("ride.gpx");
    // Two imports of one file started together add it once.
    std::optional<GpsAsset> first, second;
    auto both = [&]() -> QCoro::Task<void> {
        // Both tasks are created before the first is awaited, so the second import can begin
        // before the first has added its asset. Checking for a known file at the start alone would
        // not be enough to keep the track from being added twice.
        auto a = h.state.importGpxFile(path, {.timelineStartMs = 0});
        auto b = h.state.importGpxFile(path, {.timelineStartMs = 0});
        first = co_await std::move(a);
        second = co_await std::move(b);
    };
    awaitTask(both());
    EXPECT_NE(parsedOn, nullptr);
    // Reading and parsing have to leave the calling thread, while the change itself is announced
    // back on it.
    EXPECT_NE(parsedOn, QThread::currentThread());
    EXPECT_EQ(parsedText, "<gpx></gpx>");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->assetId, second->assetId);
    EXPECT_EQ(h.state.gpsAssets().size(), 1u);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(changedOn, QThread::currentThread());

    // A file that cannot be read fails the import with the reader's message.
    const QString unreadable = h.gpxFile("locked.gpx");
    QFile::setPermissions(unreadable, QFileDevice::Permissions());
    // Some accounts can open the file even without permissions, so the failure is expected only if
    // a plain open fails too.
    if (!QFile(unreadable).open(QIODevice::ReadOnly)) {
        EXPECT_THROW(h.import(unreadable), std::runtime_error);
    }
}

// The video covers ten minutes from kNoon. The track "later" begins 300000 ms in and outlasts the
// clip, so they share 300000 to 600000 of the video and 0 to 300000 of the track. The track
// "before" ends at the very moment the video starts, and touching is not a match.
TEST(ProjectStateGps, ClipsMatchTracksByRecordingTime) {
    GpsHarness h;
    Timeline t;
    t.videoClips = {testkit::videoClip("v", 0, 0, 600000, 0, "video")};
    const int64_t clipStart = kNoon;  // 12:00:00
    h.loadProject({recordedAsset("video", clipStart)}, t,
                  {track("later", clipStart + 300000, clipStart + 1800000), track("before", clipStart - 60000, clipStart)});
    const auto matches = h.state.gpsMatchesForVideoAsset("video");
    ASSERT_EQ(matches.size(), 1u);
    const auto& m = matches[0];
    EXPECT_EQ(m.gpsAsset->assetId, "later");
    EXPECT_EQ(m.videoAsset->assetId, "video");
    EXPECT_EQ(m.videoClip->clipId, "v");
    EXPECT_DOUBLE_EQ(m.videoSourceInMs, 300000);
    EXPECT_DOUBLE_EQ(m.videoSourceOutMs, 600000);
    EXPECT_DOUBLE_EQ(m.gpsSourceInMs, 0);
    EXPECT_DOUBLE_EQ(m.gpsSourceOutMs, 300000);
    EXPECT_TRUE(h.state.gpsMatchesForGpsAsset("before").empty());
    EXPECT_EQ(h.state.gpsMatchesForGpsAsset("later").size(), 1u);

    h.state.attachGpsMatches(matches);
    // Attaching the same matches again adds neither a second binding nor a second undo step.
    h.state.attachGpsMatches(matches);
    const auto& clip = h.clip("v");
    ASSERT_EQ(clip.externalTelemetryBindings.size(), 1u);
    const auto& b = clip.externalTelemetryBindings[0];
    EXPECT_EQ(b.gpsAssetId, "later");
    EXPECT_EQ(b.attachMethod, ExternalTelemetryAttachMethod::timestamp);
    EXPECT_EQ(b.confidence, ExternalTelemetryConfidence::high);
    EXPECT_EQ(clip.preferredTelemetryBindingId, b.bindingId);
    EXPECT_EQ(h.state.undoStack().size(), 1u);
    // A match keeps the clip as it was when matched; it alone holds that list once the history goes.
    h.state.clearHistory();
    EXPECT_TRUE(m.videoClip->externalTelemetryBindings.empty());
    EXPECT_EQ(m.gpsAsset->assetId, "later");
}

// Ranges are given in source time and apply to the asset they name, so the one for "other" has no
// effect. Cutting 200000 to 400000 leaves two pieces: the first keeps the clip's id, the second
// gets a new one and starts at 1000 + 400000 = 401000, so what remains stays at its place on the
// timeline.
TEST(ProjectStateGps, CoveredRangesAreCutOutOfStagingClips) {
    GpsHarness h;
    Timeline t;
    GpsStagingClip clip = testkit::gpsClip("g", 1000, 0, 600000);
    t.gpsStagingClips = {clip};
    h.load({}, t);
    const auto pieces = h.state.stagingClipsWithoutRanges({{"gps", 200000, 400000}, {"other", 0, 600000}});
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].clipId, "g");
    EXPECT_DOUBLE_EQ(pieces[0].sourceOutMs, 200000);
    EXPECT_NE(pieces[1].clipId, "g");
    EXPECT_DOUBLE_EQ(pieces[1].sourceInMs, 400000);
    EXPECT_DOUBLE_EQ(pieces[1].sourceOutMs, 600000);
    EXPECT_DOUBLE_EQ(pieces[1].timelineStartMs, 401000);

    // This would leave 50 ms at either end, and remnants that short are dropped.
    const auto slivers = h.state.stagingClipsWithoutRanges({{"gps", 50, 599950}});
    EXPECT_TRUE(slivers.empty());
    EXPECT_EQ(h.state.stagingClipsWithoutRanges({}).size(), 1u);
}

// A video without a recording start cannot be matched by time, so it takes the start of a track
// whose id the caller passes in. An empty list attaches nothing. On success the staging clip
// leaves the timeline, and repeating the call returns 0 because the track is already bound.
TEST(ProjectStateGps, AutoAttachTakesTheTrackStartWhenTheVideoHasNone) {
    GpsHarness h;
    Timeline t;
    t.videoClips = {testkit::videoClip("v", 0, 0, 60000, 0, "video")};
    t.gpsStagingClips = {testkit::gpsClip("g", 0, 0, 120000)};
    t.gpsStagingClips[0].assetId = "trk";
    h.loadProject({recordedAsset("video", std::nullopt)}, t, {track("trk", kNoon, kNoon + 120000)});
    EXPECT_EQ(h.state.autoAttachGpsForVideoAsset("video", {}), 0);
    EXPECT_EQ(h.state.autoAttachGpsForVideoAsset("video", {"trk"}), 1);
    EXPECT_EQ(h.state.assetById("video")->recordingStartEpochMs, kNoon);
    EXPECT_EQ(h.clip("v").externalTelemetryBindings.size(), 1u);
    EXPECT_TRUE(h.state.timeline().gpsStagingClips.empty());
    EXPECT_EQ(h.state.autoAttachGpsForVideoAsset("video", {"trk"}), 0);
}

// Builds a dataset that has GPS samples and leaves its other streams empty.
TelemetryDataset embedded(double durationSeconds, std::vector<TelemetryRawSample> samples) {
    return TelemetryDataset::fromStreams(durationSeconds, 30, std::move(samples), {}, {}, {}, {});
}

// The date is optional because embedded samples may lack one. The last two values of the position
// are fixed, as no test here looks at them.
TelemetryRawSample sample(double cts, std::optional<double> date, double lat = 47, double lon = 8) {
    return TelemetryRawSample{cts, {lat, lon, 400, 10}, date};
}

// The three samples share one date, which gives a start but no span, so the end comes from the
// dataset's 10 seconds: kNoon + 10000. A dataset with no length, or with no dated sample, cannot
// be placed in time and yields no asset.
TEST(ProjectStateGps, EmbeddedGpsWithOneDateLastsTheDatasetsLength) {
    GpsHarness h;
    MediaAsset video = testkit::mediaAsset("video");
    video.filePath = "/media/GX010042.MP4";
    h.load({video}, Timeline{});
    EXPECT_FALSE(h.state.upsertEmbeddedVideoGps(embedded(0, {sample(0, kNoon)}), video));
    EXPECT_FALSE(h.state.upsertEmbeddedVideoGps(embedded(10, {sample(0, std::nullopt)}), video));
    EXPECT_FALSE(hasGpsSamples(nullptr));

    // The sample at latitude 95 still counts towards the three samples but is kept out of the
    // bounds.
    const auto dataset = embedded(10, {sample(0, kNoon, 47, 8), sample(500, kNoon, 95, 8), sample(1000, kNoon, 47.1, 8.2)});
    EXPECT_TRUE(hasGpsSamples(&dataset));
    const auto asset = h.state.upsertEmbeddedVideoGps(dataset, video);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->startEpochMs, kNoon);
    EXPECT_EQ(asset->endEpochMs, kNoon + 10000);
    EXPECT_EQ(asset->sampleCount, 3);
    EXPECT_EQ(asset->displayName, "GPS from GX010042");
    EXPECT_EQ(asset->creator, "Embedded video telemetry");
    EXPECT_EQ(asset->telemetrySidecarKey, "embedded-video-gps:video");
    EXPECT_DOUBLE_EQ(*asset->maxLat, 47.1);  // 95 is no latitude
    EXPECT_TRUE(h.state.timeline().gpsStagingClips.empty());
    EXPECT_EQ(h.state.undoStack().size(), 1u);
    EXPECT_EQ(h.state.gpsDatasetFor(asset->assetId)->gps.size(), 3u);
}

// A refresh has no undo step of its own; undoing an earlier edit must not bring the old GPS back.
TEST(ProjectStateGps, ARefreshSurvivesUndoingEarlierEdits) {
    GpsHarness h;
    MediaAsset video = testkit::mediaAsset("video");
    h.load({video}, Timeline{});
    h.state.upsertEmbeddedVideoGps(embedded(10, {sample(0, kNoon), sample(1000, kNoon + 1000)}), video);
    // Adds an undo step whose snapshot holds the embedded track as it was before the refresh.
    h.state.addGpsAsset({.filePath = "/tracks/other.gpx", .sampleCount = 2}, 1000, false);
    const QString id = h.state.gpsAssets()[0].assetId;
    const size_t depth = h.state.undoStack().size();
    const int revision = h.state.gpsTelemetryRevision();

    // Refreshing the same video keeps the asset's id, so bindings to it stay valid. The undo depth
    // does not change, but the telemetry revision goes up by one.
    const auto refreshed = h.state.upsertEmbeddedVideoGps(
        embedded(20, {sample(0, kNoon + 5000), sample(1000, kNoon + 6000), sample(2000, kNoon + 7000)}), video);
    EXPECT_EQ(refreshed->assetId, id);
    EXPECT_EQ(h.state.gpsAssets()[0].assetId, id);
    EXPECT_EQ(h.state.undoStack().size(), depth);
    EXPECT_EQ(h.state.gpsTelemetryRevision(), revision + 1);
    // Kept so that the document can be compared after the undo.
    const auto refreshedDocument = h.state.gpsTelemetryByAssetId().at(id);

    h.state.undo();  // the second GPS asset goes away; the refreshed track stays
    ASSERT_EQ(h.state.gpsAssets().size(), 1u);
    EXPECT_EQ(h.state.gpsAssets()[0].startEpochMs, kNoon + 5000);
    EXPECT_EQ(h.state.gpsAssets()[0].sampleCount, 3);
    EXPECT_EQ(h.state.gpsTelemetryByAssetId().at(id), refreshedDocument);
    EXPECT_EQ(h.state.gpsDatasetFor(id)->gps.size(), 3u);
    const Project saved = h.state.toProject(AviationOverlaySettings{});
    // The redo snapshot carries the refreshed track as well; with the old one in it, a redo would
    // bring back two samples instead of three.
    EXPECT_EQ(saved.editHistory.redoStack[0].gpsAssets->at(0).sampleCount, 3);
}

// The project loads although the gps stream is a string instead of a list. The damage shows when
// the dataset is asked for: the answer is null and nothing is stored in the cache. An unknown id
// gives null too.
TEST(ProjectStateGps, DamagedDocumentsGiveNoDatasetAndAreNotCached) {
    GpsHarness h;
    Project p;
    p.projectId = "project";
    p.gpsAssets = {track("trk", kNoon, kNoon + 1000)};
    p.gpsTelemetryByAssetId.insert("trk", nlohmann::ordered_json{{"streams", {{"gps", "not a list"}}}});
    h.state.loadProject(p);
    EXPECT_EQ(h.state.gpsDatasetFor("trk"), nullptr);
    EXPECT_EQ(h.state.gpsDatasetCache().count("trk"), 0u);
    EXPECT_EQ(h.state.gpsDatasetFor("none"), nullptr);
}

TEST(ProjectStateGps, StagingClipTrimsStayInsideTheTrack) {
    GpsHarness h;
    Timeline t;
    GpsStagingClip clip = testkit::gpsClip("g", 1000, 5000, 8000);
    clip.assetId = "trk";
    t.gpsStagingClips = {clip};
    h.loadProject({}, t, {track("trk", kNoon, kNoon + 10000)});
    // The track reaches back far enough, but the clip starts at 1000 on the timeline and can grow
    // by just that much. Its source in goes from 5000 to 4000 as its start reaches 0.
    h.state.trimGpsClipStart("g", 0);
    EXPECT_DOUBLE_EQ(h.state.gpsStagingClipById("g")->sourceInMs, 4000);
    EXPECT_DOUBLE_EQ(h.state.gpsStagingClipById("g")->timelineStartMs, 0);
    // An end at 4010 would leave 10 ms after the in point at 4000, so the clip is held at a
    // minimum length of 50 ms. At the other extreme the end stops at the track's length, 10000.
    h.state.trimGpsClipEnd("g", 4010);
    EXPECT_DOUBLE_EQ(h.state.gpsStagingClipById("g")->sourceOutMs, 4050);
    h.state.trimGpsClipEnd("g", 99999);
    EXPECT_DOUBLE_EQ(h.state.gpsStagingClipById("g")->sourceOutMs, 10000);
    const size_t depth = h.state.undoStack().size();
    // A trim to no number and a move of 0.3 ms change nothing, so neither may leave an empty undo
    // step.
    h.state.trimGpsClipEnd("g", std::nan(""));
    h.state.moveGpsClip("g", 0.3);
    EXPECT_EQ(h.state.undoStack().size(), depth);
    h.state.moveGpsClip("g", -500);
    h.state.moveGpsClip("g", 2500);
    EXPECT_DOUBLE_EQ(h.state.gpsStagingClipById("g")->timelineStartMs, 2500);

    h.state.selectVideoClip("none");
    h.state.selectGpsClip(QString("g"));
    EXPECT_EQ(h.state.selectedGpsClipId(), "g");
    // Deleting the selected clip also clears the selection, so it cannot go on naming a clip that
    // is gone.
    h.state.deleteGpsClip("g");
    EXPECT_TRUE(h.state.timeline().gpsStagingClips.empty());
    EXPECT_FALSE(h.state.selectedGpsClipId().has_value());
}

}  // namespace
}  // namespace kestrovan
