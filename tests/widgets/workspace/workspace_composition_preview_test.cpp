/*
 * Tests the workspace part that switches the preview between a media player and a host-side
 * composition: player playlist rebuilds, entering and leaving the composition, position reports,
 * crop editor frames and the fallback trace. Every test builds its own rig, in which the real part
 * runs against a fake hub, player and host. Delays pass only when a test advances the hub's
 * timers, while asynchronous answers are let through with settleEvents. The fakes write calls down
 * as strings, so expectations compare text and order: the rig's `world` holds calls made on the
 * player world, and the player's own list holds opens, jumps, seeks and pauses.
 */
#include "app/widgets/workspace/workspace_composition_preview.h"

#include "app/composition/preview_composition_controller.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/util/background_task.h"
#include "tests/support/composition_test_support.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/fake_preview_player.h"
#include "tests/support/fake_workspace_hub.h"
#include "tests/support/placeholder_media.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/stand_in_workspace_parts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_builders.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

// The composition part over a stand-in hub: a project of two clips (c1 on a.mp4 at 0..2000, c2 on
// b.mp4 at 2000..4000), a recorded player world, a stand-in native world and the host's composition side.
struct CompositionPartRig {
    // The host's answers, the hub's services and state, the clips and the player world are all in
    // place before the part is built from the hub and the parts. The part's own pointer can only
    // be added to those parts afterwards, once it exists.
    CompositionPartRig() : host(&messenger, "kestrovan/composition_preview") {
        host.answer("capabilities", MethodResult::success(QVariantMap{{"supportsFlat", true}}));
        host.answer("open", MethodResult::success(QVariantMap{{"sessionId", 1}, {"textureId", 5}}));
        hub.servicesValue.messenger = &messenger;
        // The clock is the same one that `hub.timers.advance` moves, so times the part notes can
        // be compared exactly.
        hub.servicesValue.nowMs = [this] { return hub.timers.nowMs; };
        hub.heldValue.project = &project;
        hub.heldValue.studio = &studio;
        loadClips();
        stand.parts.playerWorld = &recordedPlayer;
        part = std::make_unique<WorkspaceCompositionPreview>(hub, stand.parts);
        stand.parts.compositionWorld = part.get();
    }
    ~CompositionPartRig() {
        part.reset();
        *hub.alive = false;
    }

    void loadClips() {
        project.loadProject(projectOnPlaceholderFiles(
            support.path(), {videoClip("c1", 0, 0, 2000, 0, "a"), videoClip("c2", 2000, 0, 2000, 0, "b")}));
    }

