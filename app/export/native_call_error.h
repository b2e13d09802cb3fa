#pragma once

#include <QString>

#include <stdexcept>

namespace kestrovan {

// An error answered by a call into the host over a native channel: a code and a message.
class NativeCallError : public std::runtime_error {
public:
    NativeCallError(QString code, QString message)
        : std::runtime_error(message.toStdString()), code_(std::move(code)), message_(std::move(message)) {}

    const QString& code() const { return code_; }
    const QString& message() const { return message_; }

private:
    QString code_;
    QString message_;
};

}  // namespace kestrovan
