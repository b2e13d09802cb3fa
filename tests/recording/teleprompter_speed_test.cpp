/*
 * Pins down the words-per-minute presets, the word count of a script, the read time worked out
 * from the two, and the text that time is shown as.
 */
#include "app/recording/teleprompter_speed.h"

#include <gtest/gtest.h>

using namespace kestrovan;
using namespace std::chrono;

TEST(TeleprompterSpeed, PresetsInOrder) {
    ASSERT_EQ(kTeleprompterSpeeds.size(), 3u);
    EXPECT_EQ(teleprompterWordsPerMinute(TeleprompterSpeed::slow), 130);
    EXPECT_EQ(teleprompterWordsPerMinute(TeleprompterSpeed::normal), 160);
    EXPECT_EQ(teleprompterWordsPerMinute(TeleprompterSpeed::fast), 200);
    EXPECT_EQ(teleprompterSpeedLabel(TeleprompterSpeed::fast), "Fast");
}

TEST(TeleprompterSpeed, CountsWordsAcrossAnyWhiteSpace) {
    // Runs of mixed white space part words only once, and white space at either end adds no empty
    // word.
    EXPECT_EQ(countScriptWords(QStringLiteral("  one\ntwo\tthree  ")), 3);
    EXPECT_EQ(countScriptWords(QString()), 0);
    EXPECT_EQ(countScriptWords(QStringLiteral(" \n\t ")), 0);
}

TEST(TeleprompterSpeed, ReadDurationRoundsToWholeMilliseconds) {
    QString words160;
    for (int i = 0; i < 160; ++i) words160 += QStringLiteral("word ");
    EXPECT_EQ(scriptReadDuration(words160, 160), milliseconds(60000));
    // One word at 130 a minute takes 60000 / 130 = 461.54 ms, so cutting off the fraction instead
    // of rounding would give 461.
    EXPECT_EQ(scriptReadDuration(QStringLiteral("hello"), 130), milliseconds(462));
    // A rate of zero must give a zero duration, not a division by zero.
    EXPECT_EQ(scriptReadDuration(words160, 0), milliseconds(0));
    EXPECT_EQ(scriptReadDuration(QStringLiteral("   "), 160), milliseconds(0));
}

TEST(TeleprompterSpeed, FormatsReadTimes) {
    // Hours show only once there is one: 3723 s is 3600 + 120 + 3, while 59:59 stays without. Half
    // a second is cut down to 0:00, not rounded up.
    const struct {
        microseconds duration;
        const char* text;
    } cases[] = {
        {microseconds(0), "0:00"},
        {duration_cast<microseconds>(seconds(90)), "1:30"},
        {duration_cast<microseconds>(minutes(59) + seconds(59)), "59:59"},
        {duration_cast<microseconds>(seconds(3723)), "1:02:03"},
        {duration_cast<microseconds>(milliseconds(500)), "0:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatReadTime(c.duration), c.text) << c.duration.count();
}
