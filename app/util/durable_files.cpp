/*
 * Wraps POSIX calls and std::filesystem so that failures surface as one exception type carrying
 * the errno and the path. Reads and writes loop over a raw descriptor whose owner closes it even
 * when an exception passes through. To replace a file without exposing a half-written one, write
 * the new content under another name in the same file system, then call renameReplacing. The
 * yes/no queries and the size query answer false or -1 instead of throwing.
 */
#include "app/util/durable_files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovan {
namespace {

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(nativePath(path).toStdString()); }

// The default argument reads errno at the point of the call, so call this before anything else can
// overwrite it.
[[noreturn]] void fail(const QString& path, int errorNumber = errno) { throw FileSystemError(path, errorNumber); }

// Closes the descriptor on every path out of a function.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        // A close failure is dropped here, because a destructor must not throw; writers call
        // close(path) to hear about it.
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the failure, which can carry a delayed write error.
    void close(const QString& path) {
        const int fd = fd_;
        // Cleared before closing, so that the destructor doesn't close the same number again when
        // fail throws.
        fd_ = -1;
        if (::close(fd) != 0) fail(path);
    }

private:
    int fd_;
};

// write() may take only part of the data: if 4,096 of 10,000 bytes go out, the loop continues with
// the remaining 5,904. An interrupted call is repeated with nothing advanced.
void writeAll(int fd, const char* data, qint64 size, const QString& path) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(path);
        }
        data += written;
        size -= written;
    }
}

// A rename changes the folder's entries, not the file's data, so the folder needs its own fsync to
// make the new name last.
void syncFolderOf(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    FileDescriptor fd(::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) fail(folder);
    if (::fsync(fd.get()) != 0) fail(folder);
    fd.close(folder);
}

}  // namespace

// For ENOENT on /a/b the message reads "No such file or directory: /a/b".
FileSystemError::FileSystemError(const QString& path, int errorNumber)
    : std::runtime_error((QString::fromLocal8Bit(std::strerror(errorNumber)) + QStringLiteral(": ") + path).toStdString()),
      errorNumber_(errorNumber),
      path_(path) {}

QByteArray readWholeFile(const QString& path) { return readWholeFile(path, -1); }

// A negative `maxBytes` means no cap. With a cap of 100, a file of 100 bytes is read and one of
// 101 fails.
QByteArray readWholeFile(const QString& path, qint64 maxBytes) {
    FileDescriptor fd(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail(path);
    QByteArray bytes;
    struct stat info {};
    // The reported size only serves the early check and the reservation. Some files, such as those
    // in /proc, report 0 yet have content, so the loop below reads until end of file regardless.
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
        if (maxBytes >= 0 && info.st_size > maxBytes) fail(path, EFBIG);
        bytes.reserve(static_cast<qsizetype>(info.st_size));
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(path);
        }
        if (got == 0) break;
        // A file that grows while it is read is held to the same cap.
        if (maxBytes >= 0 && bytes.size() + got > maxBytes) fail(path, EFBIG);
        bytes.append(buffer, got);
    }
    return bytes;
}

// The old content is gone as soon as open() succeeds, so a failure later on leaves a shortened
// file behind.
void writeFileDurably(const QString& path, const QByteArray& bytes, int mode) {
    FileDescriptor fd(::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_t(mode)));
    if (fd.get() < 0) fail(path);
    // An existing file keeps its old mode through open(); a private file must not stay readable.
    if (mode != 0644 && ::fchmod(fd.get(), mode_t(mode)) != 0) fail(path);
    writeAll(fd.get(), bytes.constData(), bytes.size(), path);
    if (::fsync(fd.get()) != 0) fail(path);
    fd.close(path);
}

// The source is read into memory in full before the destination is opened, so an unreadable source
// leaves the destination untouched.
void copyFileDurably(const QString& source, const QString& destination) {
    writeFileDurably(destination, readWholeFile(source));
}

void copyFileDurably(const QString& source, const QString& destination, qint64 maxBytes) {
    writeFileDurably(destination, readWholeFile(source, maxBytes));
}

