#pragma once

// Snapping of dragged clips, edges and dropped tiles onto nearby times: the timeline's start, the end
// of the video content, the playhead and the edges of the other clips. Snapping keeps no state; the
// snap guide that shows the last target belongs to the panel.

#include "app/timeline/timeline_model.h"

#include <QString>

#include <optional>
#include <vector>

namespace kestrovan {

// A change below this is no change; the shortest clip; the pull distance of a snap.
inline constexpr double timelineNoChangeMs = 0.5;
inline constexpr double shortestClipMs = 50;
inline constexpr double snapDistancePx = 8;

struct SnapResult {
    double snappedMs = 0;             // the time to use
    std::optional<double> targetMs;   // the candidate that was hit, none when nothing was in reach
};

struct SnapCandidateOptions {
    bool includeAudio = false;
    bool includeGps = true;
    bool includePlayhead = true;
    bool useEffectivePlayhead = false;  // the scrub preview time, when set, stands for the playhead
};

// What the snap reads of the project besides the timeline.
struct SnapPlayhead {
    double playheadMs = 0;
    std::optional<double> scrubPreviewMs;
};

// The latest end over all video clips; the timeline's end when that is not positive.
double snapContentEndMs(const Timeline& timeline);

// Distinct finite candidate times in their fixed order: 0, the content end, the playhead, then the
// edges of the video, overlay, audio and GPS clips other than the excluded one.
std::vector<double> snapCandidates(const Timeline& timeline, const SnapPlayhead& playhead, const QString& excludedClipId,
                                   const SnapCandidateOptions& options = {});

// Whether an edge that started at `anchorMs` has left the playhead behind: it moved from one side of
// it to the other, or it started on it and is now at least 0.5 ms away.
bool crossesPlayhead(double anchorMs, double currentMs, double playheadMs);

// The nearest candidate within 8 px; equal distances go to the later candidate. With an anchor the
// playhead stops attracting once the edge has crossed it.
SnapResult snapToTargets(const Timeline& timeline, const SnapPlayhead& playhead, const QString& excludedClipId,
                         double timeMs, double pxPerMs, std::optional<double> playheadSnapAnchorMs = std::nullopt);

// The walk shared by every snap: the candidate nearest to t within reach, the later one on a tie.
SnapResult snapToNearest(const std::vector<double>& candidates, double timeMs, double reachMs);

}  // namespace kestrovan
