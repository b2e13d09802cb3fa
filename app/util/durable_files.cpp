#include "app/util/durable_files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovan {
namespace {

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(nativePath(path).toStdString()); }

[[noreturn]] void fail(const QString& path, int errorNumber = errno) { throw FileSystemError(path, errorNumber); }

// Closes the descriptor on every path out of a function.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the failure, which can carry a delayed write error.
    void close(const QString& path) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail(path);
    }

private:
    int fd_;
};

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

void syncFolderOf(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    FileDescriptor fd(::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) fail(folder);
    if (::fsync(fd.get()) != 0) fail(folder);
    fd.close(folder);
}

}  // namespace

FileSystemError::FileSystemError(const QString& path, int errorNumber)
    : std::runtime_error((QString::fromLocal8Bit(std::strerror(errorNumber)) + QStringLiteral(": ") + path).toStdString()),
      errorNumber_(errorNumber) {}

QByteArray readWholeFile(const QString& path) {
    FileDescriptor fd(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail(path);
    QByteArray bytes;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<qsizetype>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(path);
        }
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    return bytes;
}

void writeFileDurably(const QString& path, const QByteArray& bytes, int mode) {
    FileDescriptor fd(::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_t(mode)));
    if (fd.get() < 0) fail(path);
    // An existing file keeps its old mode through open(); a private file must not stay readable.
    if (mode != 0644 && ::fchmod(fd.get(), mode_t(mode)) != 0) fail(path);
    writeAll(fd.get(), bytes.constData(), bytes.size(), path);
    if (::fsync(fd.get()) != 0) fail(path);
    fd.close(path);
}

void copyFileDurably(const QString& source, const QString& destination) {
    writeFileDurably(destination, readWholeFile(source));
}

void renameReplacing(const QString& from, const QString& to) {
    if (::rename(nativePath(from).constData(), nativePath(to).constData()) != 0) fail(to);
    syncFolderOf(to);
}

void createFolders(const QString& path) {
    std::error_code error;
    std::filesystem::create_directories(fsPath(path), error);
    if (error) fail(path, error.value());
}

void removeFileIfPresent(const QString& path) {
    if (::unlink(nativePath(path).constData()) != 0 && errno != ENOENT) fail(path);
}

void removeEmptyFolderIfPresent(const QString& path) {
    if (::rmdir(nativePath(path).constData()) != 0 && errno != ENOENT) fail(path);
}

bool isPlainFile(const QString& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(fsPath(path), error));
}

bool pathExists(const QString& path) {
    struct stat info {};
    return ::lstat(nativePath(path).constData(), &info) == 0;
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
        std::error_code statusError;
        if (!std::filesystem::is_regular_file(it->symlink_status(statusError))) continue;
        files.append(QFile::decodeName(QByteArray::fromStdString(it->path().string())));
    }
    if (error) fail(folder, error.value());
    return files;
}

qint64 fileSizeOrMinusOne(const QString& path) {
    struct stat info {};
    if (::stat(nativePath(path).constData(), &info) != 0) return -1;
    return static_cast<qint64>(info.st_size);
}

}  // namespace kestrovan
