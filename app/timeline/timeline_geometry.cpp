/*
 * Converts between timeline time, track numbers and pixels for drawing and hit testing.
 * Horizontally, time is scaled by pxPerMs and shifted right by the header column. Vertically,
 * TimelineLaneStack holds the overlay, GPS, video and audio lanes from top to bottom, and row
 * positions and drop targets are derived from it or from the overlay row constants. Overlay and
 * video rows are normally ordered by descending track number, so a row position is not a track
 * number. Nothing here keeps state between calls.
 */
#include "app/timeline/timeline_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace kestrovan {

namespace {

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

double xForMs(double ms, double pxPerMs) { return ms * pxPerMs + headerColumnWidth; }

// NaN is handled first because std::clamp would pass it through. An end of zero or less means no
// upper limit, and only negative times are raised to 0.
double clampTimelineMs(double ms, double endMs) {
    if (std::isnan(ms)) return 0;
    if (endMs > 0) return std::clamp(ms, 0.0, endMs);
    return ms > 0 ? ms : 0.0;
}

// Inverse of xForMs, with the result held to the timeline: a point over the header column gives 0.
// A scale that is zero, negative or NaN also gives 0, which avoids the division.
double msForLocalDx(double x, double pxPerMs, double endMs) {
    if (!(pxPerMs > 0)) return 0;
    return clampTimelineMs((x - headerColumnWidth) / pxPerMs, endMs);
}

// The box is 2 px narrower than its duration, so 1000 ms at 0.1 px/ms gives 98. Short clips are
// held at minWidth, and so is a width that is not finite.
double clipBoxWidth(double durationMs, double pxPerMs, double minWidth) {
    const double w = durationMs * pxPerMs - 2;
    return std::isfinite(w) ? std::max(minWidth, w) : minWidth;
}

// Zooming out stops when the whole timeline fills a tenth of the width beside the header. With
// 1000 px usable and 60,000 ms that is 100 / 60,000, about 0.0017 px/ms, unless smallestPxPerMs is
// larger.
double minPxPerMs(double viewportWidth, double endMs) {
    const double usable = std::max(0.0, finiteOrZero(viewportWidth) - headerColumnWidth);
    if (!(endMs > 0) || !std::isfinite(endMs) || usable <= 0) return smallestPxPerMs;
    return std::max(smallestPxPerMs, usable * 0.1 / endMs);
}

// The stored zoom is only ever raised, to the floor for this panel and timeline length; a stored
// value that is not finite is replaced by that floor.
double effectivePxPerMs(double storedPxPerMs, double panelWidth, double endMs) {
    const double floor = minPxPerMs(panelWidth, endMs);
    return std::isfinite(storedPxPerMs) ? std::max(storedPxPerMs, floor) : floor;
}

double timelineContentWidth(double pxPerMs, double endMs) {
    return std::max(minimumContentWidth, finiteOrZero(endMs * pxPerMs) + headerColumnWidth + trailingPad);
}

double overlayRowTopAt(int position) { return overlayRowTopPad + overlayRowPitch * position; }

// Gaps lie only between tracks, so three tracks have two gaps. Fewer than one track is measured as
// one.
double videoBlockHeight(int videoTrackCount) {
    const int m = std::max(videoTrackCount, 1);
    return videoTrackHeight * m + videoTrackGap * (m - 1);
}

// Negative counts become zero, and there is at least one video row. Heights include the gap below
// a lane, except in the GPS lane, which is gpsRowSpace tall or collapses to zero so that the lanes
// below move up.
TimelineLaneStack::TimelineLaneStack(const TimelineLaneCounts& counts) {
    const int overlays = std::max(counts.overlayRows, 0);
    const int videos = std::max(counts.videoTracks, 1);
    const int audios = std::max(counts.audioTracks, 0);
    // The order of this list is the order on screen, since laneTop adds up the heights of the
    // lanes before the one asked for.
    lanes_ = {
        {TimelineLaneKind::overlay, overlays, overlayRowTopPad, overlayRowPitch,
         overlayRowTopPad + overlayRowPitch * overlays + timelineBlockGap},
        {TimelineLaneKind::gps, counts.gpsRow ? 1 : 0, 0, gpsRowSpace, counts.gpsRow ? gpsRowSpace : 0.0},
        {TimelineLaneKind::video, videos, 0, videoTrackPitch, videoBlockHeight(videos) + timelineBlockGap},
        // The audio lane ends in the lane for a new track.
        {TimelineLaneKind::audio, audios + 1, 0, audioTrackPitch, audioTrackPitch * (audios + 1) + timelineBlockGap},
    };
}

const TimelineLane& TimelineLaneStack::lane(TimelineLaneKind kind) const {
    for (const auto& lane : lanes_)
        if (lane.kind == kind) return lane;
    return lanes_.back();  // every kind has its lane
}

double TimelineLaneStack::laneTop(TimelineLaneKind kind) const {
    double top = 0;
    for (const auto& lane : lanes_) {
        if (lane.kind == kind) return top;
        top += lane.height;
    }
    return top;
}

// The position counts rows from the top of the lane and is not checked against rowCount, so a
// larger one yields a point below the lane's rows.
double TimelineLaneStack::rowTop(TimelineLaneKind kind, int position) const {
    const TimelineLane& l = lane(kind);
    return laneTop(kind) + l.rowsTop + l.rowPitch * position;
}

double TimelineLaneStack::height() const {
    double total = 0;
    for (const auto& lane : lanes_) total += lane.height;
    return total;
}

TimelineLaneStack timelineLaneStack(const Timeline& timeline, int overlayRowCount, int videoTrackCount) {
    return TimelineLaneStack({overlayRowCount, !timeline.gpsStagingClips.empty(), videoTrackCount,
                              int(timeline.audioTracks.size())});
}

double gpsRowTop(const TimelineLaneStack& lanes) { return lanes.laneTop(TimelineLaneKind::gps); }

double videoBlockTop(const TimelineLaneStack& lanes) { return lanes.laneTop(TimelineLaneKind::video); }

double audioBlockTop(const TimelineLaneStack& lanes) { return lanes.laneTop(TimelineLaneKind::audio); }

double audioRowTop(const TimelineLaneStack& lanes, int audioPosition) {
    return lanes.rowTop(TimelineLaneKind::audio, audioPosition);
}

double timelineContentHeight(const TimelineLaneStack& lanes) { return lanes.height(); }

// Groups clips by track, highest track first. A pending row is added only when there are overlay
// clips and its track has none yet, and it goes to the top whatever its number.
std::vector<OverlayRow> overlayRows(const Timeline& timeline, std::optional<int> pendingOverlayRow) {
    std::map<int, std::vector<OverlayClip>, std::greater<>> byTrack;
    for (const auto& clip : timeline.overlayClips) byTrack[clip.trackIndex].push_back(clip);
    std::vector<OverlayRow> rows;
    rows.reserve(byTrack.size() + 1);
    if (!byTrack.empty() && pendingOverlayRow && !byTrack.count(*pendingOverlayRow))
        rows.push_back(OverlayRow{*pendingOverlayRow, {}});
    for (auto& [track, clips] : byTrack) {
        // The stable sort keeps clips with the same start in their original order.
        std::stable_sort(clips.begin(), clips.end(), [](const OverlayClip& a, const OverlayClip& b) {
            return a.timelineStartMs < b.timelineStartMs;
        });
        rows.push_back(OverlayRow{track, std::move(clips)});
    }
    return rows;
}

// A track without a row gets the fixed value -38, unlike videoRowTop, which falls back to the
// first row.
double overlayRowTop(const std::vector<OverlayRow>& rows, int trackIndex) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].trackIndex == trackIndex) return overlayRowTopAt(static_cast<int>(i));
    return -38;
}

