// Replacing the open project: the silent reopen at start, Open Project, New Project, the migration of
// telemetry held inline by older project files, and the missing-media check after an explicit open;
// and keeping it saved: the autosave and the flush of held-back edits.

#include "app/widgets/workspace/workspace_project_session.h"

#include "app/diagnostics/crash_reporting.h"
#include "app/models/aviation_overlay_settings.h"
#include "app/project/missing_media_utils.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/util/background_task.h"
#include "app/widgets/workspace/workspace_hub.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace kestrovan {
namespace {

// The result starts as an empty object, so a project without telemetry still gives
// restoreFromProject() an object and not null.
nlohmann::ordered_json telemetryMapJson(const QMap<QString, nlohmann::ordered_json>& map) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto it = map.begin(); it != map.end(); ++it) out[it.key().toStdString()] = it.value();
    return out;
}

// Looks at the media assets and the audio assets and stops at the first file that is gone. A
// project without assets counts as complete.
bool hasMissingMedia(const Project& project) {
    for (const MediaAsset& asset : project.assets)
        if (!mediaFileExists(asset.filePath)) return true;
    for (const AudioAsset& asset : project.audioAssets)
        if (!mediaFileExists(asset.sourcePath)) return true;
    return false;
}

// Clears the flag however the installation ends (unless the workspace itself is gone).
struct AutosaveSuspension {
    // The guard lives in a coroutine frame and may outlast the session it points to, so this
    // pointer is used in the destructor only after the alive flag is checked.
    WorkspaceProjectSession* state;
    std::shared_ptr<bool> alive;
    // The flag goes up at once: an edit signal raised while the project is being replaced reaches
    // scheduleAutosave(), finds it set and starts no timer.
    AutosaveSuspension(WorkspaceProjectSession* s, std::shared_ptr<bool> a) : state(s), alive(std::move(a)) {
        state->setAutosaveSuspended(true);
    }
    ~AutosaveSuspension() {
        if (*alive) state->setAutosaveSuspended(false);
    }
};

}  // namespace

WorkspaceProjectSession::WorkspaceProjectSession(WorkspaceHub& hub, const WorkspaceParts& parts, QObject* parent)
    : QObject(parent), hub_(hub), parts_(parts) {}

// Running dispose() again after an explicit call changes nothing, because both follow methods
// return early once nothing is followed.
WorkspaceProjectSession::~WorkspaceProjectSession() { dispose(); }

// ---- What schedules the autosave

void WorkspaceProjectSession::followProject(ProjectState* project) {
    // Following the same project again keeps the existing connections instead of doubling them. A
    // null project with connections still listed goes on, so that they are dropped.
    if (project == followedProject_ && (project || projectListeners_.empty())) return;
    for (const QMetaObject::Connection& c : projectListeners_) disconnect(c);
    projectListeners_.clear();
    followedProject_ = project;
    if (!project) return;
    // A view change starts the timer just as an edit does. Whether the file is really written is
    // decided later, in autosave(), by comparing the document with its text as opened.
    projectListeners_ = {
        connect(&project->editRevision, &ValueNotifierBase::changed, this, &WorkspaceProjectSession::scheduleAutosave),
        connect(&project->viewRevision, &ValueNotifierBase::changed, this, &WorkspaceProjectSession::scheduleAutosave),
    };
}

void WorkspaceProjectSession::followStudio(StudioState* studio) {
    if (studio == followedStudio_ && (studio || !studioListener_)) return;
    disconnect(studioListener_);
    studioListener_ = {};
    followedStudio_ = studio;
    if (!studio) return;
    studioListener_ = connect(studio, &StudioState::changed, this, &WorkspaceProjectSession::handleStudioChanged);
    // The settings at the time of following are the baseline: a later change signal that leaves
    // them equal schedules no save.
    seenOverlaySettings_ = std::make_shared<const AviationOverlaySettings>(studio->overlaySettings());
    exportWasRunning_ = studio->exportRunning();
}

