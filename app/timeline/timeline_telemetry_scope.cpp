/*
 * Works out the snapshot and series for one timeline time. buildTimelineTelemetryView resolves the
 * recording and source time, then gathers windows from the run of continuous clips around the
 * source clip. buildStitchedTelemetrySpan joins the windows' points using running offsets and
 * records those offsets, and stitchedTelemetryView applies the same record to the snapshot so that
 * it lands on the joined track. When no stitching is needed or possible, the recording's own
 * series is returned. Cached spans are found by window ids, mode and times, not by the telemetry
 * itself, so a cache must not be kept across a change of the loaded data.
 */
#include "app/timeline/timeline_telemetry_scope.h"

#include "app/models/overlay_catalog.h"
#include "app/util/media_paths.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace kestrovan {
namespace {

// Repaired mode falls back to the recorded points when the dataset has no repaired series.
// altitudeOf makes the same choice, so both series of a window come from the same version. The
// result refers into the window, which must stay in place while it is used.
const SharedList<TelemetryTrackPoint>& trackOf(const TelemetryWindow& w) {
    return w.mode == TelemetryDataMode::repaired && w.dataset.hasRepairedSeries() ? w.dataset.repairedTrackPoints
                                                                                  : w.dataset.trackPoints;
}

const SharedList<TelemetryAltitudePoint>& altitudeOf(const TelemetryWindow& w) {
    return w.mode == TelemetryDataMode::repaired && w.dataset.hasRepairedSeries() ? w.dataset.repairedAltitudeProfile
                                                                                  : w.dataset.altitudeProfile;
}

// The points of a series sorted by time whose ctsMs lies within [from, to].
template <typename Point>
std::pair<typename std::vector<Point>::const_iterator, typename std::vector<Point>::const_iterator> pointsWithin(
    const SharedList<Point>& series, double from, double to) {
    const auto& items = series.items();
    const auto first = std::lower_bound(items.begin(), items.end(), from, [](const Point& p, double t) { return p.ctsMs < t; });
    // Searching from first rather than from the beginning means that a range with to below from
    // comes out empty instead of reversed.
    const auto last = std::upper_bound(first, items.end(), to, [](double t, const Point& p) { return t < p.ctsMs; });
    return {first, last};
}

// The longer of the telemetry and the media file. The fallback is used only when the asset is
// unknown, not when its duration is zero.
double recordingEndMs(const ProjectTelemetrySources& project, const VideoClip& clip, const TelemetryDataset& dataset,
                      double fallbackMs) {
    const MediaAsset* asset = project.assetById(clip.assetId);
    return std::max(dataset.effectiveDurationSeconds() * 1000.0, asset ? asset->durationMs : fallbackMs);
}

bool sameGoProRecording(const ProjectTelemetrySources& project, const VideoClip& first, const VideoClip& second) {
    const MediaAsset* a = project.assetById(first.assetId);
    const MediaAsset* b = project.assetById(second.assetId);
    if (!a || !b) return false;
    const auto number = goProRecordingNumber(a->filePath);
    // The first number must exist, so two names without a recording number do not count as the
    // same recording.
    return number && number == goProRecordingNumber(b->filePath);
}

// Widens neighbouring windows so that the joined track has no hole where footage was cut out. It
// must run before the points are picked, because the window bounds decide which points are taken.
void extendChapterWindows(const ProjectTelemetrySources& project, std::vector<TelemetryWindow>& windows) {
    if (windows.size() < 2) return;
    for (std::size_t k = 0; k + 1 < windows.size(); ++k) {
        TelemetryWindow& a = windows[k];
        TelemetryWindow& b = windows[k + 1];
        // windowsAround can skip a clip that gives no window, so neighbours in this list are
        // checked again.
        if (!clipsAreContinuous(project, a.clip, b.clip)) continue;
        // Pieces covering 0 to 10000 and 15000 to 20000 of one file make the first window end at
        // 15000. If the second piece starts earlier in the source than the first ends, both stay
        // as they are.
        if (a.clip.assetId == b.clip.assetId) {
            // The source between two consecutive pieces of one file is drawn too.
            if (a.sourceEndMs < b.sourceStartMs - 0.5) a.sourceEndMs = b.sourceStartMs;
        } else if (sameGoProRecording(project, a.clip, b.clip)) {
            // Across two chapter files the first window runs to the end of its recording and the
            // second starts at 0 of its own, which covers the footage trimmed on both sides of the
            // join.
            const double end = recordingEndMs(project, a.clip, a.dataset, a.sourceEndMs);
            if (a.sourceEndMs < end - 0.5) a.sourceEndMs = end;
            if (b.sourceStartMs > 0.5) b.sourceStartMs = 0;
        }
    }
}

// Grows the run i to j outwards from clip c, which must be a valid index, and takes at most one
// window per clip. In full mode a window is the whole recording, otherwise the part of the clip
// inside the span. An empty result sends the caller back to the plain series.
std::vector<TelemetryWindow> windowsAround(const ProjectTelemetrySources& project, const LoadedTelemetry& telemetry,
                                           const std::vector<std::shared_ptr<const VideoClip>>& clips, std::size_t c,
                                           bool fullRecording, std::optional<double> spanStart, std::optional<double> spanEnd,
                                           bool needsTrack) {
    std::size_t i = c, j = c;
    while (i > 0 && clipsAreContinuous(project, *clips[i - 1], *clips[i])) --i;
    while (j + 1 < clips.size() && clipsAreContinuous(project, *clips[j], *clips[j + 1])) ++j;

    const TelemetryDataMode mode = telemetry.dataMode();
    std::vector<TelemetryWindow> windows;
    std::set<QString> seenAssets;
    for (std::size_t k = i; k <= j; ++k) {
        const VideoClip& clip = *clips[k];
        auto dataset = telemetry.datasetForAsset(clip.assetId);
        if (!dataset) return {};  // one unloaded chapter: no stitching at all
        double start = 0, end = 0;
        if (fullRecording) {
            // Two clips cut from one file share a recording, which would otherwise be drawn twice.
            // The later clip finds its window through the asset id in stitchedTelemetryView.
            if (!seenAssets.insert(clip.assetId).second) continue;
            end = recordingEndMs(project, clip, *dataset, clip.sourceOutMs);
        } else {
            const double clipStart = clip.timelineStartMs;
            const double clipEnd = clip.timelineStartMs + clip.durationMs();
            // The span is cut in timeline time and then moved to source time. A clip at 10000 to
            // 20000 with sourceInMs 3000 and a span of 12000 to 15000 gives a source window of
            // 5000 to 8000.
            const double from = std::max(clipStart, spanStart.value_or(0.0));
            const double to = std::min(clipEnd, spanEnd.value_or(clipEnd));
            if (!(from < to)) continue;
            start = clip.sourceInMs + (from - clipStart);
            end = clip.sourceInMs + (to - clipStart);
        }
        if (!(end > start)) continue;
        windows.push_back(TelemetryWindow{clip, std::move(*dataset), mode, start, end, fullRecording});
    }
    if (needsTrack) extendChapterWindows(project, windows);
    return windows;
}

QString formatMs(double ms) { return QString::number(ms, 'f', 3); }

}  // namespace

