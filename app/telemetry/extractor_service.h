#pragma once

#include "app/telemetry/telemetry_dataset.h"
#include "app/util/work_cancellation.h"

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrovan {

class SubprocessRegistry;

// Runs the Node.js extraction tool: locates node, the script and ffmpeg, streams the tool's document
// into a file, reruns once with --jitless after a memory failure, and turns the tool's error report
// into TelemetryProcessFailure or NoEmbeddedTelemetry. Holds no state between calls.
class NodeTelemetryExtractor {
public:
    // Exit code and collected error text (at most 65,536 characters) of one run, with the last error
    // report line the tool wrote, wherever in its error output that was.
    struct RunResult {
        int exitCode = 0;
        QString stderrText;
        std::optional<QString> reportLine;
    };

    explicit NodeTelemetryExtractor(SubprocessRegistry* registry = nullptr);  // null: the process-wide one

    // KESTROVAN_NODE_BINARY (must exist when set), the installed runtime, the usual places, else "node".
    static QString resolveNodeBinary();
    // KESTROVAN_TELEMETRY_CLI (must exist when set), the installed script; never a folder above the
    // working directory.
    static QString resolveScript();
    static std::optional<QString> resolveFfmpeg();

    // Completes when `outputPath` holds the tool's non-empty document. Fails with WorkCancelled
    // (the output is deleted), TelemetryProcessFailure, NoEmbeddedTelemetry, the locating errors or
    // the process-start error.
    QCoro::Task<void> extractToFile(QString videoPath, QString outputPath,
                                    std::optional<WorkCancellation> cancellation = std::nullopt) const;

    // The document through a private temporary folder; used for videos without a cache key.
    QCoro::Task<QString> extractText(QString videoPath) const;
    QCoro::Task<nlohmann::ordered_json> extractJson(QString videoPath) const;
    QCoro::Task<TelemetryDataset> extractDataset(QString videoPath) const;

    // Copies the camera's raw telemetry stream into `outputPath`; failures carry a message.
    QCoro::Task<void> exportRawTelemetry(QString outputPath, QString videoPath) const;

    // One run of the runtime, tracked under the `telemetry` tag, stdout copied into `outputPath`.
    QCoro::Task<RunResult> runToFile(QString node, QStringList arguments, QString workingDirectory,
                                     std::optional<QString> ffmpeg, QString outputPath, WorkCancellation token) const;

private:

    SubprocessRegistry* registry_;
};

}  // namespace kestrovan
