/*
 * Defines five enums that classify a failure or an activity, and the conversions between their
 * values and text names. toName answers an empty string for a value without a name, and the
 * FromName functions answer no value for text that is not exactly a known name. Enumerators serve
 * as indexes into the name tables of the implementation, so their order and their default
 * numbering from 0 must match those tables.
 */
#pragma once

#include <QString>

#include <optional>

namespace kestrovan {

// Words the whole program uses to describe a failure without its message.

enum class FailureOperation {
    projectList, projectSave, projectOpen, projectDelete,
    exportVideo, exportProbe, telemetryExtract, telemetryRepair, mediaImport, preview, audio, update,
    backgroundWorker,
    childExport, childTelemetry, childStitch, childWaveform, childOther,
    uiUnresponsive, nativeCrash,
};

// The order also selects the description sentence, so a new reason needs both a name and a
// sentence at its position.
enum class FailureReason {
    fileNotFound, permissionDenied, diskFull, outOfMemory, missingDependency, invalidInput,
    missingMediaMetadata, invalidOutput, parseFailed, processFailed, processStartFailed, networkFailed,
    fileSystemFailed, destinationExists, incompleteCopy, timeout, unknown,
};

enum class FailureStage { input, probe, extract, decode, serialize, runtime, publish, audioMix, audioMux };

enum class PublicationStep {
    checkDestination, createStaging, copy, verifyCopy, openStagedFile, flush, close, recheckDestination, rename,
};

// The first enumerator differs from its text name because export is a reserved word in C++.
enum class DiagnosticActivity { exportRun, autosave, projectSnapshot, projectPublish, projectMapCache, mediaOpen, nativePreviewOpen };

QString toName(FailureOperation value);
QString toName(FailureReason value);
QString toName(FailureStage value);
QString toName(PublicationStep value);
QString toName(DiagnosticActivity value);  // exportRun is named "export"

std::optional<FailureOperation> failureOperationFromName(const QString& name);
std::optional<FailureReason> failureReasonFromName(const QString& name);
std::optional<FailureStage> failureStageFromName(const QString& name);
std::optional<PublicationStep> publicationStepFromName(const QString& name);
std::optional<DiagnosticActivity> diagnosticActivityFromName(const QString& name);

// The user-neutral sentence of a reason name; any other text (so also "unknown") gives the unclassified one.
QString failureReasonDescription(const QString& name);
QString failureReasonDescription(FailureReason reason);

}  // namespace kestrovan
