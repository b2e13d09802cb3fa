#pragma once

namespace kestrovan {

// The web-mercator world-pixel plane of the 256-pixel tile pyramid: 256 × 2^zoom pixels square, x
// growing east from longitude −180, y growing south from latitude 85.05112878.
double lonToWorldPixelX(int zoom, double longitudeDeg);
double latToWorldPixelY(int zoom, double latitudeDeg);

}  // namespace kestrovan
