#include "app/export/export_temp_directory.h"

#include "app/export/export_file_system_error.h"
#include "app/util/app_support_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovan {
namespace {

bool ownedPrivateDirectory(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

// Makes `path` (parents as needed) and answers whether it is ours and private.
bool ensurePrivateDirectory(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    if (!QDir().mkpath(QFileInfo(path).path())) return false;
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
    if ((info.st_mode & 0077) != 0 && ::chmod(encoded.constData(), 0700) != 0) return false;
    return ownedPrivateDirectory(path);
}

}  // namespace

QString exportTemporaryDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && ownedPrivateDirectory(QDir::cleanPath(runtime))) {
        const QString path = QDir::cleanPath(runtime) + QStringLiteral("/kestrovan");
        if (ensurePrivateDirectory(path)) return path;
    }
    const QString fallback = appSupportSubdirectory(QStringLiteral("tmp"));
    if (ensurePrivateDirectory(fallback)) return fallback;
    throw ExportFileSystemError(QStringLiteral("Could not create a private temporary folder"), fallback, errno);
}

}  // namespace kestrovan
