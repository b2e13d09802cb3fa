#include "app/widgets/workspace/workspace_player_preview.h"

#include "app/util/background_task.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_preview_player.h"
#include "tests/support/fake_telemetry_tool.h"
#include "tests/support/fake_workspace_hub.h"
#include "tests/support/placeholder_media.h"
#include "tests/support/qt_printers.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/stand_in_workspace_parts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_builders.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

// The player world over a stand-in hub: no native 360 world, no composition, an import that only
// records what it was asked.
struct PlayerRig {
    // The services and held state are filled in before the part is built, because building it
    // already asks the hub for a player.
    PlayerRig() {
        tool.setBody("echo 'no telemetry here' >&2\nexit 1");
        hub.servicesValue.nowMs = [this] { return hub.timers.nowMs; };
        hub.servicesValue.makePlayer = [this] {
            auto p = std::make_unique<FakePreviewPlayer>();
            // The pointer is taken before the move empties `p`. Ownership goes to the caller; the
            // rig only reads the log and emits signals through it.
            player = p.get();
            return std::unique_ptr<PreviewPlayer>(std::move(p));
        };
        // A null audio player: the part has to work without one.
        hub.servicesValue.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
        hub.servicesValue.makeThumbnail = [](QString, double) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        hub.heldValue.project = &project;
        hub.heldValue.studio = &studio;
        hub.heldValue.telemetry = &telemetry;

        // The part needs `stand.parts`, and `stand.parts` needs the part, so the link back is set
        // once the part exists.
        part = std::make_unique<WorkspacePlayerPreview>(hub, stand.parts, view);
        stand.parts.playerWorld = part.get();
    }
    // The part goes first, while the hub, the state objects and `view` it was given still exist.
    ~PlayerRig() { part.reset(); }

    // Clips on media files made in the test folder, one file per asset.
    void loadClips(std::vector<VideoClip> clips) { project.loadProject(projectOnPlaceholderFiles(support.path(), std::move(clips))); }

    // Runs a task while the manual clock moves on in small steps; false when it did not end in `maxMs`.
    bool run(QCoro::Task<void> task, int maxMs = 2000) {
        // Shared, because a task that runs past `maxMs` outlives this call and still writes to
        // both.
        auto done = std::make_shared<bool>(false);
        auto error = std::make_shared<std::exception_ptr>();
        // The lambda captures nothing and takes all it needs as parameters: those are kept in the
        // coroutine's frame, while the closure itself is a temporary that is gone after this
        // statement.
        runInBackground([](QCoro::Task<void> t, std::shared_ptr<bool> d, std::shared_ptr<std::exception_ptr> e) -> QCoro::Task<void> {
            // An exception is kept for the caller and `*d` is set on both paths, so a throwing
            // task ends the wait as well.
            try {
                co_await std::move(t);
            } catch (...) {
                *e = std::current_exception();
            }
            *d = true;
        }(std::move(task), done, error), "The awaited task");
        // A task that is done at once never moves the clock. Otherwise it moves 5 ms a round, so
        // the default 2000 ms allows 400 rounds.
        for (int waited = 0; !*done && waited < maxMs; waited += 5) hub.timers.advance(5);
        if (*error) std::rethrow_exception(*error);
        return *done;
    }

    // The player calls that move or stop the picture.
    QStringList transport() const {
        // Order is kept and settings such as "set video-sync=..." are left out, so a test can
        // compare the whole list.
        QStringList out;
        for (const QString& call : player->calls)
            if (call.startsWith("seek") || call == "pause" || call == "play" || call.startsWith("jump") || call == "stop" ||
                call.startsWith("open"))
                out << call;
        return out;
    }

