/*
 * Runs audio clips through import, recording, naming, moving, trimming, fades, removal and
 * detaching from a video. The harness writes small real files and answers the length probe itself,
 * so a test decides how long a file seems to be. An imported or recorded clip that would overlap
 * on its track goes to another one, while a dragged clip stops at its neighbour. A drag or trim
 * can be wrapped in an edit transaction, and the undo depth shows that the group counts as one
 * step or none.
 */
#include "app/state/project_state.h"

#include "app/audio/audio_track_placement.h"
#include "app/util/file_stem.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_audio_probe.h"
#include "tests/support/project_state_harness.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::awaitTask;
using testkit::FakeAudioProbe;
using testkit::ProjectStateHarness;

// The fake probe replaces the state's own, so an import sees the length given here instead of
// decoding the file.
struct AudioHarness : ProjectStateHarness {
    FakeAudioProbe probe;
    QTemporaryDir dir;

    AudioHarness() { state.audioProbe = probe.function(); }

    // A real file (imports check that it exists), probed as `durationMs` long.
    QString file(const QString& name, std::optional<int64_t> durationMs = 10000) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // Twelve bytes, which is the file size the first import test expects.
        f.write("RIFF....WAVE");
        f.close();
        // Without a length the file exists but the probe has no answer for it, which is how tests
        // model a file without usable sound.
        if (durationMs) probe.give(path, *durationMs);
        return path;
    }

    std::optional<AudioClip> import(const QString& path, AudioImportOptions options = {}) {
        return awaitTask(state.importAudioFile(path, options));
    }
};

AudioClip clipOn(const QString& id, const QString& track, double startMs, double durationMs) {
    AudioClip c = testkit::audioClip(id, startMs, durationMs);
    c.trackId = track;
    return c;
}

AudioTrack track(const QString& id, const QString& name = "Audio 1") {
    AudioTrack t;
    t.id = id;
    t.name = name;
    return t;
}

TEST(AudioPaths, SupportedExtensionsAndStems) {
    for (const auto& [path, ok] : {std::pair{"Song.MP3", true}, std::pair{"/a/take.opus", true},
                                   std::pair{"archive.tar.gz", false}, std::pair{"noext", false}})
        EXPECT_EQ(ProjectState::isSupportedAudioPath(path), ok) << path;
    // Only the last suffix is cut, backslashes separate folders too, and a leading dot does not
    // start a suffix, so ".hidden" stays whole.
    for (const auto& [path, stem] : {std::pair{"C:\\music\\take.1.wav", "take.1"}, std::pair{".hidden", ".hidden"},
                                     std::pair{"noext", "noext"}, std::pair{"/videos/ride.MP4", "ride"}})
        EXPECT_EQ(fileStem(path), stem) << path;
}

TEST(ProjectStateAudio, TheFirstImportCreatesAndSelectsAudio1) {
    AudioHarness h;
    h.load({}, Timeline{});
    // No track exists yet, so the import has to create one and select both it and the clip.
    const auto clip = h.import(h.file("Song.MP3", 8000), {.timelineStartMs = 2000});
    ASSERT_TRUE(clip.has_value());
    ASSERT_EQ(h.state.timeline().audioTracks.size(), 1u);
    EXPECT_EQ(h.state.timeline().audioTracks[0].name, "Audio 1");
    EXPECT_EQ(clip->trackId, h.state.timeline().audioTracks[0].id);
    EXPECT_EQ(h.state.selectedAudioTrackId(), clip->trackId);
    EXPECT_EQ(h.state.selectedAudioClipId(), clip->id);
    EXPECT_EQ(clip->name, "Song");
    EXPECT_DOUBLE_EQ(clip->timelineStartMs, 2000);
    EXPECT_DOUBLE_EQ(clip->durationMs, 8000);
    const auto* asset = h.state.audioAssetById(clip->assetId);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->sampleRate, 44100);
    EXPECT_EQ(asset->fileSizeBytes, 12);
    EXPECT_GT(asset->fileMtimeMs, 0);
    EXPECT_EQ(h.analytics.names(), QStringList{"audio_file_imported"});
    EXPECT_EQ(h.analytics.events[0].properties.value("extension").toString(), "mp3");

    // Two undo steps: the asset without its clip, then the state before the import.
    ASSERT_EQ(h.state.undoStack().size(), 2u);
    h.state.undo();
    EXPECT_TRUE(h.state.timeline().audioClips.empty());
    EXPECT_EQ(h.state.audioAssets().size(), 1u);
    h.state.undo();
    EXPECT_TRUE(h.state.audioAssets().empty());
}

