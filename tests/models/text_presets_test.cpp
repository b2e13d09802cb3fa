/*
 * Checks the font table, the style presets and the creation presets that text overlays are built
 * from. The tests of drawn faces first have TextFontProvider load its fonts, then follow one path:
 * font id, weight and slant give a text style, the style gives a QFont, and QFontInfo tells which
 * face Qt really picked. The preset tests hold their expected values as JSON fragments, turn them
 * into records through the types' own fromJson and compare them with the app's tables index by
 * index, so the order of the presets is fixed as well as their values. Changing, adding or moving
 * a preset means changing the matching row here.
 */
#include "app/models/text_creation_presets.h"
#include "app/models/text_overlay_fonts.h"
#include "app/models/text_style_presets.h"

#include "app/util/install_paths.h"

#include <QDir>
#include <QFontInfo>
#include <QRawFont>

#include <set>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

// The default style with the given keys replaced, read back as a record.
TextOverlayStyle styleWith(const char* overrides) {
    // merge_patch follows JSON Merge Patch: objects are merged key by key at every depth, and
    // other values replace what was there. A fragment that names only a color and a shape for the
    // background leaves the background's other keys as the default style wrote them; if the
    // default wrote no background, an object with just those two keys is added and fromJson
    // settles the rest.
    ordered_json json = TextOverlayStyle{}.toJson();
    json.merge_patch(ordered_json::parse(overrides));
    return TextOverlayStyle::fromJson(json);
}

// A null pointer stands for a preset that brings no animations and becomes nullopt, which is not
// equal to a record holding default animations. Malformed JSON makes parse throw, so a slip in an
// expected table fails the test that reads it.
std::optional<TextOverlayAnimations> animationsFrom(const char* json) {
    if (!json) return std::nullopt;
    return TextOverlayAnimations::fromJson(ordered_json::parse(json));
}

// The family a font is drawn in, without the foundry Qt adds in brackets when a family's files name
// different foundries (Space Mono's upright and italic files do).
QString drawnFamily(const QFont& font) {
    QString family = QFontInfo(font).family();
    // Cutting at the last " [" turns a name of the form "Space Mono [Foundry]" into "Space Mono".
    // A name that doesn't end in a bracket is returned as Qt gave it, so real differences between
    // families still show.
    if (family.endsWith(QLatin1Char(']'))) family.truncate(family.lastIndexOf(QStringLiteral(" [")));
    return family;
}

}  // namespace

// Fixes the ids and their order, and the rule that a font's label is its family name. Table
// positions matter because the test also reads entries by number.
TEST(TextOverlayFonts, TableAndLookup) {
    const char* ids[] = {"inter", "montserrat", "poppins", "oswald", "bebasNeue", "archivoBlack", "anton", "russoOne",
                         "bangers", "playfairDisplay", "lora", "jetbrainsMono", "spaceMono", "pacifico", "caveat"};
    const auto& fonts = textOverlayFonts();
    // Has to stop the test on a mismatch: the loop below runs to the size of the font table and
    // uses the same index into ids, so a longer table would read past the end of the array.
    ASSERT_EQ(fonts.size(), std::size(ids));
    for (size_t i = 0; i < fonts.size(); ++i) {
        EXPECT_EQ(fonts[i].id, QString(ids[i]));
        EXPECT_EQ(fonts[i].label, fonts[i].family);
    }
    // Entries 9 and 11 are playfairDisplay and jetbrainsMono, whose family names can't be had by
    // just capitalising the id: one needs a space, the other a space and inner capitals.
    EXPECT_EQ(fonts[9].family, QString("Playfair Display"));
    EXPECT_EQ(fonts[11].family, QString("JetBrains Mono"));
    EXPECT_EQ(textOverlayFontById("lora").family, QString("Lora"));
    EXPECT_EQ(textOverlayFontById("Inter").id, QString("inter"));
    // An empty id yields the inter entry rather than an error, as does "Inter" with a capital
    // above, so callers get a usable font back in both cases.
    EXPECT_EQ(textOverlayFontById("").id, QString("inter"));
}

