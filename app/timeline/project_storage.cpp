#include "app/timeline/project_storage.h"

#include "app/util/bounded_json.h"
#include "app/util/durable_files.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <vector>

namespace kestrovan {
namespace {

using nlohmann::ordered_json;

constexpr int kStorageVersion = 1;

QMutex& hookMutex() {
    static QMutex mutex;
    return mutex;
}

std::function<void(int)>& stepHook() {
    static std::function<void(int)> hook;
    return hook;
}

void stepDone(int step) {
    std::function<void(int)> hook;
    {
        QMutexLocker lock(&hookMutex());
        hook = stepHook();
    }
    if (hook) hook(step);
}

// Holds an advisory lock on the library folder while one write runs. The library state runs one
// write at a time, but two running copies of the editor saving into one folder (the same project
// open twice) would otherwise interleave their steps: one could remove a sidecar the other's new
// document is about to name, or both write the same ".tmp". A second writer waits its turn; one that
// waits too long fails with a clear message and writes nothing. The kernel drops the lock of a
// process that dies, so a crash never leaves the folder locked.
class LibraryWriteLock {
public:
    explicit LibraryWriteLock(const QString& folder) {
        fd_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return;  // nothing to lock on: the write goes ahead as it always did
        QElapsedTimer waited;
        waited.start();
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            if (waited.elapsed() > kWaitMs) {
                ::close(fd_);
                throw std::runtime_error("Another running copy of Kestrovan is saving to this project library; try saving again.");
            }
            QThread::msleep(20);
        }
    }
    ~LibraryWriteLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    LibraryWriteLock(const LibraryWriteLock&) = delete;
    LibraryWriteLock& operator=(const LibraryWriteLock&) = delete;

private:
    static constexpr qint64 kWaitMs = 30000;
    int fd_ = -1;
};

const char* inlineKey(SidecarKind kind) {
    return kind == SidecarKind::telemetry ? "telemetryByAssetId" : "gpsTelemetryByAssetId";
}

QString sidecarSuffix(SidecarKind kind) {
    return kind == SidecarKind::telemetry ? QStringLiteral(".telemetry.json") : QStringLiteral(".gps-telemetry.json");
}

// The project path without its final ".json".
QString projectPathStem(const QString& projectPath) {
    return projectPath.endsWith(QStringLiteral(".json")) ? projectPath.chopped(5) : projectPath;
}

bool hasStorage(const ordered_json& document) {
    const auto it = document.find("storage");
    return it != document.end() && !it->is_null();
}

// Keeps the entries whose value is an object; anything but an object gives an empty map.
TelemetryMap objectEntries(ordered_json value) {
    TelemetryMap map;
    if (!value.is_object()) return map;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.value().is_object()) map.insert(QString::fromStdString(it.key()), std::move(it.value()));
    }
    return map;
}

// A document nested too deep is refused with `nestingMessage` as a format error.
ordered_json decodeFile(const QString& path, const char* nestingMessage = kInvalidProjectRecord) {
    const QByteArray bytes = readWholeFile(path);
    try {
        return parseBoundedJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const JsonNestingError&) {
        throw ProjectFormatError(nestingMessage);
    }
}

// A current-layout sidecar: an object whose every value is an object.
ordered_json decodeSidecar(const QString& path) {
    ordered_json sidecar = decodeFile(path, kInvalidTelemetrySidecar);
    if (!sidecar.is_object()) throw ProjectFormatError(kInvalidTelemetrySidecar);
    for (const auto& value : sidecar) {
        if (!value.is_object()) throw ProjectFormatError(kInvalidTelemetrySidecar);
    }
    return sidecar;
}

