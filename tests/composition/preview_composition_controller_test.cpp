/*
 * Checks how a project's timeline becomes a composition plan and reaches a host over a method
 * channel, using a fake host, hand-driven timers and a recorder for reported failures. In the
 * controller tests a project change schedules a sync, the sync builds a plan, and the plan goes
 * out as open followed by seek, or as updatePlan while a session is open. The tests then read the
 * recorded calls, log lines, callbacks and failures. The backend tests leave the controller out
 * and check how single replies become values or exceptions. The last test runs the system delay
 * timers in real time.
 */
#include "app/composition/preview_composition_controller.h"

#include "app/util/background_task.h"
#include "app/composition/composition_plan.h"
#include "app/native_preview/host_channel_call.h"
#include "app/util/delay_timers.h"
#include "engine/engine.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/manual_delay_timers.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/wait_for_task.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::FakeHostChannel;
using testkit::settleEvents;
using testkit::waitForTask;

// Has to be the channel name the code under test calls on, or the fake host would record nothing.
const QString kChannel = QStringLiteral("kestrovan/composition_preview");

MediaAsset asset(const QString& id) { return testkit::mediaAsset(id); }

VideoClip clip(const QString& id, double startMs, double lengthMs) {
    return testkit::videoClip(id, startMs, 0, lengthMs, 0, id + QStringLiteral("-media"));
}

ProjectCanvas canvas(int w, int h) {
    ProjectCanvas c;
    c.aspectWidth = w;
    c.aspectHeight = h;
    c.presetId = QStringLiteral("custom");
    return c;
}

// The plan travels as JSON text inside the argument map, so it is parsed here before single fields
// can be compared. Without a planJson entry the text is empty and parse throws, which fails the
// test.
nlohmann::ordered_json planOf(const MethodCall& call) {
    return nlohmann::ordered_json::parse(call.arguments.toMap().value("planJson").toString().toStdString());
}

// Runs one controller against a fake host and a project, and records what it reports. The timers
// move only through advance(), so a test can stop one millisecond before a delay ends. The engine
// must stay declared before the host, whose initialiser uses its messenger.
class CompositionControllerTest : public ::testing::Test {
protected:
    testkit::FakeCrashReporting crashes;
    Engine engine;
    FakeHostChannel host{engine.messenger(), kChannel};
    testkit::ManualDelayTimers timers;
    testkit::ProjectStateHarness project;
    std::unique_ptr<PreviewCompositionController> controller;
    QStringList log;
    QList<bool> activeChanges;
    QList<std::pair<double, bool>> positions;
    // openSession() does not reset this count, so a test compares it with a value taken
    // beforehand.
    int notifications = 0;

    // The answers describe a host that composes flat video and opens session 1 with texture 5; ids
    // expected in the tests come from here unless a test sets its own answer. The controller asks
    // for capabilities during its first sync, not on construction.
    void SetUp() override {
        host.answer("capabilities", MethodResult::success(QVariantMap{{"available", true}, {"supportsFlat", true}}));
        host.answer("open", MethodResult::success(QVariantMap{{"sessionId", 1}, {"textureId", 5}}));
        controller = std::make_unique<PreviewCompositionController>(engine.messenger(), &timers);
        controller->debugLog = [this](const QString& line) { log << line; };
        controller->activeChangedCallback = [this](bool active) { activeChanges << active; };
        controller->positionCallback = [this](double ms, bool playing) { positions.append({ms, playing}); };
        QObject::connect(controller.get(), &PreviewCompositionController::changed, [this] { ++notifications; });
        // As the workspace does: every change of the project asks for a synchronisation.
        QObject::connect(&project.state, &ProjectState::changed, [this] { controller->scheduleSync(&project.state); });
    }

    // The callbacks append to lists declared after the controller, and members are destroyed in
    // reverse order, so those lists would go first. Resetting here ends the controller while they
    // still exist, and settling lets its closing calls run out.
    void TearDown() override {
        controller.reset();
        settleEvents();
    }

    void loadClips(std::vector<VideoClip> clips, ProjectCanvas projectCanvas = canvas(16, 9)) {
        Timeline timeline;
        std::vector<MediaAsset> assets;
        // The assets are taken from the clips before the next line moves the vector away.
        for (const VideoClip& c : clips) assets.push_back(asset(c.assetId));
        timeline.videoClips = std::move(clips);
        project.load(std::move(assets), std::move(timeline), projectCanvas);
    }

    // Replaces the timeline's clips as one edit (which announces a change).
    void editClips(std::vector<VideoClip> clips) {
        Timeline next = project.state.timeline();
        next.videoClips = std::move(clips);
        project.state.applyTimeline(std::move(next));
    }

