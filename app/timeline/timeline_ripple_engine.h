#pragma once

// When video clips are deleted, trimmed or moved, the overlays, audio clips and GPS staging clips that
// sat on their footage follow it: they move with it, shrink to what is left, or go away. Everything
// here is a pure computation over the clip lists before and after the edit.

#include "app/timeline/timeline_model.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace kestrovan {

// What one ripple edit removed or cut short, each list in the order the clips were met.
struct RippleCascade {
    std::vector<QString> removedOverlayIds;
    std::vector<QString> removedAudioClipIds;
    std::vector<QString> removedGpsClipIds;
    std::vector<QString> trimmedOverlayIds;
    std::vector<QString> trimmedAudioClipIds;  // always empty: audio clips move whole or go
    std::vector<QString> trimmedGpsClipIds;

    int removedOverlayCount() const { return int(removedOverlayIds.size()); }
    int removedAudioClipCount() const { return int(removedAudioClipIds.size()); }
    int removedGpsClipCount() const { return int(removedGpsClipIds.size()); }
    int removedCount() const { return removedOverlayCount() + removedAudioClipCount() + removedGpsClipCount(); }
    int trimmedCount() const {
        return int(trimmedOverlayIds.size() + trimmedAudioClipIds.size() + trimmedGpsClipIds.size());
    }
    bool isEmpty() const { return removedCount() == 0 && trimmedCount() == 0; }
    bool isNotEmpty() const { return !isEmpty(); }
};

struct RippleResult {
    std::vector<OverlayClip> overlayClips;
    std::vector<AudioClip> audioClips;
    std::vector<GpsStagingClip> gpsStagingClips;
    RippleCascade cascade;
};

// Where a span of old timeline time lands after the edit.
struct MappedSpan {
    double startMs = 0;
    double endMs = 0;
    double keptSourceStartMs = 0;  // the earliest old time whose content survives
    bool trimmed = false;          // the span was split apart and only its largest part kept
};

// Maps old timeline time to new timeline time, segment by segment.
class VideoTimeMap {
public:
    struct Segment {
        double startMs = 0;
        double endMs = 0;
        std::optional<double> shiftMs;  // absent: the footage there is gone
    };
    struct Piece {
        double oldStartMs = 0, oldEndMs = 0, newStartMs = 0, newEndMs = 0;
    };

    static VideoTimeMap build(const std::vector<VideoClip>& newClips, const std::vector<VideoClip>& oldClips);

    std::vector<Piece> piecesFor(double startMs, double endMs) const;
    std::optional<MappedSpan> mapSpan(std::optional<double> anchorMs, double startMs, double endMs) const;

    std::vector<Segment> segments;  // old-time order, together covering 0 to infinity
    QHash<QString, double> shiftByClipId;
};

// How far a given source frame of a clip present before and after the edit moved on the timeline;
// 0 whenever the clip is on a free track before or after.
double clipShiftMs(const VideoClip& oldClip, const VideoClip& newClip);

RippleResult computeRipple(const std::vector<VideoClip>& newVideoClips, const std::vector<AudioClip>& audioClips,
                           const std::vector<VideoClip>& oldVideoClips,
                           const std::vector<GpsStagingClip>& gpsStagingClips,
                           const std::vector<OverlayClip>& overlayClips,
                           std::optional<double> anchorExtendAtMs = std::nullopt);

}  // namespace kestrovan
