#include "app/util/bounded_json.h"

#include <algorithm>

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

// The deepest nesting of brackets outside strings. For the text up to any syntax error this is the
// depth the parser itself reaches, so a text whose scan stays within the limit parses exactly as the
// checking parser would parse it.
int deepestNesting(std::string_view text) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{': deepest = std::max(deepest, ++depth); break;
        case ']':
        case '}': --depth; break;
        default: break;
        }
    }
    return deepest;
}

// nlohmann's parser with a callback builds the document many times slower than the plain one (minutes
// for a project of a few tens of megabytes), so the callback only runs for a text that nests too deep.
bool withinNestingLimit(std::string_view text) { return deepestNesting(text) <= kMaxJsonNestingDepth; }

}  // namespace

JsonNestingError::JsonNestingError()
    : std::runtime_error("JSON document is nested deeper than " + std::to_string(kMaxJsonNestingDepth) + " levels") {}

ordered_json parseBoundedJson(std::string_view text) {
    try {
        if (withinNestingLimit(text)) return ordered_json::parse(text.begin(), text.end());
        return ordered_json::parse(text.begin(), text.end(), limitDepth);
    } catch (const ordered_json::out_of_range& error) {
        // A number too large for a double ("1e999") is bad syntax to every reader, which handles the
        // parser's syntax error and would otherwise meet an error it does not expect.
        throw ordered_json::parse_error::create(101, 0, error.what(), nullptr);
    }
}

ordered_json parseBoundedJsonOrDiscarded(std::string_view text) {
    try {
        if (withinNestingLimit(text)) return ordered_json::parse(text.begin(), text.end(), nullptr, false);
        return ordered_json::parse(text.begin(), text.end(), limitDepth, false);
    } catch (const JsonNestingError&) {
        return ordered_json(ordered_json::value_t::discarded);
    }
}

}  // namespace kestrovan
