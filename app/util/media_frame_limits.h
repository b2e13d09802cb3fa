#pragma once

#include <cstdint>

namespace kestrovan {

// The biggest picture any of our readers decodes: a side or an area beyond these is refused, since a
// crafted file can state any size in a few bytes and every reader converts whole frames.
inline constexpr int kMaxMediaFrameSide = 16384;
inline constexpr int64_t kMaxMediaFramePixels = 64LL * 1024 * 1024;

}  // namespace kestrovan
