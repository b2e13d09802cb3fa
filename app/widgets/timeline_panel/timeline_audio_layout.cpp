/*
 * Turns the project's audio tracks and clips into rectangles, and a pointer's y back into a track.
 * The build makes one pass over the tracks, placing row, clip boxes and header by track index
 * times the lane pitch; the drop lookup divides by the same pitch, so both depend on the order of
 * the timeline's audio track list. Nothing is kept between calls: selection, mute and doomed flags
 * are copied into the boxes, which go stale once the project changes. The peak slice is separate
 * arithmetic on a clip's source range.
 */
#include "app/widgets/timeline_panel/timeline_audio_layout.h"

#include "app/audio/waveform_cache.h"
#include "app/state/project_state.h"
#include "app/timeline/timeline_geometry.h"
#include "app/widgets/timeline_panel/timeline_audio_painters.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

constexpr double kHandleWidth = 10;
constexpr double kCloseSide = 14;
// Compared with the duration's width in pixels: at 0.05 px per ms a selected 600 ms clip (30 px)
// gets a close button, a 500 ms one (25 px) does not.
constexpr double kClosableTimePx = 28;

}  // namespace

// Recomputes the block top from the project, so overlayRowCount must match the rows on screen or
// the result shifts to another lane. An absent or non-finite y yields no target.
AudioTrackDropTarget audioTrackDropTargetAt(int overlayRowCount, const ProjectState& state,
                                            std::optional<double> trackAreaY) {
    if (!trackAreaY || !std::isfinite(*trackAreaY)) return {};
    const Timeline& t = state.timeline();
    const double top = audioBlockTop(timelineLaneStack(t, overlayRowCount, int(displayedVideoTracks(t).size())));
    const int n = int(t.audioTracks.size());
    const double y = *trackAreaY;
    // Must come before the index is computed: a y above the block would give a negative k, which
    // passes k < n and indexes out of range.
    if (y < top) return {};
    // With two tracks three pitches are accepted, the third being the new-track lane. The pitch
    // includes the gap under a lane, so a pointer in a gap counts for the lane above it.
    if (y >= top + audioTrackPitch * (n >= 1 ? n + 1 : 1)) return {};
    const int k = int(std::floor((y - top) / audioTrackPitch));
    if (k < n) return {t.audioTracks[size_t(k)].id, false};
    // With no tracks, k is 0 here and the result is no target rather than a new track.
    if (n >= 1) return {std::nullopt, true};
    return {};
}

// Maps the source range to peak indexes, rounding outwards so that partly covered peaks are kept.
// With 100 peaks for 10000 ms, a 2000 ms clip starting at 1250 ms covers 12.5 to 32.5, hence
// indexes 12 to 32.
std::vector<double> waveformPeaksSlice(double assetLengthMs, const std::vector<double>& peaks, double clipDurationMs,
                                       double clipSourceStartMs) {
    // The negated comparisons also reject NaN, which a plain less-than test would let through.
    if (peaks.empty() || !(assetLengthMs >= 1) || !(clipDurationMs > 0)) return {};
    const int n = int(peaks.size());
    const double fromRaw = std::floor(clipSourceStartMs / assetLengthMs * n);
    // Stopping at n - 1 leaves room for one peak, which keeps the bounds of the next clamp in
    // order (from + 1 <= n) even when the clip starts past the asset's end.
    const int from = int(std::clamp(std::isfinite(fromRaw) ? fromRaw : 0.0, 0.0, double(n - 1)));
    const double toRaw = std::ceil((clipSourceStartMs + clipDurationMs) / assetLengthMs * n);
    const int to = int(std::clamp(std::isfinite(toRaw) ? toRaw : double(n), double(from + 1), double(n)));
    return std::vector<double>(peaks.begin() + from, peaks.begin() + to);
}

// Returns a pointer into the vector, null when the id has no box; it must not outlive this build
// or any change to the vector.
const TimelineAudioClipBox* TimelineAudioLanes::clip(const QString& clipId) const {
    for (const auto& c : clips)
        if (c.clipId == clipId) return &c;
    return nullptr;
}

