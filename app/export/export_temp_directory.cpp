#include "app/export/export_temp_directory.h"

#include "app/export/export_file_system_error.h"
#include "app/util/app_support_paths.h"
#include "app/util/private_directory.h"

#include <QDir>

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

}  // namespace kestrovan
