#pragma once

#include "app/models/text_overlay_data.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <vector>

namespace kestrovan {

// Where a new title's box goes, as fractions of the video frame.
struct TextOverlayPlacementHint {
    QPointF offset;  // left, top
    QSizeF size;     // width, height
    bool operator==(const TextOverlayPlacementHint&) const = default;

    static TextOverlayPlacementHint centred() { return {{0.18, 0.38}, {0.64, 0.22}}; }
    static TextOverlayPlacementHint lowerThird() { return {{0.08, 0.72}, {0.56, 0.18}}; }
};

// A ready-made title the text panel offers for dragging onto the timeline.
struct TextCreationPreset {
    QString id;
    QString label;
    TextOverlayData data;
    TextOverlayPlacementHint placement;
    bool operator==(const TextCreationPreset&) const = default;
};

// The fifteen creation presets in the order the text panel shows them.
const std::vector<TextCreationPreset>& textCreationPresets();

}  // namespace kestrovan
