#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace kestrovan {

// A failure of the file system itself (missing file, permissions, full disk). Its message is the
// platform's own text followed by the path it concerns.
class FileSystemError : public std::runtime_error {
public:
    FileSystemError(const QString& path, int errorNumber);
    int errorNumber() const { return errorNumber_; }
    const QString& path() const { return path_; }

private:
    int errorNumber_;
    QString path_;
};

// Small synchronous file helpers for data that must survive a crash or a power cut. Every write is
// flushed to disk (fsync) before the file is closed, and every rename is followed by an fsync of
// the folder, so a completed call is durable.

QByteArray readWholeFile(const QString& path);
// The same for a file that may hold no more than `maxBytes`: a larger one fails (EFBIG) before its
// bytes are read.
QByteArray readWholeFile(const QString& path, qint64 maxBytes);

// Creates (or truncates) `path`, writes all of `bytes` and syncs the file before closing it. The file
// gets `mode` (0644 unless asked otherwise; 0600 for files only their owner may read).
void writeFileDurably(const QString& path, const QByteArray& bytes, int mode = 0644);

// Copies `source` to `destination` (replacing it) and syncs the copy before closing it.
void copyFileDurably(const QString& source, const QString& destination);
// The same for a source that may hold no more than `maxBytes` (a larger one fails, EFBIG).
void copyFileDurably(const QString& source, const QString& destination, qint64 maxBytes);

// rename(2): atomically replaces `to` with `from`, then syncs the folder of `to`.
void renameReplacing(const QString& from, const QString& to);

// Creates the folder with its missing parents.
void createFolders(const QString& path);

// Deletes a plain file; an absent file is not an error.
void removeFileIfPresent(const QString& path);

// Deletes an empty folder; an absent folder is not an error.
void removeEmptyFolderIfPresent(const QString& path);

// True for a plain file (links are not followed).
bool isPlainFile(const QString& path);

// True when the path names anything at all (a dangling link included).
bool pathExists(const QString& path);

// True when the path itself is a symbolic link (whatever it points at).
bool isSymbolicLink(const QString& path);

// Removes what the editor wrote into one of its own folders. A link standing in the folder's place
// is unlinked, never followed. Inside the folder, plain files and links whose names `isOwnName`
// accepts are unlinked (a link's target is never touched) and nothing else: folders inside are
// never descended. The folder goes once it is empty; with anything else left in it, it stays.
void removeOwnFolder(const QString& folder, const std::function<bool(const QString& name)>& isOwnName);

// The plain files directly inside `folder`, in listing order; links and folders are skipped. An absent
// folder lists nothing.
QStringList listPlainFiles(const QString& folder);

// The file's size in bytes (links followed), or -1 when it cannot be read.
qint64 fileSizeOrMinusOne(const QString& path);

}  // namespace kestrovan
