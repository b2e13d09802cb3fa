#pragma once

#include <QFont>

namespace kestrovan {

// The design's sizes are logical pixels, font sizes included. Qt's point sizes are 1/72 inch, so a
// point size equal to the design size draws a third too large at 96 dpi; these helpers convert.

// Sets the font's size to `pixels` logical pixels at `logicalDpi` (the screen's when 0 or less).
// Fractional sizes are kept, which QFont::setPixelSize would round.
void setFontLogicalPixels(QFont& font, double pixels, double logicalDpi = 0);

// A font of `pixels` logical pixels and the given weight, built on `base` (the application font by default).
QFont designFont(double pixels, QFont::Weight weight = QFont::Normal, const QFont& base = QFont());

}  // namespace kestrovan
