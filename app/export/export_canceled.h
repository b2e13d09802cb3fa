#pragma once

#include <exception>

namespace kestrovan {

// Thrown when the user's cancel is noticed. Never reported as a failure.
class ExportCanceled : public std::exception {
public:
    const char* what() const noexcept override { return "Export canceled by user."; }
};

}  // namespace kestrovan