// The studio's signal does not say what changed, so the overlay settings are compared by value
// with the copy seen last, and the end of an export is found by comparing its running state with
// the one noted before.
void WorkspaceProjectSession::handleStudioChanged() {
    StudioState* studio = hub_.held().studio;
    if (!studio) return;
    if (!seenOverlaySettings_ || !(*seenOverlaySettings_ == studio->overlaySettings())) {
        seenOverlaySettings_ = std::make_shared<const AviationOverlaySettings>(studio->overlaySettings());
        scheduleAutosave();
    }
    // A change made while an export ran was held back; its save is due now that the export is over.
    const bool exporting = studio->exportRunning();
    // Example: an edit during an export sets changeSkippedDuringExport_ and starts no timer. When
    // the studio next signals with the export over, exportWasRunning_ is still true, the mark is
    // cleared and the normal delay begins.
    if (exportWasRunning_ && !exporting && changeSkippedDuringExport_) {
        exportWasRunning_ = false;
        changeSkippedDuringExport_ = false;
        scheduleAutosave();
    }
    exportWasRunning_ = exporting;
}

void WorkspaceProjectSession::dispose() {
    followProject(nullptr);
    followStudio(nullptr);
    autosaveTimer_.reset();
}

// ---- Autosave

void WorkspaceProjectSession::scheduleAutosave() {
    if (autosaveSuspended_ || hub_.isDisposed()) return;
    if (StudioState* studio = hub_.held().studio; studio && studio->exportRunning()) {
        // Not dropped: the save runs once the export is over.
        changeSkippedDuringExport_ = true;
        // The edit may come through the project's signals before handleStudioChanged() has noted
        // the export. Without this line the end of that export would not be recognised and the
        // held-back save would stay waiting.
        exportWasRunning_ = true;
        return;
    }
    autosaveTimer_ = hub_.delayTimers().start(autosaveDelayMs, [this] {
        // A set handle means that a save is waiting, and flushPendingWork() reads it that way. It
        // is cleared before the save starts so that a flush does not count this save as still
        // pending.
        autosaveTimer_.reset();
        hub_.backgroundWork().run(autosave(false), "Autosave");
    });
}

// Takes a snapshot of the project, decides which telemetry goes with it, leaves the file alone if
// nothing differs from what was opened, and otherwise queues the save and waits for it. It does
// not check for a running export; scheduleAutosave() does that.
QCoro::Task<void> WorkspaceProjectSession::autosave(bool includeTelemetry) {
    auto alive = hub_.aliveToken();
    const std::function<void()> endActivity = CrashReporting::instance().beginActivity(DiagnosticActivity::autosave);
    // Ends the diagnostic activity on whichever path the coroutine leaves by, early returns and
    // exceptions included.
    struct End {
        std::function<void()> end;
        ~End() { end(); }
    } ending{endActivity};
    ProjectState* project = hub_.held().project;
    StudioState* studio = hub_.held().studio;
    ProjectLibraryState* library = hub_.held().library;
    if (autosaveSuspended_ || !project || !studio || !library) co_return;

    Project document;
    {
        // The snapshot is an activity of its own within the autosave. Its block ends it before the
        // save is queued, so waiting for the file is not counted as part of it.
        const std::function<void()> endSnapshot =
            CrashReporting::instance().beginActivity(DiagnosticActivity::projectSnapshot);
        End snapshotEnding{endSnapshot};
        document = project->toProject(studio->overlaySettings());
    }
    const int gpsRevision = project->gpsTelemetryRevision();
    // GPS telemetry is written only when its revision differs from the last one saved. With 3
    // saved and 4 current it is included, and once that save succeeds 4 is recorded and the next
    // save leaves it out.
    const bool includeGpsTelemetry = savedGpsRevision_ != gpsRevision;
    ProjectSaveOptions options;
    options.includeTelemetry = includeTelemetry;
    options.includeGpsTelemetry = includeGpsTelemetry;
    // Datasets are gathered only for the assets of this snapshot, so telemetry held for other
    // assets does not get into the file.
    if (TelemetryState* telemetry = hub_.held().telemetry; includeTelemetry && telemetry) {
        QStringList assetIds;
        for (const MediaAsset& asset : document.assets) assetIds << asset.assetId;
        TelemetryDatasets datasets;
        for (auto& [assetId, dataset] : telemetry->datasetsForAssets(assetIds)) datasets.insert(assetId, dataset);
        options.telemetryDatasets = std::move(datasets);
    }
    // The id and the comparison text are taken here because the document is moved into the save
    // below.
    const QString projectId = document.projectId;
    // Turning the whole document into text is needed only while there are texts from the opening
    // to compare with; after the session's first successful save the list is empty and this work
    // is skipped.
    const std::string text = storedDocuments_.empty() ? std::string() : documentText(document);
    // Nothing changed since the project was opened (a view fitted on open, settings announced as they
    // were): the file is left as it is.
    const bool asOpened = std::find(storedDocuments_.begin(), storedDocuments_.end(), text) != storedDocuments_.end();
    if (!includeTelemetry && !includeGpsTelemetry && !storedDocuments_.empty() && asOpened) co_return;
    QCoro::Task<std::optional<SavedProjectInfo>> saving = hub_.services().queueSave(*library, std::move(document), std::move(options));
    const std::optional<SavedProjectInfo> saved = co_await std::move(saving);
    // Once written, the file is this session's: later saves write as they are asked to.
    if (*alive && saved && hub_.held().project && hub_.held().project->projectId() == projectId) storedDocuments_.clear();
    // A failed save records nothing, so the next one includes the GPS telemetry again.
    if (!*alive || !hub_.isMounted() || !saved || !includeGpsTelemetry) co_return;
    ProjectState* now = hub_.held().project;
    // The GPS data may have changed while the save was running. If revision 4 was written and the
    // project is now at 5, nothing is recorded and the next save includes it again.
    if (now == project && now->projectId() == projectId && now->gpsTelemetryRevision() == gpsRevision)
        savedGpsRevision_ = gpsRevision;
}