    // The player world as the part sees it: the rig's fields, and the calls written to `world`.
    class RecordedPlayerWorld final : public PlayerWorld {
    public:
        explicit RecordedPlayerWorld(CompositionPartRig& rig) : r(rig) {}
        PreviewPlayer* player() const override { return &r.player; }
        bool playerPlaying() const override { return r.playing; }
        // A value passed by the caller wins over the rig's own playing flag.
        bool isActivelyPlaying(std::optional<bool> value = std::nullopt) const override { return value.value_or(r.playing); }
        bool mediaLoading() const override { return r.mediaLoading; }
        // On a scale of 100: entering the composition is expected to send the host 0.7 for this
        // 70.
        double volume() const override { return 70.0; }
        double timelineMs() const override { return r.viewTimelineMs; }
        // The estimate equals the reported time, so setting `viewTimelineMs` alone fixes where the
        // view stands.
        double estimatedTimelineMs() const override { return r.viewTimelineMs; }
        int loadedClipIndex() const override { return r.loadedClipIndex; }
        const std::optional<QString>& currentFilePath() const override { return noFile; }
        const MediaAsset* currentAsset() const override { return nullptr; }
        std::optional<double> seekTargetMs() const override { return r.seekTargetMs; }
        int seekGeneration() const override { return r.seekGeneration; }
        // The plain setters change the rig's fields and write nothing to `world`, so tests check
        // them through the fields and exact comparisons of `world` stay free of them.
        void setPlayerPlaying(bool value) override { r.playing = value; }
        void setSeekTargetMs(std::optional<double> ms) override { r.seekTargetMs = ms; }
        // Hands out the new number, so a seek can later tell whether another has begun since.
        int beginSeekGeneration() override { return ++r.seekGeneration; }
        void notePositionAt(int64_t atMs) override { r.lastPositionAt = atMs; }
        void adoptLoadedClip(int index) override {
            r.loadedClipIndex = index;
            r.world << "adopt " + QString::number(index);
        }
        void adoptOpenFileClip(const QString&) override {}
        void forgetLoadedMedia() override {}
        QCoro::Task<> seekTimelineMs(double ms) override {
            r.world << "seekTimeline " + QString::number(ms);
            co_return;
        }
        QCoro::Task<> pausePlayback() override {
            r.world << "pausePlayback";
            co_return;
        }
        QCoro::Task<void> applyVolumes() override {
            r.world << "applyVolumes";
            co_return;
        }
        QCoro::Task<void> syncAudioPreview(double ms, bool forcePause, bool hardSync = false) override {
            // Flags are added only when set: a plain sync at 2500 reads "audio 2500", a hard one
            // "audio 2500 hard", a forced pause "audio 3100 paused hard".
            r.world << QString("audio %1%2%3").arg(ms).arg(forcePause ? " paused" : "").arg(hardSync ? " hard" : "");
            co_return;
        }
        void setPlaybackView(int64_t positionMs, double timelineMs, bool publish = true) override {
            // The first number is the time inside the clip's file, the second the time on the
            // timeline. The suffix tells a view that is published at once from one that is only
            // stored.
            r.world << QString("view %1 %2%3").arg(positionMs).arg(timelineMs).arg(publish ? " published" : "");
        }
        void publishPlaybackViewThrottled() override { r.world << "publishThrottled"; }
        void queueThumbnail(const MediaAsset&) override {}
        // A clip whose asset is unknown or listed in `missingAssets` is left out, so the result
        // can be shorter than `sorted`. With "b" missing, the two clips give one item.
        std::vector<PreviewMediaItem> projectPlaylistFor(const std::vector<VideoClip>& sorted) const override {
            std::vector<PreviewMediaItem> items;
            for (const VideoClip& clip : sorted) {
                const MediaAsset* asset = r.project.assetById(clip.assetId);
                if (asset && !r.missingAssets.contains(clip.assetId)) items.push_back({asset->filePath, int64_t(clip.sourceInMs)});
            }
            return items;
        }
        // Playlist and clips share the same order here, so the index passes through unchanged; an
        // index past the last clip gives -1.
        int playlistIndexOf(const std::vector<VideoClip>& sorted, int clipIndex) const override {
            return clipIndex < int(sorted.size()) ? clipIndex : -1;
        }
        // The open takes `openDelayMs` of the hub's time, so a test can act while a rebuild runs.
        QCoro::Task<void> openInPlayer(std::vector<PreviewMediaItem> items, int index, bool play) override {
            QCoro::Task<void> opening = r.player.open(std::move(items), index, play);
            co_await std::move(opening);
            // The player has already been asked to open when this wait begins, so a test sees the
            // "open" entry while the rebuild is still running. A nonzero delay ends only when the
            // test advances the hub's timers.
            QCoro::Task<void> waiting = waitFor(r.hub.timers, r.openDelayMs);
            co_await std::move(waiting);
        }
        QCoro::Task<void> jumpToClip(int index) override {
            // The index is set before the jump, so a later request for the same clip finds it
            // loaded and needs only a seek.
            r.loadedClipIndex = index;
            QCoro::Task<void> jumping = r.player.jump(index);
            co_await std::move(jumping);
        }
        QCoro::Task<> reloadLoadedProjectMedia() override { co_return; }

    private:
        CompositionPartRig& r;
        std::optional<QString> noFile;
    };