TEST(TextOverlayFonts, EveryTitleFamilyIsServedFromTheShippedFiles) {
    // Loading comes first because the family names checked below are resolved against the
    // provider's fonts. ASSERT ends the test here if loading fails, which keeps one cause from
    // being reported once per font.
    ASSERT_TRUE(TextFontProvider::instance().ensureLoaded());
    for (const auto& font : textOverlayFonts()) {
        // Each argument gets a value of its own, so two attributes swapped on their way into the
        // style would show up in the checks below. The order is id, color, weight, italic, size in
        // pixels, line height and letter spacing.
        const auto style = textOverlayFontStyle(font.id, 0xFF112233, 700, true, 40, 1.1, 2.5);
        EXPECT_FALSE(style.family.isEmpty()) << font.id.toStdString();
        EXPECT_EQ(style.color, 0xFF112233);
        EXPECT_EQ(style.weight, 700);
        EXPECT_TRUE(style.italic);
        EXPECT_EQ(style.fontSizePx, 40);
        EXPECT_EQ(style.height, 1.1);
        EXPECT_EQ(style.letterSpacingPx, 2.5);
    }
    EXPECT_EQ(textOverlayFontStyle("inter", 0, 400, false, 10).family, QString("Inter"));
    // An id that isn't in the table gives the same family as "inter" itself. These two calls also
    // leave out the line height and letter spacing, which are optional.
    EXPECT_EQ(textOverlayFontStyle("nope", 0, 400, false, 10).family, QString("Inter"));
    // The families resolve to the registered files, not to whatever the machine would substitute.
    const QFont font = textOverlayFontStyle("jetbrainsMono", 0, 400, false, 20).font(96);
    EXPECT_EQ(QFontInfo(font).family(), QString("JetBrains Mono"));
    // The 96 passed to font() is the resolution used to turn pixels into points: 20 px become 20 *
    // 72 / 96 = 15 pt. Qt then works out a pixel size again for the face it chose, so the check
    // allows one pixel of difference.
    EXPECT_NEAR(QFontInfo(font).pixelSize(), 20, 1);
}

// Every family the font table offers (the Text panel's font list, which the creation presets, the
// style presets and the AI service's designs, built from the creation presets, all name) is drawn
// with its own shipped face, never with a face the machine substitutes.
TEST(TextOverlayFonts, EveryFamilyOfTheFontTableResolvesToItself) {
    ASSERT_TRUE(TextFontProvider::instance().ensureLoaded());
    for (const auto& font : textOverlayFonts()) {
        // With both slants this makes four variants for each font. At 400 and 700 the style must
        // keep the plain family name of the table; the names that belong to a single weight, such
        // as "Poppins Black", come up in the next test at 800 and 900.
        for (const int weight : {400, 700}) {
            for (const bool italic : {false, true}) {
                const auto style = textOverlayFontStyle(font.id, 0xFFFFFFFF, weight, italic, 40);
                EXPECT_EQ(style.family, font.family) << font.id.toStdString() << " " << weight;
                EXPECT_EQ(drawnFamily(style.font(96)), font.family) << font.id.toStdString() << " " << weight;
            }
        }
    }
}

