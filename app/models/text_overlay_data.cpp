/*
 * Reads, writes, compares and edits the record of a text title with its nested style and animation
 * records. Reading starts from default values, so a sparse record still gives a complete title;
 * three text fields throw instead when they hold the wrong type. TextOverlayData::fromJson works
 * down through the style and animation readers, and toJson follows the same path outward. Font
 * size, outline, blur and glow are limited on reading, not in copyWith, which stores what it is
 * given. Edits return a new object and leave their source unchanged.
 */
#include "app/models/text_overlay_data.h"

#include "app/models/text_json_io.h"

namespace kestrovan {

using nlohmann::ordered_json;
using namespace textjson;

namespace {

// Applied when TextAnimSpec is read: a stored 50 becomes 100 and a stored 400000 becomes 300000.
constexpr int kMinAnimDurationMs = 100;
constexpr int kMaxAnimDurationMs = 300000;

// A string, or none for a missing key or null; any other type is a damaged record.
std::optional<QString> requiredStringOrNull(const ordered_json& object, const char* key) {
    const ordered_json& value = field(object, key);
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) {
        // A "content" of 5 gives: Text overlay "content" must be a string, not number.
        throw TextOverlayFormatError(std::string("Text overlay \"") + key + "\" must be a string, not " +
                                     value.type_name());
    }
    return QString::fromStdString(value.get<std::string>());
}

// No range is checked here, so an integer wider than 32 bits is passed on as read.
int64_t colorOr(const ordered_json& value, int64_t fallback) { return jsonInt(value).value_or(fallback); }

// Gives none when the value is not an object. An empty object still counts as present: "glow": {}
// yields a glow with default colour and radius, whereas leaving the key out yields no glow.
// Whatever Record::fromJson throws passes through.
template <typename Record>
std::optional<Record> objectRecord(const ordered_json& value) {
    if (const auto* object = jsonObject(value)) return Record::fromJson(*object);
    return std::nullopt;
}

// The widest outline, blur and glow the style editor offers. Stored titles are held to them on read:
// their cost grows with the width or radius in pixels, and a forged 65535 took minutes per frame.
constexpr double kMaxStrokeWidthEm = 0.12;
constexpr double kMaxShadowBlurEm = 0.5;
constexpr double kMaxGlowRadiusEm = 1.0;
// Far above any real title (the editor offers up to a fifth of the frame's height): every Em size and
// layout of the title follows from it, and a forged 1e308 made them infinite.
constexpr double kMaxFontSizeFrac = 4.0;

// For fields that always have a value, where an empty optional can only mean "leave as is". Fields
// that may themselves be absent go through replaced() instead, since their changes must tell
// "keep" from "clear".
template <typename T>
void keepOrSet(T& target, const std::optional<T>& value) {
    if (value) target = *value;
}

}  // namespace


// ---- Shadow, glow, background

TextShadowStyle TextShadowStyle::fromJson(const ordered_json& json) {
    // The default object supplies the fallbacks, so they cannot drift from the header. A blurEm of
    // 2 is read as 0.5, while the offsets are taken as given.
    const TextShadowStyle d;
    return {colorOr(field(json, "color"), d.color), clampedReal(field(json, "blurEm"), d.blurEm, 0.0, kMaxShadowBlurEm),
            realOr(field(json, "offsetXEm"), d.offsetXEm), realOr(field(json, "offsetYEm"), d.offsetYEm)};
}

ordered_json TextShadowStyle::toJson() const {
    // nlohmann turns a braced list into an object only if every element is a pair starting with a
    // string; one element of another form would make it an array.
    return ordered_json{{"color", color}, {"blurEm", blurEm}, {"offsetXEm", offsetXEm}, {"offsetYEm", offsetYEm}};
}

TextGlowStyle TextGlowStyle::fromJson(const ordered_json& json) {
    const TextGlowStyle d;
    // A radiusEm of 3 is read as 1, and a negative one as 0.
    return {colorOr(field(json, "color"), d.color), clampedReal(field(json, "radiusEm"), d.radiusEm, 0.0, kMaxGlowRadiusEm)};
}

ordered_json TextGlowStyle::toJson() const { return ordered_json{{"color", color}, {"radiusEm", radiusEm}}; }