// Lays the windows end to end in two passes: the first finds the point ranges, the second copies
// and shifts them. The ranges are iterators into the windows' series, so the windows must not
// change in between.
StitchedTelemetrySpan buildStitchedTelemetrySpan(const std::vector<TelemetryWindow>& windows) {
    using TrackRange = decltype(pointsWithin(std::declval<const SharedList<TelemetryTrackPoint>&>(), 0.0, 0.0));
    using AltitudeRange = decltype(pointsWithin(std::declval<const SharedList<TelemetryAltitudePoint>&>(), 0.0, 0.0));
    // The ranges first, so each list is allocated once: an hour of 18 Hz data grown point by point
    // spends most of its time reallocating.
    std::vector<std::pair<TrackRange, AltitudeRange>> ranges;
    ranges.reserve(windows.size());
    std::size_t trackCount = 0, altitudeCount = 0;
    for (const TelemetryWindow& w : windows) {
        // The 0.5 ms margin keeps samples that sit on a window edge. A sample right at a cut can
        // therefore enter both windows: at 15000, between windows 0 to 15000 and 15000 to 20000,
        // both copies land on stitched time 15000.
        const auto trackRange = pointsWithin(trackOf(w), w.sourceStartMs - 0.5, w.sourceEndMs + 0.5);
        const auto altitudeRange = pointsWithin(altitudeOf(w), w.sourceStartMs - 0.5, w.sourceEndMs + 0.5);
        trackCount += std::size_t(trackRange.second - trackRange.first);
        altitudeCount += std::size_t(altitudeRange.second - altitudeRange.first);
        ranges.emplace_back(trackRange, altitudeRange);
    }
    std::vector<TelemetryTrackPoint> track;
    std::vector<TelemetryAltitudePoint> altitude;
    std::vector<StitchedTelemetryWindowMetric> metrics;
    track.reserve(trackCount);
    altitude.reserve(altitudeCount);
    metrics.reserve(windows.size());
    double timeOffset = 0, xOffset = 0, yOffset = 0, odometerOffset = 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const TelemetryWindow& w = windows[i];
        const auto [trackFrom, trackTo] = ranges[i].first;
        const auto [altitudeFrom, altitudeTo] = ranges[i].second;
        const bool hasFirst = trackFrom != trackTo;
        const double firstX = hasFirst ? trackFrom->xMeters : 0.0;
        const double firstY = hasFirst ? trackFrom->yMeters : 0.0;
        const double firstOdometer = hasFirst ? trackFrom->odometerMiles : 0.0;
        // Stored before the offsets advance, because the snapshot must be moved by the same values
        // as this window's points.
        metrics.push_back({w.clip.clipId, w.clip.assetId, w.fullRecording, w.sourceStartMs, timeOffset, xOffset, yOffset,
                           odometerOffset, firstX, firstY, firstOdometer});
        for (auto p = trackFrom; p != trackTo; ++p) {
            TelemetryTrackPoint moved = *p;
            moved.ctsMs = p->ctsMs - w.sourceStartMs + timeOffset;
            moved.xMeters = p->xMeters - firstX + xOffset;
            moved.yMeters = p->yMeters - firstY + yOffset;
            // With a first reading of 12.0 and an offset of 3.5, a point at 12.4 becomes 3.9. A
            // reading below the first one is held at the offset, so the distance does not drop
            // below where the previous window ended.
            moved.odometerMiles = std::max(0.0, p->odometerMiles - firstOdometer) + odometerOffset;
            track.push_back(moved);
        }
        for (auto p = altitudeFrom; p != altitudeTo; ++p) {
            altitude.push_back({p->ctsMs - w.sourceStartMs + timeOffset, p->altitudeFt});
        }
        // Tests the whole joined track, so a window without track points leaves the offsets where
        // the last window with points put them.
        if (!track.empty()) {
            xOffset = track.back().xMeters;
            yOffset = track.back().yMeters;
            odometerOffset = track.back().odometerMiles;
        }
        // Time advances by the window's length, not to its last sample, so missing data at the end
        // of a window still takes up its time.
        timeOffset += std::max(0.0, w.sourceEndMs - w.sourceStartMs);
    }
    double maxSpeed = 0;
    for (const auto& p : track) maxSpeed = std::max(maxSpeed, p.speedMps);
    // Puts all windows on one speed scale: if the fastest point does 20, a point at 5 gets 0.25.
    // Without a positive speed the copied speedNorm values stay.
    if (maxSpeed > 0) {
        for (auto& p : track) p.speedNorm = std::clamp(p.speedMps / maxSpeed, 0.0, 1.0);
    }
    StitchedTelemetrySpan span;
    span.trackPoints = std::move(track);
    span.altitudeProfile = std::move(altitude);
    span.metrics = std::move(metrics);
    if (!windows.empty()) {
        // The first window's series unshifted, which stitchedTelemetryView returns when no window
        // held a single point.
        span.baseTrackPoints = windows.front().dataset.trackPointsFor(windows.front().mode);
        span.baseAltitudeProfile = windows.front().dataset.altitudeProfileFor(windows.front().mode);
    }
    return span;
}

