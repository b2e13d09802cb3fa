#pragma once

// What one build of the timeline lays out for the audio block: a lane per audio track, the clip boxes
// on them and the track headers, in track-area coordinates; plus the two rules the audio lanes share
// with drops: which track a pointer's y lies on, and which part of an asset's peaks a clip shows.

#include <QColor>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace kestrovan {

class ProjectState;

// The audio track under a pointer: a track (id set), the empty lane below the last track (new track),
// or nothing (neither).
struct AudioTrackDropTarget {
    std::optional<QString> trackId;
    bool isNewTrack = false;
    bool operator==(const AudioTrackDropTarget&) const = default;
};

// `trackAreaY` is the pointer's track-area y (none while the content is not laid out).
AudioTrackDropTarget audioTrackDropTargetAt(int overlayRowCount, const ProjectState& state,
                                            std::optional<double> trackAreaY);

// The peaks a clip shows: those its source range covers, at least one; empty without peaks, with an
// asset length under 1 ms or a clip without duration.
std::vector<double> waveformPeaksSlice(double assetLengthMs, const std::vector<double>& peaks, double clipDurationMs,
                                       double clipSourceStartMs);

struct TimelineAudioTrackRow {
    QString key;  // "audio-track-row-<track id>"
    QString trackId;
    int index = 0;
    QRectF rect;
    bool selected = false;
};

struct TimelineAudioClipBox {
    QString key;  // "audio-clip-<id>"
    QString clipId, trackId, assetId;
    int trackIndex = 0;
    QRectF rect;
    bool selected = false, doomed = false, muted = false, closable = false;
    bool hasAsset = false;
    int64_t seed = 0;  // the placeholder bars' pattern
    QColor fill, border, labelColor, handleColor;
    double borderWidth = 1;
    QString label;
    QRectF labelRect, leftHandleRect, rightHandleRect, closeRect;  // closeRect empty unless closable
};

struct TimelineAudioHeaderBox {
    QString key;  // "audio-track-header-<track id>"
    QString trackId;
    int index = 0;
    QRectF rect;
    QString name;
    bool muted = false;
    bool highlighted = false;
};

struct TimelineAudioLanes {
    double top = 0;  // audio block top
    std::vector<TimelineAudioTrackRow> rows;
    std::vector<TimelineAudioClipBox> clips;
    std::vector<TimelineAudioHeaderBox> headers;
    QRectF newTrackLane;  // the empty lane below the last track

    const TimelineAudioClipBox* clip(const QString& clipId) const;
    const TimelineAudioTrackRow* row(const QString& trackId) const;
    const TimelineAudioHeaderBox* header(const QString& trackId) const;
};

// The audio block of one build. `doomedClipIds` are the clips that deleting the selected video clip
// would remove.
TimelineAudioLanes buildAudioLanes(const ProjectState& state, double audioTop, double pxPerMs, double contentWidth,
                                   double headerLeft, const std::set<QString>& doomedClipIds = {});

}  // namespace kestrovan
