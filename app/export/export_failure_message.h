#pragma once

#include <QString>

#include <exception>

namespace kestrovan {

// What the user reads for a failed export: the export's own errors speak for themselves, a native
// call error gives its message (or its code), any other error its own message.
QString exportFailureMessage(std::exception_ptr error);

// The analytics "error_type" of a failure text: the first of ffmpeg, duration, permission, cancel.
QString failureCategory(const QString& errorText);
QString failureCategory(std::exception_ptr error);

}  // namespace kestrovan
