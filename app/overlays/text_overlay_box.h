#pragma once

// How much room a title's text takes, and the box that shows it whole: what a title dropped on the
// timeline or the stage starts in, and what the text panel's previews fit their titles into.

#include "app/models/text_overlay_data.h"

#include <QSizeF>

namespace kestrovan {

// A title's text laid out as one paragraph without a width limit, in em of its font size.
struct TextOverlayExtentEm {
    double textWidth = 0;   // the widest line
    double textHeight = 0;  // all lines, at the title's line height
    int lines = 1;
    double padding = 0;     // the background's, on each side
    double decoration = 0;  // the widest of stroke, glow and shadow, on each side
};
TextOverlayExtentEm measureTextOverlayExtent(const TextOverlayData& title);

// The box, in fractions of a frame of `frameAspect` (width / height), in which a title shows its
// laid-out text whole at its own size (a fraction of the frame's height): `atLeast` grown on either
// axis where the text needs more, never beyond the frame. A title laid along a path scales with its
// box and keeps `atLeast`.
QSizeF textOverlayBoxFitting(const TextOverlayData& title, QSizeF atLeast, double frameAspect);

}  // namespace kestrovan