// Gives the snapshot the shift its window's points received. For a window starting at source 5000
// with time offset 10000, a snapshot at 6200 moves to 11200. If no window belongs to the clip, the
// snapshot stays unmoved beside the stitched series.
TimelineTelemetryView stitchedTelemetryView(const StitchedTelemetrySpan& span, const VideoClip& sourceClip,
                                            const TelemetrySnapshot& snapshot) {
    if (span.trackPoints.empty() && span.altitudeProfile.empty()) {
        return {snapshot, span.baseTrackPoints, span.baseAltitudeProfile};
    }
    for (const auto& m : span.metrics) {
        if (m.clipId != sourceClip.clipId && !(m.fullRecording && m.assetId == sourceClip.assetId)) continue;
        const TelemetrySnapshot moved = snapshot.copyWith({
            .positionMs = m.timeOffsetMs + (snapshot.positionMs - m.sourceStartMs),
            .odometerMiles = m.odometerOffsetMiles + std::max(0.0, snapshot.odometerMiles - m.firstOdometerMiles),
            .trackX = m.xOffsetMeters + (snapshot.trackX - m.firstXMeters),
            .trackY = m.yOffsetMeters + (snapshot.trackY - m.firstYMeters),
        });
        return {moved, span.trackPoints, span.altitudeProfile};
    }
    return {snapshot, span.trackPoints, span.altitudeProfile};
}

// Lists the windows in order with everything that selects their points. The snapshot is left out
// because a span does not depend on it, so one span serves many timeline times.
QString TimelineTelemetryViewCache::windowsKey(const std::vector<TelemetryWindow>& windows) {
    QStringList keys;
    keys.reserve(qsizetype(windows.size()));
    for (const auto& w : windows) {
        keys << QStringList{w.clip.clipId, w.clip.assetId, toName(w.mode), formatMs(w.sourceStartMs), formatMs(w.sourceEndMs),
                            w.fullRecording ? QStringLiteral("1") : QStringLiteral("0")}
                    .join(QLatin1Char(':'));
    }
    return keys.join(QLatin1Char('|'));
}

