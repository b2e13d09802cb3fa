/*
 * Runs the Node.js telemetry tool as a child process and turns its exit code, output and error
 * text into a result or an exception. extractDataset calls extractJson, which calls extractText,
 * then extractToFile, which locates the programs and awaits runToFile once, or twice after a
 * memory failure. In runToFile, signal handlers and the coroutine share one RunState, and output
 * is drained a last time after exit, before the exit code is judged. exportRawTelemetry is a
 * separate path: it starts its own QProcess outside the registry and lets the tool write the
 * output file itself.
 */
#include "app/telemetry/extractor_service.h"

#include "app/util/background_task.h"
#include "app/telemetry/extraction_failure.h"
#include "app/util/process_start_failure.h"
#include "app/telemetry/tool_error_output.h"
#include "app/util/bounded_json.h"
#include "app/util/ffmpeg_resolver.h"
#include "app/util/install_paths.h"
#include "app/diagnostics/subprocess_registry.h"

#include <qcoro/qcorosignal.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace kestrovan {
namespace {

// A variable counts as set when it is not blank; its untrimmed value is made absolute.
std::optional<QString> variablePath(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.trimmed().isEmpty()) return std::nullopt;
    // Resolved against our own working folder here, because the tool is started in the script's
    // folder, where a relative path would mean something else.
    return QFileInfo(value).absoluteFilePath();
}

bool isFile(const QString& path) { return QFileInfo(path).isFile(); }

std::optional<QString> existingResource(const QString& folder, const QString& name) {
    const QString path = appResourcePath(folder, name);
    return isFile(path) ? std::optional(path) : std::nullopt;
}

QString userTemporaryFolder() {
    // The per-user runtime folder when there is one; the shared system one only as a last resort.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An unset variable, a path that is not a folder and a folder we cannot write to all lead to
    // the system temporary folder.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).isWritable()) return runtime;
    return QDir::tempPath();
}

// State of one run, used by the process's signal handlers and by the awaiting coroutine. The
// handlers hold it through a shared_ptr, so it stays alive as long as any of them is connected.
struct RunState {
    QFile output;
    bool outputFailed = false;
    QString outputError;
    ToolErrorOutput errors;

    // The bytes are taken from the process before the flag is checked, so after a failed write the
    // remaining output is dropped instead of piling up in the process's buffer.
    void takeStdout(QProcess& process) {
        const QByteArray bytes = process.readAllStandardOutput();
        if (bytes.isEmpty() || outputFailed) return;
        // A short write counts as a failure too. The flag then blocks further writes, so the first
        // error text is the one kept.
        if (output.write(bytes) != bytes.size()) {
            outputFailed = true;
            outputError = output.errorString();
        }
    }
    void takeStderr(QProcess& process) { errors.drain(process); }
};

// The failure of a run that exited with `exitCode`: its last report line decides wherever it stood in
// the error output, else the kept text is classified.
TelemetryToolFailure failureOfRun(const NodeTelemetryExtractor::RunResult& run) {
    return telemetryFailureFromStderr(run.reportLine.value_or(run.stderrText), run.exitCode);
}

// A process that has already ended will not emit finished again, so awaiting the signal without
// the state check would never resume. The shared_ptr is taken by value to keep the process alive
// in the coroutine frame.
QCoro::Task<void> waitForExit(std::shared_ptr<QProcess> process) {
    if (process->state() != QProcess::NotRunning) co_await qCoro(process.get(), &QProcess::finished);
}

}  // namespace

NodeTelemetryExtractor::NodeTelemetryExtractor(SubprocessRegistry* registry) : registry_(registry) {}

QString NodeTelemetryExtractor::resolveNodeBinary() {
    if (const auto path = variablePath("KESTROVAN_NODE_BINARY")) {
        if (isFile(*path)) return *path;
        // A set but missing override stops here instead of falling through, so a mistyped path
        // does not quietly run another node.
        throw std::runtime_error(("KESTROVAN_NODE_BINARY is set but file does not exist: " + *path).toStdString());
    }
    if (const auto bundled = existingResource(QStringLiteral("runtime"), QStringLiteral("node"))) return *bundled;
    for (const char* candidate : {"/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/node"}) {
        if (isFile(QString::fromLatin1(candidate))) return QString::fromLatin1(candidate);
    }
    // A bare name leaves the search of PATH to the process start, so a missing node appears as a
    // start failure and not as an error from this method.
    return QStringLiteral("node");
}