TEST(ProjectStateAudio, OverlappingImportsGoToANewTrack) {
    AudioHarness h;
    Timeline t;
    t.audioTracks = {track("t1"), track("t2", "Audio 2")};
    t.audioClips = {clipOn("a", "t1", 0, 5000), clipOn("b", "t2", 0, 5000)};
    h.load({}, t);
    h.state.selectAudioTrack(QString("t1"));
    // This clip covers 5000 to 8000 and "a" ends at 5000; touching ends are not an overlap, so it
    // stays on the selected track.
    const auto touching = h.import(h.file("touch.wav", 3000), {.timelineStartMs = 5000});
    EXPECT_EQ(touching->trackId, "t1");
    // 4000 to 7000 runs into "a" on t1, and "b" is in the way on t2, so a third track is made even
    // though t1 was asked for.
    const auto overlapping = h.import(h.file("over.wav", 3000), {.timelineStartMs = 4000, .trackId = QString("t1")});
    EXPECT_NE(overlapping->trackId, "t1");
    EXPECT_NE(overlapping->trackId, "t2");
    EXPECT_EQ(h.state.timeline().audioTracks.back().name, "Audio 3");
}

TEST(ProjectStateAudio, UnusableFilesAddNothing) {
    AudioHarness h;
    h.load({}, Timeline{});
    const QString silent = h.file("silent.wav", std::nullopt);
    const QString empty = h.file("empty.wav", 0);
    // Each path fails for one reason: an unsupported extension (its probe would report 10000 ms),
    // no file, no probe answer, and a length of 0. None may leave an asset, an undo step, an event
    // or a notification behind.
    for (const QString& path : {h.file("notes.txt"), h.dir.filePath("missing.wav"), silent, empty}) {
        EXPECT_FALSE(h.import(path).has_value()) << path.toStdString();
    }
    EXPECT_FALSE(h.state.canUndo());
    EXPECT_TRUE(h.state.audioAssets().empty());
    EXPECT_TRUE(h.analytics.events.isEmpty());
    EXPECT_EQ(h.notifications, 0);
}

TEST(ProjectStateAudio, RemovingTheLastClipOfATrackDropsIt) {
    AudioHarness h;
    Timeline t;
    t.audioTracks = {track("t1"), track("t2", "Audio 2"), track("t3", "Audio 3")};
    t.audioClips = {clipOn("a", "t1", 0, 5000), clipOn("b", "t2", 0, 5000), clipOn("c", "t3", 0, 5000)};
    h.load({}, t);
    // Selecting a clip selects its track as well. When t2 then loses its only clip it goes away,
    // and the selection falls to the last track left, t3, not to t1.
    h.state.selectAudioClip(QString("b"));
    EXPECT_EQ(h.state.selectedAudioTrackId(), "t2");
    h.state.removeAudioClip("b");
    ASSERT_EQ(h.state.timeline().audioTracks.size(), 2u);
    EXPECT_EQ(h.state.selectedAudioTrackId(), "t3");
    EXPECT_FALSE(h.state.selectedAudioClipId().has_value());
    h.state.undo();
    EXPECT_EQ(h.state.timeline().audioTracks.size(), 3u);
}

