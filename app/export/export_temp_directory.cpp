#include "app/export/export_temp_directory.h"

#include "app/export/export_file_system_error.h"
#include "app/util/app_support_paths.h"
#include "app/util/private_directory.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <cerrno>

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

void sweepStaleTempFiles(std::chrono::seconds minimumAge) {
    try {
        const QDir folder(exportTemporaryDirectory());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QStringList prefixes{QStringLiteral("kestrovan_composite_"), QStringLiteral("kestrovan_reframe_"),
                                   QStringLiteral("kestrovan_insta360_native_")};
        const QFileInfoList entries =
            folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        for (const QFileInfo& entry : entries) {
            const QString name = entry.fileName();
            if (std::none_of(prefixes.begin(), prefixes.end(), [&](const QString& p) { return name.startsWith(p); })) continue;
            const QDateTime modified = entry.lastModified().toUTC();
            if (!modified.isValid() || modified.secsTo(now) < minimumAge.count()) continue;
            if (entry.isDir()) {
                QDir(entry.absoluteFilePath()).removeRecursively();
            } else {
                QFile::remove(entry.absoluteFilePath());
            }
        }
    } catch (const std::exception&) {
        // Best effort: leftovers are swept by a later export.
    }
}

}  // namespace kestrovan
