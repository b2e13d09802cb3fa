/*
 * Checks the table of entrance and exit presets, where a name leads to an overlap, an order, a
 * default direction and a function from progress to a unit state. Table tests fix the names and
 * the columns; the others call the functions directly, without stagger or timing, and look at the
 * ends, the switching points and the directions. Entrances should begin hidden and come to rest,
 * exits the reverse, and presets that differ are named in the tests. Noise-driven presets are
 * compared with the noise function itself.
 */
#include "app/text_ai/text_ai_presets.h"

#include "app/models/text_ai_preset_names.h"
#include "app/text_ai/text_ai_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace kestrovan;

namespace {

using PP = TextAiProperty;

// Calls the preset directly with up as the direction unless told otherwise; the preset's own
// default is not used, so wipeIn runs vertically here although its row says left. An unknown name
// records a failure and gives an empty state.
TextAiUnitState presetAt(const char* name, double p, int i = 0, double u = 0, TextAiDirection direction = TextAiDirection::up) {
    const TextAiPresetDefinition* definition = textAiPresetDefinition(QString::fromLatin1(name));
    EXPECT_NE(definition, nullptr) << name;
    if (!definition) return {};
    const auto [dx, dy] = textAiDirectionVector(direction);
    return definition->apply({p, i, u, dx, dy});
}

QString presetQName(std::string_view name) { return QString::fromLatin1(name.data(), qsizetype(name.size())); }

// Properties that were never set count as being at rest. Opacity, the reveals and the iris are
// held to 1 here together with the scales, brightness and saturation.
bool isNeutral(const TextAiUnitState& state, double tolerance) {
    // Factors rest at 1, everything else at 0; opacity and clips are checked by the callers.
    for (std::size_t k = 0; k < kTextAiPropertyCount; ++k) {
        const auto property = TextAiProperty(k);
        if (!state.has(property)) continue;
        switch (property) {
        case PP::opacity: case PP::reveal: case PP::revealY: case PP::iris: case PP::revealLocal:
        case PP::scale: case PP::scaleX: case PP::scaleY: case PP::brightness: case PP::saturation:
            if (std::abs(state.valueOr(property) - 1) > tolerance) return false;
            break;
        case PP::anchorY: case PP::anchorX: case PP::sheen:
            // Anchors and sheen may hold any value at rest.
            break;
        default:
            if (std::abs(state.valueOr(property)) > tolerance) return false;
        }
    }
    return true;
}

}  // namespace

TEST(TextAiPresets, TheTableHoldsExactlyTheEightyFourNormalisedNames) {
    std::set<std::string_view> table;
    for (const auto& [name, definition] : presetImplementations()) {
        table.insert(name);
        EXPECT_NE(definition.apply, nullptr) << name;
    }
    // Checked apart from the names, since collecting them in a set would hide a repeated one. The
    // 84 are 45 entrances and 39 exits.
    EXPECT_EQ(presetImplementations().size(), 84u);
    std::set<std::string_view> expected(kTextAiEntranceNames.begin(), kTextAiEntranceNames.end());
    expected.insert(kTextAiExitNames.begin(), kTextAiExitNames.end());
    // Equality works both ways: a listed name without an implementation fails, and so does an
    // implementation that is not listed.
    EXPECT_EQ(table, expected);
    // The lookup is case-sensitive.
    EXPECT_EQ(textAiPresetDefinition(u"FadeIn"), nullptr);
}

