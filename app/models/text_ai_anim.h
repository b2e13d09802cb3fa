#pragma once

#include "app/util/replacement.h"

#include "app/util/enum_names.h"

#include <nlohmann/json_fwd.hpp>

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrovan {

// The declarative animation of an AI-designed title. Pure data: read leniently from JSON (never
// fails, clamps to the documented limits), written back with every key present so that the exact
// JSON text can seed the animation's randomness. Copies never clamp.

enum class TextAiUnit { block, character, word, line };
enum class TextAiOrder { forward, reverse, centerOut, edgesIn, randomSeeded };
enum class TextAiFalloff { hard, rampUp, rampDown, triangle, round, smooth };
enum class TextAiLoopMode { wrap, pingPong, hold };
enum class TextAiDirection { left, right, up, down };
enum class TextAiParticleAt { inStart, inEnd, outStart, outEnd, loop, inFront, outFront };

// JSON names in declaration order ("char" is a C++ keyword, hence `character`).
template <>
struct EnumNames<TextAiUnit> {
    static constexpr std::array<std::string_view, 4> names{"block", "char", "word", "line"};
};
template <>
struct EnumNames<TextAiOrder> {
    static constexpr std::array<std::string_view, 5> names{
        "forward", "reverse", "centerOut", "edgesIn", "randomSeeded"};
};
template <>
struct EnumNames<TextAiFalloff> {
    static constexpr std::array<std::string_view, 6> names{
        "hard", "rampUp", "rampDown", "triangle", "round", "smooth"};
};
template <>
struct EnumNames<TextAiLoopMode> {
    static constexpr std::array<std::string_view, 3> names{"wrap", "pingPong", "hold"};
};
template <>
struct EnumNames<TextAiDirection> {
    static constexpr std::array<std::string_view, 4> names{"left", "right", "up", "down"};
};
template <>
struct EnumNames<TextAiParticleAt> {
    static constexpr std::array<std::string_view, 7> names{
        "inStart", "inEnd", "outStart", "outEnd", "loop", "inFront", "outFront"};
};

struct TextAiPoint {
    double x = 0.5;
    double y = 0.5;

    static TextAiPoint fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextAiPoint&) const = default;
};

struct TextAiTrack {
    QString prop;
    QString expr = QStringLiteral("0");

    static TextAiTrack fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextAiTrack&) const = default;
};

// Fixed-rate unit timing; its mode is always "fixedRate".
struct TextAiPhaseTiming {
    int intervalMs = 400;
    int transitionMs = 160;

    // None unless the value is an object whose "mode" is "fixedRate".
    static std::optional<TextAiPhaseTiming> fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextAiPhaseTiming&) const = default;
};

struct TextAiBeam {
    QString style;                 // never empty when read from JSON
    std::optional<int64_t> color;  // ARGB

    // None unless the value is an object with a non-empty "style" string.
    static std::optional<TextAiBeam> fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextAiBeam&) const = default;
};

struct TextAiBehavior {
    QString name;
    double intensity = 1;  // 0.3 .. 2 when read
    double speed = 1;      // 0.25 .. 4 when read
    std::optional<TextAiDirection> direction;

    static TextAiBehavior fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextAiBehavior&) const = default;
};

struct TextAiParticle {
    QString preset;
    TextAiParticleAt at = TextAiParticleAt::loop;
    std::optional<int64_t> color;  // ARGB
    int count = 12;                // 1 .. 40 when read
    std::optional<QString> charset;
    std::optional<int64_t> secondaryColor;  // ARGB
    double size = 1;                        // 0.25 .. 3 when read
    double spread = 0.5;                    // 0 .. 1 when read
    double speed = 1;                       // 0.25 .. 4 when read
    std::optional<TextAiDirection> direction;
    std::optional<int> seed;  // 0 .. 2147483647 when read

    static TextAiParticle fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextAiParticle&) const = default;
};

// A path the text follows, in fractions of the text area.
struct TextAiLayout {
    std::vector<TextAiPoint> path;  // 3 .. 10 points when read
    bool closed = false;
    bool orientToPath = false;
    TextAiPoint anchor;

    // None when the value is no object or its path has fewer than 3 or more than 10 points.
    static std::optional<TextAiLayout> fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextAiLayout&) const = default;
};

struct TextAiPhase {
    int durationMs = 500;  // 100 .. 300000 when read
    TextAiUnit unit = TextAiUnit::block;
    std::vector<TextAiTrack> props;
    std::optional<QString> preset;
    std::optional<double> stagger;  // 0 .. 0.7 when read
    std::optional<TextAiDirection> direction;
    std::optional<TextAiBeam> beam;
    TextAiOrder order = TextAiOrder::forward;
    std::optional<int> seed;  // 0 .. 2147483647 when read
    std::optional<TextAiFalloff> falloff;
    std::optional<TextAiPhaseTiming> timing;

    // The default phase of a role: 500 ms, whole block, the role's preset name, forward.
    static TextAiPhase withPreset(const QString& preset);

    // `defaultPreset` is the role's name ("fadeIn" or "fadeOut"), used when "preset" is absent.
    static TextAiPhase fromJson(const nlohmann::ordered_json& json, const QString& defaultPreset);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextAiPhase&) const = default;

    struct Changes {
        std::optional<int> durationMs;
        std::optional<TextAiUnit> unit;
        std::optional<std::vector<TextAiTrack>> props;
        Replacement<QString> preset;
        Replacement<TextAiDirection> direction;
        std::optional<TextAiOrder> order;
        Replacement<TextAiPhaseTiming> timing;
    };
    // Keeps stagger, beam, seed and falloff; stores every given value unclamped.
    TextAiPhase copyWith(const Changes& changes) const;
};

struct TextAiLoop {
    int periodMs = 2000;  // 600 .. 5000 when read
    TextAiUnit unit = TextAiUnit::block;
    std::vector<TextAiTrack> props;
    TextAiOrder order = TextAiOrder::forward;
    std::optional<int> seed;
    std::optional<TextAiFalloff> falloff;
    TextAiLoopMode loopMode = TextAiLoopMode::wrap;

    static TextAiLoop fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextAiLoop&) const = default;
};

struct TextAiAnim {
    TextAiPhase inPhase = TextAiPhase::withPreset(QStringLiteral("fadeIn"));
    TextAiPhase outPhase = TextAiPhase::withPreset(QStringLiteral("fadeOut"));
    std::optional<TextAiLoop> loop;
    std::optional<QString> scrambleSet;
    std::vector<TextAiParticle> particles;
    std::vector<TextAiBehavior> behaviors;
    std::optional<TextAiLayout> layout;

    // Never fails: anything unreadable takes its default; a non-object gives the default spec.
    static TextAiAnim fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TextAiAnim&) const = default;

    struct Changes {
        std::optional<TextAiPhase> inPhase;
        std::optional<TextAiPhase> outPhase;
        std::optional<std::vector<TextAiBehavior>> behaviors;
        Replacement<TextAiLayout> layout;
    };
    // Keeps loop, scrambleSet and particles.
    TextAiAnim copyWith(const Changes& changes) const;
};

// Lists of records: the same list object, or the same length and pairwise equal in order.
template <typename T>
bool listEquals(const std::vector<T>& a, const std::vector<T>& b) {
    return &a == &b || a == b;
}

// A specification shared between copies of a title compares by value, never by identity.
bool textAiAnimEquals(const std::shared_ptr<const TextAiAnim>& a, const std::shared_ptr<const TextAiAnim>& b);

}  // namespace kestrovan
