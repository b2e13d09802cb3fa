/*
 * Changes, stores, restores and re-checks the ids the panels point at. The ids are plain strings
 * and keep no item alive, so after a timeline change revalidate() has to run against the new
 * timeline to drop those that no longer match anything. writeInto() and restoreFrom() carry five
 * ids to and from an undo snapshot; the transition id is in neither, so after a restore it is
 * revalidate() that decides whether it stays.
 */
#include "app/state/project_selection.h"

#include "app/state/project_edit_snapshot.h"
#include "app/timeline/reframe_keyframe_layout.h"
#include "app/timeline/timeline_model.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// The id field comes in as a member pointer because the item types name it differently: clipId, id
// or transitionId.
template <typename T>
bool containsId(const std::vector<T>& items, const QString& id, QString T::*field) {
    return std::any_of(items.begin(), items.end(), [&](const T& item) { return item.*field == id; });
}

template <typename T>
void keepIfPresent(std::optional<QString>& selection, const std::vector<T>& items, QString T::*field) {
    if (selection && !containsId(items, *selection, field)) selection.reset();
}

}  // namespace

void ProjectSelection::selectOnly(Item kind, const std::optional<QString>& id) {
    clipId = kind == Item::videoClip ? id : std::nullopt;
    transitionId = kind == Item::transition ? id : std::nullopt;
    overlayClipId = kind == Item::overlayClip ? id : std::nullopt;
    gpsClipId = kind == Item::gpsClip ? id : std::nullopt;
    audioClipId = kind == Item::audioClip ? id : std::nullopt;
    clearKeyframe();
}

void ProjectSelection::selectKeyframe(const QString& clip, double sourceMs) {
    keyframeClipId = clip;
    keyframeSourceMs = sourceMs;
}

void ProjectSelection::clearKeyframe() {
    keyframeClipId.reset();
    keyframeSourceMs.reset();
}

void ProjectSelection::clearKeyframeOf(const QString& clip) {
    // An unset optional equals no string, not even an empty one, so without a keyframe selection
    // this does nothing.
    if (keyframeClipId == clip) clearKeyframe();
}

void ProjectSelection::clearSnapshotIds() {
    clipId.reset();
    overlayClipId.reset();
    gpsClipId.reset();
    audioClipId.reset();
    audioTrackId.reset();
}

void ProjectSelection::writeInto(ProjectEditSnapshot& snapshot) const {
    snapshot.selectedClipId = clipId;
    snapshot.selectedOverlayClipId = overlayClipId;
    snapshot.selectedGpsClipId = gpsClipId;
    snapshot.selectedAudioClipId = audioClipId;
    snapshot.selectedAudioTrackId = audioTrackId;
}

void ProjectSelection::restoreFrom(const ProjectEditSnapshot& snapshot) {
    clipId = snapshot.selectedClipId;
    overlayClipId = snapshot.selectedOverlayClipId;
    gpsClipId = snapshot.selectedGpsClipId;
    audioClipId = snapshot.selectedAudioClipId;
    audioTrackId = snapshot.selectedAudioTrackId;
    clearKeyframe();
}

void ProjectSelection::revalidate(const Timeline& timeline) {
    keepIfPresent(clipId, timeline.videoClips, &VideoClip::clipId);
    keepIfPresent(overlayClipId, timeline.overlayClips, &OverlayClip::clipId);
    keepIfPresent(gpsClipId, timeline.gpsStagingClips, &GpsStagingClip::clipId);
    keepIfPresent(audioClipId, timeline.audioClips, &AudioClip::id);
    keepIfPresent(audioTrackId, timeline.audioTracks, &AudioTrack::id);
    keepIfPresent(transitionId, timeline.transitions, &TimelineTransition::transitionId);
    if (!keyframeClipId) return;
    bool keep = false;
    // A clip id without a time cannot be matched to a keyframe, so it is cleared below.
    if (keyframeSourceMs) {
        for (const auto& c : timeline.videoClips) {
            if (c.clipId != *keyframeClipId) continue;
            // The window is inclusive on both sides: a selection at 1000 ms survives with a
            // keyframe at 1040 and is dropped when the nearest lies at 1041.
            for (const auto& k : sourceTimeKeyframesOf(c))
                if (std::abs(k.sourceTimeMs - *keyframeSourceMs) <= kKeyframeWindowMs) keep = true;
            break;
        }
    }
    if (!keep) clearKeyframe();
}

// Has to run before revalidate() to have an effect: that one clears a missing track id, and with
// nothing selected this returns at once.
void ProjectSelection::keepAudioTrackIn(const std::vector<AudioTrack>& tracks) {
    if (!audioTrackId || containsId(tracks, *audioTrackId, &AudioTrack::id)) return;
    if (tracks.empty())
        audioTrackId.reset();
    else
        audioTrackId = tracks.back().id;
}

}  // namespace kestrovan
