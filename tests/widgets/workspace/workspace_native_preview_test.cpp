/*
 * Follows the native 360 preview from the capability query through opening, seeking and failure to
 * its disposal, against a fake host channel. The rig scripts the host's answers, and a test can
 * hold one back and release it later, which is how replies that arrive too late are played.
 * Capabilities have to be loaded before a clip is eligible, so the tests that open a preview call
 * loadCapabilities() first. Results are read from the host calls recorded in order, the preview's
 * own state, and the hub's changes, failures and traces.
 */
#include "app/widgets/workspace/workspace_native_preview.h"

#include "app/util/background_task.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/fake_preview_player.h"
#include "tests/support/fake_workspace_hub.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/stand_in_workspace_parts.h"
#include "tests/support/timeline_builders.h"
#include "tests/support/wait_for_task.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

// The spherical info marks the asset as a 360 source. The path is made from the id, "s" giving
// "/media/s.insv", and no such file is created, since the host that would open it is a fake.
MediaAsset dualLensAsset(const QString& id) {
    MediaAsset a = mediaAsset(id, 2880, 1440, 5000);
    a.filePath = QStringLiteral("/media/") + id + QStringLiteral(".insv");
    a.frameRate = 30;
    SphericalAssetInfo info;
    info.kind = SphericalSourceKind::insta360DualFisheye;
    a.spherical = info;
    return a;
}

// The native preview over a stand-in workspace: a nativeGpu host opening texture 7, a project of a
// 360 clip c1 (asset s, 0..4000), a flat clip c2 (4000..6000) and a second 360 clip c3 (asset t,
// 6000..10000), and a player view the test moves by hand.
struct NativeRig {
    // The host's answers and the project are in place before the preview is built, so its first
    // call already finds them. The hub and the fake host share one messenger, which is how calls
    // reach the host.
    NativeRig() {
        hub.servicesValue.messenger = &messenger;
        // Time comes from the hub's fake timers, so the preview's clock does not move with the
        // real one.
        hub.servicesValue.nowMs = [this] { return hub.timers.nowMs; };
        hub.servicesValue.debugTrace = [this](const QString& line) { traces << line; };
        hub.servicesValue.printLine = [this](const QString& line) { printed << line; };
        hub.heldValue.project = &project;
        hub.heldValue.studio = &studio;
        host.answer("capabilities", MethodResult::success(QVariantMap{{"backend", "nativeGpu"}, {"prototype", false}}));
        host.answer("open", MethodResult::success(QVariantMap{{"textureId", 7}}));

        Project p;
        p.projectId = "project";
        p.assets = {dualLensAsset("s"), mediaAsset("f", 1280, 720, 10000), dualLensAsset("t")};
        p.timeline.videoClips = {videoClip("c1", 0, 0, 4000, 0, "s"), videoClip("c2", 4000, 0, 2000, 0, "f"),
                                 videoClip("c3", 6000, 0, 4000, 0, "t")};
        project.loadProject(p);

        stand.player.playerValue = &player;
        part = std::make_unique<WorkspaceNativePreview>(hub, stand.parts);
        stand.parts.nativeWorld = part.get();
    }

    void loadCapabilities() { waitForTask(part->loadCapabilities()); }

    // Opens (or updates) the clip's preview at a source time, with the view on the same time.
    void open(const QString& clipId, double sourceMs, SphericalViewport viewport = {}) {
        const VideoClip clip = *project.videoClipById(clipId);
        // Turns a source time into timeline time: c3 starts at 6000 with its source in-point at 0,
        // so source 500 puts the view at 6500. View and preview then agree, and the open is not
        // followed by a seek to somewhere else.
        stand.player.viewMs = clip.timelineStartMs + sourceMs - clip.sourceInMs;
        waitForTask(part->openOrUpdateNativePreview(*project.assetById(clip.assetId), viewport, sourceMs, clip));
        // Lets queued calls reach the fake host before a test looks at what was sent.
        settleEvents();
    }

    // Counts from the last time the host's calls were cleared, so index 0 is the first seek since
    // then. Check the number of seeks first, as the index has to exist.
    double sentSeekMs(int index) const { return host.callsOf("seek").at(index).arguments.toMap()["sourceTimeMs"].toDouble(); }

