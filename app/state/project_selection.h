#pragma once

// What the panels point at in the open project: one video clip, transition, overlay, GPS clip, audio
// clip and audio track, and one 360 keyframe of one clip. Five of the ids travel with undo steps;
// the transition and keyframe selections do not.

#include <QString>

#include <optional>
#include <vector>

namespace kestrovan {

struct AudioTrack;
struct ProjectEditSnapshot;
struct Timeline;

struct ProjectSelection {
    std::optional<QString> clipId;
    std::optional<QString> transitionId;
    std::optional<QString> overlayClipId;
    std::optional<QString> gpsClipId;
    std::optional<QString> audioClipId;
    std::optional<QString> audioTrackId;
    std::optional<QString> keyframeClipId;
    std::optional<double> keyframeSourceMs;

    // A keyframe counts as still there when one of the clip's keyframes lies this close.
    static constexpr double kKeyframeWindowMs = 40.0;

    // The kinds of timeline item of which one at a time is selected.
    enum class Item { videoClip, transition, overlayClip, gpsClip, audioClip };
    // Selects one item (or none of that kind) and drops the selection of every other kind and of any
    // keyframe; the audio track stays.
    void selectOnly(Item kind, const std::optional<QString>& id);

    void selectKeyframe(const QString& clip, double sourceMs);
    void clearKeyframe();
    // Clears the keyframe selection when it belongs to this clip.
    void clearKeyframeOf(const QString& clip);

    // The five ids an undo step carries.
    void clearSnapshotIds();
    void writeInto(ProjectEditSnapshot& snapshot) const;
    // Takes the snapshot's five ids; the keyframe selection is dropped.
    void restoreFrom(const ProjectEditSnapshot& snapshot);

    // Clears every id whose item the timeline no longer has, and the keyframe selection when its clip
    // has no keyframe near the selected time any more.
    void revalidate(const Timeline& timeline);
    // A selected audio track that is gone moves to the last track, or to none when there are none.
    void keepAudioTrackIn(const std::vector<AudioTrack>& tracks);

    bool operator==(const ProjectSelection&) const = default;
};

}  // namespace kestrovan
