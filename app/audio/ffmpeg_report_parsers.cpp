/*
 * Pulls duration, rotation and creation time out of ffmpeg's text report with regular expressions.
 * Rotation and creation time can appear in several forms, so their readers try the forms in a
 * fixed order of preference. Creation values go through parseCreationTimestamp, which can also be
 * called directly on a single value. The patterns that do not vary are static, so they are built
 * once.
 */
#include "app/audio/ffmpeg_report_parsers.h"

#include "app/util/iso8601_date.h"

#include <QRegularExpression>

#include <cmath>

namespace kestrovan {
namespace {

// Flips the sign and rounds to whole degrees: "-90.00" gives 90. The patterns also let through
// texts such as "1.2.3", which do not convert and give 0.
int negatedRounded(const QString& number) {
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return 0;
    return int(std::llround(-value));
}

std::optional<int64_t> isoMs(const QString& text) {
    const auto ms = parseIso8601EpochMs(text);
    if (!ms || !std::isfinite(*ms)) return std::nullopt;
    // Floors rather than truncates, so times before 1970 also round towards the earlier
    // millisecond: -0.5 gives -1.
    return int64_t(std::floor(*ms));
}

}  // namespace

int64_t parseFfmpegDuration(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("Duration:\\s*(\\d+):(\\d+):(\\d+(?:\\.\\d+)?)"));
    const auto m = pattern.match(text);
    if (!m.hasMatch()) return 0;
    // "00:01:02.50" gives 0 + 60 + 2.5 = 62.5 seconds, so 62500. Rounding after scaling keeps
    // binary fractions from losing a millisecond.
    const double seconds = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
    return std::llround(seconds * 1000);
}

int parseFfmpegRotationDegrees(const QString& text) {
    static const QRegularExpression rotateTag(QStringLiteral("^\\s*rotate\\s*:?\\s*(-?\\d+)\\s*$"),
                                              QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    // The gap may span lines but is limited to 500 characters, which ties the angle to the display
    // matrix it follows.
    static const QRegularExpression displayMatrix(
        QStringLiteral("displaymatrix[\\s\\S]{0,500}?rotation of\\s*(-?[\\d.]+)\\s*degrees"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression anyRotation(QStringLiteral("rotation of\\s*(-?[\\d.]+)\\s*degrees"),
                                                QRegularExpression::CaseInsensitiveOption);
    // The tag wins over the matrix and keeps its sign. A tag too large for int gives 0 without the
    // matrix being tried.
    if (const auto m = rotateTag.match(text); m.hasMatch()) {
        bool ok = false;
        const int value = m.captured(1).toInt(&ok);
        return ok ? value : 0;
    }
    if (const auto m = displayMatrix.match(text); m.hasMatch()) return negatedRounded(m.captured(1));
    // An angle elsewhere in the text counts only if a display matrix is mentioned at all, for
    // instance when it lies beyond the 500 characters.
    if (!text.toLower().contains(QStringLiteral("displaymatrix"))) return 0;
    if (const auto m = anyRotation.match(text); m.hasMatch()) return negatedRounded(m.captured(1));
    return 0;
}

std::optional<int64_t> parseCreationTimestamp(const QString& value) {
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // ISO comes first; the later forms see only what that reader turned down.
    if (auto ms = isoMs(trimmed)) return ms;
    static const QRegularExpression wholeNumber(QStringLiteral("^\\d+$"));
    if (wholeNumber.match(trimmed).hasMatch()) {
        bool ok = false;
        const qulonglong number = trimmed.toULongLong(&ok);
        // Size tells the unit: 1700000000000 is taken as milliseconds, while 1700000000 is taken
        // as seconds and multiplied by 1000. The larger bound must be tested first, since
        // milliseconds pass both tests. Numbers up to 999999999 give none.
        if (ok && number > 999999999999ULL) return int64_t(number);
        if (ok && number > 999999999ULL) return int64_t(number) * 1000;
    }
    static const QRegularExpression cameraForm(QStringLiteral("^(\\d{4}):(\\d{2}):(\\d{2})([ T].+)$"));
    if (const auto m = cameraForm.match(trimmed); m.hasMatch()) {
        // Only the date's colons become dashes, so "2024:05:01 10:20:30" is read as "2024-05-01
        // 10:20:30"; the time part is passed on untouched.
        return isoMs(m.captured(1) + QLatin1Char('-') + m.captured(2) + QLatin1Char('-') + m.captured(3) + m.captured(4));
    }
    return std::nullopt;
}

std::optional<int64_t> parseFfmpegCreationTime(const QString& text) {
    // The order here is the priority, whatever the order in the report: the vendor keys are tried
    // before the general ones.
    static const char* const keys[] = {"com.apple.quicktime.creationdate", "com.android.creationtime", "com.android.date",
                                       "creationdate", "date", "creation_time"};
    for (const char* key : keys) {
        // Anchored at the line start, so "date" does not match inside "com.android.date". The key
        // is escaped because its dots would otherwise match any character.
        const QRegularExpression line(QStringLiteral("^\\s*") + QRegularExpression::escape(QLatin1String(key)) +
                                          QStringLiteral("\\s*:\\s*(.*?)\\s*$"),
                                      QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
        const auto m = line.match(text);
        if (!m.hasMatch()) continue;
        // An unreadable value does not end the search; the next key gets its turn. For each key,
        // just the first matching line is considered.
        if (auto ms = parseCreationTimestamp(m.captured(1))) return ms;
    }
    return std::nullopt;
}

}  // namespace kestrovan
