#pragma once

// The colours the side panels and the timeline share, so a screen never carries its own copy.

#include <QColor>

namespace kestrovan {

inline constexpr QRgb kThemeTextRgb = 0xFFE2E8F0;    // body text on the dark panels
inline constexpr QRgb kThemeMutedRgb = 0xFF94A3B8;   // secondary text, idle icons
inline constexpr QRgb kThemeAccentRgb = 0xFF22D3EE;  // selection, focus and primary actions
inline constexpr QRgb kThemeAmberRgb = 0xFFF59E0B;   // warnings and locked states
inline constexpr QRgb kThemeDividerRgb = 0xFF1E293B;
inline constexpr QRgb kThemeSurfaceRgb = 0xFF0B0F19;  // the timeline panel's background

inline const QColor kThemeText = QColor::fromRgba(kThemeTextRgb);
inline const QColor kThemeMuted = QColor::fromRgba(kThemeMutedRgb);
inline const QColor kThemeAccent = QColor::fromRgba(kThemeAccentRgb);
inline const QColor kThemeAmber = QColor::fromRgba(kThemeAmberRgb);

}  // namespace kestrovan