// At the weight and slant each preset asks for, its family is drawn with that family's own file:
// a family registered per weight ("Poppins Black") serves that weight.
TEST(TextOverlayFonts, EveryPresetIsDrawnInItsFamilyAtItsWeight) {
    ASSERT_TRUE(TextFontProvider::instance().ensureLoaded());
    // Gathers the styles of both preset tables, so a new preset in either one is covered without a
    // change to this test.
    std::vector<TextOverlayStyle> styles;
    for (const auto& preset : textCreationPresets()) styles.push_back(preset.data.style);
    for (const auto& preset : textStylePresets()) styles.push_back(preset.style);
    std::set<QString> ids;
    for (const auto& style : styles) {
        ids.insert(style.fontFamily);
        // This is the table's base family, while the text style below may carry a name for one
        // weight. Both are needed, as the drawn face is compared with the second and the second
        // with the first.
        const QString family = textOverlayFontById(style.fontFamily).family;
        const auto textStyle = textOverlayFontStyle(style.fontFamily, 0xFFFFFFFF, style.fontWeightIndex, style.italic, 40);
        const std::string what = style.fontFamily.toStdString() + " " + std::to_string(style.fontWeightIndex);
        EXPECT_EQ(drawnFamily(textStyle.font(96)), textStyle.family) << what;
        // For Poppins at 800 the resolved family is "Poppins ExtraBold", which passes because it
        // starts with "Poppins ". The added space matters: without it a different family whose
        // name merely begins with the same letters would pass too.
        EXPECT_TRUE(textStyle.family == family || textStyle.family.startsWith(family + ' ')) << what;
    }
    // Makes sure the loop really met the fonts that matter here. If the preset tables were empty
    // or named other fonts, the checks above would pass without having tested these four.
    ASSERT_TRUE(ids.count("anton") && ids.count("poppins") && ids.count("playfairDisplay") && ids.count("bangers"));
    // The loop above compares Qt's answer with the style's own family name; these rows state the
    // answer outright. Poppins at 900 has to come out as "Poppins Black" with weight Black,
    // whereas Montserrat and Oswald at 700 keep their plain names and report Bold.
    const struct {
        const char* id;
        int weight;
        const char* family;
        int drawnWeight;
    } cases[] = {
        {"montserrat", 700, "Montserrat", QFont::Bold},
        {"poppins", 900, "Poppins Black", QFont::Black},
        {"poppins", 800, "Poppins ExtraBold", QFont::ExtraBold},
        {"poppins", 400, "Poppins", QFont::Normal},
        {"anton", 400, "Anton", QFont::Normal},
        {"oswald", 700, "Oswald", QFont::Bold},
    };
    for (const auto& c : cases) {
        const QFont font = textOverlayFontStyle(c.id, 0xFFFFFFFF, c.weight, false, 40).font(96);
        const QFontInfo info(font);
        EXPECT_EQ(drawnFamily(font), QString(c.family)) << c.id << " " << c.weight;
        // The weight is checked besides the name because a plain family name says nothing about
        // it: "Montserrat" could also be the name of a regular face drawn where Bold was asked
        // for.
        EXPECT_EQ(info.weight(), c.drawnWeight) << c.id << " " << c.weight;
    }
}

// The files the build unpacks from the npm packages' .woff files are whole fonts: each loads, names
// its family and draws the letters a title uses.
TEST(TextOverlayFonts, UnpackedWoffFilesAreLoadableFonts) {
    const QDir dir(installShareDirPath() + QStringLiteral("/fonts"));
    const QStringList unpacked = dir.entryList({QStringLiteral("*-latin-*.ttf")}, QDir::Files, QDir::Name);
    // An empty listing, for instance from a missing folder, would let the loop below pass without
    // opening a single file, so it fails here and prints the folder searched.
    ASSERT_FALSE(unpacked.isEmpty()) << dir.path().toStdString();
    for (const QString& name : unpacked) {
        SCOPED_TRACE(name.toStdString());
        // QRawFont reads the file itself instead of asking the font database by name, so no other
        // installed font can stand in for a file that doesn't load.
        const QRawFont raw(dir.filePath(name), 40);
        ASSERT_TRUE(raw.isValid());
        EXPECT_FALSE(raw.familyName().isEmpty());
        for (const QChar letter : QStringLiteral("Coast Loop Day One 0123456789"))
            EXPECT_TRUE(raw.supportsCharacter(letter)) << QString(letter).toStdString();
        // The part of the name before "-latin-" also names the licence text: x-latin-y.ttf needs
        // x-OFL.txt in the same folder. Files for several weights of one font therefore share one
        // licence file.
        EXPECT_TRUE(dir.exists(name.section(QStringLiteral("-latin-"), 0, 0) + QStringLiteral("-OFL.txt")));
    }
}

