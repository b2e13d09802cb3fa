/*
 * Keeps the list of saved projects and runs saving, opening, deleting and listing as coroutines
 * over one shared record. queueSave() queues a project and starts drainSaves() when no loop is
 * running; the loop writes one entry at a time and answers the callers through their promises.
 * Opening and deleting first wait for that loop, so they meet the disk as the saves left it. Each
 * coroutine holds the record by shared_ptr and the state object only by QPointer, so the record
 * lives until the last of them ends.
 */
#include "app/state/project_library_state.h"

#include "app/util/background_task.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/util/work_cancellation.h"

#include <qcoro/qcorofuture.h>
#include <QFuture>
#include <QPointer>
#include <QPromise>

#include <algorithm>
#include <exception>

namespace kestrovan {
namespace {

using SaveResult = std::optional<SavedProjectInfo>;
using SaveWaiter = std::shared_ptr<QPromise<SaveResult>>;

// One pending write for one project id. Further requests for that id are folded in and add their
// waiter, so a single write can answer several callers.
struct QueuedProjectSave {
    Project project;
    bool includeTelemetry = false;
    bool includeGpsTelemetry = false;
    std::optional<TelemetryDatasets> telemetryDatasets;
    std::vector<SaveWaiter> waiters;
};

// Rethrows because an exception_ptr can't be inspected directly. The pointer must not be null.
QString failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Failures of background work carry the worker's stack.
QString workerStackText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const IsolateError& e) {
        return e.stackText();
    } catch (...) {
        return QString();
    }
}

// Stable, so projects with the same modification time keep their relative order.
void sortNewestFirst(std::vector<SavedProjectInfo>& projects) {
    std::stable_sort(projects.begin(), projects.end(),
                     [](const SavedProjectInfo& a, const SavedProjectInfo& b) { return a.modifiedAt > b.modifiedAt; });
}

}  // namespace

// Everything the running coroutines touch lives here, so a save loop can finish its queue even when
// the state object itself has gone.
struct ProjectLibraryState::Shared {
    std::unique_ptr<ProjectRepository> repository;
    std::vector<SavedProjectInfo> projects;
    bool openedFromBackup = false;
    std::optional<QString> openNotice;
    bool busy = false;
    bool saving = false;
    bool disposed = false;
    std::optional<QString> errorText;
    // At most one entry per id, since queueSave() looks for a waiting one first. The save being
    // written is no longer in here.
    std::vector<std::pair<QString, QueuedProjectSave>> queuedSaves;  // in the order first queued
    // Whole saves whose write failed, at most one per id. They are not retried by themselves; the
    // next save of the same project takes over their telemetry.
    std::vector<std::pair<QString, QueuedProjectSave>> failedSaves;
    // Stays set after the loop has ended; waiting on it then completes at once.
    std::optional<QFuture<void>> saveLoopDone;

    // The pointer goes into the vector, so it holds only until an entry is added or removed.
    QueuedProjectSave* queued(const QString& projectId) {
        for (auto& [id, save] : queuedSaves) {
            if (id == projectId) return &save;
        }
        return nullptr;
    }

    std::optional<QueuedProjectSave> takeFailed(const QString& projectId) {
        for (auto it = failedSaves.begin(); it != failedSaves.end(); ++it) {
            if (it->first != projectId) continue;
            QueuedProjectSave save = std::move(it->second);
            failedSaves.erase(it);
            return save;
        }
        return std::nullopt;
    }

    // Drops an older failure of the same project first. The waiters are cleared only in this
    // by-value copy; the loop still answers them from its own.
    void keepFailed(const QString& projectId, QueuedProjectSave save) {
        takeFailed(projectId);
        save.waiters.clear();
        failedSaves.emplace_back(projectId, std::move(save));
    }

    void report(std::exception_ptr error, FailureOperation operation) {
        CrashReporting::instance().captureFailure(error, workerStackText(error), operation);
        errorText = failureText(error);
    }
};