std::vector<int> displayedVideoTracks(const Timeline& timeline, std::optional<int> pendingMoveTrack,
                                      std::optional<int> pendingDropTrack) {
    std::vector<int> tracks = timeline.videoTrackIndices();
    // Each pending track is checked against the list as it grows, so two pending values naming the
    // same track add one row.
    for (const auto& pending : {pendingMoveTrack, pendingDropTrack})
        if (pending && std::find(tracks.begin(), tracks.end(), *pending) == tracks.end()) tracks.push_back(*pending);
    std::sort(tracks.begin(), tracks.end(), std::greater<>());
    // Guarantees at least one row, matching the minimum of one video row in the lane stack.
    if (tracks.empty()) tracks.push_back(0);
    return tracks;
}

double videoRowTop(const TimelineLaneStack& lanes, const std::vector<int>& displayedTracks, int trackIndex) {
    const auto it = std::find(displayedTracks.begin(), displayedTracks.end(), trackIndex);
    const int position = it == displayedTracks.end() ? 0 : static_cast<int>(it - displayedTracks.begin());
    return lanes.rowTop(TimelineLaneKind::video, position);
}

// Keeps the header at the scroll offset but within the scrollable range, so overscroll does not
// drag it along. With an extent of 500, content of 1200 and a viewport of 800, the limit is
// min(500, 400), so an offset of 450 gives 400 and one of -30 gives 0.
double headerColumnLeft(const HorizontalScrollMetrics& scroll, std::optional<double> contentWidth,
                        double viewportWidth) {
    if (!scroll.attached) return 0;
    const double extent = std::max(0.0, finiteOrZero(scroll.maxScrollExtent));
    const double b = contentWidth ? std::max(0.0, finiteOrZero(*contentWidth - finiteOrZero(viewportWidth))) : extent;
    const double c = std::max(0.0, std::min(extent, b));
    return std::clamp(finiteOrZero(scroll.offset), 0.0, c);
}

