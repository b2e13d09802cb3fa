#include "app/export/export_temp_directory.h"

#include "app/export/export_file_system_error.h"
#include "app/util/app_support_paths.h"
#include "app/util/private_directory.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestrovan {

QString exportTemporaryDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isPrivateDirectory(QDir::cleanPath(runtime))) {
        const QString path = QDir::cleanPath(runtime) + QStringLiteral("/kestrovan");
        if (ensurePrivateDirectory(path)) return path;
    }
    const QString fallback = appSupportSubdirectory(QStringLiteral("tmp"));
    if (ensurePrivateDirectory(fallback)) return fallback;
    throw ExportFileSystemError(QStringLiteral("Could not create a private temporary folder"), fallback, errno);
}

namespace {

// Removes the export's entries of the folder older than `minimumAge` (all with none); the count.
int removeExportLeftovers(const QDir& folder, std::optional<std::chrono::seconds> minimumAge) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Work folders, reframe command files (flat ones too), host-rendered base videos, sound mixes.
    const QStringList prefixes{QStringLiteral("kestrovan_composite_"), QStringLiteral("kestrovan_reframe_"),
                               QStringLiteral("kestrovan_insta360_native_"), QStringLiteral("kestrovan_audio_mix_")};
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    int removed = 0;
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (std::none_of(prefixes.begin(), prefixes.end(), [&](const QString& p) { return name.startsWith(p); })) continue;
        if (minimumAge) {
            const QDateTime modified = entry.lastModified().toUTC();
            if (!modified.isValid() || modified.secsTo(now) < minimumAge->count()) continue;
        }
        const bool gone = entry.isDir() ? QDir(entry.absoluteFilePath()).removeRecursively() : QFile::remove(entry.absoluteFilePath());
        if (gone) ++removed;
    }
    return removed;
}

}  // namespace

void sweepStaleTempFiles(std::chrono::seconds minimumAge) {
    try {
        removeExportLeftovers(QDir(exportTemporaryDirectory()), minimumAge);
    } catch (const std::exception&) {
        // Best effort: leftovers are swept by a later export.
    }
}

ExportTempSession::ExportTempSession() {
    try {
        const QString folder = exportTemporaryDirectory();
        // Every running editor holds this lock shared; only the first one gets it alone.
        const QByteArray lock = QFile::encodeName(folder + QStringLiteral("/kestrovan-editor.lock"));
        lockFd_ = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd_ < 0) return;
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
            swept_ = removeExportLeftovers(QDir(folder), std::nullopt);
        } else {
            shared_ = true;
        }
        ::flock(lockFd_, LOCK_SH);
    } catch (const std::exception&) {
        // Best effort: the next export sweeps what is old enough.
    }
}

ExportTempSession::~ExportTempSession() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

}  // namespace kestrovan
