#pragma once

#include "app/models/text_ai_anim.h"
#include "app/util/parse_failure.h"
#include "app/util/replacement.h"

#include "app/util/enum_names.h"

#include <nlohmann/json_fwd.hpp>

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace kestrovan {

// The document of a text title: content, style, classic animations and an optional AI animation.
// Colours are ARGB integers (alpha in the top byte); sizes ending in Em are multiples of the
// title's font size in pixels. Readers never fail on optional values; writers write every field,
// defaults included, and leave out only absent optional ones; copies never clamp.

enum class TextAnimKind { none, fade, slide, wipe, zoom, pop, blur, typewriter, riseByLine, expand, spin, shake, glitch };
enum class TextAnimDirection { left, right, up, down };
enum class TextLoopKind { none, breathe, floating, pulse, wave, flicker, swing };
enum class TextLoopSpeed { slow, normal, fast };
enum class TextOverlayAlign { left, center, right };

// JSON names in declaration order ("float" is a C++ keyword, hence `floating`).
template <>
struct EnumNames<TextAnimKind> {
    static constexpr std::array<std::string_view, 13> names{
        "none", "fade", "slide", "wipe", "zoom", "pop", "blur", "typewriter", "riseByLine", "expand",
        "spin", "shake", "glitch"};
};
template <>
struct EnumNames<TextAnimDirection> {
    static constexpr std::array<std::string_view, 4> names{"left", "right", "up", "down"};
};
template <>
struct EnumNames<TextLoopKind> {
    static constexpr std::array<std::string_view, 7> names{
        "none", "breathe", "float", "pulse", "wave", "flicker", "swing"};
};
template <>
struct EnumNames<TextLoopSpeed> {
    static constexpr std::array<std::string_view, 3> names{"slow", "normal", "fast"};
};
template <>
struct EnumNames<TextOverlayAlign> {
    static constexpr std::array<std::string_view, 3> names{"left", "center", "right"};
};


// A text record whose "content", "presetId" or "fontFamily" is neither a string nor null.
class TextOverlayFormatError : public std::runtime_error, public ParseFailureMarker {
public:
    using std::runtime_error::runtime_error;
};

struct TextShadowStyle {
    int64_t color = 0xB3000000;
    double blurEm = 0.08;
    double offsetXEm = 0.03;
    double offsetYEm = 0.05;

    static TextShadowStyle fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextShadowStyle&) const = default;
};

struct TextGlowStyle {
    int64_t color = 0xFF6EE7FF;
    double radiusEm = 0.25;

    static TextGlowStyle fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextGlowStyle&) const = default;
};

struct TextBackgroundStyle {
    int64_t color = 0x8C0F172A;
    double paddingEm = 0.35;
    double cornerRadiusEm = 0.3;
    bool fillCanvas = false;
    QString shape = QStringLiteral("rect");  // any name is kept; unknown ones draw as "rect"

    static TextBackgroundStyle fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextBackgroundStyle&) const = default;
};

struct TextOverlayStyle {
    QString fontFamily = QStringLiteral("inter");  // a font id of the font table, not a family name
    double fontSizeFrac = 0.07;
    int64_t fontWeightIndex = 600;  // stored as given; the painters round and clamp to 100..900
    bool italic = false;
    double letterSpacingEm = 0;
    double lineHeight = 1.2;
    TextOverlayAlign align = TextOverlayAlign::center;
    int64_t fillColor = 0xFFFFFFFF;
    std::optional<int64_t> fillGradientColor;
    double strokeWidthEm = 0;
    int64_t strokeColor = 0xFF000000;
    std::optional<TextShadowStyle> shadow;
    std::optional<TextGlowStyle> glow;
    std::optional<TextBackgroundStyle> background;
    std::optional<int64_t> accentColor;
    std::optional<int64_t> highlightColor;
    std::optional<double> gradientAngleDeg;

