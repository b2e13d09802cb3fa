/*
 * Converts an AI title's animation between JSON and plain value structs, and makes edited copies
 * of it. Reading starts at TextAiAnim::fromJson and descends into phases, loop, particles,
 * behaviors and layout, filling in defaults and limiting numbers on the way; optional parts that
 * cannot be used are left empty. Writing walks the same tree and does not check ranges again, so
 * values set in code go out as they are. Key order and the choice between a null and an absent key
 * both matter, because the resulting text can seed the animation's randomness.
 */
#include "app/models/text_ai_anim.h"

#include "app/models/text_json_io.h"

namespace kestrovan {

using nlohmann::ordered_json;

namespace {

using namespace textjson;

// Clamps in 64 bits before narrowing, so 3000000000 becomes 2147483647 instead of wrapping, and -5
// becomes 0. A missing seed stays empty, which is distinct from a seed of 0.
std::optional<int> optionalSeed(const ordered_json& value) {
    const auto read = jsonInt(value);
    if (!read) return std::nullopt;
    return static_cast<int>(std::clamp<int64_t>(*read, 0, 2147483647));
}

std::vector<TextAiTrack> tracksFrom(const ordered_json& value) {
    return jsonObjectList<TextAiTrack>(value, TextAiTrack::fromJson);
}

}  // namespace


// ---- TextAiPoint

TextAiPoint TextAiPoint::fromJson(const ordered_json& json) {
    // The arguments after the value are default, lowest and highest: a missing x gives 0.5, while
    // 1.4 gives 1.
    return {clampedReal(field(json, "x"), 0.5, 0, 1), clampedReal(field(json, "y"), 0.5, 0, 1)};
}

ordered_json TextAiPoint::toJson() const { return ordered_json{{"x", x}, {"y", y}}; }

// ---- TextAiTrack

TextAiTrack TextAiTrack::fromJson(const ordered_json& json) {
    // The expression is kept as text and not parsed here, so a malformed one gets through to
    // whoever evaluates it.
    return {stringOr(field(json, "prop"), QString()), stringOr(field(json, "expr"), QStringLiteral("0"))};
}

// toStdString yields UTF-8, the encoding the JSON library expects of its strings.
ordered_json TextAiTrack::toJson() const { return ordered_json{{"prop", prop.toStdString()}, {"expr", expr.toStdString()}}; }

// ---- TextAiPhaseTiming

std::optional<TextAiPhaseTiming> TextAiPhaseTiming::fromJson(const ordered_json& json) {
    // The match is case-sensitive. An object holding nothing but the right mode is enough and gets
    // 400 and 160.
    if (!json.is_object() || field(json, "mode") != "fixedRate") return std::nullopt;
    return TextAiPhaseTiming{clampedInt(field(json, "intervalMs"), 400, 25, 10000),
                             clampedInt(field(json, "transitionMs"), 160, 25, 3000)};
}

ordered_json TextAiPhaseTiming::toJson() const {
    // The struct has no mode field, so the literal is written here; without it fromJson would
    // refuse the object.
    return ordered_json{{"mode", "fixedRate"}, {"intervalMs", intervalMs}, {"transitionMs", transitionMs}};
}

// ---- TextAiBeam

std::optional<TextAiBeam> TextAiBeam::fromJson(const ordered_json& json) {
    const auto style = stringValue(field(json, "style"));
    if (!style || style->isEmpty()) return std::nullopt;
    // A beam without a colour is still a beam. Colours are held in 64 bits because an opaque ARGB
    // value such as 0xFFFF0000 (4294901760) does not fit a signed 32-bit int.
    return TextAiBeam{*style, jsonInt(field(json, "color"))};
}

ordered_json TextAiBeam::toJson() const {
    return ordered_json{{"style", style.toStdString()}, {"color", optionalJson(color)}};
}

// ---- TextAiBehavior

TextAiBehavior TextAiBehavior::fromJson(const ordered_json& json) {
    TextAiBehavior behavior;
    behavior.name = stringOr(field(json, "name"), QString());
    // The lower limits lie above zero, so an intensity or speed of 0 in the JSON is raised to 0.3
    // or 0.25 and does not switch the behavior off.
    behavior.intensity = clampedReal(field(json, "intensity"), 1, 0.3, 2);
    behavior.speed = clampedReal(field(json, "speed"), 1, 0.25, 4);
    // An unknown direction stays empty; no direction is assumed in its place.
    behavior.direction = enumByName<TextAiDirection>(EnumNames<TextAiDirection>::names, field(json, "direction"));
    return behavior;
}

ordered_json TextAiBehavior::toJson() const {
    return ordered_json{{"name", name.toStdString()},
                        {"intensity", intensity},
                        {"speed", speed},
                        {"direction", optionalJson(direction)}};
}

// ---- TextAiParticle

TextAiParticle TextAiParticle::fromJson(const ordered_json& json) {
    TextAiParticle particle;
    // Unlike a beam's style, a missing preset name does not reject the entry; it is kept with an
    // empty name.
    particle.preset = stringOr(field(json, "preset"), QString());
    particle.at = enumByNameOr(field(json, "at"), TextAiParticleAt::loop);
    particle.color = jsonInt(field(json, "color"));
    // A count of 0 or less becomes 1, and 100 becomes 40.
    particle.count = clampedInt(field(json, "count"), 12, 1, 40);
    particle.charset = stringValue(field(json, "charset"));
    particle.secondaryColor = jsonInt(field(json, "secondaryColor"));
    particle.size = clampedReal(field(json, "size"), 1, 0.25, 3);
    particle.spread = clampedReal(field(json, "spread"), 0.5, 0, 1);
    particle.speed = clampedReal(field(json, "speed"), 1, 0.25, 4);
    particle.direction = enumByName<TextAiDirection>(EnumNames<TextAiDirection>::names, field(json, "direction"));
    particle.seed = optionalSeed(field(json, "seed"));
    return particle;
}

// Keys go out in the order listed, so moving or renaming one changes the text of every particle.
ordered_json TextAiParticle::toJson() const {
    return ordered_json{{"preset", preset.toStdString()},
                        {"at", enumToJson(at)},
                        {"color", optionalJson(color)},
                        {"count", count},
                        {"charset", optionalJson(charset)},
                        {"secondaryColor", optionalJson(secondaryColor)},
                        {"size", size},
                        {"spread", spread},
                        {"speed", speed},
                        {"direction", optionalJson(direction)},
                        {"seed", optionalJson(seed)}};
}

// ---- TextAiLayout

std::optional<TextAiLayout> TextAiLayout::fromJson(const ordered_json& json) {
    if (!json.is_object()) return std::nullopt;
    TextAiLayout layout;
    layout.path = jsonObjectList<TextAiPoint>(field(json, "path"), TextAiPoint::fromJson);
    // A path outside the limits drops the whole layout; it is not trimmed or padded. With 2 or 11
    // points there is no layout, with 3 or 10 there is.
    if (layout.path.size() < 3 || layout.path.size() > 10) return std::nullopt;
    // Only a JSON true matches; 1, "true" and a missing key all give false.
    layout.closed = field(json, "closed") == true;
    layout.orientToPath = field(json, "orientToPath") == true;
    // Without an anchor object the centre (0.5, 0.5) stays; an anchor with just x gets 0.5 for y.
    if (const auto* anchor = jsonObject(field(json, "anchor"))) layout.anchor = TextAiPoint::fromJson(*anchor);
    return layout;
}

ordered_json TextAiLayout::toJson() const {
    return ordered_json{
        {"path", listJson(path)}, {"closed", closed}, {"orientToPath", orientToPath}, {"anchor", anchor.toJson()}};
}

// ---- TextAiPhase

TextAiPhase TextAiPhase::withPreset(const QString& preset) {
    // The other fields come from the member initialisers, which have to agree with the defaults in
    // fromJson; otherwise a phase missing from the JSON and one given as {} would differ.
    TextAiPhase phase;
    phase.preset = preset;
    return phase;
}

TextAiPhase TextAiPhase::fromJson(const ordered_json& json, const QString& defaultPreset) {
    TextAiPhase phase;
    phase.durationMs = clampedInt(field(json, "durationMs"), 500, 100, 300000);
    phase.unit = enumByNameOr(field(json, "unit"), TextAiUnit::block);
    phase.props = tracksFrom(field(json, "props"));
    // An absent key means the role's preset; a present non-string (null included) means none.
    if (json.is_object() && json.contains("preset")) {
        // Any string is accepted as it stands; it is not looked up among the known entrance or
        // exit names here.
        phase.preset = stringValue(json.at("preset"));
    } else {
        // toJson keeps the key even for an empty preset, so a phase without one stays that way
        // when read back and does not regain its fade.
        phase.preset = defaultPreset;
    }
    // Tested first so that an absent stagger stays empty and does not turn into 0; 0.9 becomes
    // 0.7.
    if (const auto stagger = jsonDouble(field(json, "stagger"))) phase.stagger = std::clamp(*stagger, 0.0, 0.7);
    phase.direction = enumByName<TextAiDirection>(EnumNames<TextAiDirection>::names, field(json, "direction"));
    phase.beam = TextAiBeam::fromJson(field(json, "beam"));
    phase.order = enumByNameOr(field(json, "order"), TextAiOrder::forward);
    phase.seed = optionalSeed(field(json, "seed"));
    phase.falloff = enumByName<TextAiFalloff>(EnumNames<TextAiFalloff>::names, field(json, "falloff"));
    phase.timing = TextAiPhaseTiming::fromJson(field(json, "timing"));
    return phase;
}

ordered_json TextAiPhase::toJson() const {
    return ordered_json{{"durationMs", durationMs},
                        {"unit", enumToJson(unit)},
                        {"props", listJson(props)},
                        {"preset", optionalJson(preset)},
                        {"stagger", optionalJson(stagger)},
                        {"direction", optionalJson(direction)},
                        {"beam", optionalJson(beam)},
                        {"order", enumToJson(order)},
                        {"seed", optionalJson(seed)},
                        {"falloff", optionalJson(falloff)},
                        {"timing", optionalJson(timing)}};
}

TextAiPhase TextAiPhase::copyWith(const Changes& changes) const {
    TextAiPhase copy = *this;
    if (changes.durationMs) copy.durationMs = *changes.durationMs;
    if (changes.unit) copy.unit = *changes.unit;
    if (changes.props) copy.props = *changes.props;
    // preset, direction and timing may themselves be empty, so an empty std::optional could not
    // tell "keep" from "clear". They go through replaced for that reason, while the plain fields
    // use an empty optional to mean "keep".
    copy.preset = replaced(preset, changes.preset);
    copy.direction = replaced(direction, changes.direction);
    if (changes.order) copy.order = *changes.order;
    copy.timing = replaced(timing, changes.timing);
    return copy;
}

// ---- TextAiLoop

TextAiLoop TextAiLoop::fromJson(const ordered_json& json) {
    // A loop given as {} is still a loop, with a 2000 ms period and no tracks.
    TextAiLoop loop;
    loop.periodMs = clampedInt(field(json, "periodMs"), 2000, 600, 5000);
    loop.unit = enumByNameOr(field(json, "unit"), TextAiUnit::block);
    loop.props = tracksFrom(field(json, "props"));
    loop.order = enumByNameOr(field(json, "order"), TextAiOrder::forward);
    loop.seed = optionalSeed(field(json, "seed"));
    // An unknown falloff stays empty, whereas an unknown order or loopMode falls back to forward
    // or wrap, since those fields must hold a value.
    loop.falloff = enumByName<TextAiFalloff>(EnumNames<TextAiFalloff>::names, field(json, "falloff"));
    loop.loopMode = enumByNameOr(field(json, "loopMode"), TextAiLoopMode::wrap);
    return loop;
}

ordered_json TextAiLoop::toJson() const {
    return ordered_json{{"periodMs", periodMs},
                        {"unit", enumToJson(unit)},
                        {"props", listJson(props)},
                        {"order", enumToJson(order)},
                        {"seed", optionalJson(seed)},
                        {"falloff", optionalJson(falloff)},
                        {"loopMode", enumToJson(loopMode)}};
}

// ---- TextAiAnim

TextAiAnim TextAiAnim::fromJson(const ordered_json& json) {
    TextAiAnim anim;
    // Without an "in" object the phase keeps the fadeIn preset from its initialiser. With one, the
    // role's name is passed along for use when the preset key is absent, so both places must name
    // the same preset.
    if (const auto* in = jsonObject(field(json, "in"))) anim.inPhase = TextAiPhase::fromJson(*in, QStringLiteral("fadeIn"));
    if (const auto* out = jsonObject(field(json, "out")))
        anim.outPhase = TextAiPhase::fromJson(*out, QStringLiteral("fadeOut"));
    if (const auto* loop = jsonObject(field(json, "loop"))) anim.loop = TextAiLoop::fromJson(*loop);
    anim.scrambleSet = stringValue(field(json, "scrambleSet"));
    anim.particles = jsonObjectList<TextAiParticle>(field(json, "particles"), TextAiParticle::fromJson);
    anim.behaviors = jsonObjectList<TextAiBehavior>(field(json, "behaviors"), TextAiBehavior::fromJson);
    // Gets the raw value because it tests for an object itself. A bad layout is dropped alone and
    // the rest of the animation stays.
    anim.layout = TextAiLayout::fromJson(field(json, "layout"));
    return anim;
}

ordered_json TextAiAnim::toJson() const {
    ordered_json json{{"in", inPhase.toJson()},
                      {"out", outPhase.toJson()},
                      {"loop", optionalJson(loop)},
                      {"scrambleSet", optionalJson(scrambleSet)},
                      {"particles", listJson(particles)},
                      {"behaviors", listJson(behaviors)}};
    // The one key left out when empty; loop and scrambleSet keep theirs. Adding a null here would
    // change the text of every animation that has no layout.
    if (layout) json["layout"] = layout->toJson();
    return json;
}

bool textAiAnimEquals(const std::shared_ptr<const TextAiAnim>& a, const std::shared_ptr<const TextAiAnim>& b) {
    // Two empty pointers are equal, one empty pointer is not, and past this point both can be
    // dereferenced.
    if (!a || !b) return !a && !b;
    // The pointer test skips the deep comparison when both share one object.
    return a == b || *a == *b;
}

TextAiAnim TextAiAnim::copyWith(const Changes& changes) const {
    TextAiAnim copy = *this;
    if (changes.inPhase) copy.inPhase = *changes.inPhase;
    if (changes.outPhase) copy.outPhase = *changes.outPhase;
    if (changes.behaviors) copy.behaviors = *changes.behaviors;
    // Goes through replaced so that a change can also remove the layout.
    copy.layout = replaced(layout, changes.layout);
    return copy;
}

}  // namespace kestrovan
