#pragma once

// The open project's session in the video workspace: the silent reopen at start, Open Project, New
// Project, the migration of telemetry held inline by older project files, the missing-media check
// after an explicit open, the autosave 900 ms after the last change and the flush of held-back edits
// before the window or the program goes. It reads the whole through the workspace's hub; what it
// needs of the preview comes in as the hooks below. UI thread only; every asynchronous step checks
// after each wait that the workspace is still there and mounted.

#include "app/state/project_library_state.h"
#include "app/util/delay_timers.h"
#include "app/widgets/workspace/workspace_parts.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <vector>

namespace kestrovan {

class ProjectState;
class StudioState;
class WorkspaceHub;
struct AviationOverlaySettings;

class WorkspaceProjectSession : public QObject, public SessionWorld {
    Q_OBJECT
public:
    static constexpr int autosaveDelayMs = 900;
    // While a save has failed, it is tried again this often (and with every edit).
    static constexpr int saveRetryDelayMs = 5000;

    // Asks the player world (the project's media, the loaded clip, the player) and the native 360
    // world (let go before another project comes in) through the parts; the project chosen in the
    // menu's Open Project dialog goes to the hub.
    WorkspaceProjectSession(WorkspaceHub& hub, const WorkspaceParts& parts, QObject* parent = nullptr);
    ~WorkspaceProjectSession() override;

    // --- What schedules the autosave: the project's edit and view revisions and a replaced overlay
    // settings record; an export running changes nothing. The workspace's binding hands over each
    // replaced object; none stops listening to the old one. The library's failed saves are tried
    // again on a timer while any is left; the library asks this session to close the open project
    // before it deletes it, and for the telemetry a project whose files vanished is written with. ---
    void followProject(ProjectState* project);
    void followStudio(StudioState* studio);
    void followLibrary(ProjectLibraryState* library);
    // Stops listening and drops a pending autosave (the flush ran before).
    void dispose();

    // --- Autosave and the flush before the window or the program goes. ---
    void scheduleAutosave();
    // A failing save is not caught here: it reaches the caller, and the GPS data stays due.
    QCoro::Task<void> autosave(bool includeTelemetry = false) override;
    bool autosavePending() const { return autosaveTimer_ != nullptr; }
    bool saveRetryPending() const { return retryTimer_ != nullptr; }
    // Writes the failed saves again now; true when none has failed afterwards.
    QCoro::Task<bool> retryFailedSaves();
    // Before the open project is deleted: its pending save is dropped, nothing saves it again, and
    // the next project of the library opens in its place (a new empty project when there is none).
    QCoro::Task<void> closeProjectBeforeDelete(QString projectId);
    bool autosaveSuspended() const { return autosaveSuspended_; }
    void setAutosaveSuspended(bool suspended) { autosaveSuspended_ = suspended; }
    std::optional<int> savedGpsRevision() const { return savedGpsRevision_; }
    void setSavedGpsRevision(std::optional<int> revision) { savedGpsRevision_ = revision; }
    // A commit that a gesture holds back (an overlay move, a crop, a drop); it answers whether it ran.
    void addDeferredCommit(QObject* owner, std::function<bool()> commitIfPending);
    // Runs the deferred commits, then saves at once when a save was pending or a commit ran.
    QCoro::Task<void> flushPendingWork();

    // --- Project open and create. ---
    QCoro::Task<void> reopenLatestProject();
    QCoro::Task<void> openSavedProjectFlow(SavedProjectInfo info, bool checkMissingMedia, bool showMessage);
    QCoro::Task<void> createNewProject();
    QCoro::Task<std::optional<Project>> relinkMissingMediaAfterOpen(QString projectId, Project project);
    // The menu's Open Project: the projects dialog over a refreshed library, then the chosen entry.
    QCoro::Task<void> openProjectFromMenu();
    // An older file that holds the telemetry inline (and has no sidecar yet), read in chunks.
    static bool projectFileHasInlineTelemetry(const QString& path, int chunkBytes = 64 * 1024);

private:
    void handleStudioChanged();
    void handleLibraryChanged();
    // Replaces the open project by an empty one ("New project created."), without a question.
    QCoro::Task<void> replaceWithNewProject();
    // The telemetry loaded for the project's videos, for its telemetry sidecar.
    TelemetryDatasets telemetryDatasetsFor(const Project& document) const;
    QCoro::Task<void> installProject(Project project, bool restoreTelemetry);
    // The open project's document in the form compared with storedDocument_.
    static std::string documentText(const Project& document);

    WorkspaceHub& hub_;
    const WorkspaceParts& parts_;

    QPointer<ProjectState> followedProject_;
    std::vector<QMetaObject::Connection> projectListeners_;
    QPointer<StudioState> followedStudio_;
    QMetaObject::Connection studioListener_;
    QPointer<ProjectLibraryState> followedLibrary_;
    QMetaObject::Connection libraryListener_;

    DelayTimers::Handle autosaveTimer_;
    DelayTimers::Handle retryTimer_;
    bool autosaveSuspended_ = false;
    // A project being deleted: nothing saves it again.
    std::optional<QString> deletedProjectId_;
    std::optional<int> savedGpsRevision_;
    // The project just opened as its file holds it (as read, and as the open left it once its media
    // were looked at): until the first save, an autosave that would write one of these leaves the
    // file and its modified time alone.
    std::vector<std::string> storedDocuments_;
    std::shared_ptr<const AviationOverlaySettings> seenOverlaySettings_;
    struct DeferredCommit {
        QPointer<QObject> owner;
        std::function<bool()> commitIfPending;
    };
    std::vector<DeferredCommit> deferredCommits_;
};

}  // namespace kestrovan