TEST(TextAiPresets, EveryRowHasItsOverlapOrderAndDefaultDirection) {
    using O = TextAiPresetOrder;
    using D = TextAiDirection;
    // The expected columns are written out in full, so a change to the table must be made here as
    // well. Overlap is the share of progress over which unit starts are spread.
    struct Row {
        const char* name;
        double overlap;
        O order;
        D direction;
    } rows[] = {
        {"fadeIn", 0, O::ltr, D::up}, {"dissolveIn", 0.55, O::random, D::up}, {"blurFadeIn", 0, O::ltr, D::up},
        {"riseIn", 0.15, O::ltr, D::up}, {"lineFadeIn", 0.45, O::ltr, D::up}, {"pushIn", 0, O::ltr, D::up},
        {"condenseIn", 0, O::ltr, D::up}, {"trackingIn", 0, O::ltr, D::up}, {"glowBloomIn", 0.1, O::center, D::up},
        {"zoomBlurIn", 0, O::ltr, D::up}, {"pixelResolveIn", 0.25, O::ltr, D::up}, {"wipeIn", 0, O::ltr, D::left},
        {"gradientWipeIn", 0, O::ltr, D::right}, {"shineWipeIn", 0, O::ltr, D::up}, {"centerWipeIn", 0, O::ltr, D::up},
        {"irisIn", 0, O::ltr, D::up}, {"maskRiseIn", 0.25, O::ltr, D::up}, {"typeOnIn", 0.7, O::ltr, D::up},
        {"drawOnIn", 0.65, O::ltr, D::up}, {"laserEtchIn", 0.7, O::ltr, D::up}, {"decodeIn", 0.4, O::ltr, D::up},
        {"slideIn", 0.3, O::ltr, D::left}, {"motionBlurIn", 0.2, O::ltr, D::left}, {"splitIn", 0, O::ltr, D::up},
        {"blindsIn", 0.2, O::ltr, D::up}, {"unfurlIn", 0, O::ltr, D::up}, {"rollIn", 0.35, O::ltr, D::up},
        {"flipIn", 0.35, O::ltr, D::up}, {"flipYIn", 0.4, O::ltr, D::up}, {"spinIn", 0.2, O::ltr, D::up},
        {"swingIn", 0.25, O::ltr, D::up}, {"popIn", 0.25, O::center, D::up}, {"wordPunchIn", 0.45, O::ltr, D::up},
        {"stampIn", 0, O::ltr, D::up}, {"slamIn", 0, O::ltr, D::up}, {"bounceIn", 0.3, O::ltr, D::up},
        {"gravityDropIn", 0.3, O::ltr, D::up}, {"splashIn", 0.25, O::ltr, D::up}, {"glitchIn", 0.1, O::random, D::up},
        {"flickerIn", 0, O::ltr, D::up}, {"electricIn", 0.15, O::random, D::up}, {"smokeIn", 0.3, O::random, D::up},
        {"burnIn", 0.35, O::ltr, D::up}, {"freezeIn", 0.2, O::ltr, D::up}, {"wordSwapPopIn", 0.5, O::ltr, D::up},
        {"fadeOut", 0, O::ltr, D::up}, {"dissolveOut", 0.55, O::random, D::up}, {"blurFadeOut", 0, O::ltr, D::up},
        {"sinkOut", 0.15, O::ltr, D::up}, {"lineFadeOut", 0.45, O::ltr, D::up}, {"trackingOut", 0, O::ltr, D::up},
        {"glowFadeOut", 0.1, O::center, D::up}, {"zoomBlurOut", 0, O::ltr, D::up}, {"evaporateOut", 0.3, O::ltr, D::up},
        {"pixelDissolveOut", 0.25, O::random, D::up}, {"wipeOut", 0, O::ltr, D::left}, {"gradientWipeOut", 0, O::ltr, D::up},
        {"centerWipeOut", 0, O::ltr, D::up}, {"irisOut", 0, O::ltr, D::up}, {"maskSinkOut", 0.25, O::ltr, D::up},
        {"typeOffOut", 0.7, O::rtl, D::up}, {"eraseOut", 0.6, O::rtl, D::up}, {"encodeOut", 0.4, O::ltr, D::up},
        {"slideOut", 0.3, O::ltr, D::right}, {"motionBlurOut", 0.2, O::ltr, D::right}, {"splitOut", 0, O::ltr, D::up},
        {"curlOut", 0, O::ltr, D::up}, {"rollOut", 0.35, O::ltr, D::up}, {"flipOut", 0.35, O::ltr, D::up},
        {"flipYOut", 0.4, O::ltr, D::up}, {"spinOut", 0.2, O::ltr, D::up}, {"swingOut", 0.2, O::ltr, D::up},
        {"popOut", 0.15, O::center, D::up}, {"wordPunchOut", 0.35, O::ltr, D::up}, {"launchOut", 0.15, O::ltr, D::up},
        {"yankOut", 0.05, O::ltr, D::right}, {"glitchOut", 0.1, O::random, D::up}, {"flickerOut", 0, O::ltr, D::up},
        {"electricOut", 0.1, O::random, D::up}, {"shatterOut", 0.15, O::random, D::up}, {"smokeOut", 0.35, O::random, D::up},
        {"dripOut", 0.3, O::random, D::up}, {"meltOut", 0.25, O::ltr, D::up}, {"burnAway", 0.4, O::random, D::up},
    };
    // As many rows as the table has entries, so with distinct names no preset escapes the
    // comparison.
    EXPECT_EQ(std::size(rows), 84u);
    for (const Row& row : rows) {
        const TextAiPresetDefinition* definition = textAiPresetDefinition(QString::fromLatin1(row.name));
        // Stops the test at a missing preset, because the next lines dereference the pointer.
        ASSERT_NE(definition, nullptr) << row.name;
        EXPECT_EQ(definition->overlap, row.overlap) << row.name;
        EXPECT_EQ(definition->order, row.order) << row.name;
        EXPECT_EQ(definition->defaultDirection, row.direction) << row.name;
    }
}