// The callback returns true when it had a held-back edit and committed it; flushPendingWork() then
// saves even if no autosave was waiting.
void WorkspaceProjectSession::addDeferredCommit(QObject* owner, std::function<bool()> commitIfPending) {
    deferredCommits_.push_back({owner, std::move(commitIfPending)});
}

QCoro::Task<void> WorkspaceProjectSession::flushPendingWork() {
    bool committed = false;
    // The loop runs over a copy, so a commit that registers another one does not disturb the
    // iteration. An entry whose owner is null is skipped.
    for (const DeferredCommit& commit : std::vector<DeferredCommit>(deferredCommits_)) {
        // The call stands before the "or": the other way round, the first successful commit would
        // keep the later ones from running.
        if (commit.owner && commit.commitIfPending) committed = commit.commitIfPending() || committed;
    }
    // Read after the commits, which can schedule an autosave through the project's signals, and
    // before the timer is cleared. The one save below then covers both the waiting changes and the
    // fresh commits.
    const bool pending = autosaveTimer_ != nullptr || changeSkippedDuringExport_;
    autosaveTimer_.reset();
    changeSkippedDuringExport_ = false;
    if (!pending && !committed) co_return;
    QCoro::Task<void> saving = autosave(false);
    co_await std::move(saving);
}

// ---- Open and create

