#pragma once

#include "app/util/enum_names.h"
#include "app/util/json_values.h"

#include <nlohmann/json.hpp>

namespace kestrovan {

// A JSON text naming one of the enumeration's values exactly; anything else (another type, an unknown
// or differently capitalised name) gives the fallback. Never throws.
template <typename E>
E enumByNameOr(const nlohmann::ordered_json& value, E fallback) {
    return enumByName<E>(EnumNames<E>::names, value).value_or(fallback);
}

template <typename E>
nlohmann::ordered_json enumToJson(E value) {
    return std::string(toName(value));
}

}  // namespace kestrovan
