#pragma once

#include "app/util/parse_failure.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>

namespace kestrovan {

// Deeper than any document of ours; a deeper one is hostile, and copying or comparing it would recurse
// once per level.
inline constexpr int kMaxJsonNestingDepth = 512;

// A document nested deeper than kMaxJsonNestingDepth.
class JsonNestingError : public std::runtime_error, public ParseFailureMarker {
public:
    JsonNestingError();
};

// Parses `text`, refusing documents nested deeper than kMaxJsonNestingDepth while parsing. Throws
// nlohmann's parse_error for bad syntax and JsonNestingError for the nesting.
nlohmann::ordered_json parseBoundedJson(std::string_view text);

// The same without exceptions: a discarded value (is_discarded()) for any failure.
nlohmann::ordered_json parseBoundedJsonOrDiscarded(std::string_view text);

}  // namespace kestrovan