QString NodeTelemetryExtractor::resolveScript() {
    if (const auto path = variablePath("KESTROVAN_TELEMETRY_CLI")) {
        if (isFile(*path)) return *path;
        throw std::runtime_error(("KESTROVAN_TELEMETRY_CLI is set but file does not exist: " + *path).toStdString());
    }
    if (const auto installed = existingResource(QStringLiteral("telemetry_runtime"), QStringLiteral("extract_telemetry.cjs"))) {
        return *installed;
    }
    // Only the install (or build tree) of the running program: a script found by walking up from the
    // working folder could be anyone's code.
    if (const auto shipped = existingResource(QStringLiteral("scripts/telemetry"), QStringLiteral("extract_telemetry.cjs"))) {
        return *shipped;
    }
    throw std::runtime_error("Could not locate telemetry runtime script. Reinstall Kestrovan or set KESTROVAN_TELEMETRY_CLI.");
}

std::optional<QString> NodeTelemetryExtractor::resolveFfmpeg() { return FfmpegResolver::resolveFfmpeg(); }

QCoro::Task<NodeTelemetryExtractor::RunResult> NodeTelemetryExtractor::runToFile(
    QString node, QStringList arguments, QString workingDirectory, std::optional<QString> ffmpeg, QString outputPath,
    WorkCancellation token) const {
    // Checked before the file is opened: opening truncates it, and a run cancelled this early
    // leaves an existing output untouched.
    token.throwIfCancelled();
    QDir().mkpath(QFileInfo(outputPath).absolutePath());
    SubprocessRegistry& registry = registry_ ? *registry_ : SubprocessRegistry::instance();

    SubprocessOptions options;
    if (ffmpeg) options.environment.insert(QStringLiteral("FFMPEG_BINARY_PATH"), *ffmpeg);
    options.reportFailure = false;
    options.workingDirectory = workingDirectory;

    auto state = std::make_shared<RunState>();
    state->output.setFileName(outputPath);
    // Truncating matters for the --jitless rerun, which writes to the same path: whatever the
    // first run left must not precede the second document.
    if (!state->output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error(("Could not write telemetry output " + outputPath + ": " + state->output.errorString()).toStdString());
    }
    std::shared_ptr<QProcess> process;
    std::function<void()> removeListener;
    std::exception_ptr failure;
    RunResult result;
    try {
        process = registry.start(node, arguments, SubprocessTag::telemetry, options);
        QProcess* raw = process.get();
        QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, [state, raw] { state->takeStdout(*raw); });
        QObject::connect(raw, &QProcess::readyReadStandardError, raw, [state, raw] { state->takeStderr(*raw); });
        // Output that arrived before the handlers were connected has already been signalled, so it
        // is collected by hand once.
        state->takeStdout(*raw);
        state->takeStderr(*raw);
        // Cancelling only starts the kill. The coroutine resumes when the process has finished and
        // raises the cancellation itself further down.
        removeListener = token.onCancel([&registry, process] {
            if (process->state() != QProcess::NotRunning) runInBackground(registry.killTree(process), "Stopping the telemetry tool");
        });
        co_await waitForExit(process);
        // Picks up what was still buffered when the process finished; this has to come before the
        // file is closed.
        state->takeStdout(*raw);
        state->takeStderr(*raw);
        state->output.close();
        // Checked before the exit code is read, so an incomplete file is reported even when the
        // tool itself succeeded.
        if (state->outputFailed) {
            throw std::runtime_error(("Could not write telemetry output " + outputPath + ": " + state->outputError).toStdString());
        }
        // A killed tool also ends with an exit status; throwing first keeps a cancelled run from
        // being classified as a tool failure.
        token.throwIfCancelled();
        result.exitCode = raw->exitCode();
        // Callers take 0 for success, so a crash must not report it: a crash with code 0 becomes
        // 9, while a crash with code 11 stays 11.
        if (raw->exitStatus() == QProcess::CrashExit && result.exitCode == 0) result.exitCode = 9;
        state->errors.finish();
        result.stderrText = state->errors.text();
        result.reportLine = state->errors.reportLine();
    } catch (...) {
        // Stored instead of rethrown, so the cleanup below runs the same way on success and on
        // failure. A process still running at this point is killed, as nobody would wait for it
        // any more.
        failure = std::current_exception();
        if (process && process->state() != QProcess::NotRunning) runInBackground(registry.killTree(process), "Stopping the telemetry tool");
    }
    // Empty when the process never started. Otherwise the listener goes now, so a later
    // cancellation no longer reaches this finished run.
    if (removeListener) removeListener();
    state->output.close();
    // Cuts off the output handlers, so a process that is still being killed cannot write to the
    // closed file.
    if (process) process->disconnect();
    // Also catches a cancellation that arrived after the check above, so even a complete document
    // is deleted. Other failures leave the file in place, and an earlier exception keeps
    // precedence over WorkCancelled.
    if (token.isCancelled()) {
        QFile::remove(outputPath);
        if (!failure) failure = std::make_exception_ptr(WorkCancelled());
    }
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<void> NodeTelemetryExtractor::extractToFile(QString videoPath, QString outputPath,
                                                        std::optional<WorkCancellation> cancellation) const {
    const WorkCancellation token = cancellation.value_or(WorkCancellation());
    token.throwIfCancelled();
    const QString script = resolveScript();
    const QString node = resolveNodeBinary();
    const std::optional<QString> ffmpeg = resolveFfmpeg();
    const QString folder = QFileInfo(script).absolutePath();

    // Built outside the awaits: GCC mishandles string literals in braced lists inside co_await.
    const QStringList firstArguments{script, videoPath};
    // --jitless is an option of node itself and must stand before the script; after it, node would
    // hand it to the script as an argument.
    const QStringList jitlessArguments{QStringLiteral("--jitless"), script, videoPath};
    RunResult run = co_await runToFile(node, firstArguments, folder, ffmpeg, outputPath, token);
    // One rerun at most: its result replaces the first, and a second memory failure is reported
    // like any other.
    if (run.exitCode != 0 && showsMemoryFailure(run.stderrText.trimmed(), run.exitCode)) {
        run = co_await runToFile(node, jitlessArguments, folder, ffmpeg, outputPath, token);
    }
    if (run.exitCode != 0) throwFailure(failureOfRun(run));
    // The size is also 0 when the file does not exist, so both cases end here. It is tested after
    // the exit code, so a failed run reports its own reason first.
    if (QFileInfo(outputPath).size() <= 0) throw TelemetryProcessFailure::emptyOutput();
}