TEST(TextAiPresets, EntrancesStartHiddenAndEndAtRest) {
    // These five are not checked for opacity 0 at the start. The three clipped ones set no opacity
    // at all, and glitchIn flickers between two levels.
    const std::set<std::string_view> noOpacityAtStart{"wipeIn", "shineWipeIn", "irisIn", "glitchIn", "wordSwapPopIn"};
    for (const auto name : kTextAiEntranceNames) {
        const std::string label(name);
        const TextAiUnitState start = presetAt(label.c_str(), 0);
        // The fallback of -1 makes an unset opacity fail, so the preset has to write the 0 itself.
        if (!noOpacityAtStart.count(name)) EXPECT_EQ(start.valueOr(PP::opacity, -1), 0) << label;
        // freezeIn, for one, still carries extra brightness and a sheen at progress 1; its end
        // values are checked separately below.
        if (name == "wordSwapPopIn" || name == "freezeIn" || name == "shineWipeIn") continue;
        // stampIn and slamIn end with a tiny remainder of their impact pulse, hence the looser
        // limit.
        const double tolerance = name == "stampIn" || name == "slamIn" ? 1e-6 : 1e-15;
        EXPECT_TRUE(isNeutral(presetAt(label.c_str(), 1), tolerance)) << label;
    }
    for (const char* clipped : {"wipeIn", "shineWipeIn", "irisIn"}) EXPECT_FALSE(presetAt(clipped, 0).has(PP::opacity)) << clipped;
    const double glitchStart = presetAt("glitchIn", 0, 4).valueOr(PP::opacity);
    // Noise picks the level at the start, so either of the two values is right.
    EXPECT_TRUE(glitchStart == 1 || glitchStart == 0.2);

    EXPECT_EQ(presetAt("popIn", 0).valueOr(PP::scale), 0.01);
    EXPECT_NEAR(presetAt("slamIn", 0).valueOr(PP::scale), 3.4, 1e-12);
    EXPECT_NEAR(presetAt("stampIn", 0).valueOr(PP::scale), 1.9, 1e-12);
    EXPECT_NEAR(presetAt("stampIn", 0).valueOr(PP::rotationDeg), -6, 1e-12);
    EXPECT_NEAR(presetAt("spinIn", 0).valueOr(PP::rotationDeg), 300, 1e-12);
    EXPECT_NEAR(presetAt("spinIn", 0).valueOr(PP::scale), 0.15, 1e-12);
    EXPECT_NEAR(presetAt("zoomBlurIn", 0).valueOr(PP::scale), 0.35, 1e-12);

    const TextAiUnitState freeze = presetAt("freezeIn", 1);
    EXPECT_NEAR(freeze.valueOr(PP::sheen), 1.4, 1e-12);
    // 0.04 / 0.0162 is about 2.469 and e^-2.469 about 0.0847; times 0.9 that leaves 0.0762 above
    // the resting brightness of 1.
    EXPECT_NEAR(freeze.valueOr(PP::brightness), 1 + 0.9 * std::exp(-0.04 / 0.0162), 1e-12);
    EXPECT_NEAR(freeze.valueOr(PP::brightness), 1.0762, 1e-4);
    // The sheen is not merely 0 here but absent: it is set later in the progress.
    EXPECT_FALSE(presetAt("freezeIn", 0.65).has(PP::sheen));
    EXPECT_NEAR(presetAt("shineWipeIn", 1).valueOr(PP::sheen), 1.35, 1e-12);
    // Settled, apart from the impact pulse in translateYEm.
    EXPECT_NEAR(presetAt("stampIn", 1 / 1.2).valueOr(PP::scale), 1, 1e-12);
    EXPECT_NEAR(presetAt("slamIn", 1 / 1.3).valueOr(PP::scale), 1, 1e-12);
}

