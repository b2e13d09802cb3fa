#pragma once

// Turns the timeline into a composition plan: one source per clip, segments that follow the
// resolver's visible pieces, two layers and a transition where an authored transition joins two
// touching pieces, and opacity curves for transitions and edge fades. The plan ends where the
// timeline's content ends, so sound or titles after the last video play over black. A pure
// computation on values.

#include "app/composition/composition_plan.h"
#include "app/timeline/timeline_clips.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrovan {

struct MediaAsset;
struct ProjectCanvas;
struct Timeline;
class TimelineResolver;

// One transition authored between two clips.
struct AuthoredTransitionDefinition {
    QString transitionId;
    QString outgoingClipId;
    QString incomingClipId;
    int64_t durationUs = 0;
    CompositionTransitionKind kind = CompositionTransitionKind::crossDissolve;
    CompositionProgressCurve progress = CompositionProgressCurve::smoothstep;
    std::optional<TimelineTransitionDirection> direction;
    double softness = 0.25;
};

// One fade at a clip's start (fade-in) or end (fade-out).
struct AuthoredEdgeFadeDefinition {
    QString clipId;
    bool fadeIn = true;
    int64_t durationUs = 0;
    CompositionProgressCurve progress = CompositionProgressCurve::smoothstep;
};

// Milliseconds to whole microseconds, half away from zero.
int64_t microsecondsFromMs(double ms);

// The transitions of the timeline between two clips, in list order (edge fades and transitions
// missing a clip id left out).
std::vector<AuthoredTransitionDefinition> authoredTransitionsForTimeline(const Timeline& timeline);
// The edge fades of the timeline, in list order (those missing their clip id left out).
std::vector<AuthoredEdgeFadeDefinition> authoredEdgeFadesForTimeline(const Timeline& timeline);

// `assetsById` holds the media of the timeline's clips; a clip whose asset is missing is drawn from a
// placeholder source.
CompositionPlan buildCompositionPlan(const QHash<QString, MediaAsset>& assetsById, const ProjectCanvas& canvas,
                                     const TimelineResolver& resolver, int revision,
                                     const std::vector<AuthoredTransitionDefinition>& transitions,
                                     const std::vector<AuthoredEdgeFadeDefinition>& edgeFades = {});

}  // namespace kestrovan