// A family the provider doesn't know gives no face, and a text style with no family set falls back
// to the provider's default family. Weight, slant, size and letter spacing must survive that
// fallback.
TEST(TextOverlayFonts, RefusedFamilyKeepsEveryOtherAttribute) {
    EXPECT_FALSE(TextFontProvider::instance().faceFor("Comic Sans MS").has_value());
    TextOverlayTextStyle plain;
    plain.color = 0x80FF0000;
    plain.weight = 300;
    plain.italic = true;
    plain.fontSizePx = 33.5;
    plain.letterSpacingPx = 1.5;
    const QFont font = plain.font(96);
    EXPECT_EQ(font.family(), TextFontProvider::instance().defaultFamily());
    EXPECT_EQ(font.weight(), QFont::Light);
    EXPECT_TRUE(font.italic());
    // The size is handed to QFont in points: 33.5 px * 72 / 96 = 25.125 pt. The fraction has to be
    // kept, so the size is read with pointSizeF, not as a whole number.
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 33.5 * 72 / 96);
    EXPECT_DOUBLE_EQ(font.letterSpacing(), 1.5);
}

// Each row gives only what differs from the default style, plus the animations or nullptr if the
// preset has none. Colors are decimal because JSON has no hexadecimal numbers: 4278190080 is
// 0xFF000000 and 1711276032 is 0x66000000.
TEST(TextStylePresets, HoldTheTableValuesInOrder) {
    struct Expected {
        const char* id;
        const char* label;
        const char* style;
        const char* animations;
    } expected[] = {
        {"clean", "Clean", R"({"shadow": {"color": 1711276032, "blurEm": 0.12, "offsetXEm": 0.03, "offsetYEm": 0.05}})", nullptr},
        {"caption", "Caption", R"({"fontFamily": "montserrat", "fontWeightIndex": 800, "strokeWidthEm": 0.07, "strokeColor": 4278190080})", nullptr},
        {"pill", "Pill", R"({"fontFamily": "poppins", "background": {"color": 2349799210, "paddingEm": 0.4, "cornerRadiusEm": 0.35, "fillCanvas": false, "shape": "rect"}})", nullptr},
        {"banner", "Banner", R"({"fontFamily": "oswald", "align": "left", "background": {"color": 2566914048, "paddingEm": 0.5, "cornerRadiusEm": 0, "fillCanvas": true, "shape": "rect"}})",
         R"({"in": {"kind": "slide", "durationMs": 500, "direction": "left"}, "out": {"kind": "slide", "durationMs": 500, "direction": "left"}, "loop": {"kind": "none", "speed": "normal"}})"},
        {"neon", "Neon", R"({"fontFamily": "russoOne", "fillColor": 4290377983, "glow": {"color": 4280472558, "radiusEm": 0.3}})",
         R"({"in": {"kind": "fade", "durationMs": 500}, "out": {"kind": "fade", "durationMs": 500}, "loop": {"kind": "flicker", "speed": "normal"}})"},
        {"outline", "Outline", R"({"fontFamily": "archivoBlack", "fillColor": 16777215, "strokeWidthEm": 0.045, "strokeColor": 4294967295})", nullptr},
        {"shadowed", "Shadowed", R"({"fontFamily": "anton", "shadow": {"color": 3858759680, "blurEm": 0, "offsetXEm": 0.07, "offsetYEm": 0.09}})", nullptr},
        {"gradient", "Gradient", R"({"fontFamily": "poppins", "fontWeightIndex": 800, "fillColor": 4285458431, "fillGradientColor": 4289170426})", nullptr},
        {"minimal", "Minimal", R"({"fontFamily": "montserrat", "fontWeightIndex": 300, "letterSpacingEm": 0.25})",
         R"({"in": {"kind": "expand", "durationMs": 900}, "out": {"kind": "fade", "durationMs": 700}, "loop": {"kind": "none"}})"},
        {"impact", "Impact", R"({"fontFamily": "bebasNeue", "fontWeightIndex": 700, "letterSpacingEm": 0.02, "strokeWidthEm": 0.03, "strokeColor": 4279308561, "shadow": {"color": 2566914048, "blurEm": 0.1, "offsetXEm": 0.03, "offsetYEm": 0.05}})",
         R"({"in": {"kind": "pop", "durationMs": 400}, "out": {"kind": "zoom", "durationMs": 300}, "loop": {"kind": "none"}})"},
    };
    const auto& presets = textStylePresets();
    ASSERT_EQ(presets.size(), std::size(expected));
    for (size_t i = 0; i < presets.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(presets[i].id, QString(expected[i].id));
        EXPECT_EQ(presets[i].label, QString(expected[i].label));
        // Compares whole styles, so a preset that sets a value its row doesn't mention fails as
        // well, unless that value equals the default.
        EXPECT_EQ(presets[i].style, styleWith(expected[i].style));
        EXPECT_EQ(presets[i].animations, animationsFrom(expected[i].animations));
    }
    // Entry 5 is Outline, whose row writes the fill as 16777215, the same number as 0x00FFFFFF.
    // The zero top byte has to stay zero; 0xFFFFFFFF would be a different color.
    EXPECT_EQ(presets[5].style.fillColor, 0x00FFFFFF);
}