    // Declared ahead of the host that is given its address, and so destroyed after it.
    BinaryMessenger messenger;
    FakeWorkspaceHub hub;
    RecordingAnalytics analytics;
    TelemetryState telemetry{&analytics};
    ProjectState project{&analytics, &telemetry};
    StudioState studio{&analytics};
    FakeHostChannel host{&messenger, "kestrovan/native_preview"};
    FakePreviewPlayer player;
    QStringList traces, printed;
    // The player world's view the test moves by hand, and no composition.
    StandInWorkspaceParts stand;
    // Declared last, so the preview goes first on destruction, while the hub, host and project it
    // uses still exist.
    std::unique_ptr<WorkspaceNativePreview> part;
};

}  // namespace

// The same asset is refused before the capabilities and accepted after them, while the flat asset
// stays refused. The single hub change is the rebuild caused by their arrival.
TEST(WorkspaceNativePreview, NothingIsEligibleBeforeTheCapabilitiesAndTheirArrivalRebuildsTheStage) {
    NativeRig w;
    const MediaAsset s = *w.project.assetById("s");
    EXPECT_FALSE(w.part->canUseNativeSphericalPreview(s));
    w.loadCapabilities();
    EXPECT_TRUE(w.part->capabilitiesLoaded());
    EXPECT_TRUE(w.part->canUseNativeSphericalPreview(s));
    EXPECT_FALSE(w.part->canUseNativeSphericalPreview(*w.project.assetById("f")));
    EXPECT_EQ(w.hub.changes, 1);
}

TEST(WorkspaceNativePreview, OpensOnceThenUpdatesTheSameClipWithViewportsAndSeeks) {
    NativeRig w;
    w.loadCapabilities();
    w.open("c1", 1000);
    // Just the first five calls are compared, because the forced play state follows them.
    EXPECT_EQ(w.host.methods().mid(0, 5), QStringList({"capabilities", "open", "setCalibration", "setViewport", "seek"}));
    EXPECT_EQ(w.host.callsOf("open").first().arguments.toMap()["assetId"], "c1");
    EXPECT_EQ(w.part->textureId(), 7);
    EXPECT_EQ(w.part->assetId(), QString("s"));
    EXPECT_EQ(w.part->clipId(), QString("c1"));
    EXPECT_EQ(w.part->playing(), false) << "paused: the play state is forced once after the open";
    EXPECT_EQ(w.player.settings("vid"), QStringList({"set vid=no"})) << "the player plays the 360 clip without video";
    EXPECT_GE(w.hub.changes, 2);

    // The same clip again: no second open; a new viewport is pushed, a paused move of more than 8 ms seeks.
    w.host.calls.clear();
    // 5 ms from the last position, under the 8 ms threshold, and with the same viewport, so
    // nothing goes to the host.
    w.open("c1", 1005);
    EXPECT_TRUE(w.host.methods().isEmpty()) << w.host.methods().join(",").toStdString();
    // Changes two things at once: the yaw goes to 40, and the position moves by 495 ms or more, so
    // one viewport and one seek are expected.
    w.open("c1", 1500, SphericalViewport{40, 0, 0, 90});
    EXPECT_TRUE(w.host.callsOf("open").isEmpty());
    ASSERT_EQ(w.host.callsOf("setViewport").size(), 1);
    EXPECT_EQ(w.host.callsOf("setViewport").first().arguments.toMap()["yawDeg"].toDouble(), 40);
    ASSERT_EQ(w.host.callsOf("seek").size(), 1);
    EXPECT_EQ(w.sentSeekMs(0), 1500);
    // Still one entry after three calls for the same clip.
    EXPECT_EQ(w.player.settings("vid").size(), 1) << "the video switch is sent only when it changes";
}

