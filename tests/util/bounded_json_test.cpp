#include "app/util/bounded_json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <string>
#include <vector>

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

// The reader builds what nlohmann's own parser builds, repeated keys included (the first place, the
// last value), in small objects and in ones past the size where keys are found through a hash set.
TEST(BoundedJson, BuildsWhatTheParserBuildsRepeatedKeysIncluded) {
    std::string wide = "{";
    for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i % 25) + "\":" + std::to_string(i) + ",";
    wide += "\"k3\":{\"x\":[1,{\"k3\":2,\"k3\":[3]}]},\"k24\":null}";
    const char* texts[] = {
        R"({"a":1,"b":2,"a":3})",
        R"({"a":{"x":1},"b":[],"a":[1,2],"c":{"a":1,"a":{"a":2}}})",
        R"([{"z":1,"y":2,"z":{"z":{}}}, {}, [], "s", 1.5, -2, 18446744073709551615, true, false, null])",
        R"("just a string")",
        "  7  ",
    };
    std::vector<std::string> cases(std::begin(texts), std::end(texts));
    cases.push_back(wide);
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(text);
        EXPECT_EQ(parseBoundedJson(text).dump(), expected.dump());
        EXPECT_EQ(parseBoundedJsonOrDiscarded(text).dump(), expected.dump());
    }
    const auto value = parseBoundedJson(wide);
    ASSERT_EQ(value.size(), 25u);
    EXPECT_EQ(value.begin().key(), "k0");
    EXPECT_EQ(value["k0"], 25);
    EXPECT_EQ(value["k3"]["x"][1].dump(), R"({"k3":[3]})");
    EXPECT_TRUE(value["k24"].is_null());
}

// Syntax errors are the parser's own, word for word.
TEST(BoundedJson, SyntaxErrorsAreTheParsersOwn) {
    for (const char* text : {"{\"a\": ", "{\"a\" 1}", "[1,]", "{} x", "", "[\"\\u12\"]", "{\"a\":tru}"}) {
        SCOPED_TRACE(text);
        std::string expected;
        try {
            const auto parsed = nlohmann::ordered_json::parse(text);
            ADD_FAILURE() << "nlohmann parsed " << parsed.dump();
        } catch (const nlohmann::ordered_json::parse_error& error) {
            expected = error.what();
        }
        ASSERT_FALSE(expected.empty());
        try {
            const auto parsed = parseBoundedJson(text);
            ADD_FAILURE() << "parsed " << parsed.dump();
        } catch (const nlohmann::ordered_json::parse_error& error) {
            EXPECT_EQ(std::string(error.what()), expected);
        }
        EXPECT_TRUE(parseBoundedJsonOrDiscarded(text).is_discarded());
    }
}

// One server answer of 150,000 keys (2.6 MB, inside every answer cap) took 40 s to read when each new
// key was looked up along all the keys before it. The bound only a quadratic reading misses.
TEST(BoundedJson, AnObjectOfManyKeysReadsInLinearTime) {
    std::string text = "{";
    for (int i = 0; i < 150'000; ++i) text += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":" + std::to_string(i);
    text += ",\"key7\":\"again\"}";
    const auto started = std::chrono::steady_clock::now();
    const auto value = parseBoundedJson(text);
    const auto discarded = parseBoundedJsonOrDiscarded(text);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_EQ(value.size(), 150'000u);
    EXPECT_EQ(value["key7"], "again");
    EXPECT_EQ(std::next(value.begin(), 7).key(), "key7");
    EXPECT_EQ(value.back(), 149'999);
    EXPECT_EQ(discarded.size(), 150'000u);
}
