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
    EXPECT_TRUE(parseBoundedJsonOrDiscarded("{\"a\": ").is_discarded());
    EXPECT_EQ(parseBoundedJsonOrDiscarded("[1]").dump(), "[1]");
}