// Whether a sidecar a new version would keep naming still decodes. Sidecars are never rewritten in
// place, so one found sound stays sound while its size and time are unchanged: each is decoded once
// per run of the editor, not at every save.
bool sidecarIsReadable(const QString& path) {
    static QMutex mutex;
    static QHash<QString, std::pair<qint64, QDateTime>> sound;
    const QFileInfo info(path);
    if (!info.isFile() || info.size() <= 0) return false;
    const std::pair<qint64, QDateTime> stamp{info.size(), info.lastModified()};
    {
        QMutexLocker lock(&mutex);
        if (const auto it = sound.constFind(path); it != sound.constEnd() && *it == stamp) return true;
    }
    try {
        decodeSidecar(path);
    } catch (const FileSystemError&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
    QMutexLocker lock(&mutex);
    sound.insert(path, stamp);
    return true;
}

void checkProjectDocument(const ordered_json& document) { Project::fromJson(document); }

// The document this process last wrote to each project path, as far as the next write needs it: its
// "storage", with the file's size and time just after the write. A project file is only ever replaced
// by a rename, so while size and time still match, the file holds that very document, which came from a
// valid project: the next write takes its sidecar references from here instead of decoding and
// checking tens of megabytes again. Anything else on disk is read and checked as before.
struct WrittenDocument {
    qint64 sizeBytes = -1;
    QDateTime modifiedAt;
    ordered_json known;  // projectId, an empty asset list and "storage"
};

QMutex& writtenMutex() {
    static QMutex mutex;
    return mutex;
}

QHash<QString, WrittenDocument>& writtenDocuments() {
    static QHash<QString, WrittenDocument> documents;
    return documents;
}

void rememberWrittenDocument(const QString& path, const ordered_json& document) {
    const QFileInfo info(path);
    WrittenDocument written{info.size(), info.lastModified(), ordered_json::object()};
    written.known["projectId"] = document.value("projectId", ordered_json(""));
    written.known["assets"] = ordered_json::array();
    written.known["storage"] = document.at("storage");
    QMutexLocker lock(&writtenMutex());
    writtenDocuments().insert(path, std::move(written));
}

std::optional<ordered_json> documentWrittenHere(const QString& path) {
    const QFileInfo info(path);
    QMutexLocker lock(&writtenMutex());
    const auto it = writtenDocuments().constFind(path);
    if (it == writtenDocuments().constEnd() || !info.isFile() || info.size() != it->sizeBytes ||
        info.lastModified() != it->modifiedAt)
        return std::nullopt;
    return it->known;
}

QDateTime modificationTime(const QString& path) { return QFileInfo(path).lastModified(); }

// One write in progress: the sidecar folder and the write id shared by both sidecars.
struct SidecarWriter {
    QString folder;
    QString writeId;

    // Writes `content` as a new sidecar and gives its file name; an empty content writes nothing.
    std::optional<QString> write(SidecarKind kind, const ordered_json& content) const {
        if (!content.is_object() || content.empty()) return std::nullopt;
        createFolders(folder);
        const QString name = writeId + sidecarSuffix(kind);
        const QString path = folder + QLatin1Char('/') + name;
        writeFileDurably(path + QStringLiteral(".tmp"), QByteArray::fromStdString(content.dump()));
        renameReplacing(path + QStringLiteral(".tmp"), path);
        return name;
    }
};

// The map's keys differ, so each is appended without looking it up among those before it (an
// ordered object's own lookup walks them all: quadratic in the map's size).
ordered_json toJson(const TelemetryMap& map) {
    ordered_json object = ordered_json::object();
    auto& members = object.get_ref<ordered_json::object_t&>();
    members.reserve(size_t(map.size()));
    for (auto it = map.begin(); it != map.end(); ++it) members.emplace_back(it.key().toStdString(), it.value());
    return object;
}

ordered_json referenceJson(const std::optional<QString>& name) {
    return name ? ordered_json(name->toStdString()) : ordered_json(nullptr);
}

// The previous version's reference of `kind` as it stands in its "storage".
ordered_json previousReference(const ordered_json& document, SidecarKind kind) {
    return document.at("storage").at(toName(kind).toStdString());
}

// The previous version of the project as the write found it.
struct PreviousVersion {
    std::optional<StoredProjectRecord> record;
    // Set when every existing candidate failed with a format error; they have been set aside.
    bool unreadable = false;
    QStringList asidePaths;
};

// readStoredProjectRecord for a document this process wrote and knows: its sidecars are still checked.
StoredProjectRecord checkedKnownRecord(const QString& projectPath, const QString& filePath, ordered_json known) {
    for (SidecarKind kind : {SidecarKind::telemetry, SidecarKind::gps}) {
        const auto path = sidecarPathFromManifest(projectPath, known, kind);
        if (path && fileSizeOrMinusOne(*path) <= 0) throw ProjectFormatError(kSidecarMissing);
    }
    return {std::move(known), filePath, modificationTime(filePath)};
}

PreviousVersion readPreviousVersion(const StoredDocumentWrite& request, const ProjectDocumentCheck& check) {
    PreviousVersion previous;
    const QString backup = projectBackupPath(request.path);
    if (!pathExists(request.path) && !pathExists(backup)) return previous;

    // A project opened from its backup takes its previous version from there, as long as there is one.
    const QStringList candidates = request.readPreviousFromBackup && pathExists(backup) ? QStringList{backup}
                                                                                          : QStringList{request.path, backup};
    QStringList formatFailures;
    std::exception_ptr fileSystemFailure;
    for (const QString& candidate : candidates) {
        try {
            if (candidate == request.path) {
                if (std::optional<ordered_json> known = documentWrittenHere(candidate)) {
                    previous.record = checkedKnownRecord(request.path, candidate, std::move(*known));
                    return previous;
                }
            }
            previous.record = readStoredProjectRecord(request.path, candidate, check);
            return previous;
        } catch (const FileSystemError&) {
            // An absent candidate is simply not there; any other file-system error fails the write.
            if (pathExists(candidate) && !fileSystemFailure) fileSystemFailure = std::current_exception();
        } catch (const std::exception&) {
            formatFailures.append(candidate);
        }
    }
    if (fileSystemFailure) std::rethrow_exception(fileSystemFailure);

    // Nothing readable is left. Refusing to write would lock the user's edits out for good, so the
    // damaged versions are kept aside for inspection and the new document is written without them.
    previous.unreadable = true;
    for (const QString& path : formatFailures) {
        const QString aside = unreadableAsidePath(path);
        renameReplacing(path, aside);
        previous.asidePaths.append(aside);
    }
    return previous;
}

// After an unreadable previous version: the reference of `kind` worth keeping, taken from the first of
// the project file and the backup that still decodes and names a non-empty sidecar of that kind.
std::optional<QString> salvageReference(const StoredDocumentWrite& request, const PreviousVersion& previous,
                                        const SidecarWriter& writer, SidecarKind kind) {
    QStringList sources;
    for (const QString& path : {request.path, projectBackupPath(request.path)}) {
        const QString aside = unreadableAsidePath(path);
        sources.append(previous.asidePaths.contains(aside) ? aside : path);
    }
    for (const QString& source : sources) {
        ordered_json document;
        try {
            document = decodeFile(source);
        } catch (const std::exception&) {
            continue;
        }
        if (!document.is_object()) continue;
        if (!hasStorage(document)) {
            // An older-layout document: carry its telemetry into a sidecar of the new layout.
            TelemetryMap legacy;
            try {
                legacy = readSidecarTelemetry(request.path, document, kind);
            } catch (const std::exception&) {
            }
            if (!legacy.isEmpty()) return writer.write(kind, toJson(legacy));
            continue;
        }
        try {
            const auto path = sidecarPathFromManifest(request.path, document, kind);
            if (path && sidecarIsReadable(*path)) return QFileInfo(*path).fileName();
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

std::optional<QString> sidecarFor(const StoredDocumentWrite& request, const PreviousVersion& previous,
                                  const SidecarWriter& writer, SidecarKind kind, bool flag, const ordered_json& content) {
    if (flag) return writer.write(kind, content);
    if (previous.unreadable) return salvageReference(request, previous, writer, kind);
    if (!previous.record) return std::nullopt;
    const ordered_json& document = previous.record->json;
    if (hasStorage(document)) {
        const ordered_json reference = previousReference(document, kind);
        if (reference.is_null()) return std::nullopt;
        // A damaged sidecar is not carried into the new version: the telemetry it held is extracted
        // again, and a reference to it would keep the new version from opening.
        const auto path = sidecarPathFromManifest(request.path, document, kind);
        if (path && !sidecarIsReadable(*path)) return std::nullopt;
        return QString::fromStdString(reference.get<std::string>());
    }
    return writer.write(kind, toJson(readSidecarTelemetry(request.path, document, kind)));
}

// Adds the sidecar paths `document` refers to; a document whose references cannot be read adds none.
void collectReferences(const QString& projectPath, const ordered_json& document, QSet<QString>& referenced) {
    for (SidecarKind kind : {SidecarKind::telemetry, SidecarKind::gps}) {
        try {
            if (const auto path = sidecarPathFromManifest(projectPath, document, kind)) referenced.insert(*path);
        } catch (const std::exception&) {
        }
    }
}

void removeUnreferencedSidecars(const QString& projectPath, const ordered_json& document,
                                const std::optional<StoredProjectRecord>& previous) {
    QSet<QString> referenced;
    collectReferences(projectPath, document, referenced);
    if (previous) collectReferences(projectPath, previous->json, referenced);

    try {
        // Through a linked sidecar folder nothing is removed: what lies behind it is not only ours.
        const QString folder = projectSidecarFolder(projectPath);
        const QStringList files = isSymbolicLink(folder) ? QStringList() : listPlainFiles(folder);
        for (const QString& file : files) {
            if (referenced.contains(file) || !isProjectSidecarFileName(QFileInfo(file).fileName())) continue;
            try {
                removeFileIfPresent(file);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
    for (SidecarKind kind : {SidecarKind::gps, SidecarKind::telemetry}) {
        const QString legacy = legacySidecarPath(projectPath, kind);
        if (referenced.contains(legacy) || !isPlainFile(legacy)) continue;
        try {
            removeFileIfPresent(legacy);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

QString toName(SidecarKind kind) { return kind == SidecarKind::telemetry ? QStringLiteral("telemetry") : QStringLiteral("gps"); }

QString projectBackupPath(const QString& projectPath) { return projectPath + QStringLiteral(".bak"); }

QString projectSidecarFolder(const QString& projectPath) { return projectPathStem(projectPath) + QStringLiteral(".data"); }

namespace {
const QRegularExpression& sidecarNamePattern() {
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9_-]+\\.(telemetry|gps-telemetry)\\.json$"));
    return pattern;
}
}  // namespace

bool isProjectSidecarFileName(const QString& name) {
    return sidecarNamePattern().match(name.endsWith(QStringLiteral(".tmp")) ? name.chopped(4) : name).hasMatch();
}

QString legacySidecarPath(const QString& projectPath, SidecarKind kind) {
    return projectPathStem(projectPath) + sidecarSuffix(kind);
}

QString unreadableAsidePath(const QString& filePath) { return filePath + QStringLiteral(".unreadable"); }

QString projectMediaFolder(const QString& projectPath) { return projectPathStem(projectPath) + QStringLiteral("_media"); }

QString projectRecordingsFolder(const QString& projectPath) { return projectMediaFolder(projectPath) + QStringLiteral("/recordings"); }

bool isRecordingTakeFileName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^(\\.normalized_|\\.original_)?recording_[0-9]+\\.wav(\\.take)?$"));
    return pattern.match(name).hasMatch();
}

bool isStoredProjectJson(const ordered_json& value) {
    if (!value.is_object()) return false;
    const auto id = value.find("projectId");
    if (id == value.end() || !id->is_string() || QString::fromStdString(id->get<std::string>()).trimmed().isEmpty()) return false;
    const auto assets = value.find("assets");
    const auto timeline = value.find("timeline");
    return (assets != value.end() && assets->is_array()) || (timeline != value.end() && timeline->is_object());
}

std::optional<QString> sidecarPathFromManifest(const QString& projectPath, const ordered_json& document, SidecarKind kind) {
    if (!hasStorage(document)) return legacySidecarPath(projectPath, kind);
    const ordered_json& storage = document.at("storage");
    const std::string key = toName(kind).toStdString();
    if (!storage.is_object() || !storage.contains("version") || !storage.at("version").is_number_integer() ||
        storage.at("version").get<int64_t>() != kStorageVersion || !storage.contains(key)) {
        throw ProjectFormatError(kInvalidStorageMetadata);
    }
    const ordered_json& reference = storage.at(key);
    if (reference.is_null()) return std::nullopt;
    if (!reference.is_string()) throw ProjectFormatError(kInvalidSidecarReference);
    const QString name = QString::fromStdString(reference.get<std::string>());
    if (!sidecarNamePattern().match(name).hasMatch()) throw ProjectFormatError(kInvalidSidecarReference);
    return projectSidecarFolder(projectPath) + QLatin1Char('/') + name;
}

TelemetryMap readSidecarTelemetry(const QString& projectPath, const ordered_json& document, SidecarKind kind) {
    if (const auto inlineMap = document.find(inlineKey(kind)); inlineMap != document.end()) {
        TelemetryMap map = objectEntries(*inlineMap);
        if (!map.isEmpty()) return map;
    }
    const auto path = sidecarPathFromManifest(projectPath, document, kind);
    if (!path) return {};
    try {
        return objectEntries(decodeSidecar(*path));
    } catch (const std::exception&) {
        if (hasStorage(document)) throw;
        return {};  // the older layout's sidecars were optional
    }
}

StoredProjectRecord readStoredProjectRecord(const QString& projectPath, const QString& filePath, const ProjectDocumentCheck& check) {
    ordered_json document = decodeFile(filePath);
    if (!isStoredProjectJson(document)) throw ProjectFormatError(kInvalidProjectRecord);
    if (hasStorage(document)) {
        for (SidecarKind kind : {SidecarKind::telemetry, SidecarKind::gps}) {
            const auto path = sidecarPathFromManifest(projectPath, document, kind);
            if (path && fileSizeOrMinusOne(*path) <= 0) throw ProjectFormatError(kSidecarMissing);
        }
    }
    if (check) check(document);
    return {std::move(document), filePath, modificationTime(filePath)};
}

StoredProjectRecord readStoredProjectRecordWithBackup(const QString& projectPath, const ProjectDocumentCheck& check) {
    try {
        return readStoredProjectRecord(projectPath, projectPath, check);
    } catch (const std::exception&) {
        return readStoredProjectRecord(projectPath, projectBackupPath(projectPath), check);
    }
}

StoredDocumentRead readStoredDocument(const QString& projectPath, const ProjectDocumentCheck& check) {
    std::exception_ptr firstFailure;
    for (const QString& candidate : {projectPath, projectBackupPath(projectPath)}) {
        try {
            StoredDocumentRead read;
            read.record = readStoredProjectRecord(projectPath, candidate, check);
            for (SidecarKind kind : {SidecarKind::telemetry, SidecarKind::gps}) {
                TelemetryMap& map = kind == SidecarKind::telemetry ? read.telemetry : read.gpsTelemetry;
                try {
                    map = readSidecarTelemetry(projectPath, read.record.json, kind);
                } catch (const FileSystemError&) {
                    throw;
                } catch (const std::exception&) {
                    read.telemetryUnreadable = true;
                }
            }
            read.usedBackup = candidate != projectPath;
            return read;
        } catch (const std::exception&) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }
    std::rethrow_exception(firstFailure);
}

void writeStoredDocument(const StoredDocumentWrite& request, const ProjectDocumentCheck& check) {
    const QString& path = request.path;
    const QString backup = projectBackupPath(path);

    createFolders(QFileInfo(path).absolutePath());
    stepDone(1);

    const LibraryWriteLock lock(QFileInfo(path).absolutePath());

    const PreviousVersion previous = readPreviousVersion(request, check);
    stepDone(2);

    const SidecarWriter writer{projectSidecarFolder(path), generateId()};
    stepDone(3);

    // Step 4, the contents, is the caller's: `request` carries them ready.
    stepDone(4);

    const auto telemetryRef = sidecarFor(request, previous, writer, SidecarKind::telemetry, request.includeTelemetry, request.telemetry);
    const auto gpsRef = sidecarFor(request, previous, writer, SidecarKind::gps, request.includeGpsTelemetry, request.gpsTelemetry);
    stepDone(5);

    ordered_json document = request.document;
    document.erase("telemetryByAssetId");
    document.erase("gpsTelemetryByAssetId");
    document.erase("storage");
    document["storage"] = {{"version", kStorageVersion}, {"telemetry", referenceJson(telemetryRef)}, {"gps", referenceJson(gpsRef)}};
    stepDone(6);

    const QString temporary = path + QStringLiteral(".tmp");
    writeFileDurably(temporary, QByteArray::fromStdString(request.documentText ? request.documentText(document) : document.dump(2)));
    stepDone(7);

    // The backup only moves forward when the current file was sound; a backup that was the last good
    // version stays as it is.
    if (previous.record && previous.record->path != backup) {
        const QString backupTemporary = backup + QStringLiteral(".tmp");
        copyFileDurably(path, backupTemporary);
        renameReplacing(backupTemporary, backup);
    }
    stepDone(8);

    renameReplacing(temporary, path);
    rememberWrittenDocument(path, document);
    stepDone(9);

    // With the previous version set aside nothing tells which sidecars are still wanted, so none go.
    if (!previous.unreadable) removeUnreferencedSidecars(path, document, previous.record);
    stepDone(10);
}

namespace {

// --- The saved history as text ---
//
// Every save writes the whole undo history, a hundred steps of the whole timeline, while an edit
// changes only the newest step. Steps are immutable and shared, so the text of each one is kept from
// one save of a project to the next and only new steps are written out. The document is laid out as
// dump(2) lays it out: a step stands at the fourth level of the document, so its own dump(2) text is
// indented by six more spaces on every line after the first.

constexpr std::string_view kStepIndent = "      ";

// One step's text and what it was made from; holding the shared parts keeps their addresses from
// being reused by other steps.
struct StepText {
    ProjectEditSnapshotData step;
    std::string smallFields;  // the step's JSON without its lists and timeline
    std::string text;
};

QMutex& stepTextMutex() {
    static QMutex mutex;
    return mutex;
}

// The step texts of the last write of each project path.
QHash<QString, std::shared_ptr<const std::vector<StepText>>>& stepTexts() {
    static QHash<QString, std::shared_ptr<const std::vector<StepText>>> texts;
    return texts;
}

std::string smallFieldsText(const ProjectEditSnapshotData& step) {
    ProjectEditSnapshotData bare = step;
    bare.assets = std::make_shared<const std::vector<MediaAsset>>();
    bare.gpsAssets = std::make_shared<const std::vector<GpsAsset>>();
    bare.timeline = std::make_shared<const Timeline>();
    bare.audioAssets = std::make_shared<const std::vector<AudioAsset>>();
    return bare.toJson().dump();
}

bool sameParts(const ProjectEditSnapshotData& a, const ProjectEditSnapshotData& b) {
    return a.assets == b.assets && a.gpsAssets == b.gpsAssets && a.timeline == b.timeline && a.audioAssets == b.audioAssets;
}

std::string indentedStepText(const ProjectEditSnapshotData& step) {
    const std::string plain = step.toJson().dump(2);
    std::string out;
    out.reserve(plain.size() + plain.size() / 8);
    for (const char c : plain) {
        out += c;
        if (c == '\n') out += kStepIndent;
    }
    return out;
}

// The text of one stack: "[]", or the steps one per line at the fourth level.
void appendStack(std::string& out, const std::vector<const std::string*>& steps) {
    if (steps.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    for (size_t i = 0; i < steps.size(); ++i) {
        out += kStepIndent;
        out += *steps[i];
        out += i + 1 < steps.size() ? ",\n" : "\n";
    }
    out += "    ]";
}

// The "editHistory" member as dump(2) writes it at the top level of the document, reusing the texts of
// steps the previous write of this path already had.
std::string historyMemberText(const QString& path, const ProjectEditHistory& history) {
    std::shared_ptr<const std::vector<StepText>> previous;
    {
        QMutexLocker lock(&stepTextMutex());
        previous = stepTexts().value(path);
    }
    auto current = std::make_shared<std::vector<StepText>>();
    current->reserve(history.undoStack.size() + history.redoStack.size());
    auto textOf = [&](const ProjectEditSnapshotData& step) {
        std::string small = smallFieldsText(step);
        if (previous) {
            for (const StepText& known : *previous)
                if (sameParts(known.step, step) && known.smallFields == small) {
                    current->push_back({step, std::move(small), known.text});
                    return;
                }
        }
        current->push_back({step, std::move(small), indentedStepText(step)});
    };
    for (const auto& step : history.undoStack) textOf(step);
    for (const auto& step : history.redoStack) textOf(step);

    std::vector<const std::string*> undo, redo;
    size_t total = 0;
    for (size_t i = 0; i < current->size(); ++i) {
        (i < history.undoStack.size() ? undo : redo).push_back(&(*current)[i].text);
        total += (*current)[i].text.size() + kStepIndent.size() + 2;
    }
    std::string out;
    out.reserve(total + 128);
    out += "\"editHistory\": {\n    \"undoStack\": ";
    appendStack(out, undo);
    out += ",\n    \"redoStack\": ";
    appendStack(out, redo);
    out += "\n  }";

    QMutexLocker lock(&stepTextMutex());
    stepTexts().insert(path, std::move(current));
    return out;
}

// The document with an empty "editHistory" right after "thumbnailPath", where Project::toJson puts a
// history; the member is then replaced by the history's text.
constexpr std::string_view kHistoryPlaceholder = "\"editHistory\": {\n    \"undoStack\": [],\n    \"redoStack\": []\n  }";

ordered_json withHistoryPlaceholder(const ordered_json& document) {
    ordered_json out = ordered_json::object();
    for (auto it = document.begin(); it != document.end(); ++it) {
        out[it.key()] = it.value();
        if (it.key() == "thumbnailPath") out["editHistory"] = {{"undoStack", ordered_json::array()}, {"redoStack", ordered_json::array()}};
    }
    return out;
}

}  // namespace

void writeStoredProject(const ProjectWriteRequest& request) {
    StoredDocumentWrite write;
    write.path = request.path;
    write.includeTelemetry = request.includeTelemetry;
    write.includeGpsTelemetry = request.includeGpsTelemetry;
    write.readPreviousFromBackup = request.readPreviousFromBackup;
    if (request.includeTelemetry && request.telemetryDatasets) {
        for (const MediaAsset& asset : request.project.assets) {
            const auto dataset = request.telemetryDatasets->constFind(asset.assetId);
            if (dataset != request.telemetryDatasets->constEnd()) write.telemetry[asset.assetId.toStdString()] = dataset->toJson();
        }
    } else {
        write.telemetry = toJson(request.project.telemetryByAssetId);
    }
    write.gpsTelemetry = toJson(request.project.gpsTelemetryByAssetId);

    // The maps go to the sidecars; the document itself never carries them. The history is written into
    // the text from the texts of its steps (the copy shares the steps and the maps).
    Project bare = request.project;
    bare.telemetryByAssetId.clear();
    bare.gpsTelemetryByAssetId.clear();
    bare.editHistory = {};
    write.document = bare.toJson();
    if (!request.project.editHistory.isEmpty()) {
        write.document = withHistoryPlaceholder(write.document);
        const QString path = request.path;
        const ProjectEditHistory& history = request.project.editHistory;
        write.documentText = [path, &history](const ordered_json& document) {
            std::string text = document.dump(2);
            const size_t at = text.find(std::string("\n  ") + std::string(kHistoryPlaceholder));
            if (at == std::string::npos) throw std::logic_error("the project document lost its history member");
            text.replace(at + 3, kHistoryPlaceholder.size(), historyMemberText(path, history));
            return text;
        };
    }
    writeStoredDocument(write, checkProjectDocument);
}

ProjectReadResult readStoredProject(const QString& projectPath) {
    // The check keeps the project it parsed, so a document is parsed once.
    std::optional<Project> parsed;
    StoredDocumentRead read = readStoredDocument(projectPath, [&parsed](const ordered_json& document) { parsed = Project::fromJson(document); });
    ProjectReadResult result{std::move(*parsed), read.usedBackup, read.telemetryUnreadable};
    result.project.telemetryByAssetId = std::move(read.telemetry);
    result.project.gpsTelemetryByAssetId = std::move(read.gpsTelemetry);
    return result;
}

StoredProjectRecord readStoredProjectRecord(const QString& projectPath, const QString& filePath) {
    return readStoredProjectRecord(projectPath, filePath, checkProjectDocument);
}

StoredProjectRecord readStoredProjectRecordWithBackup(const QString& projectPath) {
    return readStoredProjectRecordWithBackup(projectPath, checkProjectDocument);
}

void setProjectWriteStepHookForTesting(std::function<void(int step)> hook) {
    QMutexLocker lock(&hookMutex());
    stepHook() = std::move(hook);
}

}  // namespace kestrovan
