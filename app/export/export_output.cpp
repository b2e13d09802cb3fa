/*
 * Gives an export run its own work directory, moves the finished video from there to the user's
 * folder, and clears up afterwards. publish() copies into a staging folder beside the destination,
 * checks and flushes the copy, then renames it without replacing anything. If a step fails, it
 * records the finished video as preserved, and cleanup() reads that record to decide what to keep,
 * so cleanup() must come after publish(). Small helpers choose file names and delete leftover
 * files.
 */
#include "app/export/export_output.h"

#include "app/export/export_canceled.h"
#include "app/export/export_file_system_error.h"
#include "app/export/export_save_exception.h"
#include "app/util/app_support_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovan {
namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

[[noreturn]] void throwErrno(const QString& message, const QString& path, int error) {
    throw ExportFileSystemError(message, path, error);
}

// Uses lstat, which looks at the link itself; stat would follow a dangling link and report that
// nothing is there.
bool somethingAt(const QString& path) {
    struct stat info {};
    return ::lstat(encoded(path).constData(), &info) == 0;
}

QString makeTemporaryDirectory(const QString& parent, const QString& prefix) {
    // mkdtemp writes the chosen letters over the X's, so the pattern must be a writable buffer,
    // and the result is read back from it.
    QByteArray pattern = encoded(QDir(parent).filePath(prefix + QStringLiteral("XXXXXX")));
    if (::mkdtemp(pattern.data()) == nullptr) throwErrno(QStringLiteral("Could not create a temporary directory"), parent, errno);
    return QFile::decodeName(pattern);
}

qint64 fileLength(const QString& path) {
    struct stat info {};
    if (::stat(encoded(path).constData(), &info) != 0) throwErrno(QStringLiteral("Could not read the file size"), path, errno);
    return info.st_size;
}

void removeRecursively(const QString& path) {
    QFileInfo info(path);
    // A link to a folder is removed as a link; the folder it points to keeps its contents.
    if (info.isDir() && !info.isSymLink()) QDir(path).removeRecursively();
    else QFile::remove(path);
}

// Which step runs, and what a failure there is blamed on.
struct PublishProgress {
    // Set before each step begins, so a handler further out can tell which one threw.
    PublicationStep step = PublicationStep::checkDestination;
    FailureReason reason = FailureReason::fileSystemFailed;
};

// Notes the reason before passing the error on, because publish() wraps file errors with whatever
// reason is recorded at that time.
void checkDestinationFree(const QString& destination, PublishProgress& progress) {
    try {
        ExportOutput::requireUnusedDestination(destination);
    } catch (const ExportFileSystemError&) {
        progress.reason = FailureReason::destinationExists;
        throw;
    }
}

}  // namespace

ExportOutput::ExportOutput(QString workDirectory)
    : copyFile(&ExportOutput::defaultCopyFile),
      renameFile(&ExportOutput::defaultRenameFile),
      openForAppend(&ExportOutput::defaultOpenForAppend),
      workDirectory_(std::move(workDirectory)) {}

ExportOutput ExportOutput::create() {
    const QString recovery = appSupportSubdirectory(QStringLiteral("export_recovery"));
    if (!QDir().mkpath(recovery)) throwErrno(QStringLiteral("Could not create the export work folder"), recovery, errno);
    return ExportOutput(makeTemporaryDirectory(recovery, QStringLiteral("export_")));
}

QString ExportOutput::filePath(const QString& name) const { return workDirectory_ + QLatin1Char('/') + name; }

void ExportOutput::requireUnusedDestination(const QString& path) {
    if (somethingAt(path)) throw ExportFileSystemError(QStringLiteral("Export destination already exists"), path, EEXIST);
}

void ExportOutput::publish(const std::function<void()>& throwIfCanceled, const QString& finishedPath,
                           const QString& destinationPath) {
    // Measured outside the try block: a finished file that can't be read or is empty throws a
    // plain ExportFileSystemError and is not marked as preserved.
    const qint64 size = fileLength(finishedPath);
    if (size == 0) throw ExportFileSystemError(QStringLiteral("Completed export is empty"), finishedPath);

    PublishProgress progress;
    std::optional<QString> stagingDirectory;
    const auto canceledCheck = [&] {
        if (throwIfCanceled) throwIfCanceled();
    };
    try {
        progress.step = PublicationStep::checkDestination;
        canceledCheck();
        checkDestinationFree(destinationPath, progress);

        progress.step = PublicationStep::createStaging;
        // Staging in the destination's own folder keeps the final rename within one file system,
        // where it can take effect in one step.
        stagingDirectory = makeTemporaryDirectory(QFileInfo(destinationPath).absolutePath(), QStringLiteral(".kestrovan-export-"));
        const QString stagedPath = *stagingDirectory + QStringLiteral("/completed.mp4");

        progress.step = PublicationStep::copy;
        const QString staged = copyFile(finishedPath, stagedPath);

        progress.step = PublicationStep::verifyCopy;
        // Compares lengths only, which catches a copy that stopped early but not changed bytes.
        if (fileLength(staged) != size) {
            progress.reason = FailureReason::incompleteCopy;
            throw ExportFileSystemError(QStringLiteral("Export copy is incomplete"), staged);
        }

        progress.step = PublicationStep::openStagedFile;
        const int handle = openForAppend(staged);

        progress.step = PublicationStep::flush;
        // The data must reach the disk before the final name appears; otherwise a power loss could
        // leave that name on an incomplete video.
        if (::fsync(handle) != 0) {
            // Saved first, since close() may overwrite errno.
            const int error = errno;
            ::close(handle);
            throwErrno(QStringLiteral("Could not flush the staged export"), staged, error);
        }

        progress.step = PublicationStep::close;
        // close() can report a write error that came late, so its result counts as well.
        if (::close(handle) != 0) throwErrno(QStringLiteral("Could not close the staged export"), staged, errno);
        // The last point where a cancel is noticed; from here on the publication runs to its end
        // or fails.
        canceledCheck();

        progress.step = PublicationStep::recheckDestination;
        // The copy may take long enough for another program to take the name. Checking again gives
        // a clear reason, while the rename itself still refuses an existing name.
        checkDestinationFree(destinationPath, progress);

        progress.step = PublicationStep::rename;
        try {
            renameFile(staged, destinationPath);
        } catch (const ExportFileSystemError& error) {
            // Someone took the name between the recheck and the rename; nothing was replaced.
            if (error.osErrorCode() == EEXIST) progress.reason = FailureReason::destinationExists;
            throw;
        }
    } catch (const ExportFileSystemError& error) {
        if (stagingDirectory) removeRecursively(*stagingDirectory);
        // Tells cleanup() to spare the finished video, which the user can still fetch by hand. The
        // file error travels nested inside the ExportSaveException.
        preservedPath_ = finishedPath;
        std::throw_with_nested(ExportSaveException(progress.reason, progress.step, finishedPath, error.osErrorCode()));
    } catch (...) {
        // A cancel lands here: the staging folder goes, and nothing is marked as preserved, so
        // cleanup() removes the whole work directory.
        if (stagingDirectory) removeRecursively(*stagingDirectory);
        throw;
    }
    // The video has already left this folder under its final name.
    if (stagingDirectory) removeRecursively(*stagingDirectory);
}

