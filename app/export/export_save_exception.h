#pragma once

#include "app/diagnostics/failure_vocabulary.h"
#include "app/export/export_file_system_error.h"

namespace kestrovan {

// Publishing a finished export failed; `path` is the finished video kept for the user.
class ExportSaveException : public ExportFileSystemError {
public:
    ExportSaveException(FailureReason reason, PublicationStep step, QString preservedPath,
                        std::optional<int> osErrorCode = std::nullopt);

    FailureReason reason() const { return reason_; }
    PublicationStep step() const { return step_; }
    FailureStage stage() const { return FailureStage::publish; }

    // What the user reads: the cause and where the finished video is.
    QString userText() const;

    std::optional<FailureReason> failureReason() const override { return reason_; }
    std::optional<FailureStage> failureStage() const override { return stage(); }
    std::optional<PublicationStep> failurePublicationStep() const override { return step_; }

private:
    FailureReason reason_;
    PublicationStep step_;
};

}  // namespace kestrovan
