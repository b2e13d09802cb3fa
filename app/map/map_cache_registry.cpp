/*
 * Holds the process-wide map cache registry pointer and the shared tile directory, both in
 * function-local statics reached by reference. instance() falls back to a base-class object whose
 * coroutines finish without doing anything, so callers can await them without first asking whether
 * a registry is installed.
 */
#include "app/map/map_cache_registry.h"

namespace kestrovan {
namespace {

MapCacheRegistry*& installedMapCacheRegistry() {
    static MapCacheRegistry* registry = nullptr;
    return registry;
}

}  // namespace

QCoro::Task<void> MapCacheRegistry::persistProject(QString, QString) { co_return; }

QCoro::Task<void> MapCacheRegistry::importProject(QString, QString) { co_return; }

QCoro::Task<void> MapCacheRegistry::deleteProject(QString, QString) { co_return; }

MapCacheRegistry& MapCacheRegistry::instance() {
    static MapCacheRegistry doesNothing;
    MapCacheRegistry* registry = installedMapCacheRegistry();
    return registry ? *registry : doesNothing;
}

// Only the pointer is kept, so the registry must stay alive until another one or nullptr replaces
// it.
void MapCacheRegistry::setInstance(MapCacheRegistry* registry) { installedMapCacheRegistry() = registry; }
bool MapCacheRegistry::hasInstalledInstance() { return installedMapCacheRegistry() != nullptr; }

namespace {
QString& sharedTileDirectory() {
    static QString directory;
    return directory;
}
}  // namespace

QString MapCacheRegistry::tileDirectory() { return sharedTileDirectory(); }
void MapCacheRegistry::setTileDirectory(const QString& directory) { sharedTileDirectory() = directory; }

}  // namespace kestrovan
