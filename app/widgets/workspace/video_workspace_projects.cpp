// Replacing the open project: the silent reopen at start, Open Project, New Project, the migration of
// telemetry held inline by older project files, and the missing-media check after an explicit open.

#include "app/widgets/workspace/video_workspace_state.h"

#include "app/project/missing_media_utils.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/widgets/workspace/video_workspace_tasks.h"

#include <QFile>
#include <QFileInfo>

namespace kestrovan {
namespace {

using workspace_tasks::detach;

// Replaces the project held by the workspace: a saved project is read and handed to
// installProject, while a new one resets the same states in place. Both routes flush the outgoing
// project's pending edits before anything is replaced. They are coroutines, so the workspace can
// be destroyed or its held_ pointers swapped across any co_await, which is why they copy the alive
// token first and test it before using a member again. Autosave stays suspended while project,
// studio and telemetry state are swapped, because for that time the three do not belong together.
nlohmann::ordered_json telemetryMapJson(const QMap<QString, nlohmann::ordered_json>& map) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto it = map.begin(); it != map.end(); ++it) out[it.key().toStdString()] = it.value();
    return out;
}

bool hasMissingMedia(const Project& project) {
    for (const MediaAsset& asset : project.assets)
        if (!mediaFileExists(asset.filePath)) return true;
    for (const AudioAsset& asset : project.audioAssets)
        if (!mediaFileExists(asset.sourcePath)) return true;
    return false;
}

// Clears the flag however the installation ends.
// Clears the flag however the installation ends (unless the workspace itself is gone).
struct AutosaveSuspension {
    VideoWorkspaceState* state;
    std::shared_ptr<bool> alive;
    AutosaveSuspension(VideoWorkspaceState* s, std::shared_ptr<bool> a) : state(s), alive(std::move(a)) {
        state->setAutosaveSuspended(true);
    }
    ~AutosaveSuspension() {
        // The token is tested before the raw pointer is used, because a coroutine frame holding
        // this object can be unwound after the workspace has gone.
        if (*alive) state->setAutosaveSuspended(false);
    }
};

}  // namespace

