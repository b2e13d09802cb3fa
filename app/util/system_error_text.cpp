/*
 * Turns an errno value into a sentence for the user. Access failures name a folder, found by
 * folderOf, while a vanished file is named by its own path; both are tidied by shownPath.
 */
#include "app/util/system_error_text.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace kestrovan {

namespace {

QString shownPath(const QString& path) { return QDir::toNativeSeparators(QDir::cleanPath(path)); }

// The folder an access failure is about: the path itself when it is (or was meant to be) a folder,
// otherwise the folder that holds it.
QString folderOf(const QString& path) {
    const QFileInfo info(path);
    // The trailing slash marks a folder that may no longer exist, which isDir cannot recognise.
    // "/data/out.mp4", when not a folder, gives "/data".
    if (info.isDir() || path.endsWith(QLatin1Char('/'))) return shownPath(path);
    return shownPath(info.absolutePath());
}

}  // namespace

// EFBIG counts as a full disk here, although systemErrorText has a separate sentence for it.
bool isDiskFullError(int osError) { return osError == ENOSPC || osError == EDQUOT || osError == EFBIG; }

QString systemErrorText(int osError, const QString& path) {
    switch (osError) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("The disk is full.");
    case EFBIG:
        return QStringLiteral("The file is larger than the disk allows.");
    case EACCES:
    case EPERM:
    case EROFS:
        // Without a path there is no folder to name, so the sentence stays general.
        if (path.isEmpty()) return QStringLiteral("Kestrovan can't write to that folder.");
        return QStringLiteral("Kestrovan can't write to %1.").arg(folderOf(path));
    case ENOENT:
    case ENOTDIR:
        if (path.isEmpty()) return QStringLiteral("A file Kestrovan needs is no longer there.");
        return QStringLiteral("%1 is no longer there.").arg(shownPath(path));
    case EIO:
        return QStringLiteral("The disk could not be read or written.");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("Too many files are open at once.");
    case ENOMEM:
        return QStringLiteral("There is not enough memory.");
    case ENAMETOOLONG:
        return QStringLiteral("The file's name or folder path is too long.");
    default:
        return QStringLiteral("The computer could not read or write the file.");
    }
}

QString systemErrorText(std::optional<int> osError, const QString& path) {
    // A missing error becomes 0, which matches no case and so gives the general sentence.
    return systemErrorText(osError.value_or(0), path);
}

}  // namespace kestrovan
