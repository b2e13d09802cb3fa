/*
 * Builds the error for a failed file operation, composing the full text once for what() and
 * keeping the parts for callers that need them.
 */
#include "app/export/export_file_system_error.h"

#include <cstring>

namespace kestrovan {

// The base class is initialised before the members, so describe() reads message and path before
// they are moved from.
ExportFileSystemError::ExportFileSystemError(QString message, QString path, std::optional<int> osErrorCode)
    : std::runtime_error(describe(message, path, osErrorCode).toStdString()),
      message_(std::move(message)),
      path_(std::move(path)),
      osErrorCode_(osErrorCode) {}

QString ExportFileSystemError::describe(const QString& message, const QString& path, std::optional<int> osErrorCode) {
    QString text = message;
    if (!path.isEmpty()) text += QStringLiteral(", path = '") + path + QLatin1Char('\'');
    // Tests whether a code is present, not its value, so a code of 0 is written out too.
    if (osErrorCode) {
        text += QStringLiteral(" (OS Error: ") + QString::fromLocal8Bit(std::strerror(*osErrorCode)) +
                QStringLiteral(", errno = ") + QString::number(*osErrorCode) + QLatin1Char(')');
    }
    return text;
}

}  // namespace kestrovan