// Applies two presets to the same title: Caption, which has no animations, and Banner, which has.
// The title's slide of 800 ms to the right differs from Banner's 500 ms to the left, so it is
// plain which one ended up in the result.
TEST(TextStylePresets, ApplyingKeepsContentAndAnimationsUnlessThePresetHasThem) {
    TextOverlayData title;
    title.content = "Hello";
    title.animations.inAnim = {TextAnimKind::slide, 800, TextAnimDirection::right};
    TextAiAnim anim;
    anim.inPhase.durationMs = 900;
    title.aiAnim = std::make_shared<const TextAiAnim>(anim);

    const TextOverlayData caption = applyTextStylePreset(title, textStylePresets()[1]);
    EXPECT_EQ(caption.animations, title.animations);
    // The style is replaced as a whole, not merged with the title's, and the preset's id is noted
    // in presetId.
    EXPECT_EQ(caption.style, textStylePresets()[1].style);
    EXPECT_EQ(caption.presetId, QString("caption"));
    EXPECT_EQ(caption.content, title.content);
    // Must stop the test when the pointer is empty, since the next line dereferences it. That line
    // compares the values pointed to, so the result may share the title's object or hold a copy.
    ASSERT_TRUE(caption.aiAnim);
    EXPECT_EQ(*caption.aiAnim, *title.aiAnim);

    const TextOverlayData banner = applyTextStylePreset(title, textStylePresets()[3]);
    const TextAnimSpec slideLeft{TextAnimKind::slide, 500, TextAnimDirection::left};
    // Both phases now come from the preset, though the title had set only its in phase. The AI
    // animation below is still kept, so a preset's animations replace animations and not aiAnim.
    EXPECT_EQ(banner.animations.inAnim, slideLeft);
    EXPECT_EQ(banner.animations.outAnim, slideLeft);
    EXPECT_EQ(banner.presetId, QString("banner"));
    ASSERT_TRUE(banner.aiAnim);
    EXPECT_EQ(*banner.aiAnim, *title.aiAnim);
}

