#pragma once

#include "app/diagnostics/failure_detail_carrier.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace kestrovan {

// A failed file operation of the export: a message, the path it concerned and the OS error (errno).
class ExportFileSystemError : public std::runtime_error, public FailureDetailCarrier {
public:
    ExportFileSystemError(QString message, QString path, std::optional<int> osErrorCode = std::nullopt);

    const QString& message() const { return message_; }
    const QString& path() const { return path_; }
    std::optional<int> osErrorCode() const { return osErrorCode_; }

    // "<message>, path = '<path>' (OS Error: <strerror>, errno = <n>)" with the parts that exist.
    std::optional<int> failureOsErrorCode() const override { return osErrorCode_; }
    bool isFileSystemFailure() const override { return true; }

    static QString describe(const QString& message, const QString& path, std::optional<int> osErrorCode);

private:
    QString message_;
    QString path_;
    std::optional<int> osErrorCode_;
};

}  // namespace kestrovan
