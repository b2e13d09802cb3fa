#pragma once

#include "app/diagnostics/failure_detail_carrier.h"

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stdexcept>
#include <variant>

namespace kestrovan {

// A failed run of the extraction tool. Its text depends on the reason alone.
class TelemetryProcessFailure : public std::runtime_error, public FailureDetailCarrier {
public:
    TelemetryProcessFailure(FailureReason reason, std::optional<FailureStage> stage = std::nullopt,
                            std::optional<int> osErrorCode = std::nullopt, std::optional<int> exitCode = std::nullopt);

    FailureReason reason;
    std::optional<FailureStage> stage;
    std::optional<int> osErrorCode;
    std::optional<int> exitCode;

    static QString textFor(FailureReason reason);

    std::optional<FailureReason> failureReason() const override { return reason; }
    std::optional<FailureStage> failureStage() const override { return stage; }
    std::optional<int> failureOsErrorCode() const override { return osErrorCode; }
    // The tool succeeded but left no output; and its output is not a JSON object.
    static TelemetryProcessFailure emptyOutput() { return {FailureReason::invalidOutput, FailureStage::serialize, std::nullopt, 0}; }
    static TelemetryProcessFailure undecodableOutput() { return {FailureReason::invalidOutput, FailureStage::decode}; }
};

// The video holds no telemetry. Not a fault: it is never reported to crash reporting.
class NoEmbeddedTelemetry : public std::runtime_error {
public:
    NoEmbeddedTelemetry() : std::runtime_error("No embedded telemetry found in this video.") {}
};

using TelemetryToolFailure = std::variant<TelemetryProcessFailure, NoEmbeddedTelemetry>;
[[noreturn]] void throwFailure(const TelemetryToolFailure& failure);

// From the tool's one-line JSON error report.
TelemetryToolFailure telemetryFailureFromJson(const nlohmann::ordered_json& report, std::optional<int> exitCode = std::nullopt);

// From the tool's error text: the last line that is a report with "error": true decides; otherwise
// the text is classified (missing module, out of memory, anything else).
TelemetryToolFailure telemetryFailureFromStderr(const QString& stderrText, int exitCode);

// Whether a failed run died of memory trouble and deserves one rerun with --jitless.
bool showsMemoryFailure(const QString& stderrText, int exitCode);

}  // namespace kestrovan
