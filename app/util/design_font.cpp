/*
 * Converts logical pixel sizes to the point sizes Qt fonts take, using the given or the primary
 * screen's dpi.
 */
#include "app/util/design_font.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// The resolution Qt itself converts widget point sizes with.
double screenLogicalDpi() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const double dpi = std::round(screen->logicalDotsPerInchY());
        if (dpi > 0) return dpi;
    }
    // Used without a screen, or when its dpi rounds to 0.
    return 96.0;
}

}  // namespace

void setFontLogicalPixels(QFont& font, double pixels, double logicalDpi) {
    const double dpi = logicalDpi > 0 ? logicalDpi : screenLogicalDpi();
    // 16 pixels at 96 dpi give 16 * 72 / 96 = 12 points. The floor keeps the size above zero,
    // which Qt requires.
    font.setPointSizeF(std::max(pixels, 0.01) * 72.0 / dpi);
}

QFont designFont(double pixels, QFont::Weight weight, const QFont& base) {
    QFont font = base;
    setFontLogicalPixels(font, pixels);
    font.setWeight(weight);
    return font;
}

}  // namespace kestrovan
