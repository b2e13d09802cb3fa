#pragma once

#include "app/map/map_cache_registry.h"
#include "app/map/map_one_shot.h"
#include "app/map/map_tile_coord.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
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

// A manifest of a few thousand tiles is a few hundred kilobytes; a larger file is not read.
inline constexpr qint64 kMaxMapCacheManifestBytes = 8 * 1024 * 1024;

// One tile a manifest lists: its file name is its key's own digest; `tile` is known when the entry's
// coordinates build that same key.
struct MapCacheManifestTile {
    std::optional<MapTileCoord> tile;
    QString key;
    QString fileName;
};

// The tiles of a manifest's text, in its order; entries that are no tile entry are skipped. None when
// the text is no manifest (not JSON, nested too deep, not an object with a "tiles" list).
std::optional<std::vector<MapCacheManifestTile>> readMapCacheManifest(const QByteArray& text);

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
    void forgetPersisted(const QString& projectId) override { persistedNumbers_.remove(projectId); }
    QCoro::Task<void> importProject(QString projectId, QString libraryFolder) override;
    QCoro::Task<void> deleteProject(QString projectId, QString libraryFolder) override;

    std::vector<MapCacheEntry> sortedEntries(const QString& projectId) const;
    qint64 changeNumber(const QString& projectId) const { return changeNumbers_.value(projectId, 0); }
    bool hasPins(const QString& projectId) const { return !pins_.value(projectId).isEmpty(); }

    static QString manifestPath(const QString& projectId, const QString& libraryFolder);
    static QString tileFolderPath(const QString& projectId, const QString& libraryFolder);

private:
    QCoro::Task<void> persistJob(QString projectId, QString libraryFolder, std::vector<MapCacheEntry> entries,
                                 qint64 changeNumber);
    QCoro::Task<void> importManifest(QString projectId, QString libraryFolder);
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