// Creation presets are complete titles: text, placement, style and motion. Their content is
// UTF-16, so the line break in "Name\nRole" and the curly apostrophes are compared as exact code
// units.
TEST(TextCreationPresets, HoldTheTableValuesInOrder) {
    struct Expected {
        const char* id;
        const char* label;
        const char16_t* content;
        bool lowerThird;
        const char* style;
        const char* in;   // phase JSON (preset, unit, durationMs and any named extras)
        const char* out;
        const char* extras;  // behaviours, particles and layout
    } expected[] = {
        {"simpleTitle", "Simple Title", u"Your Title", false, R"({"fontWeightIndex": 700, "shadow": {"color": 3003121664, "blurEm": 0.08, "offsetXEm": 0.03, "offsetYEm": 0.05}})",
         R"({"preset": "riseIn", "unit": "block", "durationMs": 700})", R"({"preset": "sinkOut", "unit": "block", "durationMs": 650})", "{}"},
        {"cleanLowerThird", "Lower Third", u"Name\nRole", true, R"({"align": "left", "background": {"color": 3423541034, "paddingEm": 0.35, "cornerRadiusEm": 0.3, "fillCanvas": true, "shape": "lowerThird"}})",
         R"({"preset": "maskRiseIn", "unit": "line", "durationMs": 650})", R"({"preset": "lineFadeOut", "unit": "line", "durationMs": 600})", "{}"},
        {"locationTag", "Location Tag", u"Yosemite, CA", true, R"({"fontFamily": "montserrat", "fontWeightIndex": 700, "background": {"color": 2349799210, "shape": "tag"}, "accentColor": 4281652121})",
         R"({"preset": "fadeIn", "durationMs": 500})", R"({"preset": "fadeOut", "durationMs": 500})", R"({"particles": [{"preset": "locationPinPulse", "at": "loop", "count": 4}]})"},
        {"chapterTitle", "Chapter Title", u"Chapter 01", false, R"({"fontFamily": "montserrat", "fontWeightIndex": 400, "letterSpacingEm": 0.28})",
         R"({"preset": "lineFadeIn", "unit": "line", "durationMs": 1000})", R"({"preset": "trackingOut", "unit": "block", "durationMs": 900})", "{}"},
        {"quoteReveal", "Quote Reveal", u"Make it count", false, R"({"fontFamily": "playfairDisplay", "fontWeightIndex": 700, "italic": true, "background": {"color": 2867507976, "shape": "underline"}})",
         R"({"preset": "lineFadeIn", "unit": "line", "durationMs": 900})", R"({"preset": "fadeOut", "durationMs": 500})", R"({"behaviors": [{"name": "underlineDraw", "intensity": 0.5}]})"},
        {"tutorialCallout", "Callout", u"Check this setting", true, R"({"align": "left", "background": {"color": 3708753706, "shape": "callout"}, "accentColor": 4280472558})",
         R"({"preset": "maskRiseIn", "unit": "block", "durationMs": 500})", R"({"preset": "fadeOut", "durationMs": 500})", R"({"particles": [{"preset": "arrowPulse", "at": "loop", "count": 3}]})"},
        {"hookHeadline", "Hook Headline", u"Watch this", false, R"({"fontFamily": "anton", "fontSizeFrac": 0.1, "strokeWidthEm": 0.05, "strokeColor": 4278190080})",
         R"({"preset": "wordPunchIn", "unit": "word", "durationMs": 500, "order": "centerOut", "falloff": "smooth"})", R"({"preset": "fadeOut", "durationMs": 500})", R"({"behaviors": [{"name": "impactShake", "intensity": 0.45}]})"},
        {"typewriterCursor", "Typewriter", u"New mission", false, R"({"fontFamily": "jetbrainsMono", "accentColor": 4280472558})",
         R"({"preset": "typeOnIn", "unit": "char", "durationMs": 1200, "beam": {"style": "caret"}})", R"({"preset": "typeOffOut", "unit": "char", "durationMs": 800})", R"({"behaviors": [{"name": "caretBlink", "intensity": 1}]})"},
        {"kineticPop", "Kinetic Pop", u"Let\u2019s go", false, R"({"fontFamily": "poppins", "fontWeightIndex": 900, "fillColor": 4294210230, "accentColor": 4294626325})",
         R"({"preset": "wordPunchIn", "unit": "word", "durationMs": 500, "order": "centerOut"})", R"({"preset": "popOut", "durationMs": 500})", R"({"behaviors": [{"name": "rubberBounce", "intensity": 0.6}]})"},
        {"rollingUpdate", "Rolling Update", u"Update incoming", true, R"({"fontFamily": "oswald", "background": {"color": 2349799210, "fillCanvas": true, "shape": "lowerThird"}})",
         R"({"preset": "rollIn", "unit": "word", "durationMs": 500})", R"({"preset": "rollOut", "unit": "word", "durationMs": 500})", "{}"},
        {"neonSignal", "Neon Signal", u"Night Flight", false, R"({"fontFamily": "russoOne", "fillColor": 4290377983, "glow": {"color": 4280472558, "radiusEm": 0.25}})",
         R"({"preset": "glowBloomIn", "durationMs": 500})", R"({"preset": "glowFadeOut", "durationMs": 500})", R"({"behaviors": [{"name": "glowBreathe", "intensity": 1}]})"},
        {"comicBurst", "Comic Burst", u"LET\u2019S GO!", false, R"({"fontFamily": "bangers", "fontSizeFrac": 0.1, "fillColor": 4294828103, "strokeWidthEm": 0.06, "strokeColor": 4278190080, "background": {"color": 4292943176, "shape": "burst"}})",
         R"({"preset": "wordPunchIn", "unit": "word", "durationMs": 500})", R"({"preset": "popOut", "durationMs": 500})", R"({"particles": [{"preset": "exclamationBurst", "at": "inEnd", "count": 16}]})"},
        {"heartFloat", "Heart Float", u"Best Day Ever", false, R"({"fontFamily": "pacifico", "fillColor": 4294960358, "glow": {"color": 4294668677, "radiusEm": 0.18}, "accentColor": 4294668677})",
         R"({"preset": "riseIn", "durationMs": 500})", R"({"preset": "fadeOut", "durationMs": 500})",
         R"({"particles": [{"preset": "heartFloat", "at": "loop", "color": 4294668677, "count": 12}, {"preset": "heartBurst", "at": "inEnd", "count": 14}]})"},
        {"flightPath", "Flight Path", u"Above the Clouds", false, R"({"fontFamily": "montserrat", "fontWeightIndex": 700, "glow": {"color": 4281908728, "radiusEm": 0.14}, "accentColor": 4281908728})",
         R"({"preset": "gradientWipeIn", "durationMs": 500})", R"({"preset": "fadeOut", "durationMs": 500})",
         R"({"particles": [{"preset": "routeDots", "at": "loop", "color": 4281908728, "count": 10}, {"preset": "planeTrail", "at": "loop", "color": 4294967295, "count": 3}],
             "layout": {"path": [{"x": 0.08, "y": 0.68}, {"x": 0.32, "y": 0.34}, {"x": 0.68, "y": 0.28}, {"x": 0.92, "y": 0.62}], "closed": false, "orientToPath": true, "anchor": {"x": 0.5, "y": 0.5}}})"},
        {"endCard", "End Card", u"Thanks for watching", false, R"({"fontWeightIndex": 700, "background": {"color": 3004110634, "paddingEm": 0.55, "shape": "rect"}})",
         R"({"preset": "blurFadeIn", "durationMs": 900})", R"({"preset": "glowFadeOut", "durationMs": 900})", R"({"behaviors": [{"name": "breatheSoft", "intensity": 0.45}]})"},
    };
    const auto& presets = textCreationPresets();
    ASSERT_EQ(presets.size(), std::size(expected));
    for (size_t i = 0; i < presets.size(); ++i) {
        const auto& e = expected[i];
        const auto& p = presets[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(p.id, QString(e.id));
        EXPECT_EQ(p.label, QString(e.label));
        EXPECT_EQ(p.data.content, QString::fromUtf16(e.content));
        EXPECT_EQ(p.placement, e.lowerThird ? TextOverlayPlacementHint::lowerThird() : TextOverlayPlacementHint::centred());
        EXPECT_EQ(p.data.style, styleWith(e.style));
        // The motion of a creation preset sits in aiAnim, and the plain animations keep their
        // defaults.
        EXPECT_EQ(p.data.animations, TextOverlayAnimations{});
        EXPECT_FALSE(p.data.presetId || p.data.sourceAiMediaId);
        EXPECT_EQ(p.data.aiSpecVersion, 1);
        EXPECT_EQ(p.data.creationPresetId, p.id);

        // The extras are the base object and the two phases are added to it, giving one JSON
        // object for fromJson. Extras of "{}" leave just "in" and "out"; behaviors, particles and
        // layout appear only in the rows that name them.
        ordered_json anim = ordered_json::parse(e.extras);
        anim["in"] = ordered_json::parse(e.in);
        anim["out"] = ordered_json::parse(e.out);
        ASSERT_TRUE(p.data.aiAnim);
        EXPECT_EQ(*p.data.aiAnim, TextAiAnim::fromJson(anim));

        const ordered_json written = p.data.toJson();
        EXPECT_EQ(written["creationPresetId"], e.id);
        EXPECT_EQ(written["aiSpecVersion"], 1);
        // Writing the data and reading it back must give an equal record, so a field that toJson
        // drops or fromJson misreads shows up for any preset that uses it.
        EXPECT_EQ(TextOverlayData::fromJson(written), p.data);
    }
    EXPECT_EQ(presets[8].data.content.at(3).unicode(), 0x2019);
}
