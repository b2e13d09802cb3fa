#pragma once

#include "app/diagnostics/failure_vocabulary.h"

#include <optional>

namespace kestrovan {

// What a failure type of a higher layer tells failure reports about itself, without its message.
// Failure types derive from it beside their std::exception base; every answer is optional.
class FailureDetailCarrier {
public:
    virtual ~FailureDetailCarrier() = default;

    virtual std::optional<FailureReason> failureReason() const { return std::nullopt; }
    virtual std::optional<FailureStage> failureStage() const { return std::nullopt; }
    virtual std::optional<int> failureOsErrorCode() const { return std::nullopt; }
    // The exit code of the child process that failed (ffmpeg).
    virtual std::optional<int> failureChildExitCode() const { return std::nullopt; }
    virtual std::optional<PublicationStep> failurePublicationStep() const { return std::nullopt; }
    // The HTTP status of a service that refused the request.
    virtual std::optional<int> failureHttpStatus() const { return std::nullopt; }
    // A failed operation of the file system (its OS error code is then the system's).
    virtual bool isFileSystemFailure() const { return false; }
};

}  // namespace kestrovan