    // Starts a synchronisation now and lets it run as far as the host and the timers allow.
    void syncNow() {
        runInBackground(controller->sync(&project.state), "Updating the composition preview");
        settleEvents();
    }

    // Leaves two clips of 2000 ms each open as session 1 with plan revision 1, and empties the
    // call, log and activity records so that a test sees just what follows.
    void openSession() {
        loadClips({clip("a", 0, 2000), clip("b", 2000, 2000)});
        syncNow();
        ASSERT_TRUE(controller->session());
        host.calls.clear();
        log.clear();
        activeChanges.clear();
    }
};

TEST_F(CompositionControllerTest, CapabilitiesAreAskedOnceAndEnableOnlyAHostThatComposesFlatVideo) {
    struct Case {
        const char* name;
        MethodResult reply;
        bool enabled;
    };
    // Only a boolean true under supportsFlat enables the controller: the text "true" does not, nor
    // does a bare true outside a map. The first case leaves out "available" and is still accepted.
    const Case cases[] = {
        {"flat", MethodResult::success(QVariantMap{{"supportsFlat", true}, {"harness", true}}), true},
        {"no flat", MethodResult::success(QVariantMap{{"supportsFlat", false}, {"supportsSpherical", true}}), false},
        {"flat as text", MethodResult::success(QVariantMap{{"supportsFlat", "true"}}), false},
        {"not a map", MethodResult::success(QVariant(true)), false},
        {"platform error", MethodResult::error("boom", "no"), false},
        {"no host", MethodResult::notImplemented(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.answer("capabilities", c.reply);
        // The new controller is constructed before the assignment destroys the old one, so the old
        // one's last calls have to be settled and cleared before anything is counted.
        controller = std::make_unique<PreviewCompositionController>(engine.messenger(), &timers);
        controller->debugLog = [this](const QString& line) { log << line; };
        settleEvents();  // the replaced controller's goodbye
        host.calls.clear();
        log.clear();
        loadClips({clip("a", 0, 1000)});
        syncNow();
        // The longer clip changes the plan. Without it the second sync would have nothing to send,
        // and an enabled host would see no updatePlan.
        editClips({clip("a", 0, 1500)});
        syncNow();
        EXPECT_EQ(host.callsOf("capabilities").size(), 1);
        EXPECT_TRUE(controller->capabilitiesChecked());
        EXPECT_EQ(controller->isEnabled(), c.enabled);
        EXPECT_EQ(log.contains("Composition preview flag active (harness backend)"), c.enabled);
        EXPECT_EQ(host.callsOf("open").size(), c.enabled ? 1 : 0);
        EXPECT_EQ(host.callsOf("updatePlan").size(), c.enabled ? 1 : 0);
        // A host that cannot compose, or answers the query with an error, is an expected state and
        // not a reported failure.
        EXPECT_TRUE(crashes.failures.isEmpty());
    }
}

// The wait counts from the first change, and later edits do not restart it: 40 + 40 + 69 = 149 ms
// pass without a call, and one more millisecond completes the 150.
TEST_F(CompositionControllerTest, ABurstOfEditsBuildsOncePerBurstFromTheLatestState) {
    loadClips({clip("a", 0, 2000)});
    editClips({clip("a", 0, 2500)});
    timers.advance(40);
    editClips({clip("a", 0, 3000)});
    timers.advance(40);
    editClips({clip("a", 0, 3500)});
    timers.advance(69);
    EXPECT_TRUE(host.calls.isEmpty());
    timers.advance(1);
    EXPECT_EQ(host.methods(), (QStringList{"capabilities", "open", "seek"}));
    // A delay restarted by each edit would show more than one start here.
    EXPECT_EQ(timers.started, 1);
    const auto plan = planOf(host.calls[1]);
    // The project is read when the delay ends, so the last length of 3500 ms counts, sent as
    // microseconds. The revision is 1 because no plan was built for the lengths in between.
    EXPECT_EQ(plan["timelineEndUs"], 3'500'000);
    EXPECT_EQ(plan["revision"], 1);

    // An edit that leaves the plan as it is (a selection) reaches the host not at all.
    host.calls.clear();
    project.state.selectVideoClip("a");
    timers.advance(150);
    EXPECT_TRUE(host.calls.isEmpty());

    // Changed plans go out as updates with the next revisions.
    editClips({clip("a", 0, 3000)});
    timers.advance(150);
    editClips({clip("a", 0, 2000)});
    timers.advance(150);
    ASSERT_EQ(host.methods(), (QStringList{"updatePlan", "updatePlan"}));
    EXPECT_EQ(planOf(host.calls[0])["revision"], 2);
    EXPECT_EQ(planOf(host.calls[1])["revision"], 3);
    EXPECT_EQ(planOf(host.calls[1])["timelineEndUs"], 2'000'000);
}

// A sync asked for during another one leaves a request for a rerun instead of running beside it.
// Two such requests collapse into one, and the rerun reads the project anew: the 2000 ms plan is
// followed straight by the 3000 ms one, and 2500 ms is not sent.
TEST_F(CompositionControllerTest, ASyncAskedWhileOneRunsGivesExactlyOneRerunWithTheNewestState) {
    loadClips({clip("a", 0, 2000)});
    host.hold("open");
    syncNow();
    editClips({clip("a", 0, 2500)});
    syncNow();
    editClips({clip("a", 0, 3000)});
    syncNow();
    EXPECT_EQ(host.methods(), (QStringList{"capabilities", "open"}));
    host.release("open", MethodResult::success(QVariantMap{{"sessionId", 4}, {"textureId", 9}}));
    settleEvents();
    EXPECT_EQ(host.methods(), (QStringList{"capabilities", "open", "seek", "updatePlan"}));
    EXPECT_EQ(planOf(host.calls[1])["timelineEndUs"], 2'000'000);
    EXPECT_EQ(planOf(host.calls[3])["timelineEndUs"], 3'000'000);
    EXPECT_EQ(planOf(host.calls[3])["revision"], 2);
    settleEvents();
    EXPECT_EQ(host.calls.size(), 4);
}

TEST_F(CompositionControllerTest, OpeningSendsThePlanAtTheCanvasShapeThenSeeksToThePlayhead) {
    struct Case {
        int w, h;
        int outputHeight;
    };
    // The width stays 1280 and the height follows from the canvas shape as an even number: 1280 *
    // 16 / 9 is about 2275.6 and gives 2276, while 1280 / 2.35 is about 544.7 and gives 544, not
    // 545.
    const Case cases[] = {{16, 9, 720}, {9, 16, 2276}, {235, 100, 544}, {1, 1, 1280}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + ":" + std::to_string(c.h));
        controller = std::make_unique<PreviewCompositionController>(engine.messenger(), &timers);
        controller->debugLog = [this](const QString& line) { log << line; };
        controller->activeChangedCallback = [this](bool active) { activeChanges << active; };
        settleEvents();  // the replaced controller's goodbye
        host.calls.clear();
        log.clear();
        activeChanges.clear();
        loadClips({clip("a", 0, 5000)}, canvas(c.w, c.h));
        // This is 1'234'567.5 microseconds, chosen to show the rounding: the host gets 1'234'568,
        // while positionMs() keeps the unrounded value.
        project.state.setPlayheadMs(1234.5675);
        syncNow();
        ASSERT_EQ(host.methods(), (QStringList{"capabilities", "open", "seek"}));
        const QVariantMap open = host.calls[1].arguments.toMap();
        EXPECT_EQ(open.keys(), (QStringList{"outputHeight", "outputWidth", "planJson"}));
        EXPECT_EQ(open.value("outputWidth").toInt(), 1280);
        EXPECT_EQ(open.value("outputHeight").toInt(), c.outputHeight);
        EXPECT_EQ(planOf(host.calls[1])["canvas"]["aspectWidth"], c.w);
        EXPECT_EQ(host.calls[2].arguments.toMap(), (QVariantMap{{"timelineUs", qint64(1'234'568)}, {"exact", false}}));
        ASSERT_TRUE(controller->session());
        EXPECT_EQ(*controller->session(), (CompositionPreviewSession{1, 5}));
        EXPECT_EQ(controller->positionMs(), 1234.5675);
        EXPECT_EQ(activeChanges, QList<bool>{true});
        EXPECT_TRUE(log.contains("Composition preview session 1 open (texture 5)"));
    }
    // This aspect ratio makes a raw height of 3, which comes down to the even number below it.
    EXPECT_EQ(PreviewCompositionController::outputHeightFor(1280.0 / 3.0), 2);  // never below 2
}

// Closing happens in two steps. The sync gives up the session and reports it inactive straight
// away, and dispose goes to the host 100 ms later, which the advances by 99 and 1 pin down.
TEST_F(CompositionControllerTest, RemovingTheLastClipClosesTheSessionAndTellsTheHostALittleLater) {
    openSession();
    const int notificationsBefore = notifications;
    editClips({});
    timers.advance(150);
    EXPECT_TRUE(log.contains("Composition preview deactivating: empty timeline"));
    EXPECT_EQ(activeChanges, QList<bool>{false});
    EXPECT_FALSE(controller->session());
    EXPECT_GT(notifications, notificationsBefore);
    EXPECT_TRUE(host.calls.isEmpty());
    timers.advance(99);
    EXPECT_TRUE(host.calls.isEmpty());
    timers.advance(1);
    ASSERT_EQ(host.methods(), QStringList{"dispose"});
    EXPECT_EQ(host.calls[0].arguments.toMap(), (QVariantMap{{"sessionId", 1}}));

    // Clips coming back open a fresh session with the plan sent in full.
    editClips({clip("a", 0, 2000)});
    timers.advance(150);
    EXPECT_EQ(host.methods(), (QStringList{"dispose", "open", "seek"}));
}

// One sync runs through closing, waiting and opening. After the 150 ms scheduling delay the old
// session is given up, and 100 ms later dispose goes out with open right behind it, without a
// further edit or scheduling delay.
TEST_F(CompositionControllerTest, ANewCanvasShapeReopensTheSessionInTheSameSynchronisation) {
    openSession();
    host.answer("open", MethodResult::success(QVariantMap{{"sessionId", 2}, {"textureId", 6}}));
    project.state.setCanvasAspect(9, 16, "portrait");
    timers.advance(150);
    EXPECT_TRUE(log.contains("Composition preview deactivating: canvas aspect changed"));
    EXPECT_TRUE(host.calls.isEmpty());
    timers.advance(100);
    ASSERT_EQ(host.methods(), (QStringList{"dispose", "open", "seek"}));
    EXPECT_EQ(host.calls[0].arguments.toMap().value("sessionId").toInt(), 1);
    EXPECT_EQ(host.calls[1].arguments.toMap().value("outputHeight").toInt(), 2276);
    // Revisions go on counting across sessions; a new session does not start again at 1.
    EXPECT_EQ(planOf(host.calls[1])["revision"], 2);
    EXPECT_EQ(activeChanges, (QList<bool>{false, true}));
    EXPECT_EQ(controller->session()->sessionId, 2);
}

// The error code decides the outcome: compositor_unavailable disables the controller, while
// open_failed in the next test leaves it enabled.
TEST_F(CompositionControllerTest, AHostWithoutACompositorSwitchesTheControllerOffForGood) {
    host.answer("open", MethodResult::error("compositor_unavailable", "Metal is not available"));
    loadClips({clip("a", 0, 2000), clip("b", 2000, 1000), clip("c", 3000, 1000)});
    syncNow();
    EXPECT_FALSE(controller->isEnabled());
    EXPECT_FALSE(controller->session());
    ASSERT_EQ(crashes.failures.size(), 1);
    const auto& failure = crashes.failures[0];
    EXPECT_EQ(failure.operation, FailureOperation::preview);
    // The tags name the failed stage, the fallback and the number of clips. The fallback tag
    // belongs to failures that leave no session; the failed update further down keeps its session
    // and has no such tag.
    EXPECT_EQ(failure.details.contextTags,
              (QMap<QString, QString>{{"preview_stage", "openComposition"},
                                      {"preview_fallback", "legacy_selected"},
                                      {"video_clip_count", "3"}}));
    EXPECT_EQ(failure.message, QStringLiteral("Metal is not available"));
    EXPECT_EQ(log.filter("Composition preview sync failed: ").size(), 1);

    host.calls.clear();
    editClips({clip("a", 0, 1000)});
    timers.advance(150);
    syncNow();
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_EQ(crashes.failures.size(), 1);
}

// The controller remembers the plan that failed, so a change that builds the same plan, such as a
// selection, causes no new attempt. An edit that alters the plan does.
TEST_F(CompositionControllerTest, APlanThatFailedToOpenIsNotSentAgainUntilItChanges) {
    host.answer("open", MethodResult::error("open_failed", "Could not start"));
    loadClips({clip("a", 0, 2000)});
    syncNow();
    EXPECT_EQ(host.callsOf("open").size(), 1);
    EXPECT_FALSE(controller->session());
    EXPECT_TRUE(controller->isEnabled());
    EXPECT_EQ(crashes.failures.size(), 1);

    project.state.selectVideoClip("a");
    timers.advance(150);
    syncNow();
    EXPECT_EQ(host.callsOf("open").size(), 1);

    host.answer("open", MethodResult::success(QVariantMap{{"sessionId", 3}, {"textureId", 8}}));
    editClips({clip("a", 0, 2500)});
    timers.advance(150);
    EXPECT_EQ(host.callsOf("open").size(), 2);
    // The failed attempt used up revision 1.
    EXPECT_EQ(planOf(host.callsOf("open")[1])["revision"], 2);
    ASSERT_TRUE(controller->session());
}

// A session is announced as active only after its first seek has succeeded, so activeChanges stays
// empty here. The host already holds session 1 by then and has to be told to dispose of it. That
// call goes out without the 100 ms wait, as no timer is advanced in this test.
TEST_F(CompositionControllerTest, AFailedSeekAfterOpeningClosesThatSessionAndIsReported) {
    host.answer("seek", MethodResult::error("seek_failed", "Cannot seek"));
    loadClips({clip("a", 0, 2000)});
    syncNow();
    EXPECT_EQ(host.methods(), (QStringList{"capabilities", "open", "seek", "dispose"}));
    EXPECT_EQ(host.calls[3].arguments.toMap(), (QVariantMap{{"sessionId", 1}}));
    EXPECT_FALSE(controller->session());
    EXPECT_TRUE(activeChanges.isEmpty());
    ASSERT_EQ(crashes.failures.size(), 1);
    EXPECT_EQ(crashes.failures[0].details.contextTags.value("preview_stage"), QStringLiteral("seekComposition"));
    EXPECT_EQ(crashes.failures[0].details.contextTags.value("preview_fallback"), QStringLiteral("legacy_selected"));
    EXPECT_TRUE(log.last().startsWith("Composition preview sync failed: "));
    EXPECT_TRUE(log.last().contains("seek_failed"));
}

// A rejected update leaves the session in place, and the plan does not count as delivered, so even
// a selection, which builds the same plan, sends it again. This is the reverse of a failed open,
// where an unchanged plan is held back.
TEST_F(CompositionControllerTest, AFailedUpdateKeepsTheSessionAndSendsThePlanAgainNextTime) {
    openSession();
    host.answer("updatePlan", MethodResult::error("plan_rejected", "Bad plan"));
    editClips({clip("a", 0, 2500), clip("b", 2500, 2000)});
    timers.advance(150);
    ASSERT_EQ(crashes.failures.size(), 1);
    EXPECT_EQ(crashes.failures[0].details.contextTags,
              (QMap<QString, QString>{{"preview_stage", "updateComposition"}, {"video_clip_count", "2"}}));
    ASSERT_TRUE(controller->session());

    // The same plan goes out again: the host may not have it.
    host.answers.remove("updatePlan");
    project.state.selectVideoClip("b");
    timers.advance(150);
    EXPECT_EQ(host.methods(), (QStringList{"updatePlan", "updatePlan"}));
}

// Three things have to stop here: the open call in flight, the rerun already asked for and a later
// scheduleSync(). The open cannot be recalled, so its late reply is met with a dispose for session
// 7; otherwise the host would keep a session that nobody uses.
TEST_F(CompositionControllerTest, DisposingWhileOpeningClosesTheNewSessionAndRunsNoRerun) {
    loadClips({clip("a", 0, 2000)});
    host.hold("open");
    syncNow();
    editClips({clip("a", 0, 3000)});
    syncNow();  // asks for a rerun
    controller->dispose();
    controller->scheduleSync(&project.state);
    // Zero covers both a delay left from the edit above and the scheduleSync() made after
    // dispose().
    EXPECT_EQ(timers.pending(), 0);
    host.release("open", MethodResult::success(QVariantMap{{"sessionId", 7}, {"textureId", 2}}));
    settleEvents();
    timers.advance(500);
    EXPECT_EQ(host.methods(), (QStringList{"capabilities", "open", "dispose"}));
    EXPECT_EQ(host.calls[2].arguments.toMap(), (QVariantMap{{"sessionId", 7}}));
    EXPECT_FALSE(controller->session());
    EXPECT_TRUE(crashes.failures.isEmpty());
}

// The reply arrives after the controller is gone, and the session it names still has to be closed.
// Whatever runs after that reply therefore must not depend on the controller object being alive.
TEST_F(CompositionControllerTest, DestroyingTheControllerMidOpeningLeavesNoSessionOpen) {
    loadClips({clip("a", 0, 2000)});
    host.hold("open");
    syncNow();
    controller.reset();
    host.release("open", MethodResult::success(QVariantMap{{"sessionId", 8}, {"textureId", 2}}));
    settleEvents();
    EXPECT_EQ(host.methods(), (QStringList{"capabilities", "open", "dispose"}));
    EXPECT_EQ(host.calls[2].arguments.toMap(), (QVariantMap{{"sessionId", 8}}));
}

// An explicit dispose() reaches the host without a timer being advanced. Afterwards a position
// report for the former session still gets an empty answer but does not reach the callback.
TEST_F(CompositionControllerTest, DisposingAnOpenControllerClosesItsSessionAndIgnoresLaterEdits) {
    openSession();
    controller->dispose();
    settleEvents();
    EXPECT_EQ(host.methods(), QStringList{"dispose"});
    editClips({clip("a", 0, 1000)});
    timers.advance(500);
    EXPECT_EQ(host.methods(), QStringList{"dispose"});
    EXPECT_EQ(host.callUi("position", QVariantMap{{"sessionId", 1}, {"timelineUs", 5}}).value, QVariant());
    EXPECT_TRUE(positions.isEmpty());
}

// Without a session the transport calls finish quietly, with nothing sent and nothing thrown.
TEST_F(CompositionControllerTest, TransportReachesTheHostOnlyWhileASessionIsOpen) {
    loadClips({clip("a", 0, 2000)});
    waitForTask(controller->play());
    waitForTask(controller->pause());
    waitForTask(controller->seek(100));
    waitForTask(controller->setVolume(0.5));
    waitForTask(controller->setViewportOverride("a", SphericalViewport::neutral()));
    EXPECT_TRUE(host.calls.isEmpty());

    syncNow();
    host.calls.clear();
    waitForTask(controller->play());
    waitForTask(controller->pause());
    waitForTask(controller->seek(1234.5));
    // Volumes are clamped to the range 0 to 1 before they are sent, so 1.3 becomes 1.0 and -1
    // becomes 0.0.
    waitForTask(controller->setVolume(1.3));
    waitForTask(controller->setVolume(-1));
    SphericalViewport view;
    view.yawDeg = 15;
    waitForTask(controller->setViewportOverride("a", view));
    ASSERT_EQ(host.methods(), (QStringList{"play", "pause", "seek", "setVolume", "setVolume", "setViewportOverride"}));
    EXPECT_EQ(host.calls[0].arguments.toMap(), (QVariantMap{{"rate", 1.0}}));
    EXPECT_EQ(host.calls[2].arguments.toMap(), (QVariantMap{{"timelineUs", qint64(1'234'500)}, {"exact", false}}));
    EXPECT_EQ(controller->positionMs(), 1234.5);
    EXPECT_EQ(host.calls[3].arguments.toMap(), (QVariantMap{{"volume", 1.0}}));
    EXPECT_EQ(host.calls[4].arguments.toMap(), (QVariantMap{{"volume", 0.0}}));
    EXPECT_EQ(host.calls[5].arguments.toMap(),
              (QVariantMap{{"sourceId", "a"}, {"viewport", QVariantMap{{"yawDeg", 15.0}, {"pitchDeg", 0.0}, {"rollDeg", 0.0}, {"fovDeg", 90.0}}}}));

    // A released override stays on the host until the next plan update has gone out.
    host.calls.clear();
    // The release is carried out later, as a setViewportOverride with an empty argument map behind
    // the next updatePlan. Sent before it, the host would fall back to the plan it had before that
    // update.
    waitForTask(controller->setViewportOverride("a", std::nullopt));
    EXPECT_TRUE(host.calls.isEmpty());
    editClips({clip("a", 0, 2500)});
    timers.advance(150);
    ASSERT_EQ(host.methods(), (QStringList{"updatePlan", "setViewportOverride"}));
    EXPECT_EQ(host.calls[1].arguments.toMap(), QVariantMap());
    // Only once.
    editClips({clip("a", 0, 3000)});
    timers.advance(150);
    EXPECT_EQ(host.methods(), (QStringList{"updatePlan", "setViewportOverride", "updatePlan"}));

    // A new override before the update drops the pending release.
    waitForTask(controller->setViewportOverride("a", std::nullopt));
    // The new override goes out at once, and a clear after the following update would wipe it. The
    // first three recorded calls belong to the steps above, so mid(3) picks out the new ones.
    waitForTask(controller->setViewportOverride("a", view));
    editClips({clip("a", 0, 3500)});
    timers.advance(150);
    EXPECT_EQ(host.methods().mid(3), (QStringList{"setViewportOverride", "updatePlan"}));
}

TEST_F(CompositionControllerTest, HostPositionReportsMoveThePlayheadOfTheOpenSessionOnly) {
    // Session 1 is not open yet, so a report carrying the id it will get later is still dropped.
    const QVariant before = host.callUi("position", QVariantMap{{"sessionId", 1}, {"timelineUs", 10}}).value;
    EXPECT_FALSE(before.isValid() && !before.isNull());
    EXPECT_TRUE(positions.isEmpty());
    openSession();

    struct Case {
        QString method;
        QVariant arguments;
        bool reported;
        double ms;
        bool playing;
    };
    // The session id has to match and the arguments have to be a map. Microseconds lose their
    // fraction before the conversion, so 2'000'000.9 gives 2000.0 ms, and a playing flag given as
    // text counts as false.
    const Case cases[] = {
        {"position", QVariantMap{{"sessionId", 1}, {"timelineUs", 1'234'567}, {"playing", true}}, true, 1234.567, true},
        {"position", QVariantMap{{"sessionId", 2}, {"timelineUs", 9'000'000}, {"playing", true}}, false, 0, false},
        {"position", QVariantMap{{"sessionId", 1}, {"timelineUs", 2'000'000.9}, {"playing", "true"}}, true, 2000.0, false},
        {"position", QVariantList{1, 2}, false, 0, false},
        {"somethingElse", QVariantMap{{"sessionId", 1}, {"timelineUs", 5}}, false, 0, false},
    };
    for (const Case& c : cases) {
        positions.clear();
        const MethodResult answer = host.callUi(c.method, c.arguments);
        // Dropped reports and unknown methods are answered with success and null as well, so the
        // host sees no error for them.
        EXPECT_TRUE(answer.isSuccess());
        EXPECT_TRUE(answer.value.isNull());
        ASSERT_EQ(positions.size(), c.reported ? 1 : 0) << c.method.toStdString();
        if (c.reported) {
            EXPECT_DOUBLE_EQ(positions[0].first, c.ms);
            EXPECT_EQ(positions[0].second, c.playing);
            EXPECT_EQ(controller->isPlaying(), c.playing);
        }
    }
}

// A successful reply of the wrong type takes the same path as a host error: no session, one
// reported failure and one log line, with a message supplied on the app side.
TEST_F(CompositionControllerTest, AnOpenReplyThatIsNotAMapIsAFailureOfTheOpening) {
    host.answer("open", MethodResult::success(QVariantList{1}));
    loadClips({clip("a", 0, 2000)});
    syncNow();
    EXPECT_FALSE(controller->session());
    ASSERT_EQ(crashes.failures.size(), 1);
    EXPECT_EQ(crashes.failures[0].message, QStringLiteral("Composition open did not return a session."));
    EXPECT_TRUE(log.contains("Composition preview sync failed: Composition open did not return a session."));
}

// Uses the backend without a controller, so no delay, rerun or session check stands between a call
// and the host, and errors reach the test as exceptions.
class CompositionBackendTest : public ::testing::Test {
protected:
    Engine engine;
    FakeHostChannel host{engine.messenger(), kChannel};
    MethodChannelPreviewCompositionBackend backend{engine.messenger()};
};

TEST_F(CompositionBackendTest, RepliesFillTheirDefaults) {
    CompositionPlan plan;
    plan.revision = 4;
    // An empty map is accepted: the session id falls back to 0 and the texture id to -1. Fractions
    // are cut off, so 3.7 below becomes 3.
    host.answer("open", MethodResult::success(QVariantMap{}));
    EXPECT_EQ(waitForTask(backend.open(plan, 720)), (CompositionPreviewSession{0, -1}));
    EXPECT_EQ(host.calls.last().arguments.toMap().value("planJson").toString().toStdString(), plan.toJsonText());
    host.answer("open", MethodResult::success(QVariantMap{{"sessionId", 3.7}, {"textureId", 11}}));
    EXPECT_EQ(waitForTask(backend.open(plan, 720)), (CompositionPreviewSession{3, 11}));

    // Missing numbers become 0, except the frame rate, which becomes 30. A reply that is not a map
    // gives no probe at all instead of one full of defaults.
    host.answer("probeMedia", MethodResult::success(QVariantMap{{"width", 1920}}));
    EXPECT_EQ(waitForTask(backend.probeMedia("/m/a.mp4")), (CompositionMediaProbe{1920, 0, 0, 0, 30}));
    EXPECT_EQ(host.calls.last().arguments.toMap(), (QVariantMap{{"path", "/m/a.mp4"}}));
    host.answer("probeMedia",
                MethodResult::success(QVariantMap{{"width", 3840}, {"height", 2160}, {"containerRotation", 90},
                                                  {"durationMs", 1500.5}, {"frameRate", 59.94}}));
    EXPECT_EQ(waitForTask(backend.probeMedia("/m/a.mp4")), (CompositionMediaProbe{3840, 2160, 90, 1500.5, 59.94}));
    host.answer("probeMedia", MethodResult::success("nope"));
    EXPECT_EQ(waitForTask(backend.probeMedia("/m/a.mp4")), std::nullopt);

    host.answer("debugStats", MethodResult::success(QVariant(3)));
    EXPECT_TRUE(waitForTask(backend.debugStats()).isEmpty());
    host.answer("debugStats", MethodResult::success(QVariantMap{{"ticks", 4}}));
    EXPECT_EQ(waitForTask(backend.debugStats()).value("ticks").toInt(), 4);
    host.answer("debugDumpFrame", MethodResult::success("/tmp/frame.png"));
    EXPECT_EQ(waitForTask(backend.debugDumpFrame("/tmp/frame.png")), QStringLiteral("/tmp/frame.png"));

    // Without a session id the argument map is empty; no null entry is sent.
    waitForTask(backend.dispose(std::nullopt));
    EXPECT_EQ(host.calls.last().arguments.toMap(), QVariantMap());
    // A start position given here is sent along, whereas the controller's play() results in the
    // rate alone.
    waitForTask(backend.play(2'000'000));
    EXPECT_EQ(host.calls.last().arguments.toMap(), (QVariantMap{{"timelineUs", qint64(2'000'000)}, {"rate", 1.0}}));
    // An update carries no output size, which travels with open; a new canvas shape therefore
    // needs a new session.
    waitForTask(backend.updatePlan(plan));
    EXPECT_EQ(host.calls.last().arguments.toMap().keys(), QStringList{"planJson"});
}

// The capability query turns failures into unavailable(), so a failing or absent host reads as one
// without preview. For pause and seek the exception type tells a host that refused from an engine
// where no handler is registered.
TEST_F(CompositionBackendTest, HostFailuresPassOnExceptForTheCapabilityQuery) {
    host.answer("capabilities", MethodResult::error("x"));
    EXPECT_EQ(waitForTask(backend.capabilities()), CompositionPreviewCapabilities::unavailable());
    // A map without the flags still counts as an available host, but flat support has to be stated
    // and is false here.
    host.answer("capabilities", MethodResult::success(QVariantMap{{"backend", "metal"}}));
    EXPECT_EQ(waitForTask(backend.capabilities()), (CompositionPreviewCapabilities{true, false}));
    host.answer("pause", MethodResult::error("no_session", "Nothing open"));
    EXPECT_THROW(waitForTask(backend.pause()), NativeCallError);

    Engine bare;
    MethodChannelPreviewCompositionBackend alone(bare.messenger());
    EXPECT_EQ(waitForTask(alone.capabilities()), CompositionPreviewCapabilities::unavailable());
    EXPECT_THROW(waitForTask(alone.seek(0)), MissingHostHandlerError);
}

// Two backends share one channel, and the later one takes over the reports. Once it is destroyed
// the channel still answers with success, but its callback is not run again.
TEST_F(CompositionBackendTest, TheNewestBackendReceivesPositionsAndAGoneOneOnlyAnswers) {
    QList<CompositionPositionUpdate> first, second;
    backend.setPositionHandler([&](const CompositionPositionUpdate& u) { first << u; });
    {
        MethodChannelPreviewCompositionBackend newer(engine.messenger());
        newer.setPositionHandler([&](const CompositionPositionUpdate& u) { second << u; });
        host.callUi("position", QVariantMap{{"sessionId", 2}, {"timelineUs", 40}, {"playing", true}});
    }
    EXPECT_TRUE(first.isEmpty());
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second[0], (CompositionPositionUpdate{2, 40, true}));
    const MethodResult answer = host.callUi("position", QVariantMap{{"sessionId", 2}});
    EXPECT_TRUE(answer.isSuccess());
    EXPECT_EQ(second.size(), 1);
}

// Waits 30 ms of real time for delays of 5 ms. The kept handle has to stay in scope until then,
// since dropping it would cancel its delay too.
TEST(DelayTimers, SystemDelaysFireOnceAndADroppedHandleCancels) {
    DelayTimers& timers = DelayTimers::system();
    int fired = 0, cancelled = 0;
    DelayTimers::Handle kept = timers.start(5, [&] { ++fired; });
    timers.start(5, [&] { ++cancelled; });  // its handle is dropped at once
    waitForTask(waitFor(timers, 30));
    settleEvents();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelled, 0);
}

}  // namespace
}  // namespace kestrovan
