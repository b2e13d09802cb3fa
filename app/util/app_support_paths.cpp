/*
 * Works out the data folder from the environment, falling back to the password entry and then to a
 * temporary folder; the paths are computed anew on each call.
 */
#include "app/util/app_support_paths.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

namespace kestrovan {
namespace {

QString passwordEntryHome() {
    // The entry lives in storage that later lookups may overwrite, so the path is copied out at
    // once.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return QString::fromLocal8Bit(entry->pw_dir);
    return {};
}

// Empty and relative paths fail the first test; cleaning first makes spellings such as "/./" count
// as the root.
bool usableHome(const QString& home) {
    return QDir::isAbsolutePath(home) && QDir::cleanPath(home) != QStringLiteral("/");
}

}  // namespace

QString appSupportDirectoryPath() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(xdg) && QDir::cleanPath(xdg) != QStringLiteral("/")) return QDir::cleanPath(xdg) + QStringLiteral("/Kestrovan");

    QString home = qEnvironmentVariable("HOME");
    if (!usableHome(home)) home = passwordEntryHome();
    // Never keep the user's data at the file-system root: a temporary per-user folder is the last resort.
    if (!usableHome(home)) home = QDir::tempPath() + QStringLiteral("/kestrovan-") + QString::number(getuid());
    return QDir::cleanPath(home) + QStringLiteral("/.local/share/Kestrovan");
}

QString appSupportSubdirectory(const QString& name) {
    const QString base = appSupportDirectoryPath();
    // Leading slashes are dropped, so "/media" and "media" give the same path.
    QString child = name;
    while (child.startsWith(QLatin1Char('/'))) child.remove(0, 1);
    return base.endsWith(QLatin1Char('/')) ? base + child : base + QLatin1Char('/') + child;
}

}  // namespace kestrovan
