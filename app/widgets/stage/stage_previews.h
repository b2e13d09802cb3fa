#pragma once

// The passing values the preview stage draws while a gesture is under way: the ghost of an overlay
// dragged over the stage, the crop rectangle of a crop gesture not yet committed and the live
// viewport of a 360 drag.

#include "app/models/clip_framing.h"

#include <QPointF>
#include <cmath>
#include <QSizeF>
#include <QString>

namespace kestrovan {

// An overlay being dragged over the stage: its kind, top-left corner and size in frame fractions.
struct OverlayDropPreview {
    QString overlayId;
    QPointF offset;
    QSizeF size;
    // Equal ids, and offset and size each within 0.001.
    bool operator==(const OverlayDropPreview& other) const {
        return overlayId == other.overlayId && std::abs(offset.x() - other.offset.x()) < 0.001 &&
               std::abs(offset.y() - other.offset.y()) < 0.001 && std::abs(size.width() - other.size.width()) < 0.001 &&
               std::abs(size.height() - other.size.height()) < 0.001;
    }
};

// The crop rectangle shown for a clip while a crop gesture runs or waits for playback to stop.
struct CropPreview {
    QString clipId;
    FractionRect rect;
    bool operator==(const CropPreview&) const = default;
};

// The 360 drag on the stage: the live viewport for a clip at a source time.
struct SphericalDragOverride {
    SphericalViewport viewport;
    QString clipId;
    double sourceMs = 0;
};

}  // namespace kestrovan