void renameReplacing(const QString& from, const QString& to) {
    // The error names `to` even when `from` is what is missing.
    if (::rename(nativePath(from).constData(), nativePath(to).constData()) != 0) fail(to);
    // If this throws, the rename has already taken place.
    syncFolderOf(to);
}

void createFolders(const QString& path) {
    std::error_code error;
    std::filesystem::create_directories(fsPath(path), error);
    if (error) fail(path, error.value());
}

void removeFileIfPresent(const QString& path) {
    // unlink() removes a link itself, not its target.
    if (::unlink(nativePath(path).constData()) != 0 && errno != ENOENT) fail(path);
}

void removeEmptyFolderIfPresent(const QString& path) {
    // A folder that still has entries makes this throw; removeOwnFolder tolerates that case
    // instead.
    if (::rmdir(nativePath(path).constData()) != 0 && errno != ENOENT) fail(path);
}

bool isPlainFile(const QString& path) {
    std::error_code error;
    // A failed lookup yields a status that is not a regular file, so errors read as false.
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(fsPath(path), error));
}

bool pathExists(const QString& path) {
    struct stat info {};
    // False also covers a path that can't be examined, for example below a folder without search
    // permission.
    return ::lstat(nativePath(path).constData(), &info) == 0;
}

bool isSymbolicLink(const QString& path) {
    struct stat info {};
    return ::lstat(nativePath(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

void removeOwnFolder(const QString& folder, const std::function<bool(const QString& name)>& isOwnName) {
    const QByteArray native = nativePath(folder);
    // O_NOFOLLOW: a link in the folder's place is not opened, so nothing behind it is listed.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved because isSymbolicLink makes a system call that can overwrite errno.
        const int error = errno;
        if (error == ENOENT) return;
        // Must come before the ENOTDIR test: opening a link with these flags can report ENOTDIR
        // too, and the link would then be left in place.
        if (isSymbolicLink(folder)) {
            removeFileIfPresent(folder);
            return;
        }
        if (error == ENOTDIR) return;  // a file in the folder's place is not the editor's
        fail(folder, error);
    }
    // On success the listing owns fd, which stays usable for the *at calls until closedir; on
    // failure it must still be closed by hand.
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        const int error = errno;
        ::close(fd);
        fail(folder, error);
    }
    // Names are gathered first and unlinked afterwards, since removing entries during readdir
    // leaves it unspecified what the rest of the listing returns.
    QStringList own;
    while (const dirent* entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String("..") || !isOwnName(name)) continue;
        struct stat info {};
        // Looking names up relative to fd keeps the work in the folder that was opened, even if
        // its path is renamed meanwhile. An entry that can't be examined is skipped.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) continue;
        own.append(name);
    }
    // One failed unlink doesn't stop the others; the last error is thrown after the listing is
    // closed.
    int failed = 0;
    for (const QString& name : own)
        if (::unlinkat(fd, QFile::encodeName(name).constData(), 0) != 0 && errno != ENOENT) failed = errno;
    ::closedir(listing);  // closes fd
    if (failed) fail(folder, failed);
    // POSIX lets rmdir report a non-empty folder as either ENOTEMPTY or EEXIST; both mean the
    // folder stays.
    if (::rmdir(native.constData()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST) fail(folder);
}

QStringList listPlainFiles(const QString& folder) {
    QStringList files;
    std::error_code error;
    std::filesystem::directory_iterator it(fsPath(folder), error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory) return files;
        fail(folder, error.value());
    }
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) fail(folder, error.value());
        // Kept apart from the iteration error, so an entry that vanishes during the listing is
        // skipped rather than failing the call.
        std::error_code statusError;
        if (!std::filesystem::is_regular_file(it->symlink_status(statusError))) continue;
        files.append(QFile::decodeName(QByteArray::fromStdString(it->path().string())));
    }
    // Catches a failed increment that also ended the loop.
    if (error) fail(folder, error.value());
    return files;
}

qint64 fileSizeOrMinusOne(const QString& path) {
    struct stat info {};
    if (::stat(nativePath(path).constData(), &info) != 0) return -1;
    return static_cast<qint64>(info.st_size);
}

}  // namespace kestrovan
