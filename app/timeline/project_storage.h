#pragma once

#include "app/telemetry/telemetry_dataset.h"
#include "app/timeline/timeline_model.h"
#include "app/util/file_stem.h"
#include "app/util/parse_failure.h"

#include <QDateTime>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stdexcept>

namespace kestrovan {

// Files of one project in the library folder, for the project path <root>/<stem>.json:
//   <stem>.json            the current document (two-space indented JSON, "storage" last)
//   <stem>.json.bak        the previous version
//   <stem>.json.tmp, .bak.tmp  written while saving; normally absent
//   <stem>.data/           telemetry sidecars named <write id>.telemetry.json / .gps-telemetry.json
//   <stem>.telemetry.json, <stem>.gps-telemetry.json  sidecars of the older layout, still read
//   <stem>.json.unreadable, <stem>.json.bak.unreadable  versions that could not be read, set aside

// A stored file that is not a valid project document. Its message is one of the texts below.
class ProjectFormatError : public std::runtime_error, public ParseFailureMarker {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kInvalidProjectRecord = "Invalid project record";
inline constexpr const char* kInvalidStorageMetadata = "Invalid project storage metadata";
inline constexpr const char* kInvalidSidecarReference = "Invalid project sidecar reference";
inline constexpr const char* kSidecarMissing = "Project sidecar is missing or incomplete";
inline constexpr const char* kInvalidTelemetrySidecar = "Invalid telemetry sidecar";

enum class SidecarKind { telemetry, gps };
QString toName(SidecarKind kind);  // "telemetry" / "gps"

using TelemetryMap = QMap<QString, nlohmann::ordered_json>;

// One document file as read: the decoded document, the file actually read and its modification time.
struct StoredProjectRecord {
    nlohmann::ordered_json json;
    QString path;
    QDateTime modifiedAt;
};

// Checks that a decoded document parses as a project; throws the parse error when it does not.
using ProjectDocumentCheck = std::function<void(const nlohmann::ordered_json&)>;

// The file-level form of a save: the project's JSON and the contents of the sidecars to write.
struct StoredDocumentWrite {
    QString path;                    // the project path
    nlohmann::ordered_json document; // the project's JSON; its telemetry maps are dropped on writing
    bool includeTelemetry = false;
    bool includeGpsTelemetry = false;
    nlohmann::ordered_json telemetry = nlohmann::ordered_json::object();     // content of a new telemetry sidecar
    nlohmann::ordered_json gpsTelemetry = nlohmann::ordered_json::object();  // content of a new GPS sidecar
    bool readPreviousFromBackup = false;
    // The document's file text; none: indented by two spaces (dump(2)). A project writes its saved
    // history into the text from texts kept between saves.
    std::function<std::string(const nlohmann::ordered_json& document)> documentText;
};

// A document read back with both telemetry maps taken from storage.
struct StoredDocumentRead {
    StoredProjectRecord record;
    TelemetryMap telemetry;
    TelemetryMap gpsTelemetry;
    bool usedBackup = false;
    // A sidecar the document names could not be decoded; its map is empty. Telemetry can be extracted
    // again, so it never keeps the project from opening.
    bool telemetryUnreadable = false;
};

// Shown once when a project opens without telemetry its sidecar should have held.
inline constexpr const char* kUnreadableTelemetryNotice =
    "Telemetry for this project could not be read and will be extracted again.";

// Naming.
QString projectBackupPath(const QString& projectPath);
QString projectSidecarFolder(const QString& projectPath);
// Whether a name in the sidecar folder is one of the sidecars the editor writes ("<id>.telemetry.json",
// "<id>.gps-telemetry.json", and their ".tmp" siblings while being written).
bool isProjectSidecarFileName(const QString& name);
QString legacySidecarPath(const QString& projectPath, SidecarKind kind);
QString unreadableAsidePath(const QString& filePath);
// The project's own media beside its file: <root>/<stem>_media, with the voice-over takes in
// "recordings" under it.
QString projectMediaFolder(const QString& projectPath);
QString projectRecordingsFolder(const QString& projectPath);
// Whether a name in the recordings folder is one the editor writes there: a take
// ("recording_<ms>.wav") and the loudness pass's siblings of it (".normalized_recording_<ms>.wav",
// ".original_recording_<ms>.wav").
bool isRecordingTakeFileName(const QString& name);

bool isStoredProjectJson(const nlohmann::ordered_json& value);

// Where the document's sidecar of `kind` lies: none when the document stores none, the legacy path
// for a document without "storage". Throws ProjectFormatError for bad metadata or references.
std::optional<QString> sidecarPathFromManifest(const QString& projectPath, const nlohmann::ordered_json& document,
                                               SidecarKind kind);

// The telemetry map of `kind`: inline in the document, else from its sidecar.
TelemetryMap readSidecarTelemetry(const QString& projectPath, const nlohmann::ordered_json& document, SidecarKind kind);

// Reads and validates one document file; sidecar references resolve against the project path.
StoredProjectRecord readStoredProjectRecord(const QString& projectPath, const QString& filePath,
                                            const ProjectDocumentCheck& check);
// The project file, else the backup (whose error is then the one raised).
StoredProjectRecord readStoredProjectRecordWithBackup(const QString& projectPath, const ProjectDocumentCheck& check);

// Reads the project file, else its backup, with both telemetry maps. Raises the project file's error
// when neither can be read. A sidecar that exists but does not decode leaves its map empty and sets
// `telemetryUnreadable`; a file-system error while reading it fails that candidate as before.
StoredDocumentRead readStoredDocument(const QString& projectPath, const ProjectDocumentCheck& check);

// Writes one project crash-safely: new sidecars, the document through a ".tmp" sibling, the backup
// rotated, one rename into place, then unreferenced sidecars removed.
void writeStoredDocument(const StoredDocumentWrite& request, const ProjectDocumentCheck& check);

// --- Projects ---

using TelemetryDatasets = QMap<QString, TelemetryDataset>;

// One save, copied to the background worker.
struct ProjectWriteRequest {
    QString path;
    Project project;
    bool includeTelemetry = false;     // write a new telemetry sidecar
    bool includeGpsTelemetry = false;  // write a new GPS telemetry sidecar
    std::optional<TelemetryDatasets> telemetryDatasets;  // fresh datasets for the telemetry sidecar
    bool readPreviousFromBackup = false;                 // the project was last opened from its backup
};

struct ProjectReadResult {
    Project project;  // with both telemetry maps filled from storage
    bool usedBackup = false;
    bool telemetryUnreadable = false;  // see StoredDocumentRead
};

void writeStoredProject(const ProjectWriteRequest& request);
ProjectReadResult readStoredProject(const QString& projectPath);
StoredProjectRecord readStoredProjectRecord(const QString& projectPath, const QString& filePath);
StoredProjectRecord readStoredProjectRecordWithBackup(const QString& projectPath);

// Tests observe or break a write between its steps: the hook runs after each of steps 1 to 10 with the
// number of the step just completed; whatever it throws fails the write there. Empty removes it.
void setProjectWriteStepHookForTesting(std::function<void(int step)> hook);

}  // namespace kestrovan