    // Brings the composition up: the sync is scheduled, its coalescing delay passes on the hub's
    // clock, then events are pumped for up to 50 rounds until the part reports it active. The
    // assertion ends only this helper, so a calling test runs on after a failure here.
    void openComposition() {
        part->scheduleCompositionSync();
        hub.timers.advance(PreviewCompositionController::kCoalescingDelayMs);
        for (int i = 0; i < 50 && !part->compositionActive(); ++i) settleEvents(2);
        ASSERT_TRUE(part->compositionActive());
    }
    // Reports travel in microseconds, so 2500 ms is sent as 2500000. The session id must match the
    // 1 that the host's "open" answer gave.
    void hostPosition(double ms, bool isPlaying) {
        host.callUi("position", QVariantMap{{"sessionId", 1}, {"timelineUs", qint64(ms * 1000)}, {"playing", isPlaying}});
    }
    QStringList opens() const { return player.calls.filter("open"); }
    // Keeps seeks, jumps and pauses in the order they were made and leaves out the opens, which
    // `opens` returns.
    QStringList transport() const {
        QStringList out;
        for (const QString& call : player.calls)
            if (call.startsWith("seek") || call.startsWith("jump") || call == "pause") out << call;
        return out;
    }

    // Members are built from the top down and destroyed in reverse, so the order matters: the
    // messenger outlives the host that points to it, and the analytics and telemetry outlive the
    // project that holds their addresses.
    BinaryMessenger messenger;
    ScopedSupportDir support;
    RecordingAnalytics analytics;
    StudioState studio{&analytics};
    TelemetryState telemetry{&analytics};
    ProjectState project{&analytics, &telemetry};
    FakeHostChannel host;
    FakeWorkspaceHub hub;
    FakePreviewPlayer player;

    // The player world as the part sees it.
    bool playing = false;
    bool mediaLoading = false;
    // Stands apart from the project's playhead: the crop tests set this one to choose the clip
    // under the view, the rebuild tests set the playhead.
    double viewTimelineMs = 0;
    int loadedClipIndex = 0;
    // Empty means that no seek is pending.
    std::optional<double> seekTargetMs;
    int seekGeneration = 0;
    int64_t lastPositionAt = 0;
    // Zero lets a rebuild finish within the advance that starts it; a larger value keeps it active
    // until that much hub time has passed.
    int openDelayMs = 0;
    // Asset ids, not clip ids: "b" takes away the file of c2.
    QSet<QString> missingAssets;
    QStringList world;
    // The native 360 world: the fallback trace reads its texture and writes to its `traces`.
    StandInWorkspaceParts stand;
    RecordedPlayerWorld recordedPlayer{*this};

    // Declared last, so it would also be destroyed first without the explicit reset.
    std::unique_ptr<WorkspaceCompositionPreview> part;
};

}  // namespace

// ---- The playlist rebuild

TEST(WorkspaceCompositionPreview, PlaylistReloadRequestsCoalesceIntoOneRebuildAtThePlayhead) {
    CompositionPartRig rig;
    // 2500 lies in c2, which starts at 2000, so the rebuild should open at index 1 and seek to
    // 2500 - 2000 = 500 in its file.
    rig.project.setPlayheadMs(2500);
    rig.part->requestPlaylistReload();
    rig.hub.timers.advance(60);
    rig.part->requestPlaylistReload();
    rig.part->requestPlaylistReload();
    // Counted from the first request, 60 ms plus this advance already reaches the full delay. That
    // nothing has opened shows that the later requests restarted it.
    rig.hub.timers.advance(WorkspaceCompositionPreview::playlistReloadDelayMs - 1);
    EXPECT_TRUE(rig.opens().isEmpty()) << "each request restarts the delay";
    rig.hub.timers.advance(1);
    ASSERT_EQ(rig.opens(), QStringList({"open [a.mp4@0,b.mp4@0] 1"}));
    EXPECT_EQ(rig.transport().filter("seek"), QStringList({"seek 500"}));
    EXPECT_TRUE(rig.world.contains("adopt 1"));
    EXPECT_TRUE(rig.world.contains("pausePlayback"));
    EXPECT_TRUE(rig.world.contains("view 500 2500 published"));
    EXPECT_EQ(rig.project.playheadMs(), 2500.0);
    EXPECT_FALSE(rig.seekTargetMs);
    EXPECT_FALSE(rig.part->playlistReloadRequested());
    EXPECT_FALSE(rig.part->playlistReloadActive());
    // The three requests are used up by one rebuild, so more time brings no second open.
    rig.hub.timers.advance(500);
    EXPECT_EQ(rig.opens().size(), 1);
}