TimelineTelemetryView TimelineTelemetryViewCache::viewFor(const VideoClip& sourceClip, const TelemetrySnapshot& snapshot,
                                                          const std::vector<TelemetryWindow>& windows) {
    const QString key = windowsKey(windows);
    auto it = spans_.find(key);
    if (it == spans_.end()) {
        it = spans_.insert(key, buildStitchedTelemetrySpan(windows));
        ++spansBuilt_;
    }
    // Only the span is reused; the snapshot is moved anew on each call.
    return stitchedTelemetryView(*it, sourceClip, snapshot);
}

TimelineTelemetryView buildTimelineTelemetryView(OverlayDataRange dataRange, const ProjectTelemetrySources& project,
                                                 const TelemetrySnapshot& fallbackSnapshot, const LoadedTelemetry& telemetry,
                                                 double timelineMs, TimelineTelemetryViewOptions options) {
    const TelemetryDataMode mode = telemetry.dataMode();
    const auto source = resolveOverlayTelemetrySource(project, options.overlayClip, telemetry, timelineMs);
    // Without a source for this time the fallback snapshot is paired with the active dataset's
    // series, or with empty ones when none is active.
    if (!source) {
        const auto& active = telemetry.activeDataset();
        if (!active) return {fallbackSnapshot, {}, {}};
        return {fallbackSnapshot, active->trackPointsFor(mode), telemetry.activeAltitudeProfile()};
    }
    const TelemetrySnapshot snapshot = source->dataset.snapshotAt(double(std::llround(source->sourceMs)), mode);
    const TimelineTelemetryView plain{snapshot, source->dataset.trackPointsFor(mode), source->dataset.altitudeProfileFor(mode)};
    // Stitching starts from a video clip and its neighbours, so a GPS asset or a source without a
    // clip keeps its own series.
    if (source->kind == OverlayTelemetrySourceKind::gpsAsset || !source->clip) return plain;

    // The resolver keeps the clips in the timeline's sorted order (start, track, clip id).
    const auto& clips = project.resolver().sortedClips();
    const auto found = std::find_if(clips.begin(), clips.end(), [&](const auto& clip) { return clip->clipId == source->clip->clipId; });
    if (found == clips.end()) return plain;

    const bool span = dataRange == OverlayDataRange::overlaySpan;
    std::optional<double> spanStart, spanEnd;
    // Without an overlay clip both bounds stay unset, and windowsAround takes each clip's used
    // part from time 0 on.
    if (span && options.overlayClip) {
        spanStart = options.overlayClip->timelineStartMs;
        spanEnd = options.overlayClip->timelineEndMs;
    }
    const bool needsTrack = span && overlayNeedsGpsTrack(options.overlayClip);
    const auto windows = windowsAround(project, telemetry, clips, std::size_t(found - clips.begin()), !span, spanStart, spanEnd,
                                       needsTrack);
    // A single full recording needs no joining, so it keeps the shared series and avoids a copy.
    if (!windows.empty() && (windows.size() > 1 || span || windows.front().sourceStartMs > 0.5)) {
        if (options.cache) return options.cache->viewFor(*source->clip, snapshot, windows);
        return stitchedTelemetryView(buildStitchedTelemetrySpan(windows), *source->clip, snapshot);
    }
    return plain;
}

bool overlayNeedsGpsTrack(const OverlayClip* overlayClip) {
    return overlayClip && overlayDrawsTrack(overlayClip->overlayId);
}

bool clipsAreContinuous(const ProjectTelemetrySources& project, const VideoClip& first, const VideoClip& second) {
    // The tolerance works both ways: a gap or an overlap of 0.8 ms passes, one of 1.2 ms does not.
    if (std::abs(first.timelineStartMs + first.durationMs() - second.timelineStartMs) > 1) return false;
    return first.assetId == second.assetId || sameGoProRecording(project, first, second);
}

// Drops the folder and the extension, then matches the whole name in either letter case. GX010123
// splits into two letters, two digits and the number 0123; GOPR0123 fails that pattern at the P
// and needs the second. Extra text, as in GX010123_edit, gives none.
std::optional<QString> goProRecordingNumber(const QString& filePath) {
    QString name = fileNameOfPath(filePath);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) name = name.left(dot);
    static const QRegularExpression chapter(QStringLiteral("^[A-Z]{2}\\d{2}(\\d{4})$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression firstFile(QStringLiteral("^GOPR(\\d{4})$"), QRegularExpression::CaseInsensitiveOption);
    if (const auto m = chapter.match(name); m.hasMatch()) return m.captured(1);
    if (const auto m = firstFile.match(name); m.hasMatch()) return m.captured(1);
    return std::nullopt;
}

}  // namespace kestrovan
