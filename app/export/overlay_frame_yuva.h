#pragma once

// The piped overlay frame in the planes ffmpeg's overlay blend works in, made from the painted
// picture by the editor: Y, U, V and A one after the other, chroma at half size rounded up, BT.601
// limited range (what ffmpeg's own conversion of unmarked RGB makes).

#include <QByteArray>

class QImage;

namespace kestrovan {

// `premultiplied` is Format_ARGB32_Premultiplied. Only 2×2 blocks holding a painted pixel are
// converted; every other byte stays zero, and a zero alpha leaves the video as it is. A block's
// chroma is the alpha-weighted mean of its pixels, so a soft edge blends as its four pixels blended
// one by one would.
QByteArray yuva420pFromPremultiplied(const QImage& premultiplied);

}  // namespace kestrovan
