#pragma once

// Pure helpers over video clip lists and keyframe lists that the editing state and the timeline
// panel share: neighbours on a track, keyframes inside a source range, pushing and closing up.

#include "app/timeline/timeline_model.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace kestrovan {

// The earliest start among the other clips of the clip's track that start at or after its end.
std::optional<double> nextClipStartOnTrack(const VideoClip& clip, const std::vector<VideoClip>& clips);

// The latest end among the other clips of the clip's track that end at or before its start; 0 when none.
double previousClipEndOnTrack(const VideoClip& clip, const std::vector<VideoClip>& clips);

// Keyframes sorted by source time, keeping those with a - 0.5 <= time <= b + 0.5.
std::vector<FlatReframeKeyframe> flatKeyframesInRange(const std::vector<FlatReframeKeyframe>& keyframes, double a,
                                                      double b);
std::vector<ReframeKeyframe> reframeKeyframesInRange(const std::vector<ReframeKeyframe>& keyframes, double a,
                                                     double b);

// Every clip after the named one (in start order, all tracks) that starts before the end of the one
// in front of it is moved to start there. The list keeps its order.
std::vector<VideoClip> pushClipsAfter(const QString& clipId, const std::vector<VideoClip>& clips);

// Main-track clips, in (start, clip id) order, follow each other from 0 without gaps.
std::vector<VideoClip> closeMainTrackGaps(const std::vector<VideoClip>& clips);

// The free start nearest to `wantedStartMs` (already at least 0) for a span of `lengthMs` among the
// occupied [start, end) spans: the wanted start itself when free, else the closest of 0, the wanted start
// and each span's "just before" and "just after"; when none is free, the end of the latest span.
double nearestFreeStartMs(const std::vector<std::pair<double, double>>& occupied, double lengthMs, double wantedStartMs);

}  // namespace kestrovan
