/*
 * Creates a folder for this user alone and checks it by reading its state back from the file
 * system, so success rests on what is there.
 */
#include "app/util/private_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovan {

bool isPrivateDirectory(const QString& path) {
    struct stat info {};
    // lstat describes a link itself, so a link to a folder fails the S_ISDIR test.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

bool ensurePrivateDirectory(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    if (!QDir().mkpath(QFileInfo(path).path())) return false;
    // An existing entry is no failure yet; its type and owner are checked before its mode is
    // changed.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
    if ((info.st_mode & 0077) != 0 && ::chmod(encoded.constData(), 0700) != 0) return false;
    return isPrivateDirectory(path);
}

}  // namespace kestrovan
