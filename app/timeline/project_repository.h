#pragma once

#include "app/models/text_overlay_data.h"
#include "app/timeline/project_storage.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace kestrovan {

class MapCacheRegistry;

// One entry of the project library list.
struct SavedProjectInfo {
    QString projectId;
    QString name;
    QDateTime modifiedAt;  // of the file the entry was built from
    int videoCount = 0;
    int overlayClipCount = 0;
    QString path;  // the project path, never the backup's
    std::optional<QString> thumbnailPath;

    // The project's own thumbnail, else the first video asset's.
    static SavedProjectInfo fromProject(const Project& project, const QString& path, const QDateTime& modifiedAt);

    bool operator==(const SavedProjectInfo&) const = default;
};

// Input of a library scan, copied to its worker. With a media id only the projects that use that AI
// text design are listed.
struct ProjectScanRequest {
    QString rootPath;
    std::optional<QString> sourceAiMediaId;
    std::optional<TextOverlayData> design;
};

// Lists the projects of a library folder, newest first. Unreadable files are skipped silently.
std::vector<SavedProjectInfo> scanProjectLibrary(const ProjectScanRequest& request);

// The project library folder: saves, reads, deletes and lists projects, with the file work on
// background workers and the map overlay's tile copies kept in step. Lives on the UI thread.
class ProjectRepository {
public:
    struct Options {
        std::optional<QString> root;         // default: "projects" in the support directory
        MapCacheRegistry* mapCache = nullptr;  // default: the process-wide registry
    };

    ProjectRepository();
    explicit ProjectRepository(Options options);

    const QString& root() const { return root_; }
    QString projectPath(const QString& projectId) const;
    // Blocks until every project write and library scan started so far has finished. The process
    // calls it once its window is gone, so that no write is cut off, nor runs on while the
    // program's statics are torn down.
    static void waitForBackgroundWork();
    static QString safeFileStem(const QString& projectId);

    // A project whose files were removed while it was open (its folder went away, see
    // projectFilesVanished) is written whole again: its GPS sidecar always, its backup as a copy of
    // the new file, and its map tiles; lastSaveRecreatedFiles() then says so.
    QCoro::Task<SavedProjectInfo> save(Project project, bool includeGpsTelemetry, bool includeTelemetry,
                                       std::optional<TelemetryDatasets> telemetryDatasets);
    QCoro::Task<Project> readProject(QString projectId);
    QCoro::Task<void> deleteProject(QString projectId);
    QCoro::Task<std::vector<SavedProjectInfo>> listProjects();
    QCoro::Task<std::vector<SavedProjectInfo>> findProjectsUsingAiText(std::optional<TextOverlayData> design,
                                                                      QString sourceAiMediaId);

    // True for a project this repository wrote or read before whose file and backup are both gone
    // now (the library folder was removed or emptied from outside while the editor ran).
    bool projectFilesVanished(const QString& projectId) const;
    // The last successful save found the project's files gone and wrote them anew.
    bool lastSaveRecreatedFiles() const { return lastSaveRecreatedFiles_; }
    // The library folder itself was gone at that save.
    bool lastSaveRecreatedFolder() const { return lastSaveRecreatedFolder_; }

    bool lastReadUsedBackup() const { return lastReadUsedBackup_; }
    // The last read opened the project without telemetry that its sidecars should have held.
    bool lastReadTelemetryUnreadable() const { return lastReadTelemetryUnreadable_; }
    const QSet<QString>& projectsOpenedFromBackup() const { return projectsOpenedFromBackup_; }

private:
    MapCacheRegistry& mapCache() const;

    QString root_;
    MapCacheRegistry* mapCache_ = nullptr;
    bool lastReadUsedBackup_ = false;
    bool lastReadTelemetryUnreadable_ = false;
    bool lastSaveRecreatedFiles_ = false;
    bool lastSaveRecreatedFolder_ = false;
    QSet<QString> projectsOpenedFromBackup_;
    // Projects written or read here; their files are expected to stay.
    QSet<QString> knownProjects_;
};

}  // namespace kestrovan
