#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

class QProcess;

namespace kestrovan {

// A child process could not be started at all (missing program, no permission). Its text is the
// caller's; `errorCode` is the system's error number where it can be told.
class ProcessStartFailure : public std::runtime_error {
public:
    ProcessStartFailure(const QString& message, std::optional<int> errorCode)
        : std::runtime_error(message.toStdString()), errorCode_(errorCode) {}
    std::optional<int> errorCode() const { return errorCode_; }

private:
    std::optional<int> errorCode_;
};

// The system error number behind a failed start, read from the process's error text (Qt keeps the
// number to itself); none when the text names no known cause.
std::optional<int> processStartErrorCode(const QProcess& process);

}  // namespace kestrovan
