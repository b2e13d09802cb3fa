#pragma once

#include <optional>

namespace kestrovan {

// A copyWith argument for an optional field: left empty it keeps the field, holding none it clears
// the field, holding a value it sets it. clearValue and setValue spell the last two at a call site.
template <typename T>
using Replacement = std::optional<std::optional<T>>;

template <typename T>
Replacement<T> clearValue() { return Replacement<T>(std::in_place, std::nullopt); }

template <typename T>
Replacement<T> setValue(T value) { return Replacement<T>(std::in_place, std::move(value)); }

template <typename T>
std::optional<T> replaced(const std::optional<T>& current, const Replacement<T>& replacement) {
    return replacement ? *replacement : current;
}

}  // namespace kestrovan
