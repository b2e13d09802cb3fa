/*
 * Reads the text once from left to right with a single cursor: the date, then an optional time,
 * then an optional zone. An optional part that does not match puts the cursor back, so the next
 * step sees the same characters. Whatever is left at the end makes the whole text fail, and only
 * then are the collected numbers turned into epoch milliseconds.
 */
#include "app/util/iso8601_date.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>


namespace kestrovan {
namespace {

// Refers to the caller's text without copying it, so the text must outlive the cursor. A failed
// take or digits leaves the position unchanged, which the parser relies on when it tries one form
// after another.
class Cursor {
public:
    explicit Cursor(const QString& text) : text_(text) {}
    bool atEnd() const { return pos_ >= text_.size(); }
    // At the end this gives a null character, which equals none of the characters the parser asks
    // for, so take fails there without a separate check.
    QChar peek() const { return atEnd() ? QChar() : text_[pos_]; }
    bool take(QChar c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    // Exactly `count` ASCII digits.
    std::optional<int> digits(int count) {
        if (pos_ + count > text_.size()) return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const QChar c = text_[pos_ + i];
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
            value = value * 10 + (c.unicode() - '0');
        }
        pos_ += count;
        return value;
    }
    int digitRun() const {
        int n = 0;
        while (pos_ + n < text_.size() && text_[pos_ + n] >= QLatin1Char('0') && text_[pos_ + n] <= QLatin1Char('9')) ++n;
        return n;
    }
    int pos() const { return pos_; }
    void setPos(int p) { pos_ = p; }

private:
    const QString& text_;
    int pos_ = 0;
};

}  // namespace

std::optional<double> parseIso8601EpochMs(const QString& text) {
    Cursor in(text);
    int sign = 1;
    // The empty branch has done its work already: take has moved past the plus.
    if (in.take(QLatin1Char('+'))) {
    } else if (in.take(QLatin1Char('-'))) {
        sign = -1;
    }
    // The year is whatever digits stand before the month and day: 4 to 6 of them, with or without
    // dashes ("2024-05-01" or "20240501").
    const int run = in.digitRun();
    int yearDigits = 0;
    bool dashed = false;
    // "2024-05-01" has a run of 4 followed by a dash, so the year takes all 4 digits. "20240501"
    // is a run of 8, and leaving 4 for month and day gives a 4-digit year; a run of 10 gives a
    // 6-digit one. Other runs, such as 7 digits, are refused.
    if (run >= 4 && run <= 6 && text.size() > in.pos() + run && text[in.pos() + run] == QLatin1Char('-')) {
        yearDigits = run;
        dashed = true;
    } else if (run >= 8 && run <= 10) {
        yearDigits = run - 4;
    } else {
        return std::nullopt;
    }
    const auto year = in.digits(yearDigits);
    if (dashed) in.take(QLatin1Char('-'));
    const auto month = in.digits(2);
    if (dashed && !in.take(QLatin1Char('-'))) return std::nullopt;
    const auto day = in.digits(2);
    if (!year || !month || !day) return std::nullopt;
    // QDate has no year zero, so "0000-01-01" is refused here, as is a day the month lacks, such
    // as 30 February.
    const QDate date(sign * *year, *month, *day);
    if (!date.isValid()) return std::nullopt;

    int hour = 0, minute = 0, second = 0;
    int fractionMs = 0;  // sub-milliseconds are dropped, which floors for any sign of the result
    if (in.peek() == QLatin1Char('T') || (in.peek() == QLatin1Char(' ') && in.digitRun() == 0)) {
        // A space may introduce either the time or the zone. In "2024-05-01 Z" no hours follow it,
        // so the cursor returns to the space and the zone step reads it. After "T" the hours are
        // required.
        const int save = in.pos();
        in.setPos(save + 1);
        if (const auto h = in.digits(2)) {
            hour = *h;
            // The position before the colon is kept so that a colon without minutes is handed
            // back; "T10:" then fails the check for leftover text.
            const int beforeMinutes = in.pos();
            in.take(QLatin1Char(':'));
            if (const auto m = in.digits(2)) {
                minute = *m;
                const int beforeSeconds = in.pos();
                in.take(QLatin1Char(':'));
                if (const auto s = in.digits(2)) {
                    second = *s;
                    if (in.peek() == QLatin1Char('.') || in.peek() == QLatin1Char(',')) {
                        in.setPos(in.pos() + 1);
                        const int n = in.digitRun();
                        if (n == 0) return std::nullopt;
                        // Three digits are kept and short fractions are padded on the right: "5"
                        // becomes 500 and "123987" becomes 123. The cursor still skips the full
                        // run of digits.
                        fractionMs = text.mid(in.pos(), std::min(n, 3)).leftJustified(3, QLatin1Char('0')).toInt();
                        in.setPos(in.pos() + n);
                    }
                } else {
                    in.setPos(beforeSeconds);
                }
            } else {
                in.setPos(beforeMinutes);
            }
        } else if (text[save] == QLatin1Char('T')) {
            return std::nullopt;
        } else {
            in.setPos(save);
        }
    }
    // Hour 24 and second 60 pass because the time is later added as plain seconds: 24:00 on 1 May
    // is 86400 seconds, which is midnight of 2 May.
    if (hour > 24 || minute > 59 || second > 60) return std::nullopt;

    // Zone: optional space, then Z or an offset.
    const int beforeZone = in.pos();
    in.take(QLatin1Char(' '));
    std::optional<int> offsetSeconds;
    if (in.take(QLatin1Char('Z')) || in.take(QLatin1Char('z'))) {
        offsetSeconds = 0;
    } else if (in.peek() == QLatin1Char('+') || in.peek() == QLatin1Char('-')) {
        const int zoneSign = in.peek() == QLatin1Char('-') ? -1 : 1;
        in.setPos(in.pos() + 1);
        const auto hh = in.digits(2);
        if (!hh) return std::nullopt;
        int mm = 0;
        // Minutes may be missing only when the text ends right after the offset's hours.
        if (!in.atEnd()) {
            in.take(QLatin1Char(':'));
            const auto m = in.digits(2);
            if (!m) return std::nullopt;
            mm = *m;
        }
        offsetSeconds = zoneSign * (*hh * 3600 + mm * 60);
    } else {
        in.setPos(beforeZone);
    }
    if (!in.atEnd()) return std::nullopt;

    // Whole milliseconds in integers, so no rounding of a binary fraction can move the floor.
    const qint64 secondsOfDay = static_cast<qint64>(hour) * 3600 + minute * 60 + second;
    qint64 epochMs;
    if (offsetSeconds) {
        const qint64 days = QDate(1970, 1, 1).daysTo(date);
        // The offset is subtracted to reach UTC. For 1969-12-31T23:59:59.5Z, days is -1, so -86400
        // + 86399 gives -1 second, and -1000 + 500 gives -500 ms.
        epochMs = (days * 86400 + secondsOfDay - *offsetSeconds) * 1000 + fractionMs;
    } else {
        // Without a zone the seconds count from local midnight, so the same text gives different
        // results on machines set to different time zones.
        const QDateTime midnight(date, QTime(0, 0), Qt::LocalTime);
        if (!midnight.isValid()) return std::nullopt;
        epochMs = midnight.addSecs(secondsOfDay).toMSecsSinceEpoch() + fractionMs;
    }
    return static_cast<double>(epochMs);
}

}  // namespace kestrovan
