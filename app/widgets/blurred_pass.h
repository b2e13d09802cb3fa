#pragma once

#include <QRectF>

#include <functional>

class QPainter;

namespace kestrovan {

// Draws `draw` blurred onto the canvas: QPainter has no blur, so the drawing goes into an offscreen
// image at device resolution (only the area of localBounds, grown by three sigmas), is blurred there
// and composited back. sigma is in the canvas's current units.
void paintBlurred(QPainter& canvas, const QRectF& localBounds, double sigma, const std::function<void(QPainter&)>& draw);

}  // namespace kestrovan