// Maps a pointer height to the overlay track for a drop. Above the first row the answer is a new
// track, one over the highest in use; below the last row it is that row's track.
int overlayTrackForY(double contentY, double verticalOffset, const std::vector<OverlayRow>& rows,
                     const Timeline& timeline) {
    if (rows.empty()) return 0;
    int highest = 0;
    for (const auto& clip : timeline.overlayClips) highest = std::max(highest, clip.trackIndex);
    // Overlay rows are measured from below the ruler and scroll vertically, so the ruler is taken
    // off and the scroll offset added.
    const double y = contentY - rulerHeight + verticalOffset;
    if (y < overlayRowTopPad) return highest + 1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (y <= overlayRowPitch * static_cast<double>(i + 1) + overlayRowTopPad)
            return std::min(rows[i].trackIndex, highest + 1);
    }
    return rows.back().trackIndex;
}

// Above the video block the answer is a new track over the highest in use; below it, or without a
// usable position, it is track 0. Inside, each displayed row owns a band one videoTrackPitch tall,
// including its top edge but not its bottom one.
int videoTrackForY(std::optional<double> trackAreaY, const TimelineLaneStack& lanes,
                   const std::vector<int>& displayedTracks, const Timeline& timeline) {
    if (!trackAreaY || std::isnan(*trackAreaY)) return 0;
    const double top = videoBlockTop(lanes);
    const double bottom = top + videoBlockHeight(static_cast<int>(displayedTracks.size()));
    int highest = 0;
    for (const auto& clip : timeline.videoClips) highest = std::max(highest, clip.trackIndex);
    const double y = *trackAreaY;
    if (y < top) return highest + 1;
    if (y >= bottom) return 0;
    for (std::size_t p = 0; p < displayedTracks.size(); ++p) {
        const double bandTop = top + videoTrackPitch * static_cast<double>(p);
        if (y >= bandTop && y < bandTop + videoTrackPitch) return displayedTracks[p];
    }
    return 0;
}

// Counts the extra row for a new track, because the lane's rowCount includes it, but not the gap
// below the lane. NaN fails both comparisons and gives false.
bool isInAudioArea(std::optional<double> trackAreaY, const TimelineLaneStack& lanes) {
    if (!trackAreaY) return false;
    const double top = audioBlockTop(lanes);
    const TimelineLane& audio = lanes.lane(TimelineLaneKind::audio);
    return *trackAreaY >= top && *trackAreaY < top + audio.rowPitch * audio.rowCount;
}

// Takes the smallest step whose ticks are at least 60 px apart. At 0.01 px/ms a step of 5000 spans
// only 50 px, so 10000 is chosen; at very small scales the largest step is used even if ticks come
// closer.
double rulerTickStepMs(double pxPerMs) {
    static constexpr std::array<double, 7> steps{1000, 2000, 5000, 10000, 30000, 60000, 120000};
    for (double step : steps)
        if (step * pxPerMs >= 60) return step;
    return steps.back();
}

QString rulerLabel(double ms) {
    // Clamping before rounding keeps the value within the range of long long. Seconds round to the
    // nearest, so 1500 ms reads 0:02, and minutes are not split into hours, so an hour reads
    // 60:00.
    const long long s = std::isfinite(ms) ? std::llround(std::clamp(ms, 0.0, 1e15) / 1000.0) : 0;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Ticks run from 0 up to and including the end when it falls on a step: an end of 2500 with a step
// of 1000 gives 0, 1000 and 2000. An end that is not finite counts as 0, which also keeps the loop
// bounded.
std::vector<RulerTick> rulerTicks(double pxPerMs, double endMs) {
    std::vector<RulerTick> ticks;
    const double step = rulerTickStepMs(pxPerMs);
    const double end = std::isfinite(endMs) ? endMs : 0.0;
    for (long long i = 0;; ++i) {
        const double t = step * static_cast<double>(i);
        if (t > end && i > 0) break;
        if (t > end) {  // an empty (or negative) timeline still shows 0:00
            ticks.push_back({0, xForMs(0, pxPerMs), rulerLabel(0)});
            break;
        }
        ticks.push_back({t, xForMs(t, pxPerMs), rulerLabel(t)});
    }
    return ticks;
}

// The grab zone reaches equally far to both sides of the playhead, edges included, and is measured
// in pixels, so it stays the same size at any zoom.
bool playheadGrabHit(double contentX, double playheadMs, double pxPerMs) {
    const double d = contentX - xForMs(playheadMs, pxPerMs);
    return std::abs(d) <= playheadGrabHalfWidth;
}

}  // namespace kestrovan
