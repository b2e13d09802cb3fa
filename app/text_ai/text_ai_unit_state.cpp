/*
 * Stores one unit's animated values in an array with one slot per property, plus a bitset that
 * tells which slots are held. The name-based calls resolve the text to a slot and then forward to
 * the enum-based ones, so both share the same rules. Every write ends in the enum `set`, which is
 * what keeps held values finite.
 */
#include "app/text_ai/text_ai_unit_state.h"

#include <cmath>

namespace kestrovan {

std::optional<TextAiProperty> textAiPropertyByName(QStringView name) {
    for (std::size_t i = 0; i < kTextAiPropertyCount; ++i) {
        const std::string_view candidate = kTextAiPropertyNames[i];
        if (name == QLatin1String(candidate.data(), qsizetype(candidate.size()))) return TextAiProperty(i);
    }
    return std::nullopt;
}

std::string_view textAiPropertyName(TextAiProperty property) { return kTextAiPropertyNames[std::size_t(property)]; }

void TextAiUnitState::set(TextAiProperty property, double value) {
    // Also covers `add` and `multiply`: a result that overflows to infinity is dropped and the
    // earlier value stays.
    if (!std::isfinite(value)) return;
    values_[std::size_t(property)] = value;
    held_.set(std::size_t(property));
}

void TextAiUnitState::add(TextAiProperty property, double delta, double neutral) {
    if (delta == 0) return;
    set(property, valueOr(property, neutral) + delta);
}

void TextAiUnitState::multiply(TextAiProperty property, double factor) { set(property, valueOr(property, 1) * factor); }

bool TextAiUnitState::has(QStringView name) const {
    const auto property = textAiPropertyByName(name);
    return property && has(*property);
}

double TextAiUnitState::valueOr(QStringView name, double fallback) const {
    const auto property = textAiPropertyByName(name);
    return property ? valueOr(*property, fallback) : fallback;
}

void TextAiUnitState::set(QStringView name, double value) {
    if (const auto property = textAiPropertyByName(name)) set(*property, value);
}

bool TextAiUnitState::operator==(const TextAiUnitState& other) const {
    if (held_ != other.held_) return false;
    for (std::size_t i = 0; i < kTextAiPropertyCount; ++i) {
        // Slots not held are skipped because `remove` clears only the bit and leaves the old
        // number behind.
        if (held_.test(i) && values_[i] != other.values_[i]) return false;
    }
    return true;
}

}  // namespace kestrovan