TextBackgroundStyle TextBackgroundStyle::fromJson(const ordered_json& json) {
    TextBackgroundStyle background;
    background.color = colorOr(field(json, "color"), background.color);
    background.paddingEm = realOr(field(json, "paddingEm"), background.paddingEm);
    background.cornerRadiusEm = realOr(field(json, "cornerRadiusEm"), background.cornerRadiusEm);
    // Only the JSON value true counts; 1, "true" or a missing key all give false.
    background.fillCanvas = field(json, "fillCanvas") == true;
    // The name is not checked against the known shapes, so one this build does not know survives a
    // read and a write.
    background.shape = stringOr(field(json, "shape"), background.shape);
    return background;
}

ordered_json TextBackgroundStyle::toJson() const {
    return ordered_json{{"color", color},
                        {"paddingEm", paddingEm},
                        {"cornerRadiusEm", cornerRadiusEm},
                        {"fillCanvas", fillCanvas},
                        {"shape", stringJson(shape)}};
}

// ---- Style

TextOverlayStyle TextOverlayStyle::fromJson(const ordered_json& json) {
    TextOverlayStyle style;
    // A missing or null family keeps the default font id; another type throws and abandons the
    // whole title, not just its style.
    if (auto family = requiredStringOrNull(json, "fontFamily")) style.fontFamily = *family;
    // A stored 1e308 becomes 4 and a negative size becomes 0.
    style.fontSizeFrac = clampedReal(field(json, "fontSizeFrac"), style.fontSizeFrac, 0.0, kMaxFontSizeFrac);
    style.fontWeightIndex = jsonInt(field(json, "fontWeightIndex")).value_or(style.fontWeightIndex);
    style.italic = field(json, "italic") == true;
    style.letterSpacingEm = realOr(field(json, "letterSpacingEm"), style.letterSpacingEm);
    style.lineHeight = realOr(field(json, "lineHeight"), style.lineHeight);
    style.align = enumByNameOr(field(json, "align"), style.align);
    style.fillColor = colorOr(field(json, "fillColor"), style.fillColor);
    // This and the other optional fields have no fallback: a missing value stays absent, and
    // toJson then leaves the key out again.
    style.fillGradientColor = jsonInt(field(json, "fillGradientColor"));
    style.strokeWidthEm = clampedReal(field(json, "strokeWidthEm"), style.strokeWidthEm, 0.0, kMaxStrokeWidthEm);
    style.strokeColor = colorOr(field(json, "strokeColor"), style.strokeColor);
    style.shadow = objectRecord<TextShadowStyle>(field(json, "shadow"));
    style.glow = objectRecord<TextGlowStyle>(field(json, "glow"));
    style.background = objectRecord<TextBackgroundStyle>(field(json, "background"));
    style.accentColor = jsonInt(field(json, "accentColor"));
    style.highlightColor = jsonInt(field(json, "highlightColor"));
    style.gradientAngleDeg = jsonDouble(field(json, "gradientAngleDeg"));
    return style;
}

ordered_json TextOverlayStyle::toJson() const {
    ordered_json json{{"fontFamily", stringJson(fontFamily)},
                      {"fontSizeFrac", fontSizeFrac},
                      {"fontWeightIndex", fontWeightIndex},
                      {"italic", italic},
                      {"letterSpacingEm", letterSpacingEm},
                      {"lineHeight", lineHeight},
                      {"align", enumToJson(align)},
                      {"fillColor", fillColor}};
    // ordered_json keeps keys in insertion order, so this optional key is placed between the fill
    // and stroke keys. Moving these statements changes the order of the written text, though not
    // what is read back.
    putIfSet(json, "fillGradientColor", fillGradientColor);
    json["strokeWidthEm"] = strokeWidthEm;
    json["strokeColor"] = strokeColor;
    putIfSet(json, "shadow", shadow);
    putIfSet(json, "glow", glow);
    putIfSet(json, "background", background);
    putIfSet(json, "accentColor", accentColor);
    putIfSet(json, "highlightColor", highlightColor);
    putIfSet(json, "gradientAngleDeg", gradientAngleDeg);
    return json;
}