// Searches the raw bytes for the quoted key instead of parsing the JSON, so large files are read
// piece by piece. A file that is absent, unreadable or throws on the way counts as having no
// inline telemetry, so the caller then skips the migration.
bool VideoWorkspaceState::projectFileHasInlineTelemetry(const QString& path, int chunkBytes) {
    try {
        if (!QFileInfo(path).isFile()) return false;
        QString sidecar = path;
        // For "flight.json" the stem is "flight" and the sidecar looked for is
        // "flight.telemetry.json". An existing sidecar settles the answer without reading the
        // project.
        if (sidecar.endsWith(QLatin1String(".json"))) sidecar.chop(5);
        if (QFileInfo::exists(sidecar + QStringLiteral(".telemetry.json"))) return false;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return false;
        static const QByteArray key = QByteArrayLiteral("\"telemetryByAssetId\"");
        // Holds the tail of what was read so far. The key is 20 bytes with its quotes, so 19 are
        // kept: enough to complete a split match, and too few to hold a whole one.
        QByteArray carried;
        while (!file.atEnd()) {
            // A chunk size of zero or less is raised to one byte, since a read of zero bytes would
            // end the search at once.
            const QByteArray chunk = file.read(std::max(1, chunkBytes));
            if (chunk.isEmpty()) break;
            carried += chunk;
            if (carried.contains(key)) return true;
            // An occurrence split across two chunks is still found.
            carried = carried.right(key.size() - 1);
        }
        return false;
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> VideoWorkspaceState::reopenLatestProject() {
    auto alive = alive_;
    ProjectState* project = held_.project;
    ProjectLibraryState* library = held_.library;
    if (!project || !library) co_return;
    // Clips already on the timeline mean work has begun, and a silent reopen must not replace it.
    if (!project->timeline().videoClips.empty() || !project->timeline().overlayClips.empty()) co_return;
    QCoro::Task<void> refreshing = library->refresh();
    co_await std::move(refreshing);
    if (!*alive || !mounted_ || !held_.library || held_.library->projects().empty()) co_return;
    const SavedProjectInfo first = held_.library->projects().front();
    // No media check and no "Opened" message here, though a recovery from backup is still
    // announced by the flow.
    QCoro::Task<void> opening = openSavedProjectFlow(first, false, false);
    co_await std::move(opening);
}

// The flag does not decide whether telemetry is restored, which happens either way. True means a
// full switch, with native resources disposed, overlay settings installed and old telemetry
// dropped. False reinstalls the project that is already open and leaves those alone.
QCoro::Task<void> VideoWorkspaceState::installProject(Project project, bool restoreTelemetry) {
    auto alive = alive_;
    ProjectState* state = held_.project;
    StudioState* studio = held_.studio;
    TelemetryState* telemetry = held_.telemetry;
    if (!state || !studio || !telemetry) co_return;
    // Lives until the coroutine ends, so it spans every co_await below and is released on the
    // early returns too.
    AutosaveSuspension suspended(this, alive);
    if (restoreTelemetry) {
        QCoro::Task<void> disposing = disposeNativeAtProjectBoundary();
        co_await std::move(disposing);
        if (!*alive) co_return;
        studio->installOverlaySettings(project.aviation);
        telemetry->resetForProject();
    }
    state->loadProject(project);
    // Taken straight after the load, so the revision that loading produced becomes the saved
    // baseline.
    savedGpsRevision_ = state->gpsTelemetryRevision();
    QCoro::Task<int> restoring = telemetry->restoreFromProject(telemetryMapJson(project.telemetryByAssetId));
    co_await std::move(restoring);
    if (!*alive) co_return;
    QCoro::Task<> reloading = state->reloadProjectMedia();
    co_await std::move(reloading);
}

QCoro::Task<void> VideoWorkspaceState::openSavedProjectFlow(SavedProjectInfo info, bool checkMissingMedia, bool showMessageWhenDone) {
    auto alive = alive_;
    ProjectLibraryState* library = held_.library;
    if (!library) co_return;
    // The open project's held-back edits are saved before anything else happens to it.
    QCoro::Task<void> flushing = flushPendingWork();
    co_await std::move(flushing);
    if (!*alive || !held_.library) co_return;
    std::optional<Project> project;
    try {
        QCoro::Task<std::optional<Project>> reading = held_.library->openProject(info.projectId);
        project = co_await std::move(reading);
    } catch (...) {
        // A read that throws is handled like one that returns no project.
        project.reset();
    }
    if (!*alive) co_return;
    // Read before the migration save below, so the closing message describes this open and not
    // later library work.
    const bool fromBackup = held_.library && held_.library->openedFromBackup();
    if (!project) {
        if (mounted_ && showMessageWhenDone) showMessage(QStringLiteral("Could not open project."));
        co_return;
    }
    if (!mounted_) co_return;
    if (!project->telemetryByAssetId.isEmpty() && projectFileHasInlineTelemetry(info.path) && held_.library) {
        // Older files hold telemetry inline; saving once moves it into sidecar files.
        ProjectSaveOptions options;
        options.includeTelemetry = true;
        QCoro::Task<std::optional<SavedProjectInfo>> saving = services_.queueSave(*held_.library, *project, options);
        // The result is not examined: a save that returns nothing does not keep the project from
        // opening.
        co_await std::move(saving);
        if (!*alive) co_return;
    }
    if (!mounted_) co_return;
    QCoro::Task<void> installing = installProject(*project, true);
    co_await std::move(installing);
    if (!*alive || !mounted_) co_return;

    ProjectState* state = held_.project;
    // The id is compared because another project may have been installed during the awaits.
    if (checkMissingMedia && state && state->projectId() == project->projectId && held_.studio) {
        const QString projectId = state->projectId();
        const Project current = state->toProject(held_.studio->overlaySettings());
        if (hasMissingMedia(current)) {
            QCoro::Task<std::optional<Project>> relinking = relinkMissingMediaAfterOpen(projectId, current);
            const std::optional<Project> relinked = co_await std::move(relinking);
            if (!*alive || !mounted_) co_return;
            // The dialog can stay open for long, so its answer is used only if the same project is
            // still open.
            if (relinked && held_.project && held_.project->projectId() == projectId) {
                QCoro::Task<void> reinstalling = installProject(*relinked, false);
                co_await std::move(reinstalling);
                if (!*alive) co_return;
                if (held_.library) {
                    // Saved at once, so the new media paths are in the file the next time the
                    // project is opened.
                    QCoro::Task<std::optional<SavedProjectInfo>> saving = services_.queueSave(*held_.library, *relinked, {});
                    co_await std::move(saving);
                    if (!*alive) co_return;
                }
            }
        }
    }
    // A recovery from backup is reported even when the caller asked for silence, since edits may
    // have been lost.
    if (!mounted_ || (!showMessageWhenDone && !fromBackup) || !held_.project) co_return;
    const QString name = QStringLiteral("\"") + held_.project->projectName() + QStringLiteral("\"");
    if (fromBackup)
        showMessage(QStringLiteral("Recovered the previous saved version of ") + name + QStringLiteral(". Recent edits may be missing."));
    else
        showMessage(QStringLiteral("Opened ") + name + QStringLiteral("."));
}

// Returns the project unchanged when nothing is missing. An empty result means there is no dialog
// to ask with, or the workspace or project changed while it was open.
QCoro::Task<std::optional<Project>> VideoWorkspaceState::relinkMissingMediaAfterOpen(QString projectId, Project project) {
    auto alive = alive_;
    if (!hasMissingMedia(project)) co_return project;
    if (!services_.openMissingMediaDialog) co_return std::nullopt;
    QCoro::Task<std::optional<Project>> asking = services_.openMissingMediaDialog(messageHost_, project);
    std::optional<Project> relinked = co_await std::move(asking);
    if (!*alive || !mounted_ || !held_.project || held_.project->projectId() != projectId) co_return std::nullopt;
    co_return relinked;
}

QCoro::Task<void> VideoWorkspaceState::createNewProject() {
    auto alive = alive_;
    ProjectState* project = held_.project;
    if (!project) co_return;
    // Every edit of the open project is saved first, with or without the question.
    QCoro::Task<void> flushing = flushPendingWork();
    co_await std::move(flushing);
    if (!*alive || !mounted_ || !held_.project) co_return;
    const Timeline& timeline = held_.project->timeline();
    if (!timeline.videoClips.empty() || !timeline.overlayClips.empty()) {
        QCoro::Task<void> saving = autosave(false);
        co_await std::move(saving);
        if (!*alive || !mounted_) co_return;
        // With clips on the timeline and no way to ask, the open project is kept.
        if (!services_.askStartNewProject) co_return;
        QCoro::Task<bool> asking = services_.askStartNewProject(messageHost_);
        const bool confirmed = co_await std::move(asking);
        if (!*alive || !mounted_ || !confirmed) co_return;
    }
    playerPreview_->forgetLoadedMedia();
    setPlaybackView(0, 0);
    QCoro::Task<void> disposing = disposeNativeAtProjectBoundary();
    co_await std::move(disposing);
    if (!*alive) co_return;
    if (player()) {
        // A player that fails to stop must not block the new project, so the exception is dropped.
        try {
            QCoro::Task<void> stopping = player()->stop();
            co_await std::move(stopping);
        } catch (...) {
        }
        if (!*alive) co_return;
    }
    if (!mounted_) co_return;
    // The states are fetched again because the awaits above may have changed them.
    ProjectState* state = held_.project;
    StudioState* studio = held_.studio;
    TelemetryState* telemetry = held_.telemetry;
    if (!state || !studio || !telemetry) co_return;
    {
        AutosaveSuspension suspended(this, alive);
        // Must run before resetToNewProject, which replaces the asset list read here. Assets that
        // the undo history still refers to are passed over.
        for (const MediaAsset& asset : state->assets())
            if (!state->historyReferencesAsset(asset.assetId)) telemetry->forgetAsset(asset.assetId);
        studio->closeVideo();
        telemetry->resetForProject();
        state->resetToNewProject();
        savedGpsRevision_ = state->gpsTelemetryRevision();
    }
    showMessage(QStringLiteral("New project created."));
}

}  // namespace kestrovan
