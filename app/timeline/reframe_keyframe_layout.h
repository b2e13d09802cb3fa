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

}  // namespace kestrovan
