#pragma once

// The timeline panel's coordinate system: time <-> content x, the zoom floor, the content's extents,
// where every row lies, and which row a pointer's y points at. Every timeline view places things
// through these functions; nothing here keeps state.

#include "app/timeline/timeline_model.h"

#include <optional>
#include <vector>

namespace kestrovan {

// Fixed dimensions, logical pixels.
inline constexpr double headerColumnWidth = 116;  // also the content x of time 0
inline constexpr double toolbarHeight = 32;
inline constexpr double rulerHeight = 22;
inline constexpr double overlayRowPitch = 44;
inline constexpr double overlayRowTopPad = 6;
inline constexpr double overlayRowHeight = 40;
inline constexpr double timelineBlockGap = 8;
inline constexpr double gpsRowSpace = 36;
inline constexpr double gpsRowBand = 30;
inline constexpr double gpsItemHeight = 24;
inline constexpr double videoTrackHeight = 72;
inline constexpr double videoTrackGap = 6;
inline constexpr double videoTrackPitch = videoTrackHeight + videoTrackGap;
inline constexpr double audioTrackPitch = 48;
inline constexpr double audioRowHeight = 44;
inline constexpr double audioClipHeight = 38;
inline constexpr double audioHeaderHeight = 40;
inline constexpr double minimumContentWidth = 316;
inline constexpr double trailingPad = 24;

// Smallest clip box widths, and the zoom range the project state allows.
inline constexpr double videoClipMinWidth = 28;
inline constexpr double gpsClipMinWidth = 42;
inline constexpr double audioClipMinWidth = 34;
inline constexpr double smallestPxPerMs = 1e-9;

// Content x of a time.
double xForMs(double ms, double pxPerMs);
// Clamped to [0, end] when the timeline has an end, else to >= 0. Not-a-number gives 0.
double clampTimelineMs(double ms, double endMs);
// Time under a content x.
double msForLocalDx(double x, double pxPerMs, double endMs);
// Drawn width of a clip box: a 2 px gap between abutting clips, never narrower than minWidth.
double clipBoxWidth(double durationMs, double pxPerMs, double minWidth);

// The farthest zoom: the whole timeline fills a tenth of the width right of the header column.
// A width that is not finite counts as 0.
double minPxPerMs(double viewportWidth, double endMs);
// The zoom used for one build; the stored zoom is never written back from it.
double effectivePxPerMs(double storedPxPerMs, double panelWidth, double endMs);

double timelineContentWidth(double pxPerMs, double endMs);

// The lanes of the timeline, top to bottom: overlay rows, the GPS row, the video tracks and the audio
// tracks (with the lane for a new track). Each lane knows its rows and the space it takes, the gap
// below it included; where a row lies follows from the lanes above it. A new lane is a new kind and
// one more descriptor in `timelineLaneStack`.
enum class TimelineLaneKind { overlay, gps, video, audio };

struct TimelineLane {
    TimelineLaneKind kind = TimelineLaneKind::overlay;
    int rowCount = 0;
    double rowsTop = 0;   // the first row's top below the lane's top
    double rowPitch = 0;  // from one row's top to the next
    double height = 0;    // the lane's space in the stack, the gap below it included

    bool operator==(const TimelineLane&) const = default;
};

// What is displayed in each lane.
struct TimelineLaneCounts {
    int overlayRows = 0;
    bool gpsRow = false;
    int videoTracks = 1;  // the video lane shows at least one track
    int audioTracks = 0;
};

class TimelineLaneStack {
public:
    TimelineLaneStack() : TimelineLaneStack(TimelineLaneCounts{}) {}
    explicit TimelineLaneStack(const TimelineLaneCounts& counts);

    const std::vector<TimelineLane>& lanes() const { return lanes_; }
    const TimelineLane& lane(TimelineLaneKind kind) const;
    // Track-area y of a lane's top, and of one of its rows.
    double laneTop(TimelineLaneKind kind) const;
    double rowTop(TimelineLaneKind kind, int position) const;
    int rowCount(TimelineLaneKind kind) const { return lane(kind).rowCount; }
    // The whole stack's height.
    double height() const;

    bool operator==(const TimelineLaneStack&) const = default;

private:
    std::vector<TimelineLane> lanes_;
};

// The stack for a timeline's displayed overlay rows and video tracks.
TimelineLaneStack timelineLaneStack(const Timeline& timeline, int overlayRowCount, int videoTrackCount);

// Rows, in track-area y.
double overlayRowTopAt(int position);
double gpsRowTop(const TimelineLaneStack& lanes);
double videoBlockTop(const TimelineLaneStack& lanes);
double videoBlockHeight(int videoTrackCount);
double audioBlockTop(const TimelineLaneStack& lanes);
double audioRowTop(const TimelineLaneStack& lanes, int audioPosition);
double timelineContentHeight(const TimelineLaneStack& lanes);

// One displayed overlay row with its clips in start order.
struct OverlayRow {
    int trackIndex = 0;
    std::vector<OverlayClip> clips;
};

// Overlay rows from the highest index (top) to the lowest. A pending row that does not exist yet is put
// on top, but only when some row exists.
std::vector<OverlayRow> overlayRows(const Timeline& timeline, std::optional<int> pendingOverlayRow = std::nullopt);
// Top of the row that shows an overlay track index; -38 when no displayed row has it.
double overlayRowTop(const std::vector<OverlayRow>& rows, int trackIndex);

// Video track indices as drawn, top first (main track 0 last); a pending move target and a pending
// media drop track are shown too. Never empty.
std::vector<int> displayedVideoTracks(const Timeline& timeline, std::optional<int> pendingMoveTrack = std::nullopt,
                                      std::optional<int> pendingDropTrack = std::nullopt);
double videoRowTop(const TimelineLaneStack& lanes, const std::vector<int>& displayedTracks, int trackIndex);

// The horizontal scroll position as the scroll bar knows it.
struct HorizontalScrollMetrics {
    bool attached = false;  // false until the extents and the viewport are measured
    double offset = 0;
    double maxScrollExtent = 0;
};

// Content x of the pinned header column, so that it stays at the viewport's left edge.
double headerColumnLeft(const HorizontalScrollMetrics& scroll, std::optional<double> contentWidth,
                        double viewportWidth);

// Overlay track index under a content-box y (ruler included); a new index above all rows over the top pad.
int overlayTrackForY(double contentY, double verticalOffset, const std::vector<OverlayRow>& rows,
                     const Timeline& timeline);
// Video track under a track-area y: above the block a new track above all, below it the main track.
int videoTrackForY(std::optional<double> trackAreaY, const TimelineLaneStack& lanes,
                   const std::vector<int>& displayedTracks, const Timeline& timeline);
bool isInAudioArea(std::optional<double> trackAreaY, const TimelineLaneStack& lanes);

// Ruler ticks: the step and the labelled ticks up to the timeline's end.
struct RulerTick {
    double ms = 0;
    double x = 0;
    QString label;
};
double rulerTickStepMs(double pxPerMs);
QString rulerLabel(double ms);  // whole minutes ":" two-digit seconds
std::vector<RulerTick> rulerTicks(double pxPerMs, double endMs);

// Half width of the band around the playhead line that grabs it.
inline constexpr double playheadGrabHalfWidth = 8;
bool playheadGrabHit(double contentX, double playheadMs, double pxPerMs);

}  // namespace kestrovan