QCoro::Task<QString> NodeTelemetryExtractor::extractText(QString videoPath) const {
    QTemporaryDir folder(userTemporaryFolder() + QStringLiteral("/kestrovan_telemetry_XXXXXX"));
    if (!folder.isValid()) throw std::runtime_error(("Could not create a temporary folder: " + folder.errorString()).toStdString());
    const QString outputPath = folder.filePath(QStringLiteral("extract.json"));
    // No token is passed, so a caller of extractText, extractJson or extractDataset cannot cancel
    // the run.
    co_await extractToFile(videoPath, outputPath);
    QFile file(outputPath);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(("Could not read " + outputPath + ": " + file.errorString()).toStdString());
    // A file holding only whitespace passes the size check in extractToFile and comes back from
    // here as an empty string.
    co_return QString::fromUtf8(file.readAll()).trimmed();
    // The folder and its contents go with `folder`.
}

QCoro::Task<nlohmann::ordered_json> NodeTelemetryExtractor::extractJson(QString videoPath) const {
    const QString text = co_await extractText(videoPath);
    auto document = parseBoundedJsonOrDiscarded(text.toStdString());
    if (document.is_discarded() || !document.is_object()) throw TelemetryProcessFailure::undecodableOutput();
    // The tool can exit with 0 and still deliver an error report as its document. Only a boolean
    // true counts: "error": false or "error": "text" is passed on as data.
    if (const auto error = document.find("error"); error != document.end() && error->is_boolean() && error->get<bool>()) {
        throwFailure(telemetryFailureFromJson(document));
    }
    co_return document;
}

