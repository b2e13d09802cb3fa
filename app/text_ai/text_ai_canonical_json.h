#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrovan {

// The one JSON text of a value that every run and every machine agrees on: keys sorted by UTF-16 code
// units, no whitespace, reals in their shortest round-trip form and always marked as reals (1.0).
// A non-finite real, which JSON cannot hold, is written null.
std::string textAiCanonicalJson(const nlohmann::ordered_json& value);

// 32-bit FNV-1a of the bytes.
uint32_t textAiFnv1a(std::string_view bytes);

// The animation seed of a JSON value: FNV-1a of its canonical text's UTF-8 bytes.
uint32_t textAiStableSeed(const nlohmann::ordered_json& value);

}  // namespace kestrovan
