/*
 * Pins the exact text that textAiCanonicalJson writes for a JSON value, and the 32-bit seed hashed
 * from it. The same content must give the same bytes whatever order its keys were added in,
 * because a single changed character changes the seed.
 */
#include "app/text_ai/text_ai_canonical_json.h"

#include "app/models/text_ai_anim.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace kestrovan;
using nlohmann::ordered_json;

// Keys are sorted at every depth while arrays keep their order. A real with a whole value keeps
// its ".0", as y does here, whereas the integers 1 and -3 stay bare.
TEST(TextAiCanonicalJson, RecordsSortTheirKeysAndMarkReals) {
    const std::string track = textAiCanonicalJson(TextAiTrack{"opacity", "t"}.toJson());
    EXPECT_EQ(track, R"({"expr":"t","prop":"opacity"})");
    EXPECT_EQ(track.size(), 29u);
    EXPECT_EQ(textAiCanonicalJson(TextAiPoint{0.5, 1}.toJson()), R"({"x":0.5,"y":1.0})");
    EXPECT_EQ(textAiCanonicalJson(ordered_json::parse(R"({"b": [1, {"d": null, "C": true}], "a": false, "B": -3})")),
              R"({"B":-3,"a":false,"b":[1,{"C":true,"d":null}]})");
}

TEST(TextAiCanonicalJson, RealsTakeTheShortestRoundTripForm) {
    // Plain digits serve from 0.000001 up to below 1e21, and an exponent is used outside that
    // range. The sign of -0.0 is kept, and values JSON cannot hold become null.
    struct Case {
        double value;
        const char* text;
    } cases[] = {{1e-7, "1e-7"},
                 {1e21, "1e+21"},
                 {0.000001, "0.000001"},
                 {1e20, "100000000000000000000.0"},
                 {-0.0, "-0.0"},
                 {0.0, "0.0"},
                 {0.1 + 0.2, "0.30000000000000004"},
                 {0.0001, "0.0001"},
                 {1.2345678901234568e20, "123456789012345680000.0"},
                 {1e15, "1000000000000000.0"},
                 {-2.5, "-2.5"},
                 {123.456, "123.456"},
                 {1.5e-7, "1.5e-7"},
                 {-1.25e22, "-1.25e+22"},
                 {5e-324, "5e-324"},
                 {1.7976931348623157e308, "1.7976931348623157e+308"},
                 {std::nan(""), "null"},
                 {std::numeric_limits<double>::infinity(), "null"}};
    for (const auto& c : cases) EXPECT_EQ(textAiCanonicalJson(ordered_json(c.value)), c.text) << c.text;
    EXPECT_EQ(textAiCanonicalJson(ordered_json(int64_t(-42))), "-42");
    EXPECT_EQ(textAiCanonicalJson(ordered_json(uint64_t(4294967295u))), "4294967295");
}

TEST(TextAiCanonicalJson, StringsEscapeOnlyWhatJsonNeeds) {
    const std::string control = std::string("q\"b\\s\b\t\n\f\r") + char(0x1f) + char(0x01) + "/é😀";
    EXPECT_EQ(textAiCanonicalJson(ordered_json(control)), "\"q\\\"b\\\\s\\b\\t\\n\\f\\r\\u001f\\u0001/é😀\"");
}

TEST(TextAiCanonicalJson, KeysSortByUtf16CodeUnits) {
    // The emoji's first UTF-16 unit, D83D, is below FF61, so it sorts first, although its UTF-8
    // bytes would put it last.
    ordered_json object;
    object["｡"] = 1;   // U+FF61: UTF-8 EF BD A1
    object["😀"] = 2;  // U+1F600: UTF-8 F0 9F 98 80, UTF-16 D83D DE00
    object["a"] = 3;
    object["Z"] = 4;
    EXPECT_EQ(textAiCanonicalJson(object), R"({"Z":4,"a":3,"😀":2,"｡":1})");
}

TEST(TextAiCanonicalJson, TheSeedIsFnv1aOfTheCanonicalText) {
    // With no bytes to mix in, FNV-1a returns its starting value.
    EXPECT_EQ(textAiFnv1a(""), 2166136261u);
    EXPECT_EQ(textAiFnv1a("abc"), 440920331u);
    EXPECT_EQ(textAiStableSeed(ordered_json::parse(R"({"b":1,"a":2})")), textAiFnv1a(R"({"a":2,"b":1})"));
}
