/*
 * Formats a time point as UTC text with three or six fraction digits.
 */
#include "app/util/utc_timestamp.h"

#include <QDateTime>

namespace kestrovan {

QString analyticsTimestamp(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(moment.time_since_epoch());
    qint64 micros = sinceEpoch.count();
    qint64 seconds = micros / 1000000;
    qint64 fraction = micros % 1000000;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 µs becomes second -1
    // with fraction 999999.
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    QString text = at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    text += QLatin1Char('.') + QStringLiteral("%1").arg(fraction / 1000, 3, 10, QLatin1Char('0'));
    // A fraction of 5000 gives ".005" and stops, while 5020 gives ".005020".
    if (fraction % 1000 != 0) text += QStringLiteral("%1").arg(fraction % 1000, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

}  // namespace kestrovan
