/*
 * Checks the container that holds animated property values and the table that links property names
 * to enum values. A value can be written and read by name or by enum, and both routes reach the
 * same slot. Absent and zero are different states throughout, which is why reads take a fallback.
 */
#include "app/text_ai/text_ai_unit_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace kestrovan;

TEST(TextAiUnitState, HoldsOnlyFiniteValues) {
    TextAiUnitState state;
    EXPECT_TRUE(state.isEmpty());
    EXPECT_EQ(state.valueOr(QStringLiteral("opacity"), 1), 1);
    EXPECT_EQ(state.valueOr(TextAiProperty::glowBoost), 0);
    state.set(QStringLiteral("opacity"), 0.4);
    // A rejected write leaves the earlier value alone, so opacity stays 0.4 after both the NaN and
    // the infinity.
    state.set(QStringLiteral("opacity"), std::nan(""));
    state.set(TextAiProperty::opacity, std::numeric_limits<double>::infinity());
    EXPECT_EQ(state.valueOr(QStringLiteral("opacity"), 1), 0.4);
    state.set(TextAiProperty::scale, -std::numeric_limits<double>::infinity());
    // With no earlier value, a rejected write leaves the property absent; the 0 written next does
    // make it present.
    EXPECT_FALSE(state.has(TextAiProperty::scale));
    state.set(TextAiProperty::scale, 0);
    EXPECT_TRUE(state.has(QStringLiteral("scale")));
    // Unknown names are never held and cannot be set.
    state.set(QStringLiteral("Opacity"), 3);
    EXPECT_FALSE(state.has(QStringLiteral("Opacity")));
    EXPECT_EQ(state.valueOr(QStringLiteral("Opacity"), 7), 7);

    TextAiUnitState other;
    other.set(TextAiProperty::scale, 0);
    // Both hold scale 0, but only one holds opacity. Equality compares what is held, not the order
    // of writes or the rejected ones.
    EXPECT_NE(state, other);
    other.set(TextAiProperty::opacity, 0.4);
    EXPECT_EQ(state, other);
}

TEST(TextAiUnitState, ExactlyTheThirtyEightTabledNamesAreAnimatable) {
    const char* names[] = {"opacity", "scale", "scaleX", "scaleY", "translateXEm", "translateYEm", "rotationDeg",
                           "blurEm", "letterSpacingEm", "reveal", "revealY", "iris", "revealLocal", "skewXDeg",
                           "skewYDeg", "rotateXDeg", "rotateYDeg", "anchorX", "anchorY", "scramble", "brightness",
                           "saturation", "glowBoost", "hueShiftDeg", "sheen", "fireTint", "charTint", "arcDeg",
                           "pathOffset", "accentMix", "backgroundAccentMix", "strokeBoost", "shadowBoost",
                           "highlightProgress", "gradientOffset", "chromaticSplitEm", "trailStrength", "pixelation"};
    // Two names that mapped to the same enum value would collapse here and bring the size below
    // 38.
    std::set<int> propertySlots;
    for (const char* name : names) {
        const auto property = textAiPropertyByName(QString::fromUtf8(name));
        // Must be an ASSERT, because the next lines dereference the optional.
        ASSERT_TRUE(property) << name;
        EXPECT_EQ(textAiPropertyName(*property), name);
        propertySlots.insert(int(*property));
    }
    EXPECT_EQ(propertySlots.size(), 38u);
    // Lookup is exact: a change of case, a trailing space or a missing unit suffix finds nothing.
    for (const char* other : {"", "color", "rotation", "translateX", "OPACITY", "opacity ", "x"})
        EXPECT_FALSE(textAiPropertyByName(QString::fromUtf8(other))) << other;
}
