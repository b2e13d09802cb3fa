/*
 * Formats library entries and the messages about saving. The tile line joins two counts with the
 * modified time, and the save messages choose their wording from the fields of the failure or
 * notice. A project without a name is called "the project"; a named one is put in quotes.
 */
#include "app/project/project_library_texts.h"

namespace kestrovan {

QString formatProjectModifiedTime(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const int hour = local.time().hour();
    // Maps 0 and 12 to 12 and 13 to 1. AM or PM is taken from the 24-hour value below, since this
    // one no longer tells them apart.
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
        // Only exactly 1 is singular, so zero reads "0 videos".
        return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(noun)).arg(n == 1 ? "" : "s");
    };
    return counted(entry.videoCount, "video") + QStringLiteral(" • ") + counted(entry.overlayClipCount, "overlay clip") +
           QStringLiteral(" • ") + formatProjectModifiedTime(entry.modifiedAt);
}

QString projectSaveFailureText(const ProjectSaveFailure& failure) {
    const QString name = failure.projectName.isEmpty() ? QStringLiteral("the project") : QStringLiteral("\"%1\"").arg(failure.projectName);
    QString text = QStringLiteral("Could not save %1.").arg(name);
    // The reason is appended after arg has run, so a "%1" inside it stays plain text.
    if (!failure.reason.isEmpty()) text += QLatin1Char(' ') + failure.reason;
    return text + QStringLiteral(" Your changes stay open here, and Kestrovan keeps trying to save them.");
}

QString projectSaveNoticeText(const ProjectSaveNotice& notice) {
    const QString name = notice.projectName.isEmpty() ? QStringLiteral("the project") : QStringLiteral("\"%1\"").arg(notice.projectName);
    // A recreated folder gets its own message, as more than this project's files was gone.
    if (notice.folderRecreated) {
        return QStringLiteral("The projects folder was removed while %1 was open. Kestrovan made it again and saved the whole "
                              "project in it.")
            .arg(name);
    }
    return QStringLiteral("The files of %1 were removed while it was open. Kestrovan saved the whole project again.").arg(name);
}

}  // namespace kestrovan