namespace {

using Shared = ProjectLibraryState::Shared;

// Both tests are needed: dispose() can silence an object that still exists, and the QPointer
// becomes null only once the QObject base is destroyed.
void announce(const std::shared_ptr<Shared>& shared, const QPointer<ProjectLibraryState>& owner) {
    if (owner && !shared->disposed) emit owner->changed();
}

// Waits for the save loop that is running now, so that what was just saved is read back as written.
QCoro::Task<void> waitForSaves(std::shared_ptr<Shared> shared) {
    if (shared->saveLoopDone) {
        // A copy, because queueSave() may put a newer loop's future in the shared record during
        // the wait. Saves queued before the awaited loop ends are covered too, as it runs until
        // the queue is empty.
        QFuture<void> done = *shared->saveLoopDone;
        co_await done;
    }
}

QCoro::Task<void> drainSaves(std::shared_ptr<Shared> shared, QPointer<ProjectLibraryState> owner,
                             std::shared_ptr<QPromise<void>> loopDone) {
    while (!shared->queuedSaves.empty()) {
        auto [projectId, save] = std::move(shared->queuedSaves.front());
        // Taken out before the write, so a save of the same project requested during the await
        // gets an entry of its own instead of changing the one being written.
        shared->queuedSaves.erase(shared->queuedSaves.begin());

        // Telemetry that only a failed write carried still has to reach the disk.
        if (std::optional<QueuedProjectSave> failed = shared->takeFailed(projectId)) {
            // If the failed save carried telemetry and this one does not, the new project is
            // written with the old telemetry and its datasets; if this one has its own, that wins.
            // Should this write fail as well, the merged save is kept, so the telemetry is carried
            // on.
            if (!save.includeTelemetry && failed->includeTelemetry) {
                save.project.telemetryByAssetId = failed->project.telemetryByAssetId;
                save.telemetryDatasets = failed->telemetryDatasets;
            }
            save.includeTelemetry = save.includeTelemetry || failed->includeTelemetry;
            save.includeGpsTelemetry = save.includeGpsTelemetry || failed->includeGpsTelemetry;
        }

        shared->errorText.reset();
        announce(shared, owner);

        // Telemetry taken from an earlier save may belong to assets the project has since lost, so
        // entries without a matching asset are dropped. erase() hands back the next iterator,
        // hence the step forward only for entries that stay.
        if (save.includeTelemetry) {
            QSet<QString> videoIds;
            for (const MediaAsset& asset : save.project.assets) videoIds.insert(asset.assetId);
            for (auto it = save.project.telemetryByAssetId.begin(); it != save.project.telemetryByAssetId.end();) {
                it = videoIds.contains(it.key()) ? std::next(it) : save.project.telemetryByAssetId.erase(it);
            }
        }

        SaveResult result;
        // Caught per entry, so one failed write neither ends the loop nor leaves its callers
        // waiting; their result is then empty.
        try {
            // Awaited tasks are kept in named variables: GCC 12 mishandles temporaries inside co_await.
            QCoro::Task<SavedProjectInfo> writing =
                shared->repository->save(save.project, save.includeGpsTelemetry, save.includeTelemetry, save.telemetryDatasets);
            SavedProjectInfo info = co_await writing;
            auto& projects = shared->projects;
            // The old listing of this project goes first, or it would appear twice.
            projects.erase(std::remove_if(projects.begin(), projects.end(),
                                          [&](const SavedProjectInfo& p) { return p.projectId == info.projectId; }),
                           projects.end());
            projects.push_back(info);
            sortNewestFirst(projects);
            result = std::move(info);
        } catch (...) {
            shared->report(std::current_exception(), FailureOperation::projectSave);
            if (!shared->disposed) shared->keepFailed(projectId, save);
        }
        for (const SaveWaiter& waiter : save.waiters) {
            waiter->addResult(result);
            waiter->finish();
        }
    }
    // Reset before the promise finishes, so a coroutine resumed by it that queues another save
    // starts a new loop instead of relying on this ended one.
    shared->saving = false;
    loopDone->finish();
    announce(shared, owner);
}

QCoro::Task<void> refreshProjects(std::shared_ptr<Shared> shared, QPointer<ProjectLibraryState> owner) {
    shared->busy = true;
    shared->errorText.reset();
    announce(shared, owner);
    try {
        QCoro::Task<std::vector<SavedProjectInfo>> listing = shared->repository->listProjects();
        // Assigned only on success; after a failure the previous list stays.
        shared->projects = co_await listing;
    } catch (...) {
        shared->report(std::current_exception(), FailureOperation::projectList);
    }
    shared->busy = false;
    announce(shared, owner);
}

QCoro::Task<std::optional<Project>> openStoredProject(std::shared_ptr<Shared> shared, QPointer<ProjectLibraryState> owner,
                                                      QString projectId) {
    shared->busy = true;
    shared->errorText.reset();
    announce(shared, owner);
    std::optional<Project> project;
    try {
        QCoro::Task<void> saves = waitForSaves(shared);
        co_await saves;
        // Cleared before the read, so a failed read doesn't leave the notices of the project
        // opened before.
        shared->openedFromBackup = false;
        shared->openNotice.reset();
        QCoro::Task<Project> reading = shared->repository->readProject(projectId);
        project = co_await reading;
        shared->openedFromBackup = shared->repository->lastReadUsedBackup();
        if (shared->repository->lastReadTelemetryUnreadable()) shared->openNotice = QString::fromUtf8(kUnreadableTelemetryNotice);
    } catch (...) {
        shared->report(std::current_exception(), FailureOperation::projectOpen);
    }
    shared->busy = false;
    announce(shared, owner);
    co_return project;
}

QCoro::Task<bool> deleteStoredProject(std::shared_ptr<Shared> shared, QPointer<ProjectLibraryState> owner, QString projectId) {
    shared->busy = true;
    shared->errorText.reset();
    announce(shared, owner);
    bool deleted = false;
    try {
        // Without this wait, a save still in the loop could write the project back after its
        // deletion.
        QCoro::Task<void> saves = waitForSaves(shared);
        co_await saves;
        QCoro::Task<void> removing = shared->repository->deleteProject(projectId);
        co_await removing;
        // Only after the removal succeeded: the id then leaves failedSaveIds(), and a later save
        // under it won't pick up the old telemetry.
        shared->takeFailed(projectId);
        QCoro::Task<std::vector<SavedProjectInfo>> listing = shared->repository->listProjects();
        shared->projects = co_await listing;
        deleted = true;
    } catch (...) {
        shared->report(std::current_exception(), FailureOperation::projectDelete);
    }
    shared->busy = false;
    announce(shared, owner);
    co_return deleted;
}

}  // namespace

