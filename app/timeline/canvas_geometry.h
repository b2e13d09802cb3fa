#pragma once

// Geometry of the output canvas and of crop rectangles laid on a clip's oriented source picture.

#include "app/models/clip_framing.h"
#include "app/models/project_assets.h"

#include <utility>

namespace kestrovan {

// aspectWidth / aspectHeight, or 16/9 when the height is not positive.
double canvasAspect(const ProjectCanvas& canvas);

// Same sides and preset; the reference size does not count.
bool sameCanvasShape(const ProjectCanvas& a, const ProjectCanvas& b);

// The largest centred rectangle of the canvas's shape inside a source of the given aspect.
FractionRect centeredCropRect(double canvasAspect, double sourceAspect = 1.0);

// Keeps the rectangle's left, top and width where it can and takes its height from the shape.
FractionRect constrainCropRect(const FractionRect& rect, double canvasAspect, double sourceAspect);

// The rectangle for a new canvas: same area and centre, the canvas's shape.
FractionRect refitCropRect(const FractionRect& rect, const ProjectCanvas& canvas, double sourceAspect);

// Width and height within 0.05..1, the origin moved so the rectangle lies inside the frame. A side that
// is not finite counts as the whole frame, an origin that is not finite as 0.
FractionRect clampCropRect(const FractionRect& rect);

// The "source" canvas of a picture size, reduced (1920 x 1080 gives 16:9 with reference 1920 x 1080).
ProjectCanvas canvasForSourceSize(int width, int height);

// At least 2, and even.
int evenDimension(int n);

// The reference size a 360 recording is rendered at for the canvas: its longer side (both lenses side
// by side for a lens pair) along the canvas's longer side, even sides; 3840 without a size.
std::pair<int, int> canvasReferenceSize(const MediaAsset& asset, const ProjectCanvas& canvas);

// The picture's width and height once the container's and the user's rotations are applied.
std::pair<int, int> orientedSourceSize(const MediaAsset& asset, int userRotation);

}  // namespace kestrovan