void ExportOutput::cleanup() {
    try {
        if (!preservedPath_) {
            QDir(workDirectory_).removeRecursively();
            return;
        }
        // Only direct entries of the work directory are compared with this path, so a preserved
        // video must lie directly in it, not in a subfolder.
        const QString kept = QFileInfo(*preservedPath_).absoluteFilePath();
        QDirIterator entries(workDirectory_, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (entries.hasNext()) {
            const QString entry = entries.next();
            if (QFileInfo(entry).absoluteFilePath() == kept) continue;
            removeRecursively(entry);
        }
    } catch (...) {
    }
}

QString ExportOutput::defaultCopyFile(const QString& source, const QString& targetPath) {
    const int in = ::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throwErrno(QStringLiteral("Could not open the completed export"), source, errno);
    // O_EXCL fails if the name exists, so nothing is overwritten. The mode 0666, less the umask,
    // gives the published video ordinary permissions, since the rename keeps them.
    const int out = ::open(encoded(targetPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        throwErrno(QStringLiteral("Could not create the staged export"), targetPath, error);
    }
    std::vector<char> buffer(1 << 20);
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the call before it read anything, so it is simply tried again.
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (got == 0) break;
        ssize_t written = 0;
        // write() may take less than it was given: of 1048576 bytes it might accept 600000, and
        // the next pass sends the remaining 448576.
        while (written < got) {
            const ssize_t n = ::write(out, buffer.data() + written, static_cast<size_t>(got - written));
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            written += n;
        }
        if (error != 0) break;
    }
    ::close(in);
    // Closes the target in every case, but an earlier read or write error takes precedence over a
    // close error.
    if (::close(out) != 0 && error == 0) error = errno;
    if (error != 0) throwErrno(QStringLiteral("Could not copy the completed export"), targetPath, error);
    return targetPath;
}

// Either way an existing target fails with EEXIST, which publish() reports as destinationExists.
// With the hard link, the old name is removed afterwards; the target is complete by then, so the
// result of that removal is not checked.
QString ExportOutput::defaultRenameFile(const QString& file, const QString& targetPath) {
    const QByteArray from = encoded(file);
    const QByteArray to = encoded(targetPath);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return targetPath;
    const int error = errno;
    // These three codes mean that this kind of rename is not supported here; any other code is a
    // real failure and ends the attempt.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) throwErrno(QStringLiteral("Could not rename the staged export"), targetPath, error);
    // File systems without the no-replace rename: a hard link fails on an existing name just the same.
    if (::link(from.constData(), to.constData()) != 0) throwErrno(QStringLiteral("Could not rename the staged export"), targetPath, errno);
    ::unlink(from.constData());
    return targetPath;
}

// Opens an existing file without truncating it. The caller owns the descriptor and must close it.
int ExportOutput::defaultOpenForAppend(const QString& file) {
    const int handle = ::open(encoded(file).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (handle < 0) throwErrno(QStringLiteral("Could not open the staged export"), file, errno);
    return handle;
}

QString uniqueExportBaseName(const QString& base, const QString& folder) {
    // With clip.mp4 and clip_2.mp4 present, "clip" gives "clip_3". The name is not reserved, so
    // publish() still has to check it.
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? base : base + QStringLiteral("_") + QString::number(n);
        if (!somethingAt(folder + QLatin1Char('/') + name + QStringLiteral(".mp4"))) return name;
    }
}

QString sourceBaseName(const QString& path) {
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "take.final.mp4" gives "take.final", while ".mp4" (dot at 0) and "take" (no dot, -1) stay
    // whole.
    return dot > 0 ? name.left(dot) : name;
}

void deleteFiles(const QStringList& paths) {
    for (const QString& path : paths) {
        if (QFileInfo(path).isFile()) QFile::remove(path);
    }
}

}  // namespace kestrovan
