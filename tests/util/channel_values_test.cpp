/*
 * Fixes how loosely typed values from a channel are read as integers, reals, texts and booleans. A
 * reader answers with an empty optional when the type doesn't fit, and the variants with a
 * fallback return that fallback in the same cases. The main test drives four readers from one
 * table, and another holds the integer reader to the same results as the JSON reader.
 */
#include "app/util/channel_values.h"
#include "app/util/json_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QVariantMap>

#include <cmath>
#include <limits>

using namespace kestrovan;

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// An empty optional in either column means that the reader must refuse the value, not read it as
// zero.
struct ChannelNumberCase {
    const char* name;
    QVariant value;
    std::optional<int64_t> integer;
    std::optional<double> number;
};

// Every kind of value either side of a channel may send, and what both readers make of it.
TEST(ChannelValues, EveryNumberTypeReadsAsIntegerAndAsReal) {
    // Integers beyond the int64 range are clamped to its nearest end, and fractions are cut toward
    // zero, so -2.9 gives -2. The largest unsigned value has no exact double, so its real reading
    // is rounded to 2^64. Text that looks like a number is still refused.
    const ChannelNumberCase cases[] = {
        {"int", QVariant(int(-7)), -7, -7.0},
        {"uint", QVariant(uint(4'000'000'000u)), 4'000'000'000, 4e9},
        {"long long", QVariant(qint64(1) << 40), int64_t(1) << 40, double(int64_t(1) << 40)},
        {"unsigned past int64", QVariant(qulonglong(std::numeric_limits<qulonglong>::max())), kMax, 18446744073709551615.0},
        {"long", QVariant::fromValue(long(-12)), -12, -12.0},
        {"short", QVariant::fromValue(short(300)), 300, 300.0},
        {"fraction toward zero", QVariant(-2.9), -2, -2.9},
        {"float", QVariant(float(1.5f)), 1, 1.5},
        {"huge real saturates", QVariant(1e300), kMax, 1e300},
        {"huge negative real saturates", QVariant(-1e19), kMin, -1e19},
        {"text", QVariant(QStringLiteral("3")), std::nullopt, std::nullopt},
        {"bool", QVariant(true), std::nullopt, std::nullopt},
        {"null", QVariant(), std::nullopt, std::nullopt},
        {"list", QVariant(QVariantList{1}), std::nullopt, std::nullopt},
    };
    for (const ChannelNumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(channelInteger(c.value), c.integer);
        EXPECT_EQ(channelNumber(c.value), c.number);
        // Neither 99 nor 0.5 is an expected reading in the table, so a fallback can't pass for a
        // value that was really read.
        EXPECT_EQ(channelWholeNumber(c.value, 99), c.integer.value_or(99));
        EXPECT_EQ(channelReal(c.value, 0.5), c.number.value_or(0.5));
    }
}

// Infinity is refused as an integer, whereas a finite 1e300 is clamped. NaN compares unequal to
// itself, which is why its real reading is checked with isnan.
TEST(ChannelValues, NonFiniteRealsAreNoIntegerButStayReals) {
    for (const double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(channelInteger(QVariant(v)), std::nullopt) << v;
        EXPECT_EQ(channelWholeNumber(QVariant(v), -1), -1) << v;
    }
    // Range checks after the read decide what a NaN means (a calibration clamps it to its upper bound).
    EXPECT_TRUE(std::isnan(*channelNumber(QVariant(std::nan("")))));
    EXPECT_EQ(channelNumber(QVariant(std::numeric_limits<double>::infinity())), std::numeric_limits<double>::infinity());
}

TEST(ChannelValues, ChannelAndJsonReadersAgreeOnWholeNumbers) {
    // The int64 limit is about 9.22e18, so 9.1e18 still fits while 9.3e18 is clamped. 4294967295.5
    // lies past 32 bits and must give 4294967295.
    for (const double v : {0.0, 1.9, -1.9, 4294967295.5, 9.1e18, 9.3e18, -9.3e18, 1e300}) {
        EXPECT_EQ(channelInteger(QVariant(v)), jsonInt(nlohmann::ordered_json(v))) << v;
        EXPECT_EQ(channelInteger(QVariant(v)), wholeNumberOfReal(v)) << v;
    }
}

TEST(ChannelValues, MapEntriesAndTexts) {
    // Entry readers convert like the plain ones, so 4.5 reads as the integer 4. Bytes are not
    // accepted as text even when they hold the same letter.
    const QVariantMap map{{"n", 4.5}, {"t", QStringLiteral("x")}, {"b", QByteArray("x")}, {"yes", true}, {"one", 1}};
    EXPECT_EQ(channelIntegerEntry(map, "n"), 4);
    EXPECT_EQ(channelNumberEntry(map, "n"), 4.5);
    EXPECT_EQ(channelTextEntry(map, "t"), QStringLiteral("x"));
    EXPECT_EQ(channelTextEntry(map, "b"), std::nullopt);
    EXPECT_EQ(channelTextEntry(map, "n"), std::nullopt);
    EXPECT_EQ(channelIntegerEntry(map, "absent"), std::nullopt);
    EXPECT_TRUE(channelEntry(map, "yes").has_value());
    EXPECT_EQ(channelIntegerEntry(QVariantList{1}, "n"), std::nullopt) << "not a map";
    EXPECT_EQ(channelTextEntry(QStringLiteral("t"), "t"), std::nullopt) << "not a map";

    EXPECT_TRUE(channelIsTrue(map.value("yes")));
    EXPECT_FALSE(channelIsTrue(map.value("one"))) << "only the boolean true";
    EXPECT_FALSE(channelIsTrue(map.value("t")));
    EXPECT_TRUE(isChannelMap(QVariant(map)));
    EXPECT_FALSE(isChannelMap(QVariant(QVariantList{})));
}

}  // namespace