// A failed open marks the asset, not the whole preview: asset s is refused from then on, while
// clip c3 on asset t can still open.
TEST(WorkspaceNativePreview, AFailedOpenIsRememberedForItsAssetOnly) {
    NativeRig w;
    w.loadCapabilities();
    w.host.answer("open", MethodResult::error("missing_back_lens", "Native Insta360 preview could not decode both lens streams."));
    w.open("c1", 1000);
    ASSERT_EQ(w.hub.failures.size(), 1u);
    EXPECT_EQ(w.hub.failures.front().second, FailureOperation::preview);
    ASSERT_EQ(w.printed.size(), 1);
    EXPECT_TRUE(w.printed[0].startsWith("Native 360 realtime preview failed: ")) << w.printed[0].toStdString();
    EXPECT_TRUE(w.part->failedAssetIds().contains("s"));
    EXPECT_FALSE(w.part->textureId());
    EXPECT_FALSE(w.part->opening());
    EXPECT_FALSE(w.part->canUseNativeSphericalPreview(*w.project.assetById("s")));

    // Never asked again for that asset; another 360 asset still opens.
    w.host.answer("open", MethodResult::success(QVariantMap{{"textureId", 8}}));
    w.open("c1", 1200);
    EXPECT_EQ(w.host.callsOf("open").size(), 1);
    w.open("c3", 500);
    ASSERT_EQ(w.host.callsOf("open").size(), 2);
    EXPECT_EQ(w.host.callsOf("open").last().arguments.toMap()["assetId"], "c3");
    EXPECT_EQ(w.part->textureId(), 8);
    EXPECT_EQ(w.part->assetId(), QString("t"));
}

// One seek is out at a time. Requests made meanwhile overwrite one another, and the newest is sent
// when the reply comes: with 100 held back and 110 to 200 asked for, the host receives 100 and
// then 200.
TEST(WorkspaceNativePreview, SeeksWhileOneIsInFlightCoalesceToTheNewest) {
    NativeRig w;
    w.loadCapabilities();
    w.open("c1", 1000);
    w.host.calls.clear();
    // Attached after the open, so the seek made while opening does not count towards the one idle
    // signal expected below.
    QSignalSpy idle(w.part.get(), &WorkspaceNativePreview::seekPumpIdle);
    w.host.hold("seek");
    w.part->seekNativePreview(100);
    settleEvents();
    EXPECT_TRUE(w.part->seekPumpActive());
    for (int i = 1; i <= 10; ++i) w.part->seekNativePreview(100 + 10 * i);
    settleEvents();
    EXPECT_EQ(w.host.callsOf("seek").size(), 1);
    w.host.release("seek");
    settleEvents();
    ASSERT_EQ(w.host.callsOf("seek").size(), 2);
    EXPECT_EQ(w.sentSeekMs(1), 200);
    EXPECT_EQ(w.host.callsOf("seek")[1].arguments.toMap()["assetId"], "c1");
    EXPECT_FALSE(w.part->seekPumpActive());
    EXPECT_EQ(idle.size(), 1);

    // A failed seek stops the pump and is reported once.
    w.host.answer("seek", MethodResult::error("seek_failed", "decoder stalled"));
    w.part->seekNativePreview(300);
    settleEvents();
    EXPECT_FALSE(w.part->seekPumpActive());
    ASSERT_FALSE(w.printed.isEmpty());
    EXPECT_TRUE(w.printed.last().startsWith("Insta360 native realtime seek failed: ")) << w.printed.last().toStdString();
    EXPECT_EQ(w.hub.failures.size(), 1u);
}

