/*
 * Checks two families of JSON readers that differ in how they treat a wrong type. The lenient ones
 * answer with an empty optional, a null pointer, a null value or an empty list, and numbers out of
 * range are clamped. The strict ones take a missing or null member as absent but throw the
 * library's type_error for another type, and the required ones throw for absence too. For the
 * strict readers, strictOutcome turns value, absence and exception into one string, so a single
 * table can compare them all.
 */
#include "app/util/json_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <type_traits>

using namespace kestrovan;
using nlohmann::ordered_json;

TEST(JsonValues, IntCutsTowardZeroAndRejectsNonNumbers) {
    // Cutting toward zero differs from flooring only below zero: -1.9 gives -1, where a floor
    // would give -2.
    EXPECT_EQ(jsonInt(ordered_json(1.9)), 1);
    EXPECT_EQ(jsonInt(ordered_json(-1.9)), -1);
    EXPECT_EQ(jsonInt(ordered_json(4294967295u)), 4294967295LL);
    // The boolean matters here: the library's own get<int>() would turn true into 1, while jsonInt
    // must give nothing.
    for (const auto& value : {ordered_json("1"), ordered_json(true), ordered_json(nullptr), ordered_json::object(),
                              ordered_json::array()}) {
        EXPECT_FALSE(jsonInt(value).has_value()) << value.dump();
    }
}

TEST(JsonValues, IntSaturatesBeyondTheIntegerRange) {
    // In C++, converting a double that does not fit the integer type is undefined, so the range
    // has to be checked before the cast.
    EXPECT_EQ(jsonInt(ordered_json::parse("1e300")), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(jsonInt(ordered_json::parse("-1e300")), std::numeric_limits<int64_t>::min());
    // This is 2^64 - 1, which the library stores as an unsigned integer, not a double; a plain
    // cast to int64_t would give -1 instead of the maximum.
    EXPECT_EQ(jsonInt(ordered_json::parse("18446744073709551615")), std::numeric_limits<int64_t>::max());
}

TEST(JsonValues, EnumByNameMatchesExactNamesOnly) {
    enum class Side { left, right };
    // The names stand in the order of the enumerators: "right" at index 1 gives Side::right, whose
    // value is 1.
    constexpr std::array<std::string_view, 2> names{"left", "right"};
    EXPECT_EQ(enumByName<Side>(names, ordered_json("right")), Side::right);
    EXPECT_FALSE(enumByName<Side>(names, ordered_json("Right")).has_value());
    // The number 1 equals the value of Side::right, yet only a string can name an enumerator.
    EXPECT_FALSE(enumByName<Side>(names, ordered_json(1)).has_value());
    EXPECT_FALSE(enumByName<Side>(names, ordered_json(nullptr)).has_value());
}

TEST(JsonValues, ObjectHelpersSkipWhatIsNoObject) {
    const auto json = ordered_json::parse(R"({"list": [{"a": 1}, 3, "x", {"a": 2}], "o": {"k": true}})");
    EXPECT_NE(jsonObject(json.at("o")), nullptr);
    EXPECT_EQ(jsonObject(json.at("list")), nullptr);
    // The elements 3 and "x" must be dropped before the callback runs, because at("a") would throw
    // on them. The rest keep their order.
    const auto values = jsonObjectList<int>(json.at("list"), [](const ordered_json& o) { return o.at("a").get<int>(); });
    EXPECT_EQ(values, (std::vector<int>{1, 2}));
    // An object is not taken as a list of one: if the callback ran, the result would hold a 0.
    EXPECT_TRUE(jsonObjectList<int>(json.at("o"), [](const ordered_json&) { return 0; }).empty());
    EXPECT_TRUE(jsonField(json, "missing").is_null());
    // A holder that is no object reads like one without the member, so lookups need no type check
    // first.
    EXPECT_TRUE(jsonField(ordered_json(3), "o").is_null());
    EXPECT_EQ(jsonString(ordered_json("é")), std::string("é"));
    EXPECT_FALSE(jsonString(ordered_json(3)).has_value());
}

// What a strict reader makes of each member, as a printable outcome: "absent", the value, or the
// JSON library's message.
template <typename Read>
std::string strictOutcome(Read read) {
    // Only type_error becomes text; any other exception escapes and fails the test that called the
    // reader.
    try {
        const auto value = read();
        if (!value) return "absent";
        // The branches must be if constexpr, as toStdString() and dump() do not compile for a bool
        // or a number. Text comes out bare, so "Ride" has no quotes, while other values appear as
        // JSON.
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, QString>) return value->toStdString();
        else if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, ordered_json>) return value->dump();
        else return ordered_json(*value).dump();
    } catch (const ordered_json::type_error& e) {
        return e.what();
    }
}

