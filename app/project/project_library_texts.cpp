#include "app/project/project_library_texts.h"

namespace kestrovan {

QString formatProjectModifiedTime(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const int hour = local.time().hour();
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    return QStringLiteral("%1/%2/%3 %4:%5 %6")
        .arg(date.month())
        .arg(date.day())
        .arg(date.year())
        .arg(hour12)
        .arg(local.time().minute(), 2, 10, QLatin1Char('0'))
        .arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString projectTileSubtitle(const SavedProjectInfo& entry) {
    const auto counted = [](int n, const char* noun) {
        return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(noun)).arg(n == 1 ? "" : "s");
    };
    return counted(entry.videoCount, "video") + QStringLiteral(" • ") + counted(entry.overlayClipCount, "overlay clip") +
           QStringLiteral(" • ") + formatProjectModifiedTime(entry.modifiedAt);
}

}  // namespace kestrovan
