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

    // Asks the player world (the project's media, the loaded clip, the player) and the native 360
    // world (let go before another project comes in) through the parts; the project chosen in the
    // menu's Open Project dialog goes to the hub.
    WorkspaceProjectSession(WorkspaceHub& hub, const WorkspaceParts& parts, QObject* parent = nullptr);
    ~WorkspaceProjectSession() override;

    // --- What schedules the autosave: the project's edit and view revisions, a replaced overlay
    // settings record, and the end of an export that held a change back. The workspace's binding
    // hands over each replaced object; none stops listening to the old one. ---
    void followProject(ProjectState* project);
    void followStudio(StudioState* studio);
    // Stops listening and drops a pending autosave (the flush ran before).
    void dispose();

    // --- Autosave and the flush before the window or the program goes. ---
    void scheduleAutosave();
    // A failing save is not caught here: it reaches the caller, and the GPS data stays due.
    QCoro::Task<void> autosave(bool includeTelemetry = false) override;
    bool autosavePending() const { return autosaveTimer_ != nullptr; }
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
    QCoro::Task<void> installProject(Project project, bool restoreTelemetry);
    // The open project's document in the form compared with storedDocument_.
    static std::string documentText(const Project& document);

    WorkspaceHub& hub_;
    const WorkspaceParts& parts_;

    QPointer<ProjectState> followedProject_;
    std::vector<QMetaObject::Connection> projectListeners_;
    QPointer<StudioState> followedStudio_;
    QMetaObject::Connection studioListener_;

    DelayTimers::Handle autosaveTimer_;
    bool autosaveSuspended_ = false;
    bool changeSkippedDuringExport_ = false;
    bool exportWasRunning_ = false;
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
