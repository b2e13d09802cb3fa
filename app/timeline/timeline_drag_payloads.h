#pragma once

// What an in-app drag onto the timeline carries: an overlay tile (with its text for text presets, and
// the place and size it had on the video), or a transition tile. Each travels in QMimeData under its
// own private MIME type; anything else in a drop is not one of ours.

#include "app/models/text_overlay_data.h"
#include "app/timeline/timeline_clips.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

class QMimeData;

namespace kestrovan {

struct OverlayTimelineDragPayload {
    QString overlayId;
    std::optional<TextOverlayData> text;
    std::optional<QPointF> offset;  // top-left corner, fractions of the video frame
    std::optional<QSizeF> size;     // fractions of the video frame

    static QString mimeType();
    void writeTo(QMimeData& mime) const;
    // None when the data holds no overlay payload or it is malformed.
    static std::optional<OverlayTimelineDragPayload> readFrom(const QMimeData& mime);
};

struct TransitionTimelineDragPayload {
    TimelineTransitionKind kind = TimelineTransitionKind::crossDissolve;

    static QString mimeType();
    void writeTo(QMimeData& mime) const;
    static std::optional<TransitionTimelineDragPayload> readFrom(const QMimeData& mime);
};

}  // namespace kestrovan