    // Declaration order matters: the tool needs the folder's path, the states need `analytics`,
    // and the project needs `telemetry`.
    ScopedSupportDir support;
    FakeTelemetryTool tool{support.path()};
    FakeCrashReporting crash;
    RecordingAnalytics analytics;
    StudioState studio{&analytics};
    TelemetryState telemetry{&analytics};
    ProjectState project{&analytics, &telemetry};
    FakeWorkspaceHub hub;
    ValueNotifier<PlaybackViewState> view{PlaybackViewState{}};
    // Null until the part asks the hub for a player; not owned here.
    FakePreviewPlayer* player = nullptr;
    // The native 360 world, the composition world and the import: stand-ins writing to `stand.calls`.
    StandInWorkspaceParts stand;
    std::unique_ptr<WorkspacePlayerPreview> part;
};

// Two clips of 2 s each: "c1" on a.mp4 from 500 ms at 0, "c2" on b.mp4 from 1000 ms at 3000 (a gap
// between them); loaded and paused at the start.
void loadTwoClipsWithAGap(PlayerRig& w) {
    // The numbers after the id are timeline start, source in and source out, so c1 fills 0 to 2000
    // on the timeline and c2 fills 3000 to 5000.
    w.loadClips({videoClip("c1", 0, 500, 2500, 0, "a"), videoClip("c2", 3000, 1000, 3000, 0, "b")});
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(w.run(w.part->reloadLoadedProjectMedia()));
    // Empties the log, so that a test sees just the calls made after the load.
    w.player->forget();
}

}  // namespace

TEST(WorkspacePlayerPreview, MakesAndConfiguresThePlayerThroughTheHub) {
    PlayerRig w;
    ASSERT_NE(w.player, nullptr);
    EXPECT_EQ(w.part->player(), w.player);
    EXPECT_EQ(w.player->settings("video-sync"), QStringList({"set video-sync=display-vdrop"}));
    EXPECT_EQ(w.player->calls.last(), "set prefetch-playlist=yes");
    // Present even though the hub handed out no audio player.
    EXPECT_NE(w.part->audioPreview(), nullptr);
}

TEST(WorkspacePlayerPreview, ALoadOpensThePlaylistAtTheClipUnderThePlayhead) {
    PlayerRig w;
    w.loadClips({videoClip("c1", 0, 500, 2500, 0, "a"), videoClip("c2", 3000, 1000, 3000, 0, "b")});
    // 3500 is 500 ms into c2, whose source starts at 1000, hence the seek to 1500 and playlist
    // index 1 below.
    w.project.setPlayheadMs(3500);
    ASSERT_TRUE(w.run(w.part->reloadLoadedProjectMedia()));
    // The whole playlist is opened, each file with its source start, and the last number is the
    // entry to begin with.
    EXPECT_TRUE(w.player->calls.contains("open [a.mp4@500,b.mp4@1000] 1")) << w.player->calls.join(" | ").toStdString();
    EXPECT_EQ(w.transport().last(), "seek 1500");
    EXPECT_EQ(w.part->currentClipId(), QString("c2"));
    EXPECT_EQ(w.part->loadedClipIndex(), 1);
    EXPECT_EQ(w.view.value(), (PlaybackViewState{1500, 3500}));
    EXPECT_FALSE(w.part->mediaLoading());
    EXPECT_EQ(w.stand.calls, QStringList({"cancel playlist reload"})) << "a full reload drops a pending rebuild";
}

// ---- Seeks