TEST(ProjectStateAudio, SettersClampAndIgnoreTinyChanges) {
    AudioHarness h;
    Timeline t;
    t.audioTracks = {track("t1")};
    t.audioClips = {clipOn("a", "t1", 0, 4000.4), clipOn("b", "t1", 5000, 4000.5)};
    h.load({}, t);
    // A fade is limited to the clip's length rounded to whole milliseconds: 4000.4 gives 4000 and
    // 4000.5 gives 4001.
    h.state.setAudioClipFadeIn("a", 10000);
    h.state.setAudioClipFadeIn("b", 10000);
    EXPECT_EQ(h.state.audioClipById("a")->fadeInMs, 4000);
    EXPECT_EQ(h.state.audioClipById("b")->fadeInMs, 4001);
    h.state.setAudioClipFadeOut("a", -5);
    EXPECT_EQ(h.state.audioClipById("a")->fadeOutMs, 0);

    for (const auto& [asked, stored] : {std::pair{5.0, 4.0}, std::pair{-1.0, 0.0}}) {
        h.state.setAudioTrackVolume("t1", asked);
        EXPECT_DOUBLE_EQ(h.state.audioTrackById("t1")->volume, stored);
    }
    // 0.0005 away from the present 1.0 is too small a change to store.
    h.state.setAudioClipVolume("a", 1.0005);
    const size_t depth = h.state.undoStack().size();
    EXPECT_DOUBLE_EQ(h.state.audioClipById("a")->volume, 1.0);
    h.state.setAudioClipMuted("a", false);
    h.state.renameAudioClip("a", std::nullopt);
    h.state.renameAudioTrack("t1", "Audio 1");
    EXPECT_EQ(h.state.undoStack().size(), depth);

    h.state.setAudioClipMuted("a", true);
    h.state.renameAudioTrack("t1", "Voice");
    EXPECT_EQ(h.state.undoStack().size(), depth + 2);
    // The reset clears mute and fade in one step, since a single undo restores the mute.
    h.state.resetAudioClipAdjustments("a");
    EXPECT_FALSE(h.state.audioClipById("a")->muted);
    EXPECT_EQ(h.state.audioClipById("a")->fadeInMs, 0);
    h.state.undo();
    EXPECT_TRUE(h.state.audioClipById("a")->muted);
}

TEST(ProjectStateAudio, RecordingsAreNumberedAndBucketed) {
    // The two lengths sit on either side of the limit: 30000 already belongs to the upper bucket.
    for (const auto& [durationMs, bucket] : {std::pair{int64_t(29999), "lt_30s"}, std::pair{int64_t(30000), "gte_30s"}}) {
        AudioHarness h;
        Timeline t;
        t.audioTracks = {track("t1")};
        t.audioClips = {clipOn("a", "t1", 0, 1000), clipOn("b", "t1", 1000, 1000), clipOn("c", "t1", 2000, 1000)};
        h.load({}, t);
        // The last argument is the wanted start; -50 is raised to 0.
        const auto clip = awaitTask(h.state.addRecordingClip(h.file("take.m4a", durationMs), QString("Hello"), 140, -50));
        ASSERT_TRUE(clip.has_value());
        EXPECT_EQ(clip->name, "Recording 1") << "the clips already there are no takes";
        EXPECT_DOUBLE_EQ(clip->timelineStartMs, 0);
        EXPECT_NE(clip->trackId, "t1");  // it overlaps "a"
        const auto* asset = h.state.audioAssetById(clip->assetId);
        EXPECT_EQ(asset->kind, AudioAssetKind::recording);
        EXPECT_EQ(asset->teleprompterScript, "Hello");
        EXPECT_EQ(asset->teleprompterWordsPerMinute, 140);
        EXPECT_EQ(h.analytics.events.last().name, "audio_recording_committed");
        EXPECT_EQ(h.analytics.events.last().properties.value("duration_ms_bucket").toString(), bucket);
    }
}