    // Throws TextOverlayFormatError for a "fontFamily" that is neither a string nor null.
    static TextOverlayStyle fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextOverlayStyle&) const = default;

    struct Changes {
        std::optional<QString> fontFamily;
        std::optional<double> fontSizeFrac;
        std::optional<int64_t> fontWeightIndex;
        std::optional<bool> italic;
        std::optional<double> letterSpacingEm;
        std::optional<double> lineHeight;
        std::optional<TextOverlayAlign> align;
        std::optional<int64_t> fillColor;
        Replacement<int64_t> fillGradientColor;
        std::optional<double> strokeWidthEm;
        std::optional<int64_t> strokeColor;
        Replacement<TextShadowStyle> shadow;
        Replacement<TextGlowStyle> glow;
        Replacement<TextBackgroundStyle> background;
        Replacement<int64_t> accentColor;
        Replacement<int64_t> highlightColor;
        Replacement<double> gradientAngleDeg;
    };
    TextOverlayStyle copyWith(const Changes& changes) const;
};

struct TextAnimSpec {
    TextAnimKind kind = TextAnimKind::fade;
    int durationMs = 500;  // 100..300000 when read from JSON; copies store any value
    TextAnimDirection direction = TextAnimDirection::up;

    // A missing or unknown "kind" gives none (not fade).
    static TextAnimSpec fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextAnimSpec&) const = default;

    struct Changes {
        std::optional<TextAnimKind> kind;
        std::optional<int> durationMs;
        std::optional<TextAnimDirection> direction;
    };
    TextAnimSpec copyWith(const Changes& changes) const;
};

struct TextLoopSpec {
    TextLoopKind kind = TextLoopKind::none;
    TextLoopSpeed speed = TextLoopSpeed::normal;

    static TextLoopSpec fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextLoopSpec&) const = default;

    struct Changes {
        std::optional<TextLoopKind> kind;
        std::optional<TextLoopSpeed> speed;
    };
    TextLoopSpec copyWith(const Changes& changes) const;
};

struct TextOverlayAnimations {
    TextAnimSpec inAnim;
    TextAnimSpec outAnim;
    TextLoopSpec loopAnim;

    static TextOverlayAnimations fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextOverlayAnimations&) const = default;

    struct Changes {
        std::optional<TextAnimSpec> inAnim;
        std::optional<TextAnimSpec> outAnim;
        std::optional<TextLoopSpec> loopAnim;
    };
    TextOverlayAnimations copyWith(const Changes& changes) const;
};

struct TextOverlayData {
    QString content = QStringLiteral("Your text");  // "\n" separates lines
    TextOverlayStyle style;
    TextOverlayAnimations animations;  // ignored while aiAnim is set
    std::optional<QString> presetId;
    // One object shared by every copy of the title (stage cards, each export frame), so a compiled
    // animation can be kept per specification object. Never changed in place: edits make a new one.
    std::shared_ptr<const TextAiAnim> aiAnim;
    int64_t aiSpecVersion = 1;  // at least 1 when read
    std::optional<QString> sourceAiMediaId;
    std::optional<QString> creationPresetId;

    // Throws TextOverlayFormatError when "content", "presetId" or the style's "fontFamily" is
    // present and neither a string nor null; nothing else fails the read.
    static TextOverlayData fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    // Field by field, the AI specification by value.
    bool operator==(const TextOverlayData& other) const;

    struct Changes {
        std::optional<QString> content;
        std::optional<TextOverlayStyle> style;
        std::optional<TextOverlayAnimations> animations;
        Replacement<QString> presetId;
        Replacement<TextAiAnim> aiAnim;
        Replacement<QString> sourceAiMediaId;
    };
    // Keeps aiSpecVersion and creationPresetId.
    TextOverlayData copyWith(const Changes& changes) const;
};

// The text a new text overlay starts with: "Your text" in the default style and fades, preset "clean".
const TextOverlayData& defaultTextOverlay();

}  // namespace kestrovan
