#include "app/timeline/project_repository.h"

#include "app/timeline/text_design_usage.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/map/map_cache_registry.h"
#include "app/util/app_support_paths.h"
#include "app/util/durable_files.h"
#include "app/util/work_cancellation.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

#include <cerrno>
#include <pthread.h>
#include <unistd.h>

namespace kestrovan {
namespace {

// A pool of one thread: its jobs run one after another on a thread that carries the pool's name.
class NamedWorker {
public:
    explicit NamedWorker(const char* name) : name_(name) {
        pool_.setMaxThreadCount(1);
        pool_.setObjectName(QString::fromLatin1(name));
    }
    QThreadPool* pool() { return &pool_; }
    const char* name() const { return name_; }

private:
    const char* name_;
    QThreadPool pool_;
};

// One write at a time, process-wide.
NamedWorker& publishWorker() {
    static NamedWorker worker("project-publish");
    return worker;
}

NamedWorker& scanWorker() {
    static NamedWorker worker("project-library-scan");
    return worker;
}

NamedWorker& aiTextScanWorker() {
    static NamedWorker worker("project-library-ai-text-scan");
    return worker;
}

void nameCurrentThread(const char* name) {
    if (!name) return;
    QThread::currentThread()->setObjectName(QString::fromLatin1(name));
    // The kernel keeps at most 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), QByteArray(name).left(15).constData());
}

// Runs `work(input)` on the worker (or on the shared background pool without one), with its own
// copy of the input; its value or failure comes back on the calling thread.
template <typename Input, typename Work>
auto runOnWorker(NamedWorker* worker, Input input, Work work) {
    const char* name = worker ? worker->name() : nullptr;
    auto named = [name, work = std::move(work)](const Input& copy) {
        nameCurrentThread(name);
        return work(copy);
    };
    return WorkCancellation::runInIsolate(WorkCancellation(), std::move(input), std::move(named), worker ? worker->pool() : nullptr);
}

// Ends a diagnostic activity on every way out of a scope.
class ActivityScope {
public:
    explicit ActivityScope(DiagnosticActivity activity) : end_(CrashReporting::instance().beginActivity(activity)) {}
    ~ActivityScope() { end(); }
    void end() {
        if (end_) end_();
        end_ = nullptr;
    }

private:
    std::function<void()> end_;
};


void removeProjectFiles(const QString& projectPath) {
    const QString backup = projectBackupPath(projectPath);
    for (const QString& path : {backup, projectPath, projectPath + QStringLiteral(".tmp"), backup + QStringLiteral(".tmp"),
                                legacySidecarPath(projectPath, SidecarKind::telemetry), legacySidecarPath(projectPath, SidecarKind::gps),
                                unreadableAsidePath(projectPath), unreadableAsidePath(backup)}) {
        removeFileIfPresent(path);
    }
    // Only the sidecars the editor wrote go: a sidecar folder that is a link (a copied or synced
    // project, an unpacked archive) is unlinked, and nothing is followed out of it.
    removeOwnFolder(projectSidecarFolder(projectPath), isProjectSidecarFileName);
    // The voice-over takes the same way: the takes and their loudness siblings by the recorder's
    // names, a link in the place of either folder unlinked and never followed, anything else kept.
    const QString media = projectMediaFolder(projectPath);
    if (isSymbolicLink(media)) {
        removeFileIfPresent(media);
        return;
    }
    removeOwnFolder(projectRecordingsFolder(projectPath), isRecordingTakeFileName);
    if (::rmdir(QFile::encodeName(media).constData()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST &&
        errno != ENOTDIR) {
        throw FileSystemError(media, errno);
    }
}

// A project write on the worker. A failure of the file system comes back as its error number and
// path, so the UI thread can say in plain words what stopped the save.
struct WriteOutcome {
    int errorNumber = 0;
    QString path;
};

WriteOutcome writeProjectOnWorker(const ProjectWriteRequest& write, bool withBackupCopy) {
    try {
        writeStoredProject(write);
        if (withBackupCopy) {
            // The previous version went with the folder: the backup starts as this version.
            try {
                copyFileDurably(write.path, projectBackupPath(write.path));
            } catch (const FileSystemError&) {
                // The project itself is written; the next save rotates a backup into place.
            }
        }
        return {};
    } catch (const FileSystemError& error) {
        return {error.errorNumber(), error.path()};
    }
}

}  // namespace

SavedProjectInfo SavedProjectInfo::fromProject(const Project& project, const QString& path, const QDateTime& modifiedAt) {
    SavedProjectInfo info;
    info.projectId = project.projectId;
    info.name = project.name;
    info.modifiedAt = modifiedAt;
    info.videoCount = static_cast<int>(project.assets.size());
    info.overlayClipCount = static_cast<int>(project.timeline.overlayClips.size());
    info.path = path;
    info.thumbnailPath = project.thumbnailPath;
    if (!info.thumbnailPath) {
        for (const MediaAsset& asset : project.assets) {
            if (asset.thumbnailPath && !asset.thumbnailPath->isEmpty()) {
                info.thumbnailPath = asset.thumbnailPath;
                break;
            }
        }
    }
    return info;
}

std::vector<SavedProjectInfo> scanProjectLibrary(const ProjectScanRequest& request) {
    std::vector<SavedProjectInfo> projects;
    QSet<QString> seen;
    for (const QString& file : listPlainFiles(request.rootPath)) {
        // A backup stands for its project file, so a project whose file is gone still lists.
        const QString path = file.endsWith(QStringLiteral(".json.bak")) ? file.chopped(4) : file;
        const QString key = path.toLower();
        if (seen.contains(key)) continue;
        seen.insert(key);
        if (!key.endsWith(QStringLiteral(".json")) || key.endsWith(QStringLiteral(".telemetry.json")) ||
            key.endsWith(QStringLiteral(".gps-telemetry.json")) || key.endsWith(QStringLiteral(".mapcache.json"))) {
            continue;
        }
        try {
            std::optional<Project> project;
            const StoredProjectRecord record = readStoredProjectRecordWithBackup(
                path, [&project](const nlohmann::ordered_json& document) { project = Project::fromJson(document); });
            if (request.sourceAiMediaId &&
                (!request.design || !timelineUsesTextDesign(project->timeline, *request.design, *request.sourceAiMediaId))) {
                continue;
            }
            projects.push_back(SavedProjectInfo::fromProject(*project, path, record.modifiedAt));
        } catch (const std::exception&) {
            // Not a readable project: the library simply does not list it.
        }
    }
    std::stable_sort(projects.begin(), projects.end(),
                     [](const SavedProjectInfo& a, const SavedProjectInfo& b) { return a.modifiedAt > b.modifiedAt; });
    return projects;
}

ProjectRepository::ProjectRepository() : ProjectRepository(Options{}) {}

ProjectRepository::ProjectRepository(Options options)
    : root_(options.root.value_or(appSupportSubdirectory(QStringLiteral("projects")))), mapCache_(options.mapCache) {}

MapCacheRegistry& ProjectRepository::mapCache() const { return mapCache_ ? *mapCache_ : MapCacheRegistry::instance(); }

void ProjectRepository::waitForBackgroundWork() {
    publishWorker().pool()->waitForDone();
    scanWorker().pool()->waitForDone();
    aiTextScanWorker().pool()->waitForDone();
}

QString ProjectRepository::safeFileStem(const QString& projectId) { return safeProjectFileStem(projectId); }

QString ProjectRepository::projectPath(const QString& projectId) const {
    return root_ + QLatin1Char('/') + safeFileStem(projectId) + QStringLiteral(".json");
}

bool ProjectRepository::projectFilesVanished(const QString& projectId) const {
    if (!knownProjects_.contains(projectId)) return false;
    const QString path = projectPath(projectId);
    return !pathExists(path) && !pathExists(projectBackupPath(path));
}

QCoro::Task<SavedProjectInfo> ProjectRepository::save(Project project, bool includeGpsTelemetry, bool includeTelemetry,
                                                      std::optional<TelemetryDatasets> telemetryDatasets) {
    lastSaveRecreatedFiles_ = false;
    lastSaveRecreatedFolder_ = false;
    const bool vanished = projectFilesVanished(project.projectId);
    const bool folderVanished = vanished && !pathExists(root_);
    // Whatever the files held beside the document goes back in with it.
    if (vanished) includeGpsTelemetry = true;
    try {
        createFolders(root_);
    } catch (const FileSystemError& error) {
        // Something that is not a folder stands where the library folder belongs.
        if (error.errorNumber() == EEXIST) throw FileSystemError(root_, ENOTDIR);
        throw;
    }
    const QString path = projectPath(project.projectId);

    ProjectWriteRequest request;
    request.path = path;
    request.includeTelemetry = includeTelemetry;
    request.includeGpsTelemetry = includeGpsTelemetry;
    if (includeTelemetry && telemetryDatasets) {
        TelemetryDatasets forVideos;
        for (const MediaAsset& asset : project.assets) {
            if (const auto it = telemetryDatasets->constFind(asset.assetId); it != telemetryDatasets->constEnd()) forVideos.insert(it.key(), *it);
        }
        request.telemetryDatasets = std::move(forVideos);
    }
    request.readPreviousFromBackup = projectsOpenedFromBackup_.contains(project.projectId);
    // The entry is made now and its time read after the write, so the project itself moves to the
    // worker instead of being copied on this thread.
    SavedProjectInfo info = SavedProjectInfo::fromProject(project, path, QDateTime());
    const QString projectId = project.projectId;
    request.project = std::move(project);
    // Fresh datasets replace the project's own telemetry map; without either flag nothing new is written.
    if (!includeTelemetry || telemetryDatasets) request.project.telemetryByAssetId.clear();
    if (!includeGpsTelemetry) request.project.gpsTelemetryByAssetId.clear();

    {
        ActivityScope publishing(DiagnosticActivity::projectPublish);
        // Awaited tasks are kept in named variables: GCC 12 mishandles temporaries inside co_await.
        QCoro::Task<WriteOutcome> writing = runOnWorker(&publishWorker(), std::move(request), [vanished](const ProjectWriteRequest& write) {
            return writeProjectOnWorker(write, vanished);
        });
        const WriteOutcome outcome = co_await writing;
        if (outcome.errorNumber != 0) throw FileSystemError(outcome.path, outcome.errorNumber);
    }
    projectsOpenedFromBackup_.remove(projectId);
    knownProjects_.insert(projectId);
    lastSaveRecreatedFiles_ = vanished;
    lastSaveRecreatedFolder_ = folderVanished;
    if (vanished) mapCache().forgetPersisted(projectId);

    {
        // The tile copy is a convenience; a project that was written is saved whatever happens here.
        ActivityScope mapCaching(DiagnosticActivity::projectMapCache);
        try {
            QCoro::Task<void> persisting = mapCache().persistProject(projectId, root_);
            co_await persisting;
        } catch (...) {
        }
    }
    info.modifiedAt = QFileInfo(path).lastModified();
    co_return info;
}

QCoro::Task<Project> ProjectRepository::readProject(QString projectId) {
    lastReadUsedBackup_ = false;
    lastReadTelemetryUnreadable_ = false;
    const QString path = projectPath(projectId);
    QCoro::Task<ProjectReadResult> reading =
        runOnWorker(nullptr, path, [](const QString& projectPath) { return readStoredProject(projectPath); });
    ProjectReadResult result = co_await reading;
    lastReadUsedBackup_ = result.usedBackup;
    lastReadTelemetryUnreadable_ = result.telemetryUnreadable;
    if (result.usedBackup) projectsOpenedFromBackup_.insert(projectId);
    knownProjects_.insert(projectId);
    try {
        QCoro::Task<void> importing = mapCache().importProject(result.project.projectId, root_);
        co_await importing;
    } catch (...) {
        // Missing tiles are fetched again; they never keep a project from opening.
    }
    co_return std::move(result.project);
}

QCoro::Task<void> ProjectRepository::deleteProject(QString projectId) {
    const QString path = projectPath(projectId);
    QCoro::Task<void> removing = runOnWorker(nullptr, path, [](const QString& projectPath) { removeProjectFiles(projectPath); });
    co_await removing;
    projectsOpenedFromBackup_.remove(projectId);
    knownProjects_.remove(projectId);
    QCoro::Task<void> releasingTiles = mapCache().deleteProject(projectId, root_);
    co_await releasingTiles;
}

QCoro::Task<std::vector<SavedProjectInfo>> ProjectRepository::listProjects() {
    ProjectScanRequest request{root_, std::nullopt, std::nullopt};
    QCoro::Task<std::vector<SavedProjectInfo>> scanning = runOnWorker(&scanWorker(), std::move(request), &scanProjectLibrary);
    co_return co_await scanning;
}

QCoro::Task<std::vector<SavedProjectInfo>> ProjectRepository::findProjectsUsingAiText(std::optional<TextOverlayData> design,
                                                                                      QString sourceAiMediaId) {
    ProjectScanRequest request{root_, sourceAiMediaId, std::move(design)};
    QCoro::Task<std::vector<SavedProjectInfo>> scanning = runOnWorker(&aiTextScanWorker(), std::move(request), &scanProjectLibrary);
    co_return co_await scanning;
}

}  // namespace kestrovan
