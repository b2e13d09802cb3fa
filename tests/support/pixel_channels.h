#pragma once

// Channels of a 0xAARRGGBB pixel, as the frame buffers and QImage's ARGB32 formats hold them.

#include <cstdint>

namespace kestrovan::testkit {

inline int red(uint32_t pixel) { return int(pixel >> 16 & 0xff); }
inline int green(uint32_t pixel) { return int(pixel >> 8 & 0xff); }
inline int blue(uint32_t pixel) { return int(pixel & 0xff); }

}  // namespace kestrovan::testkit
