#pragma once

#include "app/map/map_cache_registry.h"
#include "app/map/map_one_shot.h"
#include "app/map/map_tile_coord.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

namespace kestrovan {

// One tile used by a project.
struct MapCacheEntry {
    QString key;
    QString fileName;
    QString style;
    int z = 0, x = 0, y = 0;
    int scale = 1;
    qint64 bytes = 0;  // size when registered, 0 when it could not be measured

    nlohmann::ordered_json toJson() const;
    bool operator==(const MapCacheEntry&) const = default;
};

// Keeps each project's map tiles: pinned in the shared cache from the moment a basemap of the
// project shows them until the project's next complete save has copied them into
// "<safe id>.mapcache" beside the project file, listed in "<safe id>.mapcache.json". Opening a
// project copies its tiles back into the shared cache; deleting it deletes its copies.
class ProjectMapCacheRegistry final : public MapCacheRegistry {
public:
    ProjectMapCacheRegistry();
    ~ProjectMapCacheRegistry() override;

    void registerTile(const MapTileCoord& tile, const QString& file, const QString& projectId) override;
    QCoro::Task<void> persistProject(QString projectId, QString libraryFolder) override;
    QCoro::Task<void> importProject(QString projectId, QString libraryFolder) override;
    QCoro::Task<void> deleteProject(QString projectId, QString libraryFolder) override;

    std::vector<MapCacheEntry> sortedEntries(const QString& projectId) const;
    qint64 changeNumber(const QString& projectId) const { return changeNumbers_.value(projectId, 0); }
    bool hasPins(const QString& projectId) const { return !pins_.value(projectId).isEmpty(); }

    static QString manifestPath(const QString& projectId, const QString& libraryFolder);
    static QString tileFolderPath(const QString& projectId, const QString& libraryFolder);

private:
    void persistJob(const QString& projectId, const QString& libraryFolder, const std::vector<MapCacheEntry>& entries,
                    qint64 changeNumber);
    void importManifest(const QString& projectId, const QString& libraryFolder);
    void releasePin(const QString& projectId, const QString& key);
    static QString sharedFolder();

    QHash<QString, QHash<QString, MapCacheEntry>> entries_;
    QHash<QString, qint64> changeNumbers_;
    QHash<QString, qint64> persistedNumbers_;
    QHash<QString, QHash<QString, std::function<void()>>> pins_;
    qint64 changeCounter_ = 0;
    QSet<QString> deletedProjects_;
    MapOneShot<bool> persistChain_;
};

}  // namespace kestrovan
