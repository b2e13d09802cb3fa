#pragma once

#include <QString>
#include <QVariant>

#include <stdexcept>

namespace kestrovan {

// An error answered by a call into the host over a native channel: a code, a message and details.
class NativeCallError : public std::runtime_error {
public:
    NativeCallError(QString code, QString message, QVariant details = {})
        : std::runtime_error(message.toStdString()),
          code_(std::move(code)),
          message_(std::move(message)),
          details_(std::move(details)) {}

    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    const QVariant& details() const { return details_; }

private:
    QString code_;
    QString message_;
    QVariant details_;
};

}  // namespace kestrovan
