#pragma once

namespace kestrovan {

// Two clip edges (or a clip edge and a cut) closer than this count as touching.
inline constexpr double kTouchMs = 0.5;

}  // namespace kestrovan
