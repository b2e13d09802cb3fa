#pragma once

#include "app/timeline/project_repository.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

// What a queued save writes besides the document.
struct ProjectSaveOptions {
    bool includeTelemetry = false;
    std::optional<bool> includeGpsTelemetry;  // default: includeTelemetry
    std::optional<TelemetryDatasets> telemetryDatasets;
};

// A project whose last write failed: its edits are only in the editor until a save succeeds.
struct ProjectSaveFailure {
    QString projectId;
    QString projectName;
    QString reason;  // what stopped the write, in plain words
    bool operator==(const ProjectSaveFailure&) const = default;
};

// A save that found the project's files gone (the library folder removed from outside) and wrote
// them all again.
struct ProjectSaveNotice {
    QString projectId;
    QString projectName;
    bool folderRecreated = false;  // the library folder itself had to be made again
    bool operator==(const ProjectSaveNotice&) const = default;
};

// The project library as the screens see it: the list of saved projects, a save queue that runs one
// write at a time and folds rapid saves of one project into one, and opening and deleting after
// pending saves are done. Lives on the UI thread and announces every change through `changed`.
class ProjectLibraryState : public QObject {
    Q_OBJECT
public:
    // Without a repository it makes one on the default library folder.
    explicit ProjectLibraryState(std::unique_ptr<ProjectRepository> repository = nullptr, QObject* parent = nullptr);
    ~ProjectLibraryState() override;

    ProjectRepository& repository();
    const std::vector<SavedProjectInfo>& projects() const;  // newest first
    bool openedFromBackup() const;
    // Set by an open that found the project's telemetry unreadable (the text to show once); cleared by
    // the next open.
    const std::optional<QString>& openNotice() const;
    bool busy() const;    // a refresh, open or delete is under way
    bool saving() const;  // the save loop is running
    const std::optional<QString>& errorText() const;
    // The text of the last failed refresh of the list (none once a refresh succeeded): what the
    // Projects dialog shows when it has no list to show.
    const std::optional<QString>& loadError() const;
    bool disposed() const;
    // Projects whose last write failed; their telemetry joins the next save of the same project.
    QStringList failedSaveIds() const;
    // The same with their names and what stopped them, oldest failure first. An entry stays until a
    // write of that project succeeds or the project is deleted.
    std::vector<ProjectSaveFailure> saveFailures() const;
    const std::optional<ProjectSaveNotice>& saveNotice() const;
    void dismissSaveNotice();

    // What a save of a project whose files vanished writes as its telemetry sidecar: the telemetry
    // loaded for the project's videos (the video workspace fills it in from the telemetry state).
    using FullTelemetrySource = std::function<std::optional<TelemetryDatasets>(const Project& project)>;
    void setFullTelemetrySource(FullTelemetrySource source);
    // Called with the id of a project about to be deleted, and awaited before its files go: the
    // video workspace closes the project when it is the one open, so nothing saves it back.
    using OpenProjectCloser = std::function<QCoro::Task<void>(QString projectId)>;
    void setOpenProjectCloser(OpenProjectCloser closer);

    // Completes with the entry of the write that included this request, or none when that write
    // failed or the state was disposed.
    QCoro::Task<std::optional<SavedProjectInfo>> queueSave(Project project, ProjectSaveOptions options = {});
    QCoro::Task<void> refresh();
    QCoro::Task<std::optional<Project>> openProject(QString projectId);
    QCoro::Task<bool> deleteProject(QString projectId);
    // The saved projects whose timeline uses a saved AI text design (newest first). A failing scan is
    // reported, becomes the error text and gives an empty list: it must not stand in the way of the
    // deletion that asks.
    QCoro::Task<std::vector<SavedProjectInfo>> findProjectsUsingAiText(TextOverlayData design, QString sourceAiMediaId);
    // Completes when every save queued so far has been written (or has failed).
    QCoro::Task<void> flushSaves();
    // Writes every failed save again; true when none has failed once they are done.
    QCoro::Task<bool> retryFailedSaves();
    // Stops announcing; a running save loop still writes what is queued.
    void dispose();

signals:
    void changed();

public:
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace kestrovan
