#pragma once

#include "app/models/project_assets.h"
#include "app/timeline/timeline_clips.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace kestrovan {

class TimelineResolver;

// One stretch of the exported timeline: a clip playing alone, or an authored transition between two.
struct TimelineCompositeExportSegment {
    int index = 0;
    VideoClip clip;  // cut down to the segment's window; the outgoing clip of a transition
    MediaAsset asset;
    int startFrame = 0;
    int frameCount = 1;
    std::optional<VideoClip> incomingClip;
    std::optional<MediaAsset> incomingAsset;
    std::optional<TimelineTransition> transition;
    QString edgeFadeFilter;  // solo segments: "" or fade filters, each starting with ","
    double durationMs = 0;   // the window's length on the timeline
    double cutMs = 0;        // transition segments: where the outgoing clip's piece ends on the timeline
    // No video: black picture under the overlays, where sound or titles outlast the last clip.
    // `clip` then only carries the window (no asset, source from 0), and `asset` is empty.
    bool blank = false;

    double windowStartMs() const { return clip.timelineStartMs; }
    double windowEndMs() const { return clip.timelineStartMs + durationMs; }
};

// Where a transition sits around a cut.
struct TransitionWindowMs {
    double startMs = 0;
    double endMs = 0;
};

// Each side gets half the requested length, limited to half of its own span; what one side cannot
// take goes to the other within that side's limit. None when nothing fits.
std::optional<TransitionWindowMs> exportTransitionWindow(double boundaryMs, double requestedMs, double incomingEndMs,
                                                         double outgoingStartMs);

// Cuts the visible timeline into solo and transition segments; gaps between clips belong to no
// segment. Where the timeline's content (sound, titles) runs on past the last clip, a blank segment
// carries the programme to that end. Throws
// std::invalid_argument "Missing media asset for <id>" for a clip whose asset is not in `assets`.
std::vector<TimelineCompositeExportSegment> buildTimelineCompositeSegments(const QHash<QString, MediaAsset>& assets,
                                                                           const TimelineResolver& resolver,
                                                                           const std::vector<TimelineTransition>& transitions,
                                                                           double frameDurationMs);

// The segment whose window holds timeline time t; none in a gap or outside the timeline.
const TimelineCompositeExportSegment* segmentAtTimelineMs(const std::vector<TimelineCompositeExportSegment>& segments,
                                                          double timelineMs);

// The fade filters of a solo window [windowStartMs, windowEndMs) of `clip` (as authored).
QString edgeFadeFilterFor(const VideoClip& clip, const std::vector<TimelineTransition>& transitions, double windowStartMs,
                          double windowEndMs);

// A copy of `clip` showing the timeline window [startMs, endMs).
VideoClip cutClipToWindow(const VideoClip& clip, double startMs, double endMs);

}  // namespace kestrovan