TEST(WorkspaceCompositionPreview, ARequestWhileARebuildRunsWaitsForItThenRunsOnce) {
    CompositionPartRig rig;
    // Keeps the first rebuild inside its open for 300 ms, long enough to send requests into it.
    rig.openDelayMs = 300;
    rig.part->requestPlaylistReload();
    rig.hub.timers.advance(WorkspaceCompositionPreview::playlistReloadDelayMs);
    ASSERT_TRUE(rig.part->playlistReloadActive());
    ASSERT_EQ(rig.opens().size(), 1);
    rig.part->requestPlaylistReload();
    rig.part->requestPlaylistReload();
    // 250 of the 300 ms have passed, so the first rebuild is still running and the new request
    // must stay waiting.
    rig.hub.timers.advance(250);
    EXPECT_EQ(rig.opens().size(), 1) << "no second rebuild while the first runs";
    EXPECT_TRUE(rig.part->playlistReloadRequested());
    rig.hub.timers.advance(50);  // the first ends and schedules the waiting one
    EXPECT_FALSE(rig.part->playlistReloadActive());
    // Covers both the delay of the waiting request and the 300 ms its own open takes, so the
    // second rebuild has ended too.
    rig.hub.timers.advance(WorkspaceCompositionPreview::playlistReloadDelayMs + 300);
    EXPECT_EQ(rig.opens().size(), 2);
    EXPECT_FALSE(rig.part->playlistReloadRequested());
    rig.hub.timers.advance(1000);
    EXPECT_EQ(rig.opens().size(), 2);
}