// Take names count takes: music and imported files leave the first take "Recording 1", a take split
// in two is still one take, and a number another take still carries is not given twice.
TEST(ProjectStateAudio, TakeNamesCountTakes) {
    AudioHarness h;
    h.load({}, Timeline{});
    ASSERT_TRUE(h.import(h.file("music.mp3", 60000), {.timelineStartMs = 0.0}));
    ASSERT_TRUE(h.import(h.file("ambience.wav", 60000), {.timelineStartMs = 0.0}));
    // Records a 4000 ms take at the given start. A failed recording gives "(none)", so it shows up
    // as a name mismatch and no empty result is read.
    const auto take = [&](const QString& name, double startMs) {
        const auto clip = awaitTask(h.state.addRecordingClip(h.file(name, 4000), std::nullopt, std::nullopt, startMs));
        return clip ? clip->name : QString("(none)");
    };
    EXPECT_EQ(take("take1.m4a", 0), "Recording 1");
    EXPECT_EQ(take("take2.m4a", 10000), "Recording 2");
    const QString secondId = h.state.timeline().audioClips.back().id;
    // The second take covers 10000 to 14000, so the cut gives two halves: with the two imports and
    // the first take that makes five clips.
    h.state.splitAudioClip(secondId, 12000);
    EXPECT_EQ(h.state.timeline().audioClips.size(), 5u);
    EXPECT_EQ(take("take3.m4a", 20000), "Recording 3") << "the split take counts once";
    // The first take goes: two takes remain, but "Recording 3" is still on the timeline.
    for (const AudioClip& c : std::vector<AudioClip>(h.state.timeline().audioClips))
        if (c.name == "Recording 1") h.state.removeAudioClip(c.id);
    // Two takes remain, so counting alone would give 3. That name is in use, and the next free
    // number is 4.
    EXPECT_EQ(take("take4.m4a", 30000), "Recording 4");
}

TEST(ProjectStateAudio, GeneratedMusicIsNamedByItsTitleAndFollowsARename) {
    AudioHarness h;
    h.load({}, Timeline{});
    const QString music = h.file("f217e928d8c94a1b.mp3");
    AudioImportOptions ai{.aiMediaId = QString("f217e928d8c94a1b"), .kind = AudioAssetKind::generatedAi, .timelineStartMs = 0.0,
                          .clipName = QString("Sunrise")};
    const auto titled = h.import(music, ai);
    ASSERT_TRUE(titled);
    EXPECT_EQ(titled->name, "Sunrise");
    // A blank title falls back to the file's name.
    ai.clipName = QString("  ");
    ai.timelineStartMs = 20000.0;
    const auto untitled = h.import(music, ai);
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->name, "f217e928d8c94a1b");
    ai.clipName = QString("Sunrise");
    ai.timelineStartMs = 40000.0;
    const auto renamedByUser = h.import(music, ai);
    h.state.renameAudioClip(renamedByUser->id, QString("Intro bed"));
    // Carries the same title but no media id, so only the id can keep it out of the rename.
    const auto other = h.import(h.file("other.wav"), {.timelineStartMs = 60000.0, .clipName = QString("Sunrise")});
    const size_t undoBefore = h.state.undoStack().size();

    // Of the clips with this media id, it renames those still named by the old title or by the
    // file's stem. A name the user typed matches neither and stays. Both renames form one undo
    // step.
    h.state.renameGeneratedAudioClips("f217e928d8c94a1b", "Sunrise", "Ridge Line");
    auto nameOf = [&](const QString& id) { return h.state.audioClipById(id)->name.value_or(QString()); };
    EXPECT_EQ(nameOf(titled->id), "Ridge Line");
    EXPECT_EQ(nameOf(untitled->id), "Ridge Line");  // named by its file before titles were carried
    EXPECT_EQ(nameOf(renamedByUser->id), "Intro bed");
    EXPECT_EQ(nameOf(other->id), "Sunrise");  // not this track's
    EXPECT_EQ(h.state.undoStack().size(), undoBefore + 1);
    h.state.renameGeneratedAudioClips("f217e928d8c94a1b", "Sunrise", "Ridge Line");
    EXPECT_EQ(h.state.undoStack().size(), undoBefore + 1);  // nothing left to rename
}

