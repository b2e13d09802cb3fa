/*
 * Checks how transitions between clips and fades at clip edges are added, changed, selected and
 * removed. The tests load touching clips into a harness, work through the state's methods by
 * transition id, and compare the stored timeline with the analytics events, notifications and undo
 * history the calls leave behind. Accepted additions return the new id, and refused ones return
 * nothing and leave the timeline as it was. That id is what later updates, selections and removals
 * need.
 */
#include "app/state/project_state.h"

#include "tests/support/project_state_harness.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::ProjectStateHarness;
using testkit::videoClip;

TEST(ProjectStateTransitions, CrossDissolvesTakeWhatTheClipsAllow) {
    struct Case {
        double clipMs;
        std::optional<int> durationMs;
    } cases[] = {{3000, 500}, {150, 150}, {80, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clipMs);
        ProjectStateHarness h;
        h.loadClips({videoClip("a", 0, 0, c.clipMs), videoClip("b", c.clipMs, 0, c.clipMs)});
        // The incoming clip comes first and the outgoing one second, the reverse of timeline
        // order.
        const auto id = h.state.addTransition("b", "a");
        ASSERT_EQ(id.has_value(), c.durationMs.has_value());
        if (!id) {
            // A refused addition leaves neither an event nor an undo step.
            EXPECT_TRUE(h.analytics.events.isEmpty());
            EXPECT_FALSE(h.state.canUndo());
            continue;
        }
        const auto t = *h.state.timeline().transitionById(*id);
        EXPECT_EQ(t.durationMs, *c.durationMs);
        EXPECT_EQ(t.outgoingClipId, "a");
        EXPECT_EQ(t.incomingClipId, "b");
        EXPECT_EQ(t.curve, TimelineTransitionCurve::smoothstep);
        EXPECT_FALSE(t.direction.has_value());
        EXPECT_DOUBLE_EQ(t.softness, 0.25);
        ASSERT_EQ(h.analytics.events.size(), 1);
        EXPECT_EQ(h.analytics.events[0].name, "timeline_transition_add");
        EXPECT_EQ(h.analytics.events[0].properties.value("kind").toString(), "crossDissolve");
        EXPECT_FALSE(h.state.selectedTransitionId().has_value());
    }
}

TEST(ProjectStateTransitions, ClipsTouchWithinHalfAMillisecond) {
    // Start and end times may differ slightly after edits, so a gap of 0.4 ms still counts as
    // touching and 0.6 ms does not.
    for (const auto& [gapMs, touches] : {std::pair{0.4, true}, std::pair{0.6, false}}) {
        ProjectStateHarness h;
        h.loadClips({videoClip("a", 0, 0, 3000), videoClip("b", 3000 + gapMs, 0, 3000)});
        EXPECT_EQ(h.state.addTransition("b", "a").has_value(), touches) << gapMs;
        EXPECT_EQ(h.state.timeline().transitions.size(), touches ? 1u : 0u);
    }
}

TEST(ProjectStateTransitions, EdgeFadeKindsAndOtherTracksAreRefused) {
    ProjectStateHarness h;
    // Clip c starts exactly where a ends but lies on track 1, so only the track can be the reason
    // it is refused.
    h.loadClips({videoClip("a", 0, 0, 3000), videoClip("b", 3000, 0, 3000), videoClip("c", 3000, 0, 3000, 1)});
    // A fade at an edge involves one clip and has its own method, so its kind is not accepted
    // between two clips.
    EXPECT_FALSE(h.state.addTransition("b", "a", TimelineTransitionKind::fadeIn));
    EXPECT_FALSE(h.state.addTransition("c", "a"));
    EXPECT_FALSE(h.state.addTransition("b", "missing"));
    EXPECT_FALSE(h.state.addEdgeFade(true, "missing"));
    EXPECT_EQ(h.notifications, 0);
}

TEST(ProjectStateTransitions, ASecondTransitionOfTheSameSortReplacesTheFirst) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 3000), videoClip("b", 3000, 0, 3000)});
    const auto first = h.state.addTransition("b", "a");
    const auto second = h.state.addTransition("b", "a", TimelineTransitionKind::push);
    ASSERT_EQ(h.state.timeline().transitions.size(), 1u);
    // The same cut holds one transition. The replacement gets a new id, so an id kept from the
    // first addition no longer finds anything.
    EXPECT_EQ(h.state.timeline().transitions[0].transitionId, *second);
    // A push needs a direction and starts with left when none is given.
    EXPECT_EQ(h.state.timeline().transitions[0].direction, TimelineTransitionDirection::left);
    EXPECT_NE(*first, *second);

    // The flag picks the edge: true fades in at the clip's start, false fades out at its end.
    const auto fadeIn = h.state.addEdgeFade(true, "a");
    h.state.addEdgeFade(false, "a");
    const auto fadeOut = h.state.addEdgeFade(false, "a");
    // The push, the fade in and one fade out. The second fade out replaced the first, but the two
    // edges of a clip do not replace each other.
    ASSERT_EQ(h.state.timeline().transitions.size(), 3u);
    EXPECT_TRUE(h.state.timeline().transitionById(*fadeIn).has_value());
    const auto out = *h.state.timeline().transitionById(*fadeOut);
    EXPECT_EQ(out.kind, TimelineTransitionKind::fadeOut);
    EXPECT_EQ(out.outgoingClipId, "a");
    EXPECT_FALSE(out.incomingClipId.has_value());
    EXPECT_EQ(out.durationMs, 500);
    EXPECT_EQ(h.analytics.events.last().properties.value("kind").toString(), "fadeOut");
}

