/*
 * Translates between the failure enums and their text names by position: an enumerator's numeric
 * value is its index in the matching name table. Both directions read the same table, so a name
 * made by toName converts back to the same value. Nothing ties a table's order to its enum, so an
 * enumerator that is added, removed or moved needs the same change in the table here.
 */
#include "app/diagnostics/failure_vocabulary.h"

#include <array>
#include <utility>

namespace kestrovan {
namespace {

// Gives an empty string for a value outside the table. A negative value becomes a huge index in
// the cast and ends there too.
template <typename E, size_t N>
QString nameIn(const std::array<const char*, N>& names, E value) {
    const auto index = static_cast<size_t>(value);
    return index < N ? QString::fromLatin1(names[index]) : QString();
}

// A linear search for an exact, case-sensitive match; the position found is cast back to the enum,
// so "diskFull" at index 2 gives FailureReason::diskFull. The caller names E because it cannot be
// deduced from the arguments.
template <typename E, size_t N>
std::optional<E> valueIn(const std::array<const char*, N>& names, const QString& name) {
    for (size_t i = 0; i < N; ++i)
        if (name == QLatin1String(names[i])) return static_cast<E>(i);
    return std::nullopt;
}

constexpr std::array<const char*, 20> kOperations = {
    "projectList", "projectSave", "projectOpen", "projectDelete", "exportVideo", "exportProbe",
    "telemetryExtract", "telemetryRepair", "mediaImport", "preview", "audio", "update", "backgroundWorker",
    "childExport", "childTelemetry", "childStitch", "childWaveform", "childOther", "uiUnresponsive", "nativeCrash",
};
constexpr std::array<const char*, 17> kReasons = {
    "fileNotFound", "permissionDenied", "diskFull", "outOfMemory", "missingDependency", "invalidInput",
    "missingMediaMetadata", "invalidOutput", "parseFailed", "processFailed", "processStartFailed",
    "networkFailed", "fileSystemFailed", "destinationExists", "incompleteCopy", "timeout", "unknown",
};
// Runs parallel to kReasons and FailureReason: entry 15 is the sentence for timeout, entry 16 the
// one for unknown. A new reason needs an entry in both arrays at the same index.
constexpr std::array<const char*, 17> kReasonDescriptions = {
    "Required input or runtime file was not found.",
    "Permission denied while accessing a required resource.",
    "Insufficient disk space.",
    "Runtime memory allocation failed.",
    "A required runtime module could not be loaded.",
    "Input could not be read as supported media.",
    "Required media container metadata is missing.",
    "Extractor returned empty or invalid output.",
    "Data parsing failed.",
    "A child process failed.",
    "A required child process could not be started.",
    "A network connection failed.",
    "A file system operation failed; see the OS error code.",
    "The export destination is already occupied.",
    "The completed export was not copied in full.",
    "Operation timed out.",
    "Operation failed; cause was not classified.",
};
constexpr std::array<const char*, 9> kStages = {"input", "probe", "extract", "decode", "serialize", "runtime", "publish", "audioMix", "audioMux"};
constexpr std::array<const char*, 9> kSteps = {
    "checkDestination", "createStaging", "copy", "verifyCopy", "openStagedFile", "flush", "close", "recheckDestination", "rename",
};
// Index 0 belongs to exportRun, so only "export" converts back to it and "exportRun" gives no
// value.
constexpr std::array<const char*, 7> kActivities = {
    "export", "autosave", "projectSnapshot", "projectPublish", "projectMapCache", "mediaOpen", "nativePreviewOpen",
};

}  // namespace

QString toName(FailureOperation value) { return nameIn(kOperations, value); }
QString toName(FailureReason value) { return nameIn(kReasons, value); }
QString toName(FailureStage value) { return nameIn(kStages, value); }
QString toName(PublicationStep value) { return nameIn(kSteps, value); }
QString toName(DiagnosticActivity value) { return nameIn(kActivities, value); }

std::optional<FailureOperation> failureOperationFromName(const QString& name) { return valueIn<FailureOperation>(kOperations, name); }
std::optional<FailureReason> failureReasonFromName(const QString& name) { return valueIn<FailureReason>(kReasons, name); }
std::optional<FailureStage> failureStageFromName(const QString& name) { return valueIn<FailureStage>(kStages, name); }
std::optional<PublicationStep> publicationStepFromName(const QString& name) { return valueIn<PublicationStep>(kSteps, name); }
std::optional<DiagnosticActivity> diagnosticActivityFromName(const QString& name) { return valueIn<DiagnosticActivity>(kActivities, name); }

QString failureReasonDescription(const QString& name) {
    const auto reason = failureReasonFromName(name);
    return failureReasonDescription(reason.value_or(FailureReason::unknown));
}

// Indexes without a range check, so the reason must be a declared enumerator. The overload taking
// a name meets this because its lookup gives a table position or unknown.
QString failureReasonDescription(FailureReason reason) {
    return QString::fromLatin1(kReasonDescriptions[static_cast<size_t>(reason)]);
}

}  // namespace kestrovan
