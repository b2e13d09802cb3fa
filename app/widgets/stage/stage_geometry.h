#pragma once

// Where the preview's frame lies in the stage's space: the canvas fitted inside a 32 px margin, the
// drop area (the frame with its margins) centred in the space. Drops and drags are measured from the
// drop area less the margin.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace kestrovan {

struct StageGeometry {
    static constexpr double margin = 32;

    QSizeF frameSize;   // at least 1 × 1
    QRectF dropArea;    // in the stage's space
    // The frame in the stage's space.
    QRectF frameRect() const { return QRectF(dropArea.topLeft() + QPointF(margin, margin), frameSize); }
    // A point of the stage's space as fractions of the frame, clamped to 0 … 1 (the margin counts as the edge).
    QPointF dropPoint(QPointF stagePoint) const;

    // `canvasAspect` is width / height; 16:9 when not above 0.
    static StageGeometry fit(QSizeF space, double canvasAspect);
    // Width over height of a canvas of aspect width × height; 16:9 when the height is not above 0.
    static double canvasAspect(double aspectWidth, double aspectHeight);
};

}  // namespace kestrovan
