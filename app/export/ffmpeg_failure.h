#pragma once

#include "app/diagnostics/failure_detail_carrier.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace kestrovan {

// ffmpeg failed on an input or in an audio stage. Its what() is the user text.
class FfmpegFailure : public std::runtime_error, public FailureDetailCarrier {
public:
    FfmpegFailure(int exitCode, FailureStage stage, FailureReason reason, std::optional<QString> fileName = std::nullopt,
                  std::optional<QString> path = std::nullopt);

    const std::optional<QString>& fileName() const { return fileName_; }
    const std::optional<QString>& path() const { return path_; }
    int exitCode() const { return exitCode_; }
    FailureStage stage() const { return stage_; }
    FailureReason reason() const { return reason_; }
    // ffmpeg failures carry no OS error.
    std::optional<int> osErrorCode() const { return std::nullopt; }

    QString userText() const;

    std::optional<FailureReason> failureReason() const override { return reason_; }
    std::optional<FailureStage> failureStage() const override { return stage_; }
    std::optional<int> failureChildExitCode() const override { return exitCode_; }

private:
    std::optional<QString> fileName_;
    std::optional<QString> path_;
    int exitCode_;
    FailureStage stage_;
    FailureReason reason_;
};

// The cause of an ffmpeg failure read from its error output; the first matching phrase wins.
FailureReason classifyFfmpegFailure(const QString& errorOutput);

// A source of the export that went away or can no longer be opened while the export ran: stage input,
// reason fileNotFound, named by its file name and path, so that the export offers to link it again.
FfmpegFailure unreadableSourceFailure(int exitCode, const QString& path);

// The text of an FfmpegFailure with these fields.
QString ffmpegFailureText(FailureStage stage, FailureReason reason, const std::optional<QString>& fileName);

}  // namespace kestrovan
