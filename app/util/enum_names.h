#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrovan {

// Names of an enumeration's values as they are written to files. Specialise for each enum class with
//   static constexpr std::array<std::string_view, N> names{...};
// listing every value's name in declaration order (the first name belongs to the value 0).
template <typename E>
struct EnumNames;

template <typename E>
constexpr std::string_view toName(E value) {
    const auto& names = EnumNames<E>::names;
    const auto index = static_cast<std::size_t>(value);
    return index < names.size() ? names[index] : std::string_view{};
}

// The value whose name equals `name` exactly (case-sensitive), or none.
template <typename E>
constexpr std::optional<E> fromName(std::string_view name) {
    const auto& names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
}

}  // namespace kestrovan
