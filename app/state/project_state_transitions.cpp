// Adding, changing, removing and selecting transitions and edge fades.

#include "app/state/project_state.h"
#include "app/state/edit_tolerances.h"

#include "app/analytics/desktop_analytics.h"
#include "app/util/generate_id.h"
#include "app/timeline/transition_overlap.h"
#include "app/util/enum_text.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// Serves twice in addTransition: as the overlap asked of transitionOverlapForClips and as the cap
// on the stored duration.
constexpr double kRequestedOverlapMs = 500;
constexpr double kShortestOverlapMs = 100;
// These two limits apply only to durations requested through updateTransition.
constexpr int kMinDurationMs = 100;
constexpr int kMaxDurationMs = 5000;
constexpr double kSoftness = 0.25;

}  // namespace

void ProjectState::selectTransition(const QString& transitionId) {
    // Selecting the same transition again stops here, so listeners are not told of a change that
    // did not happen.
    if (selection_.transitionId == transitionId) return;
    selection_.selectOnly(ProjectSelection::Item::transition, transitionId);
    notifyListeners();
}

std::optional<QString> ProjectState::addTransition(const QString& incomingClipId, const QString& outgoingClipId,
                                                   TimelineTransitionKind kind) {
    // An edge fade belongs to a single clip and goes through addEdgeFade; this path needs a clip
    // on both sides.
    if (isEdgeFade(kind)) return std::nullopt;
    const VideoClip* incoming = videoClipById(incomingClipId);
    const VideoClip* outgoing = videoClipById(outgoingClipId);
    // The clips must share a track, and the outgoing end must lie within kTouchMs of the incoming
    // start, before or after it. The negated <= also turns away a NaN distance, which a plain >
    // would let through.
    if (!incoming || !outgoing || incoming->trackIndex != outgoing->trackIndex ||
        !(std::abs(outgoing->timelineEndMs() - incoming->timelineStartMs) <= kTouchMs))
        return std::nullopt;
    const auto overlap = transitionOverlapForClips(*incoming, *outgoing, kRequestedOverlapMs);
    if (!overlap || overlap->endMs - overlap->startMs < kShortestOverlapMs) return std::nullopt;

    TimelineTransition transition;
    transition.transitionId = generateId();
    transition.kind = kind;
    transition.outgoingClipId = outgoingClipId;
    transition.incomingClipId = incomingClipId;
    // Rounded down so that the whole-millisecond duration does not exceed the overlap: 333.7 ms is
    // stored as 333, and 650 ms is capped at 500.
    transition.durationMs = std::min(int(std::floor(overlap->endMs - overlap->startMs)), int(kRequestedOverlapMs));
    transition.curve = TimelineTransitionCurve::smoothstep;
    if (isDirectional(kind)) transition.direction = TimelineTransitionDirection::left;
    transition.softness = kSoftness;

    Timeline next = *timeline_;
    auto& list = next.transitions;
    // An ordered pair of clips keeps one transition, so adding another replaces the earlier one
    // whatever its kind. Edge fades are skipped by the test and survive.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const TimelineTransition& t) {
                                  return !isEdgeFade(t.kind) && t.outgoingClipId == outgoingClipId &&
                                         t.incomingClipId == incomingClipId;
                              }),
               list.end());
    list.push_back(transition);
    applyTimeline(std::move(next));
    if (analytics_) analytics_->track(QStringLiteral("timeline_transition_add"), {{QStringLiteral("kind"), enumText(kind)}});
    return transition.transitionId;
}

std::optional<QString> ProjectState::addEdgeFade(bool atStart, const QString& clipId) {
    if (!videoClipById(clipId)) return std::nullopt;
    TimelineTransition fade;
    fade.transitionId = generateId();
    fade.kind = atStart ? TimelineTransitionKind::fadeIn : TimelineTransitionKind::fadeOut;
    // A fade in carries only the incoming id and a fade out only the outgoing one, which ties each
    // fade to one end of the clip.
    if (atStart)
        fade.incomingClipId = clipId;
    else
        fade.outgoingClipId = clipId;
    fade.durationMs = 500;
    fade.curve = TimelineTransitionCurve::smoothstep;
    fade.softness = kSoftness;

    Timeline next = *timeline_;
    auto& list = next.transitions;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const TimelineTransition& t) {
                                  // Matching on kind as well as clip lets a clip hold one fade in
                                  // and one fade out, while a second fade of the same kind
                                  // replaces the first.
                                  return t.kind == fade.kind && (t.outgoingClipId == clipId || t.incomingClipId == clipId);
                              }),
               list.end());
    list.push_back(fade);
    applyTimeline(std::move(next));
    if (analytics_)
        analytics_->track(QStringLiteral("timeline_transition_add"), {{QStringLiteral("kind"), enumText(fade.kind)}});
    return fade.transitionId;
}

bool ProjectState::updateTransition(const QString& transitionId, const TransitionUpdate& update) {
    const auto current = timeline_->transitionById(transitionId);
    if (!current) return false;
    // A kind may change only within its own group. Edge fades hold one clip id and the other
    // transitions two, so crossing over would leave ids that do not fit the new kind.
    if (update.kind && isEdgeFade(*update.kind) != isEdgeFade(current->kind)) return false;
    const TimelineTransitionKind kind = update.kind.value_or(current->kind);
    // Only a requested duration is clamped: 20 becomes 100 and 9000 becomes 5000. Without a
    // request the stored value passes through unchanged.
    const int durationMs =
        update.durationMs ? std::clamp(*update.durationMs, kMinDurationMs, kMaxDurationMs) : current->durationMs;

    TimelineTransition::Changes changes{.kind = kind, .durationMs = durationMs, .curve = update.curve.value_or(current->curve)};
    // A requested direction wins, then the stored one, then left. A kind without direction has it
    // cleared explicitly, so a later switch back to a directional kind starts from left unless the
    // update names another.
    if (isDirectional(kind))
        changes.direction = update.direction ? update.direction : current->direction.value_or(TimelineTransitionDirection::left);
    else
        changes.clearDirection = true;

    Timeline next = *timeline_;
    for (auto& t : next.transitions)
        if (t.transitionId == transitionId) {
            t = t.copyWith(changes);
            break;
        }
    applyTimeline(std::move(next));
    return true;
}

void ProjectState::removeTransition(const QString& transitionId) {
    Timeline next = *timeline_;
    auto& list = next.transitions;
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const TimelineTransition& t) { return t.transitionId == transitionId; });
    // An unknown id leaves before applyTimeline, so neither a commit nor an analytics event
    // follows.
    if (it == list.end()) return;
    list.erase(it);
    applyTimeline(std::move(next));
    if (analytics_) analytics_->track(QStringLiteral("timeline_transition_remove"), {});
}

}  // namespace kestrovan
