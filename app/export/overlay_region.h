#pragma once

namespace kestrovan {

// The smallest pixel rectangle holding every overlay of an export (output pixels).
struct OverlayRegion {
    int x = 0, y = 0, width = 1, height = 1;
    bool operator==(const OverlayRegion&) const = default;
};

}  // namespace kestrovan