TEST(TextAiPresets, SwitchesAndStepsHappenWhereTheyShould) {
    EXPECT_EQ(presetAt("typeOnIn", 0).valueOr(PP::opacity), 0);
    // The tiniest progress above 0 shows the character in full; there is no fade.
    EXPECT_EQ(presetAt("typeOnIn", 1e-9).valueOr(PP::opacity), 1);
    for (const char* name : {"drawOnIn", "laserEtchIn"}) {
        // The threshold of 0.001 itself still counts as hidden.
        EXPECT_EQ(presetAt(name, 0.001).valueOr(PP::opacity), 0) << name;
        EXPECT_EQ(presetAt(name, 0.0011).valueOr(PP::opacity), 1) << name;
    }
    // Scrambling falls in six steps that fit 1 - floor(6p) / 6: it is 1 up to 1/6, then 5/6, still
    // 1/6 at 0.999 and 0 exactly at the end.
    EXPECT_EQ(presetAt("decodeIn", 1.0 / 6 - 1e-9).valueOr(PP::scramble), 1);
    EXPECT_NEAR(presetAt("decodeIn", 1.0 / 6 + 1e-9).valueOr(PP::scramble), 5.0 / 6, 1e-12);
    EXPECT_GT(presetAt("decodeIn", 0.999).valueOr(PP::scramble), 0);
    EXPECT_EQ(presetAt("decodeIn", 1).valueOr(PP::scramble), 0);
    EXPECT_NEAR(presetAt("decodeIn", 0).valueOr(PP::brightness), 2.3, 1e-12);
    EXPECT_EQ(presetAt("decodeIn", 1).valueOr(PP::brightness), 1);

    // popOut is still visible at 0.86 and vanishes just after, while eraseOut is already gone at
    // its own limit of 0.995.
    EXPECT_EQ(presetAt("popOut", 0.86).valueOr(PP::opacity), 1);
    EXPECT_EQ(presetAt("popOut", 0.8601).valueOr(PP::opacity), 0);
    EXPECT_EQ(presetAt("eraseOut", 0.9949).valueOr(PP::opacity), 1);
    EXPECT_EQ(presetAt("eraseOut", 0.995).valueOr(PP::opacity), 0);
    // The character must last until progress 1, or it would vanish before its turn to be deleted
    // is over.
    EXPECT_EQ(presetAt("typeOffOut", 0.9999).valueOr(PP::opacity), 1);
    EXPECT_EQ(presetAt("typeOffOut", 1).valueOr(PP::opacity), 0);
    struct Fade {
        const char* name;
        double from;
    } fades[] = {{"encodeOut", 0.55}, {"slideOut", 0.4}, {"flipOut", 0.6}, {"flipYOut", 0.6}};
    for (const Fade& f : fades) {
        // The fade begins at the given progress, which itself still has full opacity; a hundredth
        // later it has dropped.
        EXPECT_EQ(presetAt(f.name, f.from).valueOr(PP::opacity), 1) << f.name;
        EXPECT_LT(presetAt(f.name, f.from + 0.01).valueOr(PP::opacity), 1) << f.name;
    }
}