ProjectLibraryState::ProjectLibraryState(std::unique_ptr<ProjectRepository> repository, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->repository = repository ? std::move(repository) : std::make_unique<ProjectRepository>();
}

// Queued saves are still written by a running loop, which holds the record itself; it just stops
// announcing and keeping failures.
ProjectLibraryState::~ProjectLibraryState() { shared_->disposed = true; }

ProjectRepository& ProjectLibraryState::repository() { return *shared_->repository; }
// A reference to the live list, which a finished save, refresh or deletion changes; copy it before
// awaiting anything.
const std::vector<SavedProjectInfo>& ProjectLibraryState::projects() const { return shared_->projects; }
bool ProjectLibraryState::openedFromBackup() const { return shared_->openedFromBackup; }
const std::optional<QString>& ProjectLibraryState::openNotice() const { return shared_->openNotice; }
bool ProjectLibraryState::busy() const { return shared_->busy; }
bool ProjectLibraryState::saving() const { return shared_->saving; }
const std::optional<QString>& ProjectLibraryState::errorText() const { return shared_->errorText; }
bool ProjectLibraryState::disposed() const { return shared_->disposed; }

QStringList ProjectLibraryState::failedSaveIds() const {
    QStringList ids;
    for (const auto& [id, save] : shared_->failedSaves) ids.append(id);
    return ids;
}

