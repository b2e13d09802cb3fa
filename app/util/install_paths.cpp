/*
 * Builds every install folder by joining text onto one prefix, taken from the override when that
 * is not empty and otherwise from the executable's own location. No step checks that a resulting
 * folder exists.
 */
#include "app/util/install_paths.h"

#include <QDir>
#include <QFileInfo>

namespace kestrovan {
namespace {

QString& prefixOverride() {
    static QString value;
    return value;
}

QString executableDirPath() {
    // /proc/self/exe works before (and without) a QCoreApplication.
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return QFileInfo(exe.symLinkTarget()).absolutePath();
}

}  // namespace

QString installPrefixPath() {
    if (!prefixOverride().isEmpty()) return prefixOverride();
    // An executable at /opt/app/bin/tool gives /opt/app/bin/.., which cleanPath shortens to
    // /opt/app without touching the disk.
    return QDir::cleanPath(executableDirPath() + QStringLiteral("/.."));
}

QString installShareDirPath() { return installPrefixPath() + QStringLiteral("/share/kestrovan"); }

QString installLibexecDirPath() { return installPrefixPath() + QStringLiteral("/libexec/kestrovan"); }

QString appResourcePath(const QString& folder, const QString& file) {
    return installShareDirPath() + QLatin1Char('/') + folder + QLatin1Char('/') + file;
}

void setInstallPrefixOverrideForTesting(const QString& prefix) { prefixOverride() = prefix; }

}  // namespace kestrovan