TEST(JsonValues, StrictReadersTakeMissingAndNullAsAbsentAndThrowForAnotherType) {
    const auto answer = ordered_json::parse(
        R"({"text": "Ride", "flag": true, "real": -2.9, "whole": 7, "huge": 1e300, "object": {"a": 1}, "list": [1],)"
        R"( "nothing": null, "number": 3})");
    const auto text = [&](const char* key) { return strictOutcome([&] { return strictJsonText(answer, key); }); };
    const auto flag = [&](const char* key) { return strictOutcome([&] { return strictJsonBool(answer, key); }); };
    const auto number = [&](const char* key) { return strictOutcome([&] { return strictJsonNumber(answer, key); }); };
    const auto whole = [&](const char* key) { return strictOutcome([&] { return strictJsonWholeNumber(answer, key); }); };
    const auto object = [&](const char* key) {
        return strictOutcome([&] {
            // These readers signal absence with a null pointer; it becomes an empty optional here,
            // which strictOutcome prints as "absent".
            const ordered_json* found = strictJsonObject(answer, key);
            return found ? std::optional(*found) : std::nullopt;
        });
    };
    const auto list = [&](const char* key) {
        return strictOutcome([&] {
            const ordered_json* found = strictJsonArray(answer, key);
            return found ? std::optional(*found) : std::nullopt;
        });
    };
    const auto objectOrEmpty = [&](const char* key) {
        // This reader has no absent outcome: a null member gives {}, and a wrong type still
        // throws.
        return strictOutcome([&] { return std::optional(strictJsonObjectOrEmpty(answer, key)); });
    };
    // The readers run while the table is being filled; the loop below only compares strings. Whole
    // numbers follow jsonInt's rules: -2.9 becomes -2 and 1e300 becomes the int64_t maximum.
    struct Case {
        std::string outcome, expected;
    } cases[] = {
        {text("text"), "Ride"},
        {text("missing"), "absent"},
        {text("nothing"), "absent"},
        {text("number"), R"([json.exception.type_error.302] type must be string, but is number (key "number"))"},
        {flag("flag"), "true"},
        {flag("text"), R"([json.exception.type_error.302] type must be boolean, but is string (key "text"))"},
        {number("real"), "-2.9"},
        {number("flag"), R"([json.exception.type_error.302] type must be number, but is boolean (key "flag"))"},
        {whole("real"), "-2"},
        {whole("whole"), "7"},
        {whole("huge"), "9223372036854775807"},
        {whole("nothing"), "absent"},
        {whole("list"), R"([json.exception.type_error.302] type must be number, but is array (key "list"))"},
        {object("object"), R"({"a":1})"},
        {object("missing"), "absent"},
        {object("list"), R"([json.exception.type_error.302] type must be object, but is array (key "list"))"},
        {list("list"), "[1]"},
        {list("object"), R"([json.exception.type_error.302] type must be array, but is object (key "object"))"},
        {objectOrEmpty("nothing"), "{}"},
        {objectOrEmpty("text"), R"([json.exception.type_error.302] type must be object, but is string (key "text"))"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected);
}

TEST(JsonValues, ARequiredObjectMustBeThere) {
    const auto answer = ordered_json::parse(R"({"media": {"id": "m1"}, "result": 3})");
    EXPECT_EQ(requiredJsonObject(answer, "media").dump(), R"({"id":"m1"})");
    // A missing member and an answer that is itself an array are both reported as null under the
    // wanted key.
    struct Case {
        ordered_json answer;
        const char* key;
        const char* message;
    } cases[] = {
        {answer, "result", R"([json.exception.type_error.302] type must be object, but is number (key "result"))"},
        {answer, "missing", R"([json.exception.type_error.302] type must be object, but is null (key "missing"))"},
        {ordered_json::array(), "media", R"([json.exception.type_error.302] type must be object, but is null (key "media"))"},
    };
    for (const Case& c : cases) {
        try {
            (void)requiredJsonObject(c.answer, c.key);
            // Reached only when nothing was thrown; without it such a case would pass unnoticed.
            ADD_FAILURE() << c.key;
        } catch (const ordered_json::type_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_NO_THROW(requireJsonObject(answer, "answer"));
    EXPECT_THROW(requireJsonObject(ordered_json("x"), "answer"), ordered_json::type_error);
}
