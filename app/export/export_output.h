#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrovan {

// The private work directory of one export run and the publishing of its finished video. The
// user's folder is never written while the export works: the finished file is copied into a hidden
// staging folder beside the destination, checked, flushed and renamed into place without ever
// replacing a file, so the destination either does not exist or holds the complete video.
class ExportOutput {
public:
    // Each throws ExportFileSystemError (with errno) on failure.
    using CopyFile = std::function<QString(const QString& source, const QString& targetPath)>;
    using RenameFile = std::function<QString(const QString& file, const QString& targetPath)>;
    using OpenForAppend = std::function<int(const QString& file)>;  // an open file descriptor

    // Creates <support>/export_recovery/export_XXXXXX (private to the user) with the default operations.
    static ExportOutput create();

    const QString& workDirectory() const { return workDirectory_; }
    QString filePath(const QString& name) const;
    const std::optional<QString>& preservedPath() const { return preservedPath_; }

    // Publishes `finishedPath` at `destinationPath`. Throws ExportCanceled when `throwIfCanceled` does,
    // ExportSaveException for a failed step (the finished video is then kept and named), and
    // ExportFileSystemError "Completed export is empty" for a 0-byte video.
    void publish(const std::function<void()>& throwIfCanceled, const QString& finishedPath, const QString& destinationPath);

    // Removes the work directory except a preserved video. Never fails.
    void cleanup();

    // Throws ExportFileSystemError "Export destination already exists" when anything (even a
    // dangling link) is at `path`.
    static void requireUnusedDestination(const QString& path);

    CopyFile copyFile;
    RenameFile renameFile;
    OpenForAppend openForAppend;

    // The default operations: a byte copy into a new file, a rename that never replaces, open for append.
    static QString defaultCopyFile(const QString& source, const QString& targetPath);
    static QString defaultRenameFile(const QString& file, const QString& targetPath);
    static int defaultOpenForAppend(const QString& file);

private:
    explicit ExportOutput(QString workDirectory);

    QString workDirectory_;
    std::optional<QString> preservedPath_;
};

// The first of base, base_2, base_3, … for which nothing exists at folder/<name>.mp4.
QString uniqueExportBaseName(const QString& base, const QString& folder);

// The file name of a path without its last extension; a leading dot is not an extension.
QString sourceBaseName(const QString& path);

// Deletes the files that exist at these paths, ignoring failures.
void deleteFiles(const QStringList& paths);

}  // namespace kestrovan
