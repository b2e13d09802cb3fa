/*
 * Turns the stderr text and exit code of a telemetry process into a typed failure. A JSON report
 * in the text is preferred and mapped by telemetryFailureFromJson; without one, known phrases
 * choose the reason. throwFailure then raises the result as its own type, while showsMemoryFailure
 * is a separate yes or no answer from the same inputs.
 */
#include "app/telemetry/extraction_failure.h"

#include <QRegularExpression>

#include <cmath>
#include <nlohmann/json.hpp>

namespace kestrovan {

// The message depends on the reason alone; stage and codes travel only as fields.
TelemetryProcessFailure::TelemetryProcessFailure(FailureReason reason, std::optional<FailureStage> stage,
                                                 std::optional<int> osErrorCode, std::optional<int> exitCode)
    : std::runtime_error(textFor(reason).toStdString()),
      reason(reason),
      stage(stage),
      osErrorCode(osErrorCode),
      exitCode(exitCode) {}

QString TelemetryProcessFailure::textFor(FailureReason reason) {
    if (reason == FailureReason::missingMediaMetadata) {
        return QStringLiteral("Telemetry could not be read because video container metadata is missing. Finish "
                              "copying or downloading the original file, check that it plays, then reopen it.");
    }
    return QStringLiteral("Telemetry extraction failed. The video may be unreadable or its telemetry damaged. Try "
                          "again or use another source video.");
}

void throwFailure(const TelemetryToolFailure& failure) {
    // Throws the alternative held by the variant, so callers catch the concrete type and not the
    // variant.
    std::visit([](const auto& f) { throw f; }, failure);
    throw std::logic_error("unreachable");
}

TelemetryToolFailure telemetryFailureFromJson(const nlohmann::ordered_json& report, std::optional<int> exitCode) {
    const auto text = [&](const char* key) -> QString {
        const auto it = report.find(key);
        return it != report.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    // Checked first, so this code wins over any reason or stage in the same report.
    if (text("code") == QLatin1String("no_telemetry")) return NoEmbeddedTelemetry();
    // An unknown or missing reason becomes processFailed, while an unknown stage stays none.
    const FailureReason reason = failureReasonFromName(text("reason")).value_or(FailureReason::processFailed);
    const std::optional<FailureStage> stage = failureStageFromName(text("stage"));
    std::optional<int> osErrorCode;
    if (const auto it = report.find("osErrorCode"); it != report.end() && it->is_number_integer()) {
        osErrorCode = it->get<int>();
    }
    return TelemetryProcessFailure(reason, stage, osErrorCode, exitCode);
}

TelemetryToolFailure telemetryFailureFromStderr(const QString& stderrText, int exitCode) {
    static const QRegularExpression lineBreaks(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = stderrText.split(lineBreaks);
    // Reads from the last line upward, so the latest error report wins over earlier ones.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        // With exceptions turned off, a line that is not JSON comes back as discarded and is
        // skipped.
        const auto report = nlohmann::ordered_json::parse(line->toStdString(), nullptr, false);
        if (report.is_discarded() || !report.is_object()) continue;
        const auto error = report.find("error");
        // Only a JSON true marks a report; objects with "error": "text" or no such key are passed
        // over.
        if (error != report.end() && error->is_boolean() && error->get<bool>()) return telemetryFailureFromJson(report, exitCode);
    }
    FailureReason reason = FailureReason::processFailed;
    // The order matters: output with both a missing module and a memory phrase counts as
    // missingDependency.
    if (stderrText.contains(QLatin1String("MODULE_NOT_FOUND")) || stderrText.contains(QLatin1String("Cannot find module"))) {
        reason = FailureReason::missingDependency;
    } else if (stderrText.contains(QLatin1String("heap out of memory")) || stderrText.contains(QLatin1String("Fatal process OOM")) ||
               stderrText.contains(QLatin1String("CodeRange"))) {
        reason = FailureReason::outOfMemory;
    }
    return TelemetryProcessFailure(reason, FailureStage::runtime, std::nullopt, exitCode);
}

bool showsMemoryFailure(const QString& stderrText, int exitCode) {
    // A successful exit is never a memory failure, even if the text contains one of the markers.
    if (exitCode == 0) return false;
    // These exit codes settle it without looking at the text.
    if (exitCode == 137 || exitCode == 9) return true;
    for (const char* marker : {"CodeRange", "Fatal process OOM", "virtual memory", "SIGKILL"}) {
        if (stderrText.contains(QLatin1String(marker))) return true;
    }
    return false;
}

}  // namespace kestrovan