// Values are not clamped, so a strokeWidthEm of 0.5 set here stays 0.5 in this copy but comes back
// as 0.12 after being written and read.
TextOverlayStyle TextOverlayStyle::copyWith(const Changes& c) const {
    TextOverlayStyle copy = *this;
    keepOrSet(copy.fontFamily, c.fontFamily);
    keepOrSet(copy.fontSizeFrac, c.fontSizeFrac);
    keepOrSet(copy.fontWeightIndex, c.fontWeightIndex);
    keepOrSet(copy.italic, c.italic);
    keepOrSet(copy.letterSpacingEm, c.letterSpacingEm);
    keepOrSet(copy.lineHeight, c.lineHeight);
    keepOrSet(copy.align, c.align);
    keepOrSet(copy.fillColor, c.fillColor);
    // An optional field can be kept, set or cleared, which takes the three states of a
    // Replacement.
    copy.fillGradientColor = replaced(fillGradientColor, c.fillGradientColor);
    keepOrSet(copy.strokeWidthEm, c.strokeWidthEm);
    keepOrSet(copy.strokeColor, c.strokeColor);
    copy.shadow = replaced(shadow, c.shadow);
    copy.glow = replaced(glow, c.glow);
    copy.background = replaced(background, c.background);
    copy.accentColor = replaced(accentColor, c.accentColor);
    copy.highlightColor = replaced(highlightColor, c.highlightColor);
    copy.gradientAngleDeg = replaced(gradientAngleDeg, c.gradientAngleDeg);
    return copy;
}

// ---- Animations

TextAnimSpec TextAnimSpec::fromJson(const ordered_json& json) {
    TextAnimSpec spec;
    // The fallback is none although the member's default is fade, so an empty object reads as no
    // animation, with 500 ms and direction up.
    spec.kind = enumByNameOr(field(json, "kind"), TextAnimKind::none);
    spec.durationMs = clampedInt(field(json, "durationMs"), 500, kMinAnimDurationMs, kMaxAnimDurationMs);
    spec.direction = enumByNameOr(field(json, "direction"), TextAnimDirection::up);
    return spec;
}

ordered_json TextAnimSpec::toJson() const {
    return ordered_json{
        {"kind", enumToJson(kind)}, {"durationMs", durationMs}, {"direction", enumToJson(direction)}};
}

TextAnimSpec TextAnimSpec::copyWith(const Changes& c) const {
    TextAnimSpec copy = *this;
    keepOrSet(copy.kind, c.kind);
    keepOrSet(copy.durationMs, c.durationMs);
    keepOrSet(copy.direction, c.direction);
    return copy;
}

// Both names fall back to the struct's own defaults, so an unreadable loop means no loop at normal
// speed.
TextLoopSpec TextLoopSpec::fromJson(const ordered_json& json) {
    return {enumByNameOr(field(json, "kind"), TextLoopKind::none),
            enumByNameOr(field(json, "speed"), TextLoopSpeed::normal)};
}

ordered_json TextLoopSpec::toJson() const {
    return ordered_json{{"kind", enumToJson(kind)}, {"speed", enumToJson(speed)}};
}

TextLoopSpec TextLoopSpec::copyWith(const Changes& c) const {
    TextLoopSpec copy = *this;
    keepOrSet(copy.kind, c.kind);
    keepOrSet(copy.speed, c.speed);
    return copy;
}

// A missing or non-object "in" or "out" keeps the default spec, a 500 ms fade, whereas an object
// without a usable "kind" gives none. Switching an animation off therefore has to be stored as an
// object and not by dropping the key.
TextOverlayAnimations TextOverlayAnimations::fromJson(const ordered_json& json) {
    TextOverlayAnimations animations;
    if (auto in = objectRecord<TextAnimSpec>(field(json, "in"))) animations.inAnim = *in;
    if (auto out = objectRecord<TextAnimSpec>(field(json, "out"))) animations.outAnim = *out;
    if (auto loop = objectRecord<TextLoopSpec>(field(json, "loop"))) animations.loopAnim = *loop;
    return animations;
}

// All three specs are written even when their kind is none, because a left-out "in" or "out" would
// be read back as a fade.
ordered_json TextOverlayAnimations::toJson() const {
    return ordered_json{{"in", inAnim.toJson()}, {"out", outAnim.toJson()}, {"loop", loopAnim.toJson()}};
}

