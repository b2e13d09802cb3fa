/*
 * Reads and writes the files of one private folder, and refuses checked entries that are links, of
 * the wrong kind, owned by someone else or open to others. Whole-file writes go to a temporary
 * sibling that is renamed over the target, while appends go straight to the target in one write
 * call. A lock file in the same folder lets one process at a time claim it. The folder object
 * holds only its path, so its methods share nothing but the disk.
 */
#include "server/data_folder.h"

#include "app/util/durable_files.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovan::standin {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

void checkStat(const QString& path, bool folder) {
    struct stat info {};
    // lstat looks at the entry itself, where stat would follow a link and hide it. An absent entry
    // passes, so callers must test for existence themselves.
    if (::lstat(native(path).constData(), &info) != 0) {
        if (errno == ENOENT) return;
        throw DataFolderError(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (S_ISLNK(info.st_mode)) throw DataFolderError(QStringLiteral("%1 is a symbolic link").arg(path));
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        throw DataFolderError(QStringLiteral("%1 is not a %2").arg(path, folder ? "folder" : "plain file"));
    if (info.st_uid != ::geteuid()) throw DataFolderError(QStringLiteral("%1 belongs to another user").arg(path));
    // The mask keeps the group and other bits: 0640 leaves 040 and is refused, 0600 leaves 0 and
    // passes.
    if ((info.st_mode & 077) != 0)
        throw DataFolderError(QStringLiteral("%1 is open to group or others (chmod go-rwx)").arg(path));
}

}  // namespace

DataFolder::DataFolder(const QString& path) : path_(QDir::cleanPath(QDir(path).absolutePath())) {
    struct stat info {};
    if (::lstat(native(path_).constData(), &info) != 0) {
        if (errno != ENOENT)
            throw DataFolderError(QStringLiteral("%1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno))));
        QDir().mkpath(QFileInfo(path_).absolutePath());
        // EEXIST is accepted because another process may make the folder after the lstat; the
        // check below judges whatever is there. Only this last folder gets 0700, not parents made
        // by mkpath.
        if (::mkdir(native(path_).constData(), 0700) != 0 && errno != EEXIST)
            throw DataFolderError(QStringLiteral("%1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno))));
    }
    checkStat(path_, true);
}

QString DataFolder::filePath(const QString& name) const { return path_ + QLatin1Char('/') + name; }

void DataFolder::checkEntry(const QString& name, bool folder) const { checkStat(filePath(name), folder); }

void DataFolder::ensureSubfolder(const QString& name) const {
    const QString path = filePath(name);
    if (::mkdir(native(path).constData(), 0700) != 0 && errno != EEXIST)
        throw DataFolderError(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    checkStat(path, true);
}

std::optional<Json> DataFolder::readJson(const QString& name) const {
    const QString path = filePath(name);
    checkStat(path, false);
    // Absent gives none, while an existing empty file fails to parse and is reported as damaged.
    if (!pathExists(path)) return std::nullopt;
    QByteArray bytes;
    try {
        bytes = readWholeFile(path);
    } catch (const std::exception& error) {
        throw DataFolderError(QString::fromUtf8(error.what()));
    }
    try {
        return Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const nlohmann::json::exception&) {
        throw DataFolderError(QStringLiteral("%1 is damaged (not JSON)").arg(path));
    }
}

void DataFolder::writeBytes(const QString& name, const QByteArray& bytes) const {
    const QString path = filePath(name);
    // The temporary name is fixed, so a given file must have one writer at a time. Being in the
    // same folder lets the rename replace the target in one step.
    const QString temporary = path + QStringLiteral(".tmp");
    try {
        writeFileDurably(temporary, bytes, 0600);
        renameReplacing(temporary, path);
    } catch (...) {
        // A failed clean-up is swallowed so that the rethrow below still reports the original
        // error.
        try {
            removeFileIfPresent(temporary);
        } catch (...) {
        }
        throw;
    }
}

void DataFolder::writeJson(const QString& name, const Json& value) const {
    const std::string text = value.dump(1);
    writeBytes(name, QByteArray::fromStdString(text) + '\n');
}

void DataFolder::appendLine(const QString& name, const QByteArray& line, bool sync) const {
    const QString path = filePath(name);
    const int fd = ::open(native(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw FileSystemError(path, errno);
    QByteArray bytes = line;
    if (!bytes.endsWith('\n')) bytes.append('\n');
    const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    // Saved at once, since the calls below may overwrite errno.
    const int error = errno;
    if (written != bytes.size()) {
        // Take back a short write so the file keeps whole lines only.
        struct stat info {};
        // If 120 of 300 bytes reach a file of 1000, its size is 1120 and it is cut back to 1000.
        if (written > 0 && ::fstat(fd, &info) == 0 && ::ftruncate(fd, info.st_size - written) != 0) {
        }
        ::close(fd);
        throw FileSystemError(path, written < 0 ? error : ENOSPC);
    }
    if (sync) ::fdatasync(fd);
    ::close(fd);
}

QByteArray DataFolder::secret(const QString& name, const std::function<QByteArray()>& make) const {
    const QString path = filePath(name);
    checkStat(path, false);
    if (pathExists(path)) {
        // Trimming drops the newline added on writing, so make() must give a non-empty value
        // without white space at its ends, or later reads would differ from the first answer.
        const QByteArray value = readWholeFile(path).trimmed();
        if (value.isEmpty()) throw DataFolderError(QStringLiteral("%1 is damaged (empty)").arg(path));
        return value;
    }
    const QByteArray value = make();
    writeBytes(name, value + '\n');
    return value;
}

std::optional<FolderLock> FolderLock::tryTake(const DataFolder& folder) {
    folder.checkEntry(QStringLiteral("server.lock"));
    const QString path = folder.filePath(QStringLiteral("server.lock"));
    const int fd = ::open(native(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw DataFolderError(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // LOCK_NB returns at once instead of waiting. The lock belongs to the open descriptor, so
    // closing it, or the end of the process, releases it; the file itself stays.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return FolderLock(fd);
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestrovan::standin
