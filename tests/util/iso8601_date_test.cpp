/*
 * Checks a parser that turns ISO 8601 text into milliseconds since the epoch, held as an optional
 * double. Tables cover text with a zone and text that must give an empty result; text without a
 * zone is compared with what Qt computes for local time.
 */
#include "app/util/iso8601_date.h"

#include <QDateTime>
#include <gtest/gtest.h>

using kestrovan::parseIso8601EpochMs;

namespace {

const double kInstant = 1714558830000.0;  // 2024-05-01T10:20:30Z

TEST(Iso8601Date, ZonedFormsGiveTheSameInstant) {
    // An offset is subtracted to reach UTC: 12:20:30+02:00 is 10:20:30Z. Left-out parts count as
    // zero, so 10Z lies 20 min 30 s before kInstant.
    struct Case { const char* text; double expected; } cases[] = {
        {"2024-05-01T10:20:30Z", kInstant},
        {"2024-05-01T10:20:30z", kInstant},
        {"20240501T102030Z", kInstant},
        {"2024-05-01T10:20:30.000Z", kInstant},
        {"2024-05-01T10:20:30,5Z", kInstant + 500},
        {"2024-05-01T10:20:30.123999Z", kInstant + 123},   // sub-milliseconds floored
        {"2024-05-01 10:20:30 Z", kInstant},
        {"2024-05-01T12:20:30+02:00", kInstant},
        {"2024-05-01T12:20:30+0200", kInstant},
        {"2024-05-01T12:20:30+02", kInstant},
        {"2024-05-01T08:20:30-02:00", kInstant},
        {"2024-05-01T10:20Z", kInstant - 30000},
        {"2024-05-01T10Z", kInstant - 20 * 60000 - 30000},
        {"+002024-05-01T10:20:30Z", kInstant},
        {"1969-12-31T23:59:59.9999Z", -1.0},               // floored toward minus infinity... stays -1 ms
    };
    for (const auto& c : cases) {
        const auto parsed = parseIso8601EpochMs(QString::fromLatin1(c.text));
        // Stops the test here on a failed parse, since the next line dereferences the optional.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_DOUBLE_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(Iso8601Date, TextWithoutZoneIsLocalTime) {
    // Qt computes the expected value in the machine's own zone, so the test holds wherever it
    // runs.
    const QDateTime local(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::LocalTime);
    EXPECT_EQ(parseIso8601EpochMs(QStringLiteral("2024-05-01T10:20:30")), double(local.toMSecsSinceEpoch()));
    const QDateTime midnight(QDate(2024, 5, 1), QTime(0, 0), Qt::LocalTime);
    EXPECT_EQ(parseIso8601EpochMs(QStringLiteral("2024-05-01")), double(midnight.toMSecsSinceEpoch()));
}

TEST(Iso8601Date, RejectsNonDates) {
    for (const char* text : {"", "hello", "2024-13-01", "2024-05-01T", "2024-05-01T10:20:30Q", "2024/05/01", "24-05-01",
                             "2024-05-01T10:20:30.Z", "2024-05-01T25:00Z"}) {
        EXPECT_FALSE(parseIso8601EpochMs(QString::fromLatin1(text)).has_value()) << text;
    }
}

}  // namespace
