#pragma once

// How a clip's stored 360 keyframes read: in source time, or laid out from the clip's in point (as
// older documents and some imports store them). One rule for the editor and the export.

#include "app/timeline/timeline_clips.h"

#include <algorithm>
#include <vector>

namespace kestrovan {

// A list whose earliest keyframe lies more than 0.5 ms before a positive in point was laid out from
// the in point.
template <typename Keyframe>
bool laidOutFromInPoint(const std::vector<Keyframe>& keyframes, double sourceInMs) {
    constexpr double kInPointSlackMs = 0.5;
    if (keyframes.empty() || !(sourceInMs > kInPointSlackMs)) return false;
    double earliest = keyframes.front().sourceTimeMs;
    for (const auto& k : keyframes) earliest = std::min(earliest, k.sourceTimeMs);
    return earliest < sourceInMs - kInPointSlackMs;
}

// Whether the clip's 360 keyframes are stored relative to its in point.
inline bool keyframesAreClipRelative(const VideoClip& clip) {
    return clip.insta360 && laidOutFromInPoint(clip.insta360->keyframes, clip.sourceInMs);
}

// The clip's 360 keyframes in source time, whichever way they are stored.
std::vector<ReframeKeyframe> sourceTimeReframeKeyframes(const VideoClip& clip);

// Stores a source-time list into the clip's 360 settings, relative to the in point when the list
// itself would read that way, so that reading it back gives the same times.
Insta360ClipSettings storedReframeSettings(const Insta360ClipSettings& settings,
                                           std::vector<ReframeKeyframe> sourceTimeKeyframes, double sourceInMs);

// The clip with its 360 keyframes stored again for a new in point (they keep their source times).
VideoClip withSourceInMs(const VideoClip& clip, double sourceInMs);

// reframeKeyframesOf with the 360 keyframes in source time, as the editor works with them.
std::vector<ReframeKeyframe> sourceTimeKeyframesOf(const VideoClip& clip);

}  // namespace kestrovan