bool WorkspaceProjectSession::projectFileHasInlineTelemetry(const QString& path, int chunkBytes) {
    // Whatever goes wrong while reading counts as no inline telemetry, so the caller skips the
    // migration and goes on opening.
    try {
        if (!QFileInfo(path).isFile()) return false;
        QString sidecar = path;
        // For "flight.json" the file looked for is "flight.telemetry.json". If it exists, the
        // telemetry is already outside the project file and no scan is needed.
        if (sidecar.endsWith(QLatin1String(".json"))) sidecar.chop(5);
        if (QFileInfo::exists(sidecar + QStringLiteral(".telemetry.json"))) return false;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return false;
        static const QByteArray key = QByteArrayLiteral("\"telemetryByAssetId\"");
        // Holds the end of the previous chunk in front of the next. The key is 20 bytes long with
        // its quotes, so 19 are kept: if a chunk ends after the first 7 bytes of the key, these
        // are still there when the other 13 arrive.
        QByteArray carried;
        while (!file.atEnd()) {
            // Reads at least one byte, so a chunk size of zero or less still moves through the
            // file.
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

QCoro::Task<void> WorkspaceProjectSession::reopenLatestProject() {
    auto alive = hub_.aliveToken();
    ProjectState* project = hub_.held().project;
    ProjectLibraryState* library = hub_.held().library;
    if (!project || !library) co_return;
    // A project that already has clips is not replaced by the silent reopening.
    if (!project->timeline().videoClips.empty() || !project->timeline().overlayClips.empty()) co_return;
    QCoro::Task<void> refreshing = library->refresh();
    co_await std::move(refreshing);
    // What the hub holds can change during the refresh, so it is read again here and not taken
    // from the pointers above.
    if (!*alive || !hub_.isMounted() || !hub_.held().library || hub_.held().library->projects().empty()) co_return;
    const SavedProjectInfo first = hub_.held().library->projects().front();
    // Runs without the missing-media question and without a message, except that a recovery from a
    // backup is still announced.
    QCoro::Task<void> opening = openSavedProjectFlow(first, false, false);
    co_await std::move(opening);
}

// With restoreTelemetry this is a full change of project: the native preview, the overlay settings
// and the telemetry are replaced as well. Without it, relinked media is put into the project that
// is already open and these three are not reset.
QCoro::Task<void> WorkspaceProjectSession::installProject(Project project, bool restoreTelemetry) {
    auto alive = hub_.aliveToken();
    ProjectState* state = hub_.held().project;
    StudioState* studio = hub_.held().studio;
    TelemetryState* telemetry = hub_.held().telemetry;
    if (!state || !studio || !telemetry) co_return;
    AutosaveSuspension suspended(this, alive);
    if (restoreTelemetry) {
        QCoro::Task<void> disposing = parts_.native().disposeNativeAtProjectBoundary();
        co_await std::move(disposing);
        if (!*alive) co_return;
        // Must come before the snapshots below, which take the overlay settings from the studio;
        // otherwise the stored texts would hold those of the project before.
        studio->installOverlaySettings(project.aviation);
        telemetry->resetForProject();
    }
    state->loadProject(project);
    // What was just loaded counts as saved, so the first autosave does not write the GPS telemetry
    // again unless its revision moves on.
    savedGpsRevision_ = state->gpsTelemetryRevision();
    // Replaces the texts of the project before. A second text is added after the media reload, and
    // autosave() skips the write if the document equals either of them.
    storedDocuments_ = {documentText(state->toProject(studio->overlaySettings()))};
    QCoro::Task<int> restoring = telemetry->restoreFromProject(telemetryMapJson(project.telemetryByAssetId));
    co_await std::move(restoring);
    if (!*alive) co_return;
    QCoro::Task<void> reloading = parts_.player().reloadLoadedProjectMedia();
    co_await std::move(reloading);
    if (!*alive) co_return;
    // What the open found out by itself (probed media, a repaired layout) is not an edit of the user's.
    if (hub_.held().project == state && hub_.held().studio == studio)
        storedDocuments_.push_back(documentText(state->toProject(studio->overlaySettings())));
}

// The stored texts and the one autosave() compares with them are both made here, so equal text
// means that there is nothing new to write.
std::string WorkspaceProjectSession::documentText(const Project& document) { return document.toJson().dump(); }

// Saves the open project, reads the chosen one, moves old inline telemetry out if needed, installs
// it, offers to relink missing files and reports the result. The hub's state is checked again
// after the waits, since the workspace may be gone or hold another project by then.
QCoro::Task<void> WorkspaceProjectSession::openSavedProjectFlow(SavedProjectInfo info, bool checkMissingMedia, bool showMessageWhenDone) {
    auto alive = hub_.aliveToken();
    ProjectLibraryState* library = hub_.held().library;
    if (!library) co_return;
    // The open project's held-back edits are saved before anything else happens to it.
    QCoro::Task<void> flushing = flushPendingWork();
    co_await std::move(flushing);
    if (!*alive || !hub_.held().library) co_return;
    std::optional<Project> project;
    // A read that throws is treated like a project that could not be found: the project already
    // open stays, and the message appears only if the caller asked for one.
    try {
        QCoro::Task<std::optional<Project>> reading = hub_.held().library->openProject(info.projectId);
        project = co_await std::move(reading);
    } catch (...) {
        project.reset();
    }
    if (!*alive) co_return;
    // Noted right after the read, because saves, an installation and a dialog may follow before
    // the message needs it.
    const bool fromBackup = hub_.held().library && hub_.held().library->openedFromBackup();
    if (!project) {
        if (hub_.isMounted() && showMessageWhenDone) hub_.showMessage(QStringLiteral("Could not open project."));
        co_return;
    }
    if (!hub_.isMounted()) co_return;
    // The check in memory comes first, so the file is scanned only for a project that has
    // telemetry at all.
    if (!project->telemetryByAssetId.isEmpty() && projectFileHasInlineTelemetry(info.path) && hub_.held().library) {
        // Older files hold telemetry inline; saving once moves it into sidecar files.
        ProjectSaveOptions options;
        options.includeTelemetry = true;
        // The result is not looked at: if this save gives none, the project is opened all the
        // same.
        QCoro::Task<std::optional<SavedProjectInfo>> saving = hub_.services().queueSave(*hub_.held().library, *project, options);
        co_await std::move(saving);
        if (!*alive) co_return;
    }
    if (!hub_.isMounted()) co_return;
    QCoro::Task<void> installing = installProject(*project, true);
    co_await std::move(installing);
    if (!*alive || !hub_.isMounted()) co_return;

    ProjectState* state = hub_.held().project;
    if (checkMissingMedia && state && state->projectId() == project->projectId && hub_.held().studio) {
        const QString projectId = state->projectId();
        // Taken from the installed state and not from the file as read, so that the relinking
        // starts from what the installation itself changed, such as a repaired layout.
        const Project current = state->toProject(hub_.held().studio->overlaySettings());
        if (hasMissingMedia(current)) {
            QCoro::Task<std::optional<Project>> relinking = relinkMissingMediaAfterOpen(projectId, current);
            const std::optional<Project> relinked = co_await std::move(relinking);
            if (!*alive || !hub_.isMounted()) co_return;
            if (relinked && hub_.held().project && hub_.held().project->projectId() == projectId) {
                QCoro::Task<void> reinstalling = installProject(*relinked, false);
                co_await std::move(reinstalling);
                if (!*alive) co_return;
                if (hub_.held().library) {
                    // Saved explicitly because installProject() has just made the relinked
                    // document the text to compare with: an autosave would find it unchanged and
                    // leave the old paths in the file.
                    QCoro::Task<std::optional<SavedProjectInfo>> saving = hub_.services().queueSave(*hub_.held().library, *relinked, {});
                    co_await std::move(saving);
                    if (!*alive) co_return;
                }
            }
        }
    }
    // A recovery from a backup is reported even when the caller wanted no message, because recent
    // edits may be lost.
    if (!hub_.isMounted() || (!showMessageWhenDone && !fromBackup) || !hub_.held().project) co_return;
    const QString name = QStringLiteral("\"") + hub_.held().project->projectName() + QStringLiteral("\"");
    if (fromBackup)
        hub_.showMessage(QStringLiteral("Recovered the previous saved version of ") + name + QStringLiteral(". Recent edits may be missing."));
    else
        hub_.showMessage(QStringLiteral("Opened ") + name + QStringLiteral("."));
}

// Returns the project as it came if nothing is missing, and nothing if there is no dialog to ask
// with or the open project changed meanwhile. The caller installs and saves only a returned
// project.
QCoro::Task<std::optional<Project>> WorkspaceProjectSession::relinkMissingMediaAfterOpen(QString projectId, Project project) {
    auto alive = hub_.aliveToken();
    if (!hasMissingMedia(project)) co_return project;
    if (!hub_.services().openMissingMediaDialog) co_return std::nullopt;
    QCoro::Task<std::optional<Project>> asking = hub_.services().openMissingMediaDialog(hub_.dialogContext(), project);
    std::optional<Project> relinked = co_await std::move(asking);
    // The dialog can stay open for long; an answer that belongs to a project no longer open is
    // dropped.
    if (!*alive || !hub_.isMounted() || !hub_.held().project || hub_.held().project->projectId() != projectId) co_return std::nullopt;
    co_return relinked;
}

QCoro::Task<void> WorkspaceProjectSession::createNewProject() {
    auto alive = hub_.aliveToken();
    ProjectState* project = hub_.held().project;
    if (!project) co_return;
    // Every edit of the open project is saved first, with or without the question.
    QCoro::Task<void> flushing = flushPendingWork();
    co_await std::move(flushing);
    if (!*alive || !hub_.isMounted() || !hub_.held().project) co_return;
    const Timeline& timeline = hub_.held().project->timeline();
    // The question is asked only when the timeline holds clips; without them the project is
    // replaced straight away.
    if (!timeline.videoClips.empty() || !timeline.overlayClips.empty()) {
        // The flush above saves only if something was waiting. This save is requested regardless,
        // and autosave() still leaves an unchanged file alone.
        QCoro::Task<void> saving = autosave(false);
        co_await std::move(saving);
        if (!*alive || !hub_.isMounted()) co_return;
        if (!hub_.services().askStartNewProject) co_return;
        QCoro::Task<bool> asking = hub_.services().askStartNewProject(hub_.dialogContext());
        const bool confirmed = co_await std::move(asking);
        if (!*alive || !hub_.isMounted() || !confirmed) co_return;
    }
    // The teardown starts only here, after the confirmation, so declining leaves the player and
    // the loaded media as they were.
    parts_.player().forgetLoadedMedia();
    QCoro::Task<void> disposing = parts_.native().disposeNativeAtProjectBoundary();
    co_await std::move(disposing);
    if (!*alive) co_return;
    if (PreviewPlayer* player = parts_.player().player()) {
        // A player that fails to stop does not keep the new project out; its failure is logged.
        try {
            QCoro::Task<void> stopping = player->stop();
            co_await std::move(stopping);
        } catch (...) {
            qWarning("Stopping the player for a new project failed: %s",
                     qPrintable(exceptionText(std::current_exception())));
        }
        if (!*alive) co_return;
    }
    if (!hub_.isMounted()) co_return;
    ProjectState* state = hub_.held().project;
    StudioState* studio = hub_.held().studio;
    TelemetryState* telemetry = hub_.held().telemetry;
    if (!state || !studio || !telemetry) co_return;
    {
        AutosaveSuspension suspended(this, alive);
        // Runs before resetToNewProject(), while the state still lists the old assets and its
        // history can still be asked about them.
        for (const MediaAsset& asset : state->assets())
            if (!state->historyReferencesAsset(asset.assetId)) telemetry->forgetAsset(asset.assetId);
        studio->closeVideo();
        telemetry->resetForProject();
        state->resetToNewProject();
        savedGpsRevision_ = state->gpsTelemetryRevision();
        // The new project was not opened from a file, so there is no text to compare with and its
        // first autosave is written.
        storedDocuments_.clear();
    }
    hub_.showMessage(QStringLiteral("New project created."));
}

QCoro::Task<void> WorkspaceProjectSession::openProjectFromMenu() {
    auto alive = hub_.aliveToken();
    ProjectLibraryState* library = hub_.held().library;
    if (!library) co_return;
    QCoro::Task<void> refreshing = library->refresh();
    co_await std::move(refreshing);
    if (!*alive || !hub_.isMounted() || !hub_.held().library || !hub_.services().openProjectLibraryDialog) co_return;
    QCoro::Task<std::optional<SavedProjectInfo>> choosing = hub_.services().openProjectLibraryDialog(*hub_.held().library);
    const std::optional<SavedProjectInfo> entry = co_await std::move(choosing);
    if (!*alive || !hub_.isMounted() || !entry) co_return;
    // The menu only makes the choice; the opening is handed to the hub. Closing the dialog without
    // a choice has already returned above.
    hub_.openChosenProject(*entry);
}

}  // namespace kestrovan