QCoro::Task<TelemetryDataset> NodeTelemetryExtractor::extractDataset(QString videoPath) const {
    const auto document = co_await extractJson(videoPath);
    co_return TelemetryDataset::fromJson(document);
}

// The output path comes first here, the reverse of extractToFile; both are QString, so swapped
// arguments would still compile.
QCoro::Task<void> NodeTelemetryExtractor::exportRawTelemetry(QString outputPath, QString videoPath) const {
    const QString script = resolveScript();
    const QString node = resolveNodeBinary();
    const std::optional<QString> ffmpeg = resolveFfmpeg();

    // Both outputs are read as they arrive; the error output through the same bounded reader as the
    // extraction's, so a tool logging without end never piles up here.
    const auto runOnce = [&](QStringList arguments, QString startFailurePrefix) -> QCoro::Task<RunResult> {
        // The last reference can be dropped while the process is still emitting finished, since
        // that signal resumes the coroutine. deleteLater postpones the deletion until the event
        // loop runs again.
        auto process = std::shared_ptr<QProcess>(new QProcess, [](QProcess* p) { p->deleteLater(); });
        auto errors = std::make_shared<ToolErrorOutput>();
        process->setProgram(node);
        process->setArguments(arguments);
        process->setWorkingDirectory(QFileInfo(script).absolutePath());
        if (ffmpeg) {
            // setProcessEnvironment replaces the whole environment, so the variable is added to a
            // copy of ours; otherwise the tool would lose PATH and the rest.
            auto environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("FFMPEG_BINARY_PATH"), *ffmpeg);
            process->setProcessEnvironment(environment);
        }
        QProcess* raw = process.get();
        QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, [raw] { raw->readAllStandardOutput(); });
        QObject::connect(raw, &QProcess::readyReadStandardError, raw, [raw, errors] { errors->drain(*raw); });
        process->start();
        // Waits without a time limit. A process that failed to start is NotRunning, so without
        // this check waitForExit would return at once as if the tool had ended.
        if (!process->waitForStarted(-1)) {
            throw ProcessStartFailure(startFailurePrefix + process->errorString() + QLatin1Char('.'),
                                      processStartErrorCode(*process));
        }
        co_await waitForExit(process);
        process->readAllStandardOutput();
        errors->drain(*raw);
        errors->finish();
        process->disconnect();
        RunResult run;
        // The same rule as in runToFile: a crash never counts as exit code 0.
        run.exitCode = process->exitStatus() == QProcess::CrashExit && process->exitCode() == 0 ? 9 : process->exitCode();
        run.stderrText = errors->text();
        run.reportLine = errors->reportLine();
        co_return run;
    };
    const QString exportFlag = QStringLiteral("--export-raw");
    const QStringList firstArguments{script, exportFlag, videoPath, outputPath};
    const QStringList jitlessArguments{QStringLiteral("--jitless"), script, exportFlag, videoPath, outputPath};
    const QString firstPrefix = QStringLiteral("Could not start raw telemetry exporter: ");
    const QString jitlessPrefix = QStringLiteral("Could not start raw telemetry exporter in compatibility mode: ");
    RunResult run = co_await runOnce(firstArguments, firstPrefix);
    if (run.exitCode != 0 && showsMemoryFailure(run.stderrText, run.exitCode)) run = co_await runOnce(jitlessArguments, jitlessPrefix);
    if (run.exitCode != 0) {
        // The tool's report line is the message; the log lines around it are not.
        const QString message = run.reportLine.value_or(run.stderrText.trimmed());
        // Unlike extractToFile, this throws a plain runtime_error with the tool's own words, and
        // the exit code appears only when the tool said nothing.
        throw std::runtime_error(
            (message.isEmpty() ? QStringLiteral("FFmpeg telemetry export failed with exit code %1").arg(run.exitCode) : message)
                .toStdString());
    }
    const QFileInfo produced(outputPath);
    // The tool writes this file itself, so exit code 0 alone does not show that there is anything
    // in it.
    if (!produced.exists()) throw std::runtime_error("Raw telemetry export did not produce an output file.");
    if (produced.size() == 0) throw std::runtime_error("Raw telemetry export produced an empty file.");
}

}  // namespace kestrovan