TEST(TextAiPresets, ExitsStartAtRestAndEndInvisible) {
    for (const auto name : kTextAiExitNames) {
        const std::string label(name);
        // Some exits depend on the unit index through noise, so one unit at rest would not prove
        // it for the others.
        for (int i : {0, 1, 5}) {
            const TextAiUnitState start = presetAt(label.c_str(), 0, i);
            if (name == "glitchOut") {
                // For unit 0 the noise at 0 is -1, below -0.4, so opacity is 0.15; for unit 1 the
                // noise at 3 is about 0.45 and opacity is 1.
                EXPECT_EQ(start.valueOr(PP::opacity), valueNoise(3 * i) > -0.4 ? 1 : 0.15) << i;
                continue;
            }
            if (name == "electricOut") {
                // The exponential is e^-162 and adds practically nothing, so the boost starts at
                // 0.6.
                EXPECT_NEAR(start.valueOr(PP::glowBoost), 0.6 + 2 * std::exp(-0.81 / 0.005), 1e-12);
                EXPECT_EQ(start.valueOr(PP::opacity), valueNoise(3.3 * i) > -0.6 ? 1 : 0.15) << i;
                continue;
            }
            EXPECT_TRUE(isNeutral(start, 1e-15)) << label << " unit " << i;
        }
        const TextAiUnitState end = presetAt(label.c_str(), 1, 3);
        if (name == "swingOut") {
            // swingOut does not fade out fully: it ends at a tenth of its opacity, 4.5 em further
            // down.
            EXPECT_NEAR(end.valueOr(PP::opacity), 0.1, 1e-12);
            EXPECT_NEAR(end.valueOr(PP::translateYEm), 4.5, 1e-12);
        } else if (name == "glitchOut") {
            const double o = end.valueOr(PP::opacity);
            // The end level is 0.3, or 0.3 * 0.15 = 0.045 when the noise dims the unit.
            EXPECT_TRUE(std::abs(o - 0.3) < 1e-12 || std::abs(o - 0.045) < 1e-12) << o;
        } else if (name == "flickerOut") {
            const double o = end.valueOr(PP::opacity);
            EXPECT_TRUE(std::abs(o - 0.19) < 1e-12 || std::abs(o - 0.016) < 1e-12) << o;
        } else if (name == "wipeOut") {
            // The clip closes to 0 and hides the text without opacity. The fallback of -1 shows
            // that it was really set.
            EXPECT_EQ(end.valueOr(PP::revealY, -1), 0);  // up: the vertical clip
        } else if (name == "irisOut") {
            EXPECT_EQ(end.valueOr(PP::iris, -1), 0);
        } else {
            EXPECT_NEAR(end.valueOr(PP::opacity, -1), 0, 1e-12) << label;
        }
    }
}

TEST(TextAiPresets, LaunchAndYankWindUpBeforeTheyGo) {
    // Positive y points down: the unit dips by 0.28 em, is back at its place at 0.3 and then flies
    // 7 em up.
    EXPECT_NEAR(presetAt("launchOut", 0.15).valueOr(PP::translateYEm), 0.28, 1e-12);
    EXPECT_NEAR(presetAt("launchOut", 0.3).valueOr(PP::translateYEm), 0, 1e-12);
    EXPECT_NEAR(presetAt("launchOut", 1).valueOr(PP::translateYEm), -7, 1e-12);
    // yankOut is called with its default direction, right, because the helper would pass up.
    const auto yank = [](double p) { return presetAt("yankOut", p, 0, 0, TextAiDirection::right); };
    // It first draws back 0.4 em against the direction, then leaves 9 em along it with a tilt of
    // 10 degrees.
    EXPECT_NEAR(yank(0.15).valueOr(PP::translateXEm), -0.4, 1e-12);
    EXPECT_NEAR(yank(1).valueOr(PP::translateXEm), 9, 1e-12);
    EXPECT_NEAR(yank(1).valueOr(PP::rotationDeg), 10, 1e-12);
    EXPECT_EQ(yank(1).valueOr(PP::translateYEm), 0);
}

