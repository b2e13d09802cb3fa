#pragma once

#include "app/models/overlay_catalog.h"

#include <QPointF>
#include <QSizeF>
#include <QStringView>

namespace kestrovan {

// Where an overlay sits on the video, in fractions of the frame: the top-left corner and the size.
struct OverlayPlacementGeometry {
    QPointF offset;
    QSizeF size;

    bool operator==(const OverlayPlacementGeometry&) const = default;
};

enum class OverlayResizeHandle { topLeft, topRight, bottomLeft, bottomRight };

// The largest width or height of any overlay: a quarter more than the frame.
inline constexpr double kMaxOverlayExtent = 1.25;

// Smallest size of an overlay placed directly on the video (catalog overlays switched on for it), and
// of an overlay clip's card (used while the timeline holds overlay clips): the catalog row's, or the
// defaults for an id outside the catalog.
QSizeF minOverlaySizeOnVideo(QStringView overlayId);
QSizeF minOverlaySizeSecondary(QStringView overlayId);

// One drag update of a corner handle: the handle's two edges move by `delta`, the opposite edges stay,
// the size keeps within minSize..1.25 (square kinds take the larger side) and the offset is clamped.
// A drag past the opposite edge stops at the minimum size instead of flipping.
OverlayPlacementGeometry resizeOverlayPlacement(QPointF delta, OverlayResizeHandle handle, QSizeF minSize, QPointF currentOffset,
                                                QSizeF currentSize, QStringView overlayId);

// Moves the offset back so at most a quarter of the overlay's width or height leaves the frame on any side.
QPointF clampOverlayOffset(QPointF offset, QSizeF size);

// Moves the offset so the whole overlay lies inside the frame: where a drop or a new clip puts an
// overlay, it is moved in rather than cut. An overlay wider or taller than the frame is centred on it.
QPointF overlayOffsetInsideFrame(QPointF offset, QSizeF size);

}  // namespace kestrovan
