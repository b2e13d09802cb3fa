#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <stdexcept>

namespace kestrovan::standin {

using Json = nlohmann::ordered_json;

// A data folder or data file the stand-in must not use: a link, someone else's, open to others,
// or damaged. The message names the path.
class DataFolderError : public std::runtime_error {
public:
    explicit DataFolderError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The stand-in's private folder: mode 0700, owned by this user, every file 0600 and written by
// temporary file, fsync and rename, so a kill at any moment leaves each file whole.
class DataFolder {
public:
    // Makes the folder (mode 0700) when missing and checks it; throws DataFolderError.
    explicit DataFolder(const QString& path);

    QString path() const { return path_; }
    QString filePath(const QString& name) const;

    // Checks an existing entry (a file or a folder inside this one); absent is fine.
    void checkEntry(const QString& name, bool folder = false) const;
    // Makes a private subfolder when missing and checks it.
    void ensureSubfolder(const QString& name) const;

    // The JSON of a data file, none when it does not exist; throws DataFolderError when it is
    // unsafe or damaged.
    std::optional<Json> readJson(const QString& name) const;
    // Replaces the file whole (temporary file, fsync, rename); throws FileSystemError.
    void writeJson(const QString& name, const Json& value) const;
    void writeBytes(const QString& name, const QByteArray& bytes) const;
    // Appends whole lines in a single write (a kill never leaves half a line) and, with `sync`, flushes
    // them to disk; throws FileSystemError.
    void appendLine(const QString& name, const QByteArray& line, bool sync = true) const;

    // A secret kept in the folder: read when present, else `make()` is written and answered.
    QByteArray secret(const QString& name, const std::function<QByteArray()>& make) const;

private:
    QString path_;
};

// An exclusive flock on "server.lock", held for the object's life.
class FolderLock {
public:
    // Takes the lock; false when another process holds it.
    static std::optional<FolderLock> tryTake(const DataFolder& folder);
    FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderLock& operator=(FolderLock&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~FolderLock();

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kestrovan::standin
