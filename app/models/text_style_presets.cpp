/*
 * Builds the table of ready-made title looks once and copies a chosen one onto a title. Each
 * preset starts from a default-constructed TextOverlayStyle and overrides a few fields, so
 * applying it replaces the whole style, not just the fields it names. Animations are optional and
 * travel separately from the style. The small helpers above the table only shorten its rows.
 */
#include "app/models/text_style_presets.h"

namespace kestrovan {

namespace {

TextAnimSpec anim(TextAnimKind kind, int durationMs, TextAnimDirection direction = TextAnimDirection::up) {
    return {kind, durationMs, direction};
}

// The loop speed is fixed at normal, even for presets whose loop kind is none.
TextOverlayAnimations animations(TextAnimSpec in, TextAnimSpec out, TextLoopKind loop = TextLoopKind::none) {
    return {in, out, {loop, TextLoopSpeed::normal}};
}

// Id and label are read as Latin-1, so other characters in these literals would come out garbled.
TextStylePreset preset(const char* id, const char* label, TextOverlayStyle style,
                       std::optional<TextOverlayAnimations> animations = std::nullopt) {
    return {QString::fromLatin1(id), QString::fromLatin1(label), std::move(style), std::move(animations)};
}

std::vector<TextStylePreset> buildStylePresets() {
    using Kind = TextAnimKind;
    // Fields a preset leaves out keep these defaults; "clean", for instance, names no font and so
    // takes the default one.
    const TextOverlayStyle base;
    std::vector<TextStylePreset> presets;

    // Designated initializers must follow the declaration order of copyWith's argument struct,
    // here and in the rows below. Colours carry alpha in the top byte: 0x66 is 102 of 255, or 40 %
    // black.
    presets.push_back(preset("clean", "Clean", base.copyWith({.shadow = setValue(TextShadowStyle{0x66000000, 0.12, 0.03, 0.05})})));
    // fontFamily takes an id from the title font table, not a family name; textOverlayFontById
    // turns a misspelt id into Inter without a warning.
    presets.push_back(preset("caption", "Caption",
                             base.copyWith({.fontFamily = "montserrat", .fontWeightIndex = 800, .strokeWidthEm = 0.07,
                                            .strokeColor = 0xFF000000})));
    presets.push_back(preset("pill", "Pill",
                             base.copyWith({.fontFamily = "poppins",
                                            .background = setValue(TextBackgroundStyle{0x8C0F172A, 0.4, 0.35, false, "rect"})})));
    presets.push_back(preset("banner", "Banner",
                             base.copyWith({.fontFamily = "oswald", .align = TextOverlayAlign::left,
                                            .background = setValue(TextBackgroundStyle{0x99000000, 0.5, 0, true, "rect"})}),
                             animations(anim(Kind::slide, 500, TextAnimDirection::left),
                                        anim(Kind::slide, 500, TextAnimDirection::left))));
    // The one preset with a running loop: it flickers between a 500 ms fade in and a 500 ms fade
    // out.
    presets.push_back(preset("neon", "Neon",
                             base.copyWith({.fontFamily = "russoOne", .fillColor = 0xFFB9F8FF,
                                            .glow = setValue(TextGlowStyle{0xFF22D3EE, 0.3})}),
                             animations(anim(Kind::fade, 500), anim(Kind::fade, 500), TextLoopKind::flicker)));
    // The fill has alpha 0, so the letters are hollow and the opaque white stroke alone draws
    // them.
    presets.push_back(preset("outline", "Outline",
                             base.copyWith({.fontFamily = "archivoBlack", .fillColor = 0x00FFFFFF, .strokeWidthEm = 0.045,
                                            .strokeColor = 0xFFFFFFFF})));
    presets.push_back(preset("shadowed", "Shadowed",
                             base.copyWith({.fontFamily = "anton", .shadow = setValue(TextShadowStyle{0xE6000000, 0, 0.07, 0.09})})));
    // The template argument is spelled out because 0xFFA78BFA does not fit a 32-bit int and would
    // be deduced as unsigned int.
    presets.push_back(preset("gradient", "Gradient",
                             base.copyWith({.fontFamily = "poppins", .fontWeightIndex = 800, .fillColor = 0xFF6EE7FF,
                                            .fillGradientColor = setValue<int64_t>(0xFFA78BFA)})));
    presets.push_back(preset("minimal", "Minimal",
                             base.copyWith({.fontFamily = "montserrat", .fontWeightIndex = 300, .letterSpacingEm = 0.25}),
                             animations(anim(Kind::expand, 900), anim(Kind::fade, 700))));
    presets.push_back(preset("impact", "Impact",
                             base.copyWith({.fontFamily = "bebasNeue", .fontWeightIndex = 700, .letterSpacingEm = 0.02,
                                            .strokeWidthEm = 0.03, .strokeColor = 0xFF111111,
                                            .shadow = setValue(TextShadowStyle{0x99000000, 0.1, 0.03, 0.05})}),
                             animations(anim(Kind::pop, 400), anim(Kind::zoom, 300))));
    return presets;
}

}  // namespace

const std::vector<TextStylePreset>& textStylePresets() {
    // Built on the first call and kept for the rest of the run, so references to its entries stay
    // valid.
    static const std::vector<TextStylePreset> presets = buildStylePresets();
    return presets;
}

// Returns a changed copy and leaves `data` alone. Since absent animations keep the title's own,
// applying "clean" to a title that had "neon" replaces the look but leaves the flicker running.
TextOverlayData applyTextStylePreset(const TextOverlayData& data, const TextStylePreset& preset) {
    return data.copyWith({.style = preset.style, .animations = preset.animations, .presetId = setValue(preset.id)});
}

}  // namespace kestrovan
