#pragma once

#include <QString>

#include <array>
#include <bitset>
#include <optional>
#include <string_view>

namespace kestrovan {

// The 38 properties an AI title animates per unit. Names are resolved to these slots when a
// specification compiles, so the per-glyph work never looks a string up.
enum class TextAiProperty {
    opacity, scale, scaleX, scaleY, translateXEm, translateYEm, rotationDeg, blurEm, letterSpacingEm,
    reveal, revealY, iris, revealLocal, skewXDeg, skewYDeg, rotateXDeg, rotateYDeg, anchorX, anchorY,
    scramble, brightness, saturation, glowBoost, hueShiftDeg, sheen, fireTint, charTint, arcDeg, pathOffset,
    accentMix, backgroundAccentMix, strokeBoost, shadowBoost, highlightProgress, gradientOffset,
    chromaticSplitEm, trailStrength, pixelation,
};

inline constexpr std::size_t kTextAiPropertyCount = 38;

inline constexpr std::array<std::string_view, kTextAiPropertyCount> kTextAiPropertyNames{
    "opacity", "scale", "scaleX", "scaleY", "translateXEm", "translateYEm", "rotationDeg", "blurEm",
    "letterSpacingEm", "reveal", "revealY", "iris", "revealLocal", "skewXDeg", "skewYDeg", "rotateXDeg",
    "rotateYDeg", "anchorX", "anchorY", "scramble", "brightness", "saturation", "glowBoost", "hueShiftDeg",
    "sheen", "fireTint", "charTint", "arcDeg", "pathOffset", "accentMix", "backgroundAccentMix", "strokeBoost",
    "shadowBoost", "highlightProgress", "gradientOffset", "chromaticSplitEm", "trailStrength", "pixelation"};

// The property of that exact (case-sensitive) name; none for any other text.
std::optional<TextAiProperty> textAiPropertyByName(QStringView name);
std::string_view textAiPropertyName(TextAiProperty property);

// The property values of one unit in one frame. Holds only finite values; a property it does not
// hold draws as neutral.
class TextAiUnitState {
public:
    bool has(TextAiProperty property) const { return held_.test(std::size_t(property)); }
    double valueOr(TextAiProperty property, double fallback = 0) const {
        return has(property) ? values_[std::size_t(property)] : fallback;
    }
    // A NaN or infinite value is ignored and leaves any earlier value in place.
    void set(TextAiProperty property, double value);
    void remove(TextAiProperty property) { held_.reset(std::size_t(property)); }
    // (held value, else `neutral`) + delta, unless delta is exactly 0, which leaves the property alone.
    void add(TextAiProperty property, double delta, double neutral = 0);
    // (held value, else 1) × factor; creates the property even for a factor of 1.
    void multiply(TextAiProperty property, double factor);
    bool isEmpty() const { return held_.none(); }

    // By name, for callers at the JSON edge; an unknown name is never held.
    bool has(QStringView name) const;
    double valueOr(QStringView name, double fallback = 0) const;
    void set(QStringView name, double value);

    bool operator==(const TextAiUnitState& other) const;

private:
    std::array<double, kTextAiPropertyCount> values_{};
    std::bitset<kTextAiPropertyCount> held_;
};

}  // namespace kestrovan
