/*
 * Turns a teleprompter script and a speed into a reading time: the words are counted, divided by a
 * words-per-minute rate and rounded to milliseconds, and a separate formatter makes clock text.
 * The functions keep no state, and preset rates and labels come from the table in the header.
 */
#include "app/recording/teleprompter_speed.h"

#include <QRegularExpression>

#include <cmath>

namespace kestrovan {

int teleprompterWordsPerMinute(TeleprompterSpeed speed) {
    for (const auto& preset : kTeleprompterSpeeds)
        if (preset.speed == speed) return preset.wordsPerMinute;
    return 160;
}

QString teleprompterSpeedLabel(TeleprompterSpeed speed) {
    for (const auto& preset : kTeleprompterSpeeds)
        if (preset.speed == speed) return QString::fromLatin1(preset.label);
    return {};
}

int countScriptWords(const QString& script) {
    const QString trimmed = script.trimmed();
    if (trimmed.isEmpty()) return 0;
    // Runs of spaces, tabs and line breaks count as one separator, so "one  two" is two words.
    static const QRegularExpression whiteSpaceRun(QStringLiteral("\\s+"));
    return int(trimmed.split(whiteSpaceRun, Qt::SkipEmptyParts).size());
}

std::chrono::milliseconds scriptReadDuration(const QString& script, int wordsPerMinute) {
    const int words = countScriptWords(script);
    if (words == 0 || wordsPerMinute < 1) return std::chrono::milliseconds(0);
    // 320 words at 160 wpm give 320 / 160 * 60 * 1000 = 120000 ms.
    const double ms = double(words) / double(wordsPerMinute) * 60.0 * 1000.0;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(ms)));
}

QString formatReadTime(std::chrono::microseconds duration) {
    if (duration.count() < 1) return QStringLiteral("0:00");
    // Part seconds are cut, not rounded: 59.9 s shows as 0:59.
    const std::int64_t totalSeconds = duration.count() / 1'000'000;
    const std::int64_t minutes = totalSeconds / 60;
    const std::int64_t seconds = totalSeconds % 60;
    const auto twoDigits = [](std::int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (minutes < 60) return QStringLiteral("%1:%2").arg(minutes).arg(twoDigits(seconds));
    return QStringLiteral("%1:%2:%3").arg(minutes / 60).arg(twoDigits(minutes % 60)).arg(twoDigits(seconds));
}

}  // namespace kestrovan