TEST(AudioMoves, DraggedClipsStopAtTheirNeighbours) {
    const std::vector<AudioClip> clips = {clipOn("left", "t", 0, 1000), clipOn("m", "t", 2000, 1000),
                                          clipOn("right", "t", 5000, 1000)};
    // The moved clip lasts 1000 ms. Wanting 4500 would end at 5500, past right's start, so the
    // result is 5000 - 1000 = 4000. Wanting 500 would cut into left, so it moves to 1000. The
    // negative start also gives 1000, since left occupies the time from 0.
    struct Case {
        const char* name;
        double previous, wanted, expected;
    } cases[] = {{"later into the right neighbour", 2000, 4500, 4000},
                 {"earlier into the left neighbour", 2000, 500, 1000},
                 {"into free space", 2000, 3000, 3000},
                 {"below zero", 2000, -300, 1000}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(resolveAudioMoveStart(clips, "m", "t", c.previous, 1000, c.wanted), c.expected) << c.name;

    // The gap before the right neighbour would begin before 0: the clip keeps its previous start.
    const std::vector<AudioClip> tight = {clipOn("r", "t", 500, 1000)};
    // 500 - 1000 = -500 is no valid start. 200 would overlap r, so 0 is returned even though m
    // overlaps r there as well.
    EXPECT_DOUBLE_EQ(resolveAudioMoveStart(tight, "m", "t", 0, 1000, 200), 0);
    // Not dragged at all but overlapping: the nearest free place.
    EXPECT_DOUBLE_EQ(resolveAudioMoveStart(tight, "m", "t", 1200, 1000, 1200), 1500);
}

TEST(ProjectStateAudio, DragsAndTrimsThroughTheState) {
    AudioHarness h;
    Timeline t;
    t.audioTracks = {track("t1")};
    t.audioClips = {clipOn("a", "t1", 0, 1000), clipOn("m", "t1", 2000, 1000), clipOn("b", "t1", 5000, 1000)};
    h.load({}, t);
    // The transaction makes the move one undo step. From 4500 the clip would run past the start of
    // "b" at 5000, so it stops at 4000.
    h.state.beginEditTransaction();
    h.state.moveAudioClipToTrack("m", false, std::nullopt, 2000, 4500);
    h.state.endEditTransaction();
    EXPECT_DOUBLE_EQ(h.state.audioClipById("m")->timelineStartMs, 4000);
    EXPECT_EQ(h.state.undoStack().size(), 1u);

    h.state.moveAudioClipToTrack("m", true, std::nullopt, 4000, 4000);
    ASSERT_EQ(h.state.timeline().audioTracks.size(), 2u);
    EXPECT_EQ(h.state.selectedAudioTrackId(), h.state.audioClipById("m")->trackId);

    // An end trim that ends where it began puts the clip back and records nothing.
    const AudioClip before = *h.state.audioClipById("a");
    const size_t depth = h.state.undoStack().size();
    h.state.beginEditTransaction();
    // Live trimming changes the stored clip, so the commit needs the copy taken beforehand to
    // compare with. Here the end has moved by 0.3 ms, which counts as no change, and the length
    // goes back to 1000.
    h.state.trimAudioClipLive("a", 1000.3);
    h.state.commitAudioTrimEnd("a", before);
    h.state.endEditTransaction();
    EXPECT_DOUBLE_EQ(h.state.audioClipById("a")->durationMs, 1000);
    EXPECT_EQ(h.state.undoStack().size(), depth);

    h.state.beginEditTransaction();
    h.state.trimAudioClipLive("a", 600);
    h.state.commitAudioTrimEnd("a", before);
    h.state.endEditTransaction();
    EXPECT_DOUBLE_EQ(h.state.audioClipById("a")->durationMs, 600);
    EXPECT_EQ(h.state.undoStack().size(), depth + 1);
}

// A source shorter than the 50 ms minimum: the trim bounds cross, so the clip stays as it is.
TEST(ProjectStateAudio, AVeryShortFileIsNeverTrimmed) {
    AudioHarness h;
    h.load({}, Timeline{});
    const auto clip = h.import(h.file("click.wav", 30));
    ASSERT_TRUE(clip.has_value());
    h.notifications = 0;
    // The source allows at most 30 ms and the minimum is 50. Clamping between crossed bounds has
    // no valid answer (std::clamp is undefined there), so the trim has to give up first, whether
    // asked for 10 or 500.
    h.state.trimAudioClipLive(clip->id, 10);
    h.state.trimAudioClipLive(clip->id, 500);
    h.state.trimAudioClipRangeLive(clip->id, 5, 0);
    EXPECT_DOUBLE_EQ(h.state.audioClipById(clip->id)->durationMs, 30);
    EXPECT_DOUBLE_EQ(h.state.audioClipById(clip->id)->sourceStartMs, 0);
    EXPECT_EQ(h.notifications, 0);

    // A damaged negative length leaves the fades alone too.
    Timeline t;
    t.audioTracks = {track("t1")};
    t.audioClips = {clipOn("bad", "t1", 0, -20)};
    h.load({}, t);
    // The upper bound for the fade would be -20, below its lower bound of 0, so the fade stays 0
    // and no notification is sent.
    h.state.setAudioClipFadeIn("bad", 100);
    EXPECT_EQ(h.state.audioClipById("bad")->fadeInMs, 0);
    EXPECT_EQ(h.notifications, 0);
}

TEST(ProjectStateAudio, DetachingMovesTheSoundToALinkedClip) {
    AudioHarness h;
    VideoClip muted = testkit::videoClip("quiet", 0, 0, 4000);
    // Its linked sound is already switched off, so there is nothing to detach.
    muted.linkedAudioEnabled = false;
    // The used range 1000 to 6000 gives the linked audio clip a source start of 1000 and a length
    // of 5000, placed at 4000 with the video.
    VideoClip clip = testkit::videoClip("v", 4000, 1000, 6000);
    MediaAsset asset = testkit::mediaAsset("asset", 1920, 1080, 8000.4);
    asset.filePath = h.file("ride.mp4", 8000);
    // Different from the 12 bytes on disk, so the test shows that the stream takes its size from
    // the video asset.
    asset.fileSizeBytes = 99;
    Timeline t;
    t.videoClips = {muted, clip};
    h.load({asset}, t);

    EXPECT_FALSE(awaitTask(h.state.detachAudioFromVideo("quiet")));
    EXPECT_FALSE(awaitTask(h.state.detachAudioFromVideo("missing")));
    EXPECT_TRUE(h.analytics.events.isEmpty());

    ASSERT_TRUE(awaitTask(h.state.detachAudioFromVideo("v")));
    EXPECT_FALSE(h.clip("v").linkedAudioEnabled);
    EXPECT_EQ(h.state.assetById("asset")->hasAudioStream, true);
    ASSERT_EQ(h.state.timeline().audioClips.size(), 1u);
    const auto& audio = h.state.timeline().audioClips[0];
    EXPECT_EQ(audio.name, "ride_audio");
    EXPECT_EQ(audio.linkedVideoClipId, "v");
    EXPECT_DOUBLE_EQ(audio.timelineStartMs, 4000);
    EXPECT_DOUBLE_EQ(audio.sourceStartMs, 1000);
    EXPECT_DOUBLE_EQ(audio.durationMs, 5000);
    const auto* stream = h.state.audioAssetById(audio.assetId);
    EXPECT_EQ(stream->kind, AudioAssetKind::videoStream);
    EXPECT_EQ(stream->sourceVideoAssetId, "asset");
    EXPECT_EQ(stream->durationMs, 8000);
    EXPECT_EQ(stream->fileSizeBytes, 99);
    EXPECT_EQ(h.state.selectedAudioClipId(), audio.id);
    ASSERT_EQ(h.analytics.events.size(), 1);
    EXPECT_EQ(h.analytics.events[0].name, "audio_unlinked_from_video");
    EXPECT_EQ(h.analytics.events[0].properties.value("video_clip_id").toString(), "v");
    // The first detach switched off the clip's linked sound, so a second one is refused and cannot
    // add another audio clip.
    EXPECT_FALSE(awaitTask(h.state.detachAudioFromVideo("v")));
}

TEST(ProjectStateAudio, AVideoWithoutSoundCannotBeDetached) {
    AudioHarness h;
    MediaAsset asset = testkit::mediaAsset("asset");
    // The file exists but has no probe answer, so the video is taken to have no sound.
    asset.filePath = h.file("silent.mp4", std::nullopt);
    Timeline t;
    t.videoClips = {testkit::videoClip("v", 0, 0, 4000)};
    h.load({asset}, t);
    EXPECT_FALSE(awaitTask(h.state.detachAudioFromVideo("v")));
    // Remembering the result on the asset does not count as an edit, so there is still nothing to
    // undo.
    EXPECT_EQ(h.state.assetById("asset")->hasAudioStream, false);  // the probe result is kept
    EXPECT_TRUE(h.clip("v").linkedAudioEnabled);
    EXPECT_FALSE(h.state.canUndo());
}

}  // namespace
}  // namespace kestrovan
