#pragma once

#include <QString>

#include <array>
#include <chrono>

namespace kestrovan {

enum class TeleprompterSpeed { slow, normal, fast };

struct TeleprompterSpeedPreset {
    TeleprompterSpeed speed;
    int wordsPerMinute;
    const char* label;
};

inline constexpr std::array<TeleprompterSpeedPreset, 3> kTeleprompterSpeeds{{
    {TeleprompterSpeed::slow, 130, "Slow"},
    {TeleprompterSpeed::normal, 160, "Normal"},
    {TeleprompterSpeed::fast, 200, "Fast"},
}};

int teleprompterWordsPerMinute(TeleprompterSpeed speed);
QString teleprompterSpeedLabel(TeleprompterSpeed speed);

int countScriptWords(const QString& script);
// Zero for an empty script or a speed below 1 wpm; whole milliseconds otherwise.
std::chrono::milliseconds scriptReadDuration(const QString& script, int wordsPerMinute);
// "m:ss" below an hour, "h:mm:ss" from there on.
QString formatReadTime(std::chrono::microseconds duration);

}  // namespace kestrovan