TEST(ProjectStateTransitions, UpdatesKeepKindsInTheirFamilyAndClampDurations) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 3000), videoClip("b", 3000, 0, 3000)});
    const QString wipe = *h.state.addTransition("b", "a", TimelineTransitionKind::wipe);
    // Fields not named in the update stay as they are.
    h.state.updateTransition(wipe, {.direction = TimelineTransitionDirection::up});
    EXPECT_EQ(h.state.timeline().transitionById(wipe)->direction, TimelineTransitionDirection::up);
    EXPECT_TRUE(h.state.updateTransition(wipe, {.kind = TimelineTransitionKind::crossDissolve}));
    EXPECT_FALSE(h.state.timeline().transitionById(wipe)->direction.has_value());
    EXPECT_TRUE(h.state.updateTransition(wipe, {.kind = TimelineTransitionKind::push}));
    // The dissolve in between cleared the direction, so the push starts from left again instead of
    // returning to the earlier up.
    EXPECT_EQ(h.state.timeline().transitionById(wipe)->direction, TimelineTransitionDirection::left);

    // Durations are held between 100 and 5000. The clips here are 3000 ms long and 5000 is still
    // stored, so an update does not apply the clip-length limit used when adding.
    for (const auto& [asked, stored] : {std::pair{20, 100}, std::pair{9000, 5000}, std::pair{1200, 1200}}) {
        EXPECT_TRUE(h.state.updateTransition(wipe, {.durationMs = asked}));
        EXPECT_EQ(h.state.timeline().transitionById(wipe)->durationMs, stored);
    }
    h.state.updateTransition(wipe, {.curve = TimelineTransitionCurve::linear});
    EXPECT_EQ(h.state.timeline().transitionById(wipe)->curve, TimelineTransitionCurve::linear);

    const QString fade = *h.state.addEdgeFade(true, "b");
    const int revision = h.state.editRevision.value();
    // A fade at an edge has one clip, so it cannot become a kind that joins two. The refusal
    // leaves the edit revision alone.
    EXPECT_FALSE(h.state.updateTransition(fade, {.kind = TimelineTransitionKind::crossDissolve}));
    EXPECT_FALSE(h.state.updateTransition("missing", {.durationMs = 300}));
    EXPECT_EQ(h.state.editRevision.value(), revision);
    EXPECT_EQ(h.state.timeline().transitionById(fade)->kind, TimelineTransitionKind::fadeIn);
    // One event for the wipe and one for the fade: updates do not count as additions.
    EXPECT_EQ(h.analytics.names().count("timeline_transition_add"), 2);
}

TEST(ProjectStateTransitions, RemovingAndSelecting) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 3000), videoClip("b", 3000, 0, 3000)});
    const QString id = *h.state.addTransition("b", "a");
    // Selecting a clip first lets the test show that selecting a transition clears the clip
    // selection.
    h.state.selectVideoClip("a");
    const int undoDepth = int(h.state.undoStack().size());
    h.analytics.events.clear();

    h.state.removeTransition("missing");
    EXPECT_TRUE(h.analytics.events.isEmpty());
    EXPECT_EQ(int(h.state.undoStack().size()), undoDepth);

    h.notifications = 0;
    h.state.selectTransition(id);
    h.state.selectTransition(id);
    // Selecting the same transition again changes nothing and must not notify a second time.
    EXPECT_EQ(h.notifications, 1);
    EXPECT_EQ(h.state.selectedTransitionId(), id);
    EXPECT_FALSE(h.state.selectedClipId().has_value());

    h.state.removeTransition(id);
    EXPECT_TRUE(h.state.timeline().transitions.empty());
    // The removed transition was selected, so its id has to leave the selection too.
    EXPECT_FALSE(h.state.selectedTransitionId().has_value());
    EXPECT_EQ(h.analytics.names(), QStringList{"timeline_transition_remove"});
    h.state.undo();
    EXPECT_EQ(h.state.timeline().transitions.size(), 1u);
}

}  // namespace
}  // namespace kestrovan
