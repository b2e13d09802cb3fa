#include "app/util/bounded_json.h"

namespace kestrovan {
namespace {

using nlohmann::ordered_json;

// The parser hands each opening bracket the number of containers already open around it.
bool limitDepth(int depth, ordered_json::parse_event_t event, ordered_json&) {
    if ((event == ordered_json::parse_event_t::object_start || event == ordered_json::parse_event_t::array_start) &&
        depth >= kMaxJsonNestingDepth) {
        throw JsonNestingError();
    }
    return true;
}

}  // namespace

JsonNestingError::JsonNestingError()
    : std::runtime_error("JSON document is nested deeper than " + std::to_string(kMaxJsonNestingDepth) + " levels") {}

ordered_json parseBoundedJson(std::string_view text) { return ordered_json::parse(text.begin(), text.end(), limitDepth); }

ordered_json parseBoundedJsonOrDiscarded(std::string_view text) {
    try {
        return ordered_json::parse(text.begin(), text.end(), limitDepth, false);
    } catch (const JsonNestingError&) {
        return ordered_json(ordered_json::value_t::discarded);
    }
}

}  // namespace kestrovan