const TimelineAudioTrackRow* TimelineAudioLanes::row(const QString& trackId) const {
    for (const auto& r : rows)
        if (r.trackId == trackId) return &r;
    return nullptr;
}

const TimelineAudioHeaderBox* TimelineAudioLanes::header(const QString& trackId) const {
    for (const auto& h : headers)
        if (h.trackId == trackId) return &h;
    return nullptr;
}

TimelineAudioLanes buildAudioLanes(const ProjectState& state, double audioTop, double pxPerMs, double contentWidth,
                                   double headerLeft, const std::set<QString>& doomedClipIds) {
    TimelineAudioLanes lanes;
    lanes.top = audioTop;
    const Timeline& t = state.timeline();
    const auto& selectedTrack = state.selectedAudioTrackId();
    const auto& selectedClip = state.selectedAudioClipId();
    const int n = int(t.audioTracks.size());
    for (int i = 0; i < n; ++i) {
        const AudioTrack& track = t.audioTracks[size_t(i)];
        const double rowTop = audioTop + audioTrackPitch * i;
        lanes.rows.push_back({QStringLiteral("audio-track-row-") + track.id, track.id, i,
                              QRectF(0, rowTop, contentWidth, audioRowHeight), selectedTrack == track.id});
        // Boxes come out grouped by track, in project order within a track. A clip whose track id
        // matches no track gets no box.
        for (const AudioClip& a : t.audioClips) {
            if (a.trackId != track.id) continue;
            TimelineAudioClipBox b;
            b.key = QStringLiteral("audio-clip-") + a.id;
            b.clipId = a.id;
            b.trackId = a.trackId;
            b.assetId = a.assetId;
            b.trackIndex = i;
            b.selected = selectedClip == a.id;
            b.doomed = doomedClipIds.count(a.id) > 0;
            b.muted = a.muted || track.muted;
            // Uses the duration's width, not the box width, which also depends on a minimum.
            b.closable = b.selected && a.durationMs * pxPerMs >= kClosableTimePx;
            b.hasAsset = state.audioAssetById(a.assetId) != nullptr;
            b.seed = waveformPlaceholderSeed(a.id);
            const double x = xForMs(a.timelineStartMs, pxPerMs);
            const double w = clipBoxWidth(a.durationMs, pxPerMs, audioClipMinWidth);
            b.rect = QRectF(x, rowTop + 3, w, audioClipHeight);
            const auto deco = audioClipDecoration(b.selected, b.doomed, b.muted);
            b.fill = deco.fill;
            b.border = deco.border;
            b.borderWidth = deco.borderWidth;
            b.labelColor = deco.labelColor;
            b.handleColor = deco.handleColor;
            b.label = a.name && !a.name->isEmpty() ? *a.name : QStringLiteral("audio");
            // A selected clip reserves 24 px, exactly where the close button begins: 14 px of
            // button plus the 10 px right handle.
            const double rightMargin = b.selected ? 24 : 8;
            // A selected 100 px box leaves 68 px of label; below 32 px the width stops at zero
            // instead of going negative.
            b.labelRect = QRectF(x + 8, b.rect.top() + 4, std::max(0.0, w - 8 - rightMargin), audioClipHeight - 8);
            b.leftHandleRect = QRectF(x, b.rect.top(), kHandleWidth, audioClipHeight);
            b.rightHandleRect = QRectF(x + w - kHandleWidth, b.rect.top(), kHandleWidth, audioClipHeight);
            if (b.closable) b.closeRect = QRectF(x + w - 10 - kCloseSide, b.rect.top() + 4, kCloseSide, kCloseSide);
            lanes.clips.push_back(std::move(b));
        }
        // The header is highlighted only while no clip is selected, whereas the row's selected
        // flag ignores the clip selection.
        lanes.headers.push_back({QStringLiteral("audio-track-header-") + track.id, track.id, i,
                                 QRectF(headerLeft, rowTop + 4, headerColumnWidth, audioHeaderHeight), track.name,
                                 track.muted, selectedTrack == track.id && !selectedClip});
    }
    lanes.newTrackLane = QRectF(0, audioTop + audioTrackPitch * n, contentWidth, audioRowHeight);
    return lanes;
}

}  // namespace kestrovan