TEST(WorkspaceCompositionPreview, ARebuildWaitsWhileAnythingHoldsThePlayer) {
    // `hold` is called with true to block the rebuild and with false to release it.
    struct Case {
        const char* name;
        std::function<void(CompositionPartRig&, bool)> hold;
    };
    const Case cases[] = {
        {"the player plays", [](CompositionPartRig& r, bool on) { r.playing = on; }},
        {"the project plays", [](CompositionPartRig& r, bool on) { r.project.setPlaying(on); }},
        {"the media loads", [](CompositionPartRig& r, bool on) { r.mediaLoading = on; }},
        {"a file is missing", [](CompositionPartRig& r, bool on) { r.missingAssets = on ? QSet<QString>{"b"} : QSet<QString>{}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompositionPartRig rig;
        c.hold(rig, true);
        rig.part->requestPlaylistReload();
        rig.hub.timers.advance(1000);
        // Resuming while the hold lasts must neither start the rebuild nor lose the request.
        rig.part->resumePlaylistReload();
        rig.hub.timers.advance(1000);
        EXPECT_TRUE(rig.opens().isEmpty());
        EXPECT_TRUE(rig.part->playlistReloadRequested()) << "the request is kept";
        c.hold(rig, false);
        // After the release, resuming schedules the kept request again, and it runs one full delay
        // later without a new request.
        rig.part->resumePlaylistReload();
        rig.hub.timers.advance(WorkspaceCompositionPreview::playlistReloadDelayMs);
        EXPECT_EQ(rig.opens().size(), 1);
        EXPECT_FALSE(rig.part->playlistReloadRequested());
    }
    {
        SCOPED_TRACE("a media reload drops the waiting request");
        CompositionPartRig rig;
        rig.part->requestPlaylistReload();
        // Cancelling drops the request itself and not just its timer, so the later resume finds
        // nothing to schedule.
        rig.part->cancelPlaylistReload();
        rig.hub.timers.advance(1000);
        rig.part->resumePlaylistReload();
        rig.hub.timers.advance(1000);
        EXPECT_TRUE(rig.opens().isEmpty());
        EXPECT_FALSE(rig.part->playlistReloadRequested());
    }
}

TEST(WorkspaceCompositionPreview, ARebuildOvertakenByANewerSeekLeavesTheViewToIt) {
    CompositionPartRig rig;
    rig.openDelayMs = 100;
    rig.project.setPlayheadMs(500);
    rig.part->requestPlaylistReload();
    rig.hub.timers.advance(WorkspaceCompositionPreview::playlistReloadDelayMs);
    ASSERT_TRUE(rig.part->playlistReloadActive());
    // The rebuild announces its own target, the playhead at 500, while its open is still running.
    EXPECT_EQ(rig.seekTargetMs, 500.0);
    // A seek of the player world starts meanwhile and holds its own target.
    ++rig.seekGeneration;
    // 3000 lies in the other clip and differs from the rebuild's 500, so a late write by the
    // rebuild would show in the target or the playhead.
    rig.seekTargetMs = 3000;
    rig.project.setPlayheadMs(3000);
    // The open's 100 ms end here and the rebuild finishes. It may no longer set the view, clear
    // the target or move the playhead, since all three now belong to the newer seek.
    rig.hub.timers.advance(100);
    EXPECT_FALSE(rig.part->playlistReloadActive());
    EXPECT_TRUE(rig.world.filter("view").isEmpty()) << rig.world.join(", ").toStdString();
    EXPECT_EQ(rig.seekTargetMs, 3000.0) << "the newer seek's target stays";
    EXPECT_EQ(rig.project.playheadMs(), 3000.0);
}

// ---- Switching worlds

TEST(WorkspaceCompositionPreview, EnteringSilencesThePlayerAndLeavingSeeksItToThePlayheadAfterTheDelay) {
    CompositionPartRig rig;
    rig.openComposition();
    EXPECT_TRUE(rig.player.calls.contains("pause"));
    // The player is muted as well as paused, and the volume goes to the host instead, with 70 of
    // 100 becoming 0.7.
    EXPECT_EQ(rig.player.volumeValue, 0);
    ASSERT_EQ(rig.host.callsOf("setVolume").size(), 1);
    EXPECT_DOUBLE_EQ(rig.host.callsOf("setVolume")[0].arguments.toMap()["volume"].toDouble(), 0.7);
    const int changesBefore = rig.hub.changes;

    // Both the player world and the project count as playing, so the checks below show that
    // leaving stops each of them.
    rig.playing = true;
    rig.project.setPlaying(true);
    rig.project.setPlayheadMs(1500);
    // Drops the calls made on entering, so what follows comes from leaving alone.
    rig.world.clear();
    runInBackground(rig.part->controller().deactivate("test"), "Closing the session");
    EXPECT_FALSE(rig.part->compositionActive());
    EXPECT_GT(rig.hub.changes, changesBefore);
    EXPECT_TRUE(rig.world.contains("applyVolumes"));
    EXPECT_FALSE(rig.playing);
    EXPECT_FALSE(rig.project.isPlaying());
    EXPECT_TRUE(rig.part->playlistReloadRequested()) << "the player's playlist is rebuilt on the way back";
    rig.hub.timers.advance(WorkspaceCompositionPreview::compositionLeaveSeekDelayMs - 1);
    EXPECT_TRUE(rig.world.filter("seekTimeline").isEmpty());
    // One millisecond before the seek is due, the rebuild requested on leaving has already opened
    // the playlist. The reload delay therefore has to stay shorter than the leave delay, or the
    // seek would meet the old playlist.
    EXPECT_EQ(rig.opens().size(), 1);
    rig.hub.timers.advance(1);
    EXPECT_EQ(rig.world.filter("seekTimeline"), QStringList({"seekTimeline 1500"}));
}

TEST(WorkspaceCompositionPreview, NoSeekAfterLeavingWhenTheCompositionCameBackOrTheWorkspaceLeft) {
    struct Case {
        const char* name;
        std::function<void(CompositionPartRig&)> meanwhile;
    };
    const Case cases[] = {
        {"the composition came back", [](CompositionPartRig& r) { r.openComposition(); }},
        {"the workspace was unmounted", [](CompositionPartRig& r) { r.hub.mounted = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompositionPartRig rig;
        rig.openComposition();
        // The change is reported to the part directly, without closing the session through the
        // controller as the test above does.
        rig.part->handleCompositionPreviewActiveChanged(false);
        rig.hub.timers.advance(200);
        c.meanwhile(rig);
        // With the 200 ms before it, this goes past the moment the seek was due, so an empty list
        // means that it was given up and not merely late.
        rig.hub.timers.advance(WorkspaceCompositionPreview::compositionLeaveSeekDelayMs);
        EXPECT_TRUE(rig.world.filter("seekTimeline").isEmpty());
    }
}

// ---- Position reports

TEST(WorkspaceCompositionPreview, PositionsFromTheCompositionReachThePlaybackViewWhilePlaying) {
    CompositionPartRig rig;
    rig.openComposition();
    // A leftover scrub time, there to show that the first playing report removes it.
    rig.project.setScrubPreviewMs(700);
    rig.world.clear();
    rig.hub.timers.advance(1000);
    rig.hostPosition(2500, true);
    EXPECT_TRUE(rig.playing);
    EXPECT_TRUE(rig.project.isPlaying());
    EXPECT_FALSE(rig.project.scrubPreviewMs()) << "playing clears the scrub preview time";
    EXPECT_EQ(rig.project.playheadMs(), 2500.0);
    // The clock stood at the coalescing delay after the composition opened, and 1000 ms were added
    // before the report.
    EXPECT_EQ(rig.lastPositionAt, 1000 + PreviewCompositionController::kCoalescingDelayMs);
    // The first "audio" entry is the hard sync for the change from paused to playing, the second
    // the regular one that follows the position. The view gets 2500 - 2000 = 500 as the time in
    // c2's file and carries no "published" mark.
    EXPECT_EQ(rig.world, QStringList({"audio 2500 hard", "view 500 2500", "audio 2500", "publishThrottled"}))
        << "the source time of c2 goes to the view; the publication is throttled";

    // The audio preview follows at most every 150 ms.
    rig.world.clear();
    // Only 100 ms since the last audio sync, so the view moves on without one; the further 50 ms
    // below complete the 150 and audio follows again.
    rig.hub.timers.advance(100);
    rig.hostPosition(2600, true);
    EXPECT_EQ(rig.world, QStringList({"view 600 2600", "publishThrottled"}));
    rig.hub.timers.advance(50);
    rig.hostPosition(2650, true);
    EXPECT_TRUE(rig.world.contains("audio 2650"));

    // While scrubbing or paused the playhead stays.
    rig.world.clear();
    rig.project.setScrubbing(true);
    rig.hostPosition(3000, true);
    EXPECT_TRUE(rig.world.isEmpty());
    rig.project.setScrubbing(false);
    rig.hostPosition(3100, false);
    EXPECT_FALSE(rig.playing);
    EXPECT_FALSE(rig.project.isPlaying());
    // The report that playback stopped pauses the audio at 3100, yet the playhead keeps 2650, the
    // last position taken while playing without scrubbing.
    EXPECT_EQ(rig.world, QStringList({"audio 3100 paused hard"}));
    EXPECT_EQ(rig.project.playheadMs(), 2650.0);
}

// ---- The crop editor's frame

TEST(WorkspaceCompositionPreview, TheCropFramePumpSeeksOncePerFrameKey) {
    CompositionPartRig rig;
    rig.openComposition();
    rig.viewTimelineMs = 2500;  // over c2
    // Entering the composition paused the player, and that call would otherwise appear in
    // `transport()`.
    rig.player.forget();
    rig.part->requestCropSourceFrame("c2", 500);
    settleEvents();
    EXPECT_EQ(rig.part->cropFrameKey(), QString("c2@500"));
    EXPECT_EQ(rig.part->cropEditorClipId(), QString("c2"));
    // The rig starts with clip 0 loaded, so c2 needs a jump to index 1 before the seek to 500.
    EXPECT_EQ(rig.transport(), QStringList({"jump 1", "seek 500"}));
    EXPECT_FALSE(rig.part->cropPumpActive());

    // 500.2 yields the same key as before, "c2@500", so fractions of a millisecond cause no
    // further seek.
    rig.part->requestCropSourceFrame("c2", 500.2);
    settleEvents();
    EXPECT_EQ(rig.transport().size(), 2) << "the same frame key is not sought again";
    // c1 covers 0..2000 while the view stands at 2500, so this request is passed over.
    rig.part->requestCropSourceFrame("c1", 100);
    settleEvents();
    EXPECT_EQ(rig.transport().size(), 2) << "only the clip under the view time";
    rig.playing = true;
    rig.part->requestCropSourceFrame("c2", 900);
    settleEvents();
    EXPECT_EQ(rig.transport().size(), 2) << "not while playing";
    rig.playing = false;
    // The same request was refused while playing and works now, so a refusal must not mark its
    // frame as already shown.
    rig.part->requestCropSourceFrame("c2", 900);
    settleEvents();
    EXPECT_EQ(rig.transport(), QStringList({"jump 1", "seek 500", "seek 900"})) << "the clip is loaded already";

    rig.player.failSeeks = true;
    rig.part->requestCropSourceFrame("c2", 800);
    settleEvents();
    EXPECT_FALSE(rig.part->cropFrameKey()) << "a failed seek forgets the key";
    EXPECT_FALSE(rig.part->cropPumpActive());

    // Leaving and re-entering the composition forgets the key too.
    rig.player.failSeeks = false;
    rig.part->requestCropSourceFrame("c2", 700);
    settleEvents();
    ASSERT_EQ(rig.part->cropFrameKey(), QString("c2@700"));
    // The handler is called directly, which is enough to drop the key; the composition itself is
    // not reopened.
    rig.part->handleCompositionPreviewActiveChanged(true);
    EXPECT_FALSE(rig.part->cropFrameKey());
}

TEST(WorkspaceCompositionPreview, TheCropFramePumpDoesNothingWithoutAComposition) {
    CompositionPartRig rig;
    // The view stands over c2 and nothing plays, so only the absence of a composition can hold the
    // request back.
    rig.viewTimelineMs = 2500;
    rig.part->requestCropSourceFrame("c2", 500);
    settleEvents();
    EXPECT_TRUE(rig.transport().isEmpty());
    EXPECT_FALSE(rig.part->cropFrameKey());
    EXPECT_FALSE(rig.part->cropPumpActive());
}

// ---- The crop editor's clip and the stage's trace

TEST(WorkspaceCompositionPreview, TheCropEditorsClipAnnouncesOnlyAChangeAndTheFallbackTraceOnlyANewLine) {
    CompositionPartRig rig;
    const int before = rig.hub.changes;
    rig.part->setCropEditorClipId(QString("c1"));
    // Setting the same clip again must not notify the hub; only the first call counts, and
    // clearing the clip counts once more.
    rig.part->setCropEditorClipId(QString("c1"));
    EXPECT_EQ(rig.hub.changes, before + 1);
    rig.part->setCropEditorClipId(std::nullopt);
    EXPECT_EQ(rig.hub.changes, before + 2);

    rig.stand.native.assetIdValue = "s";
    rig.stand.native.textureIdValue = 7;
    rig.part->writeFallbackTrace("hold");
    rig.part->writeFallbackTrace("hold");
    // A pending target turns pendingSeek to true, which makes the line differ from the last one
    // written. The three calls therefore leave two lines.
    rig.seekTargetMs = 100;
    rig.part->writeFallbackTrace("hold");
    EXPECT_EQ(rig.stand.native.traces, QStringList({"hold spherical reason=video_background_fallback asset=s texture=7 playing=false "
                                       "projectPlaying=false pendingSeek=false opening=false transition=false",
                                       "hold spherical reason=video_background_fallback asset=s texture=7 playing=false "
                                       "projectPlaying=false pendingSeek=true opening=false transition=false"}));
}
