#include "app/util/json_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using namespace kestrovan;
using nlohmann::ordered_json;

TEST(JsonValues, IntCutsTowardZeroAndRejectsNonNumbers) {
    EXPECT_EQ(jsonInt(ordered_json(1.9)), 1);
    EXPECT_EQ(jsonInt(ordered_json(-1.9)), -1);
    EXPECT_EQ(jsonInt(ordered_json(4294967295u)), 4294967295LL);
    for (const auto& value : {ordered_json("1"), ordered_json(true), ordered_json(nullptr), ordered_json::object(),
                              ordered_json::array()}) {
        EXPECT_FALSE(jsonInt(value).has_value()) << value.dump();
    }
}

TEST(JsonValues, IntSaturatesBeyondTheIntegerRange) {
    EXPECT_EQ(jsonInt(ordered_json::parse("1e300")), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(jsonInt(ordered_json::parse("-1e300")), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(jsonInt(ordered_json::parse("18446744073709551615")), std::numeric_limits<int64_t>::max());
}

TEST(JsonValues, EnumByNameMatchesExactNamesOnly) {
    enum class Side { left, right };
    constexpr std::array<std::string_view, 2> names{"left", "right"};
    EXPECT_EQ(enumByName<Side>(names, ordered_json("right")), Side::right);
    EXPECT_FALSE(enumByName<Side>(names, ordered_json("Right")).has_value());
    EXPECT_FALSE(enumByName<Side>(names, ordered_json(1)).has_value());
    EXPECT_FALSE(enumByName<Side>(names, ordered_json(nullptr)).has_value());
}

TEST(JsonValues, ObjectHelpersSkipWhatIsNoObject) {
    const auto json = ordered_json::parse(R"({"list": [{"a": 1}, 3, "x", {"a": 2}], "o": {"k": true}})");
    EXPECT_NE(jsonObject(json.at("o")), nullptr);
    EXPECT_EQ(jsonObject(json.at("list")), nullptr);
    const auto values = jsonObjectList<int>(json.at("list"), [](const ordered_json& o) { return o.at("a").get<int>(); });
    EXPECT_EQ(values, (std::vector<int>{1, 2}));
    EXPECT_TRUE(jsonObjectList<int>(json.at("o"), [](const ordered_json&) { return 0; }).empty());
    EXPECT_TRUE(jsonField(json, "missing").is_null());
    EXPECT_TRUE(jsonField(ordered_json(3), "o").is_null());
    EXPECT_EQ(jsonString(ordered_json("é")), std::string("é"));
    EXPECT_FALSE(jsonString(ordered_json(3)).has_value());
}