TEST(TextAiPresets, DirectionsAxesAndSidesAreReadAsTheTableSays) {
    for (double p : {0.0, 0.3, 0.7}) {
        // A wipe reads just the axis of the direction, so opposite directions give the same state.
        EXPECT_EQ(presetAt("wipeIn", p, 0, 0, TextAiDirection::down), presetAt("wipeIn", p, 0, 0, TextAiDirection::up));
        EXPECT_EQ(presetAt("wipeIn", p, 0, 0, TextAiDirection::right), presetAt("wipeIn", p, 0, 0, TextAiDirection::left));
        EXPECT_EQ(presetAt("wipeOut", p, 0, 0, TextAiDirection::down), presetAt("wipeOut", p, 0, 0, TextAiDirection::up));
        EXPECT_TRUE(presetAt("wipeOut", p, 0, 0, TextAiDirection::up).has(PP::revealY));
        // Only one of the two clips may be set; with both, the text would be cut along both axes.
        EXPECT_FALSE(presetAt("wipeOut", p, 0, 0, TextAiDirection::up).has(PP::reveal));
    }
    // The third number is the place in the title, u, and u = 0 is the left end.
    EXPECT_LT(presetAt("splitIn", 0, 0, 0).valueOr(PP::translateXEm), 0);   // from the left
    EXPECT_LT(presetAt("splitOut", 1, 0, 0).valueOr(PP::translateXEm), 0);  // to the left
    EXPECT_GT(presetAt("blindsIn", 0, 0, 0).valueOr(PP::translateYEm), 0);  // from below
    // The second unit comes from above, opposite to unit 0, so neighbouring blinds cross.
    EXPECT_LT(presetAt("blindsIn", 0, 1, 1).valueOr(PP::translateYEm), 0);
    // The same unit index flies the same way in every title.
    EXPECT_EQ(presetAt("shatterOut", 0.5, 7, 0.2), presetAt("shatterOut", 0.5, 7, 0.9));
    EXPECT_NE(presetAt("shatterOut", 0.5, 7), presetAt("shatterOut", 0.5, 8));
}

TEST(TextAiPresets, EasingsRunFromZeroToOne) {
    for (auto ease : {easeOutCubic, easeInOutCubic, easeOutBack, easeOutBounce}) {
        EXPECT_NEAR(ease(0), 0, 1e-15);
        EXPECT_NEAR(ease(1), 1, 1e-15);
    }
    // easeOutBack passes its target before settling. Scanning in steps of 0.001 finds the highest
    // point, about a tenth above 1 at progress 0.58.
    double peak = 0, peakAt = 0;
    for (int k = 0; k <= 1000; ++k) {
        const double v = easeOutBack(k / 1000.0);
        if (v > peak) peak = v, peakAt = k / 1000.0;
    }
    EXPECT_NEAR(peak, 1.1, 0.001);
    EXPECT_NEAR(peakAt, 0.58, 0.01);
}

TEST(TextAiPresets, EveryPresetGivesFiniteValuesOverTheWholeProgress) {
    for (const auto& [name, definition] : presetImplementations()) {
        for (int k = 0; k <= 1000; ++k) {
            // Units 0, 1 and 17 give places 0, 0.059 and 1, covering both ends of a title and an
            // even and two odd indices.
            for (int i : {0, 1, 17}) {
                // Progress runs through 1001 values with both ends included, where a division by
                // zero or a root of a negative number would be most likely to show.
                const TextAiUnitState state = definition.apply({k / 1000.0, i, i / 17.0, 0, -1});
                for (std::size_t slot = 0; slot < kTextAiPropertyCount; ++slot)
                    ASSERT_TRUE(std::isfinite(state.valueOr(TextAiProperty(slot)))) << name << " at " << k;
                // A value that came out non-finite would have been dropped; none of the set ones may go missing.
                if (name != "wordSwapPopIn") ASSERT_FALSE(state.isEmpty()) << name;
            }
        }
    }
}
