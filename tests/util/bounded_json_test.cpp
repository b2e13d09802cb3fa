#include "app/util/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestrovan;

namespace {

std::string nestedArrays(int depth) { return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']'); }

std::string nestedObjects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"k\":";
    text += "1";
    text += std::string(std::size_t(depth), '}');
    return text;
}

}  // namespace

TEST(BoundedJson, AcceptsDocumentsUpToTheLimitAndRefusesDeeperOnes) {
    for (const auto& build : {nestedArrays, nestedObjects}) {
        EXPECT_NO_THROW(parseBoundedJson(build(kMaxJsonNestingDepth)));
        EXPECT_THROW(parseBoundedJson(build(kMaxJsonNestingDepth + 1)), JsonNestingError);
        // Deep enough that copying the decoded document would overflow the stack.
        EXPECT_THROW(parseBoundedJson(build(200'000)), JsonNestingError);
        EXPECT_TRUE(parseBoundedJsonOrDiscarded(build(200'000)).is_discarded());
    }
    // The depth counts open containers, not closed ones: many shallow siblings are fine.
    std::string wide = "[";
    for (int i = 0; i < 10'000; ++i) wide += i ? ",[[1]]" : "[[1]]";
    wide += "]";
    EXPECT_EQ(parseBoundedJson(wide).size(), 10'000u);
}

TEST(BoundedJson, KeepsTheParsersOwnResultsAndErrors) {
    const auto value = parseBoundedJson(R"({"b": [1, {"c": null}], "a": "x"})");
    EXPECT_EQ(value.dump(), R"({"b":[1,{"c":null}],"a":"x"})");
    EXPECT_THROW(parseBoundedJson("{\"a\": "), nlohmann::ordered_json::parse_error);
    // A number past what a double holds is a syntax error too, not the parser's range error.
    for (const char* text : {"[1e999]", "{\"a\": -1e400}", "[[[1e999]]]"}) {
        EXPECT_THROW(parseBoundedJson(text), nlohmann::ordered_json::parse_error) << text;
        EXPECT_TRUE(parseBoundedJsonOrDiscarded(text).is_discarded()) << text;
    }
    EXPECT_TRUE(parseBoundedJsonOrDiscarded("{\"a\": ").is_discarded());
    EXPECT_EQ(parseBoundedJsonOrDiscarded("[1]").dump(), "[1]");
}

// Brackets inside strings (escaped quotes included) are text, not nesting; a syntax error before the
// limit is reached stays a syntax error, and one after it a nesting error, as the parser meets them.
TEST(BoundedJson, CountsOnlyTheBracketsOutsideStrings) {
    const std::string brackets(2 * std::size_t(kMaxJsonNestingDepth), '[');
    const std::string inString = "{\"a\": \"" + brackets + "\\\"" + brackets + "\", \"b\": [\"\\\\\", \"]]]\"]}";
    const auto value = parseBoundedJson(inString);
    EXPECT_EQ(value["a"].get<std::string>(), brackets + "\"" + brackets);
    EXPECT_EQ(value["b"][1].get<std::string>(), "]]]");
    EXPECT_FALSE(parseBoundedJsonOrDiscarded(inString).is_discarded());

    EXPECT_THROW(parseBoundedJson("[1,,]" + nestedArrays(kMaxJsonNestingDepth + 1)), nlohmann::ordered_json::parse_error);
    EXPECT_THROW(parseBoundedJson(std::string(std::size_t(kMaxJsonNestingDepth) + 1, '[') + "1,,"), JsonNestingError);
    // A whole document much larger than the limit parses in one pass.
    std::string big = "[";
    for (int i = 0; i < 200'000; ++i) big += i ? ",{\"t\":1,\"v\":[1,2]}" : "{\"t\":1,\"v\":[1,2]}";
    big += "]";
    EXPECT_EQ(parseBoundedJson(big).size(), 200'000u);
}