// A spec is replaced whole; to change one member of it, call copyWith on that spec first and pass
// the result here.
TextOverlayAnimations TextOverlayAnimations::copyWith(const Changes& c) const {
    TextOverlayAnimations copy = *this;
    keepOrSet(copy.inAnim, c.inAnim);
    keepOrSet(copy.outAnim, c.outAnim);
    keepOrSet(copy.loopAnim, c.loopAnim);
    return copy;
}

// ---- Document

TextOverlayData TextOverlayData::fromJson(const ordered_json& json) {
    TextOverlayData data;
    // Without a style object the default style stays. A format error from the style's font family
    // is not caught here and reaches the caller.
    if (const auto* style = jsonObject(field(json, "style"))) data.style = TextOverlayStyle::fromJson(*style);
    if (const auto* animations = jsonObject(field(json, "animations")))
        data.animations = TextOverlayAnimations::fromJson(*animations);
    // Each read makes its own specification object, so two reads of the same JSON are equal by
    // value but do not share a pointer.
    if (auto anim = objectRecord<TextAiAnim>(field(json, "aiAnim")))
        data.aiAnim = std::make_shared<const TextAiAnim>(std::move(*anim));
    const auto version = jsonInt(field(json, "aiSpecVersion"));
    // A missing version, 0 or -3 all give 1, while 5 stays 5.
    data.aiSpecVersion = version && *version >= 1 ? *version : 1;
    // A missing or null content keeps the placeholder text, but an empty string is a value and
    // replaces it.
    if (auto content = requiredStringOrNull(json, "content")) data.content = *content;
    data.presetId = requiredStringOrNull(json, "presetId");
    // Unlike presetId, these two ids read as none when they hold the wrong type, and do not throw.
    data.sourceAiMediaId = stringValue(field(json, "sourceAiMediaId"));
    data.creationPresetId = stringValue(field(json, "creationPresetId"));
    return data;
}

ordered_json TextOverlayData::toJson() const {
    ordered_json json{{"content", stringJson(content)}, {"style", style.toJson()}, {"animations", animations.toJson()}};
    putIfSet(json, "presetId", presetId);
    // The version describes the specification, so it is written only along with one; a title
    // without an animation reads back with version 1.
    if (aiAnim) {
        json["aiAnim"] = aiAnim->toJson();
        json["aiSpecVersion"] = aiSpecVersion;
    }
    putIfSet(json, "sourceAiMediaId", sourceAiMediaId);
    putIfSet(json, "creationPresetId", creationPresetId);
    return json;
}

// Written out by hand because a defaulted comparison would compare the aiAnim pointers, making a
// title unequal to its own reloaded form.
bool TextOverlayData::operator==(const TextOverlayData& other) const {
    return content == other.content && style == other.style && animations == other.animations &&
           presetId == other.presetId && textAiAnimEquals(aiAnim, other.aiAnim) &&
           aiSpecVersion == other.aiSpecVersion && sourceAiMediaId == other.sourceAiMediaId &&
           creationPresetId == other.creationPresetId;
}

TextOverlayData TextOverlayData::copyWith(const Changes& c) const {
    TextOverlayData copy = *this;
    keepOrSet(copy.content, c.content);
    keepOrSet(copy.style, c.style);
    keepOrSet(copy.animations, c.animations);
    copy.presetId = replaced(presetId, c.presetId);
    // There are three cases: no change keeps sharing the current object, a change to none drops
    // it, and a new value is copied into a fresh object. Other titles holding the old pointer
    // therefore never see the edit.
    if (c.aiAnim) copy.aiAnim = *c.aiAnim ? std::make_shared<const TextAiAnim>(**c.aiAnim) : nullptr;
    copy.sourceAiMediaId = replaced(sourceAiMediaId, c.sourceAiMediaId);
    return copy;
}

// Differs from a default-built TextOverlayData in the preset id alone. It is built once on first
// use and is const, so a caller edits its own copy.
const TextOverlayData& defaultTextOverlay() {
    static const TextOverlayData text = [] {
        TextOverlayData t;
        t.presetId = QStringLiteral("clean");
        return t;
    }();
    return text;
}

}  // namespace kestrovan