// Two replies arrive after the preview was disposed, one to an open and one to a seek. The
// disposal raises the epoch, and work started under the old one must not touch the new state.
TEST(WorkspaceNativePreview, ADisposalRaisesTheEpochSoLateRepliesDoNothing) {
    {
        SCOPED_TRACE("an open answered after the disposal");
        NativeRig w;
        w.loadCapabilities();
        w.host.hold("open");
        const VideoClip clip = *w.project.videoClipById("c1");
        bool done = false;
        // Started in the background because waiting on it here would block: its open is being held
        // back. The asset and clip are passed by value so the coroutine keeps its own copies,
        // while the preview and done are references and have to outlive it.
        runInBackground([](WorkspaceNativePreview& part, MediaAsset asset, VideoClip clip, bool& done) -> QCoro::Task<void> {
            co_await part.openOrUpdateNativePreview(asset, SphericalViewport{}, 100, clip);
            done = true;
        }(*w.part, *w.project.assetById("s"), clip, done), "Opening the native preview");
        settleEvents();
        EXPECT_TRUE(w.part->opening());
        const int epoch = w.part->epoch();
        waitForTask(w.part->disposeSphericalPreview("widget_dispose"));
        EXPECT_GT(w.part->epoch(), epoch);
        EXPECT_EQ(w.part->lastDisposeReason(), "widget_dispose");
        EXPECT_FALSE(w.part->opening());
        // Cleared so that the dispose found below can only stem from the late open.
        w.host.calls.clear();
        w.host.release("open", MethodResult::success(QVariantMap{{"textureId", 9}}));
        settleEvents();
        // The caller that was waiting on the open is resumed, even though its result is thrown
        // away.
        EXPECT_TRUE(done);
        EXPECT_EQ(w.host.methods(), QStringList({"dispose"})) << "the late texture is let go at once";
        EXPECT_FALSE(w.part->textureId());
        EXPECT_FALSE(w.part->opening());
    }
    {
        SCOPED_TRACE("a seek failing after the disposal");
        NativeRig w;
        w.loadCapabilities();
        w.open("c1", 1000);
        QSignalSpy idle(w.part.get(), &WorkspaceNativePreview::seekPumpIdle);
        w.host.hold("seek");
        w.part->seekNativePreview(500);
        settleEvents();
        // Waits behind the held seek to 500. The disposal has to drop it, or the late reply would
        // send 600 to a preview that is gone.
        w.part->seekNativePreview(600);
        waitForTask(w.part->disposeSphericalPreview("native_spherical_not_renderable"));
        EXPECT_TRUE(w.traces.contains("dispose spherical reason=native_spherical_not_renderable asset=s clip=c1 kind=originalInsv texture=7"))
            << w.traces.join("\n").toStdString();
        EXPECT_FALSE(w.part->seekPumpActive());
        w.host.calls.clear();
        w.host.release("seek", MethodResult::error("seek_failed", "gone"));
        settleEvents();
        EXPECT_TRUE(w.host.methods().isEmpty()) << "the newer seek is not sent";
        // The late error belongs to a disposed preview, so it is neither recorded nor printed, and
        // no idle signal is sent.
        EXPECT_TRUE(w.hub.failures.empty());
        EXPECT_TRUE(w.printed.isEmpty());
        EXPECT_EQ(idle.size(), 0);
    }
}

// Leaving a project clears more than the texture: the drag override and the remembered video
// switch go too, so nothing carries over to the next project.
TEST(WorkspaceNativePreview, TheProjectBoundaryDisposalForgetsThePreviewAndTheVideoSwitch) {
    NativeRig w;
    w.loadCapabilities();
    w.open("c1", 1000);
    // Gives the disposal a drag override to clear; without it the check further down would pass on
    // a state that was never set.
    w.part->setDragOverride(SphericalDragOverride{SphericalViewport{10, 0, 0, 90}, "c1", 1000});
    ASSERT_EQ(w.part->videoDecodingOff(), true);
    w.traces.clear();
    w.host.calls.clear();
    // Earlier steps have already changed the hub, so the disposal's single change is counted from
    // here.
    const int changes = w.hub.changes;
    waitForTask(w.part->disposeNativeAtProjectBoundary());
    // The flat fields are empty because no flat preview was open.
    EXPECT_EQ(w.traces, QStringList({"dispose native project-boundary sphericalAsset=s sphericalTexture=7 flatAsset= flatTexture="}));
    EXPECT_EQ(w.host.methods(), QStringList({"dispose"}));
    EXPECT_FALSE(w.part->textureId());
    EXPECT_FALSE(w.part->assetId());
    EXPECT_FALSE(w.part->dragOverride());
    EXPECT_FALSE(w.part->videoDecodingOff()) << "the next project's first clip sets the player's video again";
    EXPECT_TRUE(w.part->lastDisposeReason().isEmpty()) << "a boundary is not a disposal reason";
    EXPECT_EQ(w.hub.changes, changes + 1);

    // The next project's clip opens afresh.
    w.open("c1", 1000);
    // The calls were cleared before the disposal, so this one open is the new one, and it shows
    // that the old preview was not reused for the same clip.
    EXPECT_EQ(w.host.callsOf("open").size(), 1);
    EXPECT_EQ(w.part->textureId(), 7);
}
