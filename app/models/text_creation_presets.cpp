/*
 * Builds the table of ready-made titles once and hands out the same list on every call. Small
 * helpers turn literal names, colours and numbers into phase, behaviour, particle and background
 * records; rows of Entry combine them with a style derived from the default one, and build()
 * converts each row into a finished preset. The styles come from copyWith and not from JSON, so
 * the limits applied on reading are not applied to these values. Each preset holds its AI
 * animation by shared pointer, and titles copied from it go on sharing that object until an edit
 * replaces it.
 */
#include "app/models/text_creation_presets.h"

namespace kestrovan {

namespace {

using Unit = TextAiUnit;

// The unit and duration are assigned after withPreset, so they win over whatever it filled in,
// while the other members stay as it left them.
TextAiPhase phase(const char* preset, Unit unit, int durationMs) {
    TextAiPhase p = TextAiPhase::withPreset(QString::fromLatin1(preset));
    p.unit = unit;
    p.durationMs = durationMs;
    return p;
}

// Name and intensity vary by row; the last two members are the same for every behaviour in the
// table.
TextAiBehavior behavior(const char* name, double intensity) { return {QString::fromLatin1(name), intensity, 1, std::nullopt}; }

// Leaving out the colour stores none, so the record itself then names no colour.
TextAiParticle particle(const char* preset, TextAiParticleAt at, int count, std::optional<int64_t> color = std::nullopt) {
    TextAiParticle p;
    p.preset = QString::fromLatin1(preset);
    p.at = at;
    p.color = color;
    p.count = count;
    return p;
}

// The values are positional and must follow the member order of TextBackgroundStyle. The 0.3 is
// the corner radius, equal to that struct's default; a row cannot choose another one through this
// helper.
TextBackgroundStyle background(int64_t color, double paddingEm, bool fillCanvas, const char* shape) {
    return {color, paddingEm, 0.3, fillCanvas, QString::fromLatin1(shape)};
}

// One row of the table, filled by position. The last three members have defaults, so a row can
// stop after its out phase; a row with particles but no behaviours writes {} to hold the place.
// The content is a QString, unlike the id and label, because two titles contain a character
// outside Latin-1.
struct Entry {
    const char* id;
    const char* label;
    QString content;
    TextOverlayPlacementHint placement;
    TextOverlayStyle style;
    TextAiPhase in;
    TextAiPhase out;
    std::vector<TextAiBehavior> behaviors = {};
    std::vector<TextAiParticle> particles = {};
    std::optional<TextAiLayout> layout = std::nullopt;
};

// The classic animations in data stay at their defaults, since they are ignored while aiAnim is
// set. The id goes into both the preset and the title data, so a title still names its preset once
// it is copied out of the list.
TextCreationPreset build(Entry e) {
    TextOverlayData data;
    data.content = e.content;
    data.style = e.style;
    TextAiAnim anim;
    anim.inPhase = e.in;
    anim.outPhase = e.out;
    anim.behaviors = e.behaviors;
    anim.particles = e.particles;
    anim.layout = e.layout;
    // The specification becomes const here: later edits must build a new object, because other
    // titles may point to this one.
    data.aiAnim = std::make_shared<const TextAiAnim>(std::move(anim));
    data.creationPresetId = QString::fromLatin1(e.id);
    return {QString::fromLatin1(e.id), QString::fromLatin1(e.label), data, e.placement};
}

std::vector<TextCreationPreset> buildCreationPresets() {
    using At = TextAiParticleAt;
    const auto centred = TextOverlayPlacementHint::centred();
    const auto lowerThird = TextOverlayPlacementHint::lowerThird();
    // The default style has no shadow, glow or background, so a row has just the ones it sets.
    const TextOverlayStyle base;
    // The typographic apostrophe, joined in as a QChar because fromLatin1 could not produce it.
    const QChar apostrophe(0x2019);

    // hookIn and kineticIn begin with the same preset, unit, duration and order; hookIn also sets
    // a falloff. They are built ahead of the table because phase() has no parameter for these
    // members.
    TextAiPhase hookIn = phase("wordPunchIn", Unit::word, 500);
    hookIn.order = TextAiOrder::centerOut;
    hookIn.falloff = TextAiFalloff::smooth;
    TextAiPhase typeIn = phase("typeOnIn", Unit::character, 1200);
    typeIn.beam = TextAiBeam{QStringLiteral("caret"), std::nullopt};
    TextAiPhase kineticIn = phase("wordPunchIn", Unit::word, 500);
    kineticIn.order = TextAiOrder::centerOut;
    const TextAiLayout flightPath{{{0.08, 0.68}, {0.32, 0.34}, {0.68, 0.28}, {0.92, 0.62}}, false, true, {0.5, 0.5}};

    // Row order becomes list order. Named members in copyWith must follow the declaration order of
    // TextOverlayStyle::Changes, or the row does not compile. Fields that may be absent from a
    // style are wrapped in setValue, while plain fields take the bare value. The accent colours
    // name int64_t explicitly because a literal such as 0xFF34D399 does not fit a 32-bit int and
    // has an unsigned type.
    const Entry entries[] = {
        {"simpleTitle", "Simple Title", "Your Title", centred,
         base.copyWith({.fontWeightIndex = 700, .shadow = setValue(TextShadowStyle{0xB3000000, 0.08, 0.03, 0.05})}),
         phase("riseIn", Unit::block, 700), phase("sinkOut", Unit::block, 650)},
        {"cleanLowerThird", "Lower Third", "Name\nRole", lowerThird,
         base.copyWith({.align = TextOverlayAlign::left, .background = setValue(background(0xCC0F172A, 0.35, true, "lowerThird"))}),
         phase("maskRiseIn", Unit::line, 650), phase("lineFadeOut", Unit::line, 600)},
        {"locationTag", "Location Tag", "Yosemite, CA", lowerThird,
         base.copyWith({.fontFamily = "montserrat", .fontWeightIndex = 700,
                        .background = setValue(background(0x8C0F172A, 0.35, false, "tag")),
                        .accentColor = setValue<int64_t>(0xFF34D399)}),
         phase("fadeIn", Unit::block, 500), phase("fadeOut", Unit::block, 500), {},
         {particle("locationPinPulse", At::loop, 4)}},
        {"chapterTitle", "Chapter Title", "Chapter 01", centred,
         base.copyWith({.fontFamily = "montserrat", .fontWeightIndex = 400, .letterSpacingEm = 0.28}),
         phase("lineFadeIn", Unit::line, 1000), phase("trackingOut", Unit::block, 900)},
        {"quoteReveal", "Quote Reveal", "Make it count", centred,
         base.copyWith({.fontFamily = "playfairDisplay", .fontWeightIndex = 700, .italic = true,
                        .background = setValue(background(0xAAEAB308, 0.35, false, "underline"))}),
         phase("lineFadeIn", Unit::line, 900), phase("fadeOut", Unit::block, 500), {behavior("underlineDraw", 0.5)}},
        {"tutorialCallout", "Callout", "Check this setting", lowerThird,
         base.copyWith({.align = TextOverlayAlign::left,
                        .background = setValue(background(0xDD0F172A, 0.35, false, "callout")),
                        .accentColor = setValue<int64_t>(0xFF22D3EE)}),
         phase("maskRiseIn", Unit::block, 500), phase("fadeOut", Unit::block, 500), {},
         {particle("arrowPulse", At::loop, 3)}},
        {"hookHeadline", "Hook Headline", "Watch this", centred,
         base.copyWith({.fontFamily = "anton", .fontSizeFrac = 0.1, .strokeWidthEm = 0.05, .strokeColor = 0xFF000000}),
         hookIn, phase("fadeOut", Unit::block, 500), {behavior("impactShake", 0.45)}},
        {"typewriterCursor", "Typewriter", "New mission", centred,
         base.copyWith({.fontFamily = "jetbrainsMono", .accentColor = setValue<int64_t>(0xFF22D3EE)}), typeIn,
         phase("typeOffOut", Unit::character, 800), {behavior("caretBlink", 1)}},
        {"kineticPop", "Kinetic Pop", QStringLiteral("Let") + apostrophe + QStringLiteral("s go"), centred,
         base.copyWith({.fontFamily = "poppins", .fontWeightIndex = 900, .fillColor = 0xFFF472B6,
                        .accentColor = setValue<int64_t>(0xFFFACC15)}),
         kineticIn, phase("popOut", Unit::block, 500), {behavior("rubberBounce", 0.6)}},
        {"rollingUpdate", "Rolling Update", "Update incoming", lowerThird,
         base.copyWith({.fontFamily = "oswald", .background = setValue(background(0x8C0F172A, 0.35, true, "lowerThird"))}),
         phase("rollIn", Unit::word, 500), phase("rollOut", Unit::word, 500)},
        {"neonSignal", "Neon Signal", "Night Flight", centred,
         base.copyWith({.fontFamily = "russoOne", .fillColor = 0xFFB9F8FF, .glow = setValue(TextGlowStyle{0xFF22D3EE, 0.25})}),
         phase("glowBloomIn", Unit::block, 500), phase("glowFadeOut", Unit::block, 500), {behavior("glowBreathe", 1)}},
        {"comicBurst", "Comic Burst", QStringLiteral("LET") + apostrophe + QStringLiteral("S GO!"), centred,
         base.copyWith({.fontFamily = "bangers", .fontSizeFrac = 0.1, .fillColor = 0xFFFDE047, .strokeWidthEm = 0.06,
                        .strokeColor = 0xFF000000, .background = setValue(background(0xFFE11D48, 0.35, false, "burst"))}),
         phase("wordPunchIn", Unit::word, 500), phase("popOut", Unit::block, 500), {},
         {particle("exclamationBurst", At::inEnd, 16)}},
        {"heartFloat", "Heart Float", "Best Day Ever", centred,
         base.copyWith({.fontFamily = "pacifico", .fillColor = 0xFFFFE4E6, .glow = setValue(TextGlowStyle{0xFFFB7185, 0.18}),
                        .accentColor = setValue<int64_t>(0xFFFB7185)}),
         phase("riseIn", Unit::block, 500), phase("fadeOut", Unit::block, 500), {},
         {particle("heartFloat", At::loop, 12, 0xFFFB7185), particle("heartBurst", At::inEnd, 14)}},
        {"flightPath", "Flight Path", "Above the Clouds", centred,
         base.copyWith({.fontFamily = "montserrat", .fontWeightIndex = 700, .glow = setValue(TextGlowStyle{0xFF38BDF8, 0.14}),
                        .accentColor = setValue<int64_t>(0xFF38BDF8)}),
         phase("gradientWipeIn", Unit::block, 500), phase("fadeOut", Unit::block, 500), {},
         {particle("routeDots", At::loop, 10, 0xFF38BDF8), particle("planeTrail", At::loop, 3, 0xFFFFFFFF)}, flightPath},
        {"endCard", "End Card", "Thanks for watching", centred,
         base.copyWith({.fontWeightIndex = 700, .background = setValue(background(0xB30F172A, 0.55, false, "rect"))}),
         phase("blurFadeIn", Unit::block, 900), phase("glowFadeOut", Unit::block, 900), {behavior("breatheSoft", 0.45)}},
    };

    std::vector<TextCreationPreset> presets;
    for (const Entry& entry : entries) presets.push_back(build(entry));
    return presets;
}

}  // namespace

// The function-local static is built on the first call, and C++ guarantees one initialisation even
// if threads race to it. The reference stays valid until the program's static objects are
// destroyed.
const std::vector<TextCreationPreset>& textCreationPresets() {
    static const std::vector<TextCreationPreset> presets = buildCreationPresets();
    return presets;
}

}  // namespace kestrovan