// A failure gives an empty list, just like no match; errorText() is set in that case. The busy
// flag is left alone.
QCoro::Task<std::vector<SavedProjectInfo>> ProjectLibraryState::findProjectsUsingAiText(TextOverlayData design,
                                                                                       QString sourceAiMediaId) {
    std::shared_ptr<Shared> shared = shared_;
    QPointer<ProjectLibraryState> owner(this);
    std::vector<SavedProjectInfo> found;
    try {
        QCoro::Task<std::vector<SavedProjectInfo>> scanning =
            shared->repository->findProjectsUsingAiText(std::move(design), std::move(sourceAiMediaId));
        found = co_await scanning;
    } catch (...) {
        shared->report(std::current_exception(), FailureOperation::projectList);
        announce(shared, owner);
    }
    co_return found;
}

QCoro::Task<std::optional<SavedProjectInfo>> ProjectLibraryState::queueSave(Project project, ProjectSaveOptions options) {
    if (shared_->disposed) co_return std::nullopt;

    const bool includeTelemetry = options.includeTelemetry;
    // When not set, the GPS choice follows the other one: telemetry on and GPS unset gives on,
    // while GPS explicitly off stays off.
    const bool includeGpsTelemetry = options.includeGpsTelemetry.value_or(includeTelemetry);
    auto waiter = std::make_shared<QPromise<SaveResult>>();
    waiter->start();
    QFuture<SaveResult> completion = waiter->future();

    // Copied out because the project is moved away below.
    const QString projectId = project.projectId;
    if (QueuedProjectSave* queued = shared_->queued(projectId)) {
        // Fold into the waiting save: the newest project wins, telemetry already asked for stays.
        if (!includeTelemetry && queued->includeTelemetry) project.telemetryByAssetId = queued->project.telemetryByAssetId;
        queued->project = std::move(project);
        // The datasets are replaced only together with the telemetry. For example, a waiting save
        // with telemetry followed by one without keeps the earlier telemetry and datasets but
        // writes the newer project around them.
        if (includeTelemetry) queued->telemetryDatasets = std::move(options.telemetryDatasets);
        queued->includeTelemetry = queued->includeTelemetry || includeTelemetry;
        queued->includeGpsTelemetry = queued->includeGpsTelemetry || includeGpsTelemetry;
        queued->waiters.push_back(waiter);
    } else {
        QueuedProjectSave save;
        save.project = std::move(project);
        save.includeTelemetry = includeTelemetry;
        save.includeGpsTelemetry = includeGpsTelemetry;
        save.telemetryDatasets = std::move(options.telemetryDatasets);
        save.waiters.push_back(waiter);
        shared_->queuedSaves.emplace_back(projectId, std::move(save));
    }

    // Comes after the queueing, since a loop started on an empty queue would end at once. The flag
    // and the future are set before the loop starts, so flushSaves() finds this loop and not an
    // earlier one.
    if (!shared_->saving) {
        shared_->saving = true;
        auto loopDone = std::make_shared<QPromise<void>>();
        loopDone->start();
        shared_->saveLoopDone = loopDone->future();
        runInBackground(drainSaves(shared_, QPointer<ProjectLibraryState>(this), loopDone), "Writing the queued saves");
    }
    co_return co_await completion;
}

QCoro::Task<void> ProjectLibraryState::refresh() { return refreshProjects(shared_, QPointer<ProjectLibraryState>(this)); }

QCoro::Task<std::optional<Project>> ProjectLibraryState::openProject(QString projectId) {
    return openStoredProject(shared_, QPointer<ProjectLibraryState>(this), std::move(projectId));
}

QCoro::Task<bool> ProjectLibraryState::deleteProject(QString projectId) {
    return deleteStoredProject(shared_, QPointer<ProjectLibraryState>(this), std::move(projectId));
}

// Finishes normally even when writes failed; failedSaveIds() tells which.
QCoro::Task<void> ProjectLibraryState::flushSaves() { return waitForSaves(shared_); }

// Leaves the queue alone, so saves already accepted are still written; new ones are answered with
// an empty result.
void ProjectLibraryState::dispose() {
    shared_->disposed = true;
    shared_->failedSaves.clear();
}

}  // namespace kestrovan
