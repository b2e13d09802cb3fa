#pragma once

#include "app/map/map_tile_coord.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace kestrovan {

// Keeps the map overlay's tiles of each project beside the project file, so that a project carries
// its basemap tiles with it. One process-wide instance; until the map overlay installs its own, the
// instance is one that does nothing.
class MapCacheRegistry {
public:
    virtual ~MapCacheRegistry() = default;

    // Records that the project's basemaps use `tile`, whose file in the shared cache is `file`.
    // Calls without a project id do nothing.
    virtual void registerTile(const MapTileCoord& tile, const QString& file, const QString& projectId) {}
    // Writes the project's tile manifest ("<stem>.mapcache.json") and tile folder into `libraryFolder`.
    virtual QCoro::Task<void> persistProject(QString projectId, QString libraryFolder);
    // The project's manifest and tiles are no longer on disk (its folder went away): the next
    // persistProject writes them even when nothing changed since the last one.
    virtual void forgetPersisted(const QString& projectId) {}
    // Copies the project's stored tiles back into the shared tile cache; a missing manifest changes nothing.
    virtual QCoro::Task<void> importProject(QString projectId, QString libraryFolder);
    // Releases the project's tiles and deletes its manifest and tile folder.
    virtual QCoro::Task<void> deleteProject(QString projectId, QString libraryFolder);

    static MapCacheRegistry& instance();
    // Installs `registry` as the process-wide instance (nullptr restores the one that does nothing). Not owned.
    static void setInstance(MapCacheRegistry* registry);
    static bool hasInstalledInstance();

    // The shared tile folder; empty until the application root builds the map tile chain.
    static QString tileDirectory();
    static void setTileDirectory(const QString& directory);
};

}  // namespace kestrovan
