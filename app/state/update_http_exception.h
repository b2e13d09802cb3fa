#pragma once

#include "app/diagnostics/failure_detail_carrier.h"

#include <stdexcept>
#include <string>

namespace kestrovan {

// The update service answered with an HTTP status other than success.
class UpdateHttpException : public std::runtime_error, public FailureDetailCarrier {
public:
    explicit UpdateHttpException(int statusCode)
        : std::runtime_error("Update service returned HTTP " + std::to_string(statusCode) + ". Please try again."),
          statusCode_(statusCode) {}

    int statusCode() const { return statusCode_; }
    std::optional<int> failureHttpStatus() const override { return statusCode_; }

private:
    int statusCode_;
};

}  // namespace kestrovan