TEST(WorkspacePlayerPreview, ASeekMapsTimelineTimeToTheClipAndItsSourceTime) {
    struct Case {
        const char* name;
        double timelineMs;
        QStringList transport;
        QString clipId;
        PlaybackViewState view;
    };
    // Source time is timeline time minus the clip's start plus its source in: 1200 - 0 + 500 =
    // 1700 and 3400 - 3000 + 1000 = 1400. The second case needs a jump first, as c2 is another
    // playlist entry. The lists are exact, repeated seeks and pauses included.
    const Case cases[] = {
        {"inside the loaded clip", 1200, {"seek 1700", "pause", "seek 1700", "pause"}, "c1", {1700, 1200}},
        {"into the next clip", 3400, {"jump 1", "seek 1400", "seek 1400", "pause", "seek 1400", "pause"}, "c2", {1400, 3400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so that both start with c1 loaded and an empty log.
        PlayerRig w;
        loadTwoClipsWithAGap(w);
        ASSERT_TRUE(w.run(w.part->seekTimelineMs(c.timelineMs)));
        EXPECT_EQ(w.transport(), c.transport);
        EXPECT_EQ(w.part->currentClipId(), c.clipId);
        EXPECT_EQ(w.view.value(), c.view);
        EXPECT_DOUBLE_EQ(w.project.playheadMs(), c.timelineMs);
        // The target is set only while a seek is under way; left behind, it would make the part
        // look as if it were still seeking.
        EXPECT_FALSE(w.part->seekTargetMs().has_value());
    }
}

TEST(WorkspacePlayerPreview, ASeekIntoAGapKeepsTheAskedPlayheadAndClampsThePlayer) {
    PlayerRig w;
    loadTwoClipsWithAGap(w);
    // Shorter than c1's out point of 2500, so the limit that shows in the seek below is the
    // player's duration and not the clip's end.
    emit w.player->durationChanged(2200);
    // 2800 lies between c1's end at 2000 and c2's start at 3000, where no clip has a picture. The
    // player goes to 2200 while the playhead stays at 2800.
    ASSERT_TRUE(w.run(w.part->seekTimelineMs(2800)));
    EXPECT_EQ(w.transport(), QStringList({"seek 2200", "pause"}));
    EXPECT_DOUBLE_EQ(w.project.playheadMs(), 2800);
    EXPECT_DOUBLE_EQ(w.view.value().timelineMs, 2800) << "the stage's time is the gap's";
    EXPECT_FALSE(w.part->seekTargetMs().has_value());
}

TEST(WorkspacePlayerPreview, OnlyTheLastOfOverlappingSeeksPublishes) {
    PlayerRig w;
    loadTwoClipsWithAGap(w);
    QList<double> published;
    QObject::connect(&w.view, &ValueNotifierBase::changed, [&] { published << w.view.value().timelineMs; });
    auto first = std::make_shared<bool>(false), second = std::make_shared<bool>(false);
    // Wraps a seek so that its end can be seen; it captures nothing, as the coroutine may outlive
    // a closure.
    const auto started = [](QCoro::Task<void> t, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        co_await std::move(t);
        *done = true;
    };
    runInBackground(started(w.part->seekTimelineMs(400), first), "Seeking");
    runInBackground(started(w.part->seekTimelineMs(900), second), "Seeking");
    // Read before the clock moves: the second seek has already replaced the first one's target.
    EXPECT_EQ(w.part->seekTargetMs(), 900.0);
    w.hub.timers.advance(40);
    // The overtaken seek must still finish, or whoever awaits it would hang.
    EXPECT_TRUE(*first && *second);
    EXPECT_EQ(published, QList<double>({900.0}));
    EXPECT_DOUBLE_EQ(w.project.playheadMs(), 900);
    EXPECT_FALSE(w.part->seekTargetMs().has_value());
}

TEST(WorkspacePlayerPreview, ScrubRequestsWhileAStepRunsCoalesceToTheLast) {
    PlayerRig w;
    loadTwoClipsWithAGap(w);
    w.player->seekTimers = &w.hub.timers;
    // Each seek of the player now takes 100 ms, which leaves time for requests to pile up behind
    // the first.
    w.player->seekDelayMs = 100;
    w.part->requestTimelinePreviewSeek(100);
    EXPECT_TRUE(w.part->seekPumpActive());
    // Requests for 300, 500 and so on up to 1700. Only the last survives: 1700 + 500 = 2200 in the
    // source, after the first request's 100 + 500 = 600.
    for (int i = 1; i <= 8; ++i) w.part->requestTimelinePreviewSeek(100 + i * 200);
    EXPECT_EQ(w.project.scrubPreviewMs(), 1700.0);
    // Enough for the running seek and the single one that follows it, 100 ms each.
    w.hub.timers.advance(400);
    EXPECT_FALSE(w.part->seekPumpActive());
    EXPECT_EQ(w.player->calls.filter("seek"), QStringList({"seek 600", "seek 2200"}));
    EXPECT_EQ(w.view.value(), (PlaybackViewState{2200, 1700}));
}

TEST(WorkspacePlayerPreview, ScrubsStopOnceTheHubIsUnmounted) {
    PlayerRig w;
    loadTwoClipsWithAGap(w);
    w.player->seekTimers = &w.hub.timers;
    w.player->seekDelayMs = 100;
    w.part->requestTimelinePreviewSeek(100);
    w.part->requestTimelinePreviewSeek(1500);
    // Unmounted while the first seek runs and the second request waits. The running one ends, the
    // waiting one is dropped, and the pump must still switch itself off.
    w.hub.mounted = false;
    w.hub.timers.advance(400);
    EXPECT_EQ(w.player->calls.filter("seek"), QStringList({"seek 600"}));
    EXPECT_FALSE(w.part->seekPumpActive());
}

// ---- Play and pause

TEST(WorkspacePlayerPreview, ToggleAndPauseDriveThePlayerAndThePlayingFlag) {
    PlayerRig w;
    ASSERT_TRUE(w.run(w.part->togglePlayPause()));
    EXPECT_TRUE(w.transport().isEmpty()) << "nothing loaded: nothing to play";

    loadTwoClipsWithAGap(w);
    ASSERT_TRUE(w.run(w.part->togglePlayPause()));
    EXPECT_EQ(w.transport(), QStringList({"play"}));
    // The player's report is emitted by hand; both playing flags follow it.
    emit w.player->playingChanged(true);
    EXPECT_TRUE(w.part->playerPlaying());
    EXPECT_TRUE(w.project.isPlaying());

    w.player->forget();
    ASSERT_TRUE(w.run(w.part->togglePlayPause()));
    EXPECT_EQ(w.transport(), QStringList({"pause"}));

    w.player->forget();
    const int changesBefore = w.hub.changes;
    // Sends its own pause although the toggle has just sent one, and clears both flags.
    ASSERT_TRUE(w.run(w.part->pausePlayback()));
    EXPECT_EQ(w.transport(), QStringList({"pause"}));
    EXPECT_FALSE(w.part->playerPlaying());
    EXPECT_FALSE(w.project.isPlaying());
    EXPECT_GT(w.hub.changes, changesBefore) << "the stage rebuilds";
}

TEST(WorkspacePlayerPreview, APlayerThatStopsResumesTheWaitingPlaylistRebuild) {
    PlayerRig w;
    loadTwoClipsWithAGap(w);
    emit w.player->playingChanged(true);
    // The load has already written to this log, so it is emptied before the stop.
    w.stand.calls.clear();
    emit w.player->playingChanged(false);
    EXPECT_EQ(w.stand.calls, QStringList({"resume playlist reload"}));
    ASSERT_TRUE(w.run(w.part->reloadTimelinePlaylistForEditedClips()));
    EXPECT_EQ(w.stand.calls.last(), "playlist reload") << "the rebuild itself belongs to the composition world";
}

// ---- Clip ends

TEST(WorkspacePlayerPreview, ReachingAClipsEndContinuesAtTheNextClip) {
    PlayerRig w;
    loadTwoClipsWithAGap(w);
    emit w.player->playingChanged(true);
    w.player->forget();
    emit w.player->positionChanged(2490);  // 10 ms before c1's out point
    w.hub.timers.advance(200);
    // The playhead goes from 1990 straight to c2's start at 3000, so playback skips the gap. Only
    // the key calls are looked for; others may lie between them, but "play" has to come last.
    EXPECT_TRUE(w.transport().contains("jump 1")) << w.player->calls.join(" | ").toStdString();
    EXPECT_TRUE(w.transport().contains("seek 1000"));
    EXPECT_EQ(w.transport().last(), "play");
    EXPECT_EQ(w.part->currentClipId(), QString("c2"));
    EXPECT_DOUBLE_EQ(w.project.playheadMs(), 3000);
}

TEST(WorkspacePlayerPreview, ReachingTheLastClipsEndStopsThere) {
    PlayerRig w;
    loadTwoClipsWithAGap(w);
    // Makes c2 the current clip, as the end is judged by the current clip's out point, here 3000.
    ASSERT_TRUE(w.run(w.part->seekTimelineMs(3500)));
    emit w.player->playingChanged(true);
    w.player->forget();
    emit w.player->positionChanged(2983);
    EXPECT_TRUE(w.transport().isEmpty()) << "17 ms before the end nothing happens";
    // 16 ms before the out point counts as the end. The player is then put exactly on 3000 and the
    // playhead on 3000 + 2000 = 5000.
    emit w.player->positionChanged(2984);
    w.hub.timers.advance(10);
    EXPECT_EQ(w.transport(), QStringList({"seek 3000", "pause"}));
    EXPECT_DOUBLE_EQ(w.project.playheadMs(), 5000);
    EXPECT_EQ(w.view.value(), (PlaybackViewState{3000, 5000}));
    EXPECT_FALSE(w.part->playerPlaying());
    EXPECT_FALSE(w.part->seekTargetMs().has_value());
}

// ---- Removing clips

TEST(WorkspacePlayerPreview, RemovingAClipPausesAndReloadsThePlaylistWithoutIt) {
    PlayerRig w;
    w.loadClips({videoClip("c1", 0, 0, 1000, 0, "a"), videoClip("c2", 1000, 200, 1200, 0, "b"),
                 videoClip("c3", 2000, 300, 1300, 0, "c")});
    // 500 ms into c2, so the clip about to be removed is the one on screen.
    w.project.setPlayheadMs(1500);
    ASSERT_TRUE(w.run(w.part->reloadLoadedProjectMedia()));
    ASSERT_EQ(w.part->currentClipId(), QString("c2"));
    w.player->forget();
    w.part->removeClip("c2");
    w.hub.timers.advance(100);
    EXPECT_EQ(w.project.videoClipById("c2"), nullptr);
    // The old playlist is stopped before the new one opens. c3 is now entry 1 and begins at its
    // source in of 300.
    EXPECT_EQ(w.transport(), QStringList({"pause", "pause", "stop", "open [a.mp4@0,c.mp4@300] 1", "seek 300"}));
    EXPECT_EQ(w.part->currentClipId(), QString("c3"));
    EXPECT_EQ(w.part->loadedClipIndex(), 1);
    EXPECT_DOUBLE_EQ(w.project.playheadMs(), 1000) << "c3 moved into c2's place";
}

TEST(WorkspacePlayerPreview, RemovingTheOnlyClipStopsThePlayerAndClosesTheVideo) {
    PlayerRig w;
    w.loadClips({videoClip("c1", 0, 0, 1000, 0, "a")});
    ASSERT_TRUE(w.run(w.part->reloadLoadedProjectMedia()));
    // Shows that the load had set the path, without which the check after the removal would prove
    // nothing.
    ASSERT_TRUE(w.studio.videoPath().has_value());
    w.player->forget();
    w.part->removeClip("c1");
    w.hub.timers.advance(10);
    EXPECT_TRUE(w.transport().contains("stop"));
    EXPECT_FALSE(w.part->currentClipId().has_value());
    EXPECT_FALSE(w.studio.videoPath().has_value());
    EXPECT_EQ(w.view.value(), (PlaybackViewState{0, 0}));
    w.player->forget();
    // An id that is not on the timeline leaves the player alone.
    w.part->removeClip("unknown");
    EXPECT_TRUE(w.player->calls.isEmpty());
}

// ---- Disposal

TEST(WorkspacePlayerPreview, AfterDisconnectingThePlayersEventsAreIgnored) {
    PlayerRig w;
    loadTwoClipsWithAGap(w);
    w.part->disconnectPlayer();
    emit w.player->playingChanged(true);
    EXPECT_FALSE(w.part->playerPlaying());
    // The player object has to outlast dispose(), since its log is read afterwards.
    w.part->dispose();
    EXPECT_EQ(w.player->calls.last(), "dispose");
}
