#include "app/map/map_cache_manifest.h"

#include "app/map/map_tile_source.h"
#include "app/util/app_support_paths.h"
#include "app/util/cache_maintenance.h"
#include "app/util/durable_files.h"
#include "app/util/file_stem.h"
#include "app/util/utc_timestamp.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

// Copies a tile through a ".tmp" sibling, so a crash never leaves half a tile under its name.
void copyMapTileFile(const QString& from, const QString& to) {
    const QString temporary = to + QStringLiteral(".tmp");
    try {
        copyFileDurably(from, temporary);
        renameReplacing(temporary, to);
    } catch (...) {
        try {
            removeFileIfPresent(temporary);
        } catch (...) {
        }
        throw;
    }
}

bool isManifestTileFileName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}\\.tile$"));
    return pattern.match(name).hasMatch();
}

}  // namespace

Json MapCacheEntry::toJson() const {
    Json j;
    j["key"] = key.toStdString();
    j["fileName"] = fileName.toStdString();
    j["style"] = style.toStdString();
    j["z"] = z;
    j["x"] = x;
    j["y"] = y;
    j["scale"] = scale;
    j["bytes"] = bytes;
    return j;
}

ProjectMapCacheRegistry::ProjectMapCacheRegistry() { persistChain_.complete(true); }

ProjectMapCacheRegistry::~ProjectMapCacheRegistry() {
    for (auto& project : pins_)
        for (auto& release : project)
            if (release) release();
}

QString ProjectMapCacheRegistry::sharedFolder() {
    const QString folder = tileDirectory();
    return folder.isEmpty() ? appSupportSubdirectory(QStringLiteral("map_cache")) : folder;
}

QString ProjectMapCacheRegistry::manifestPath(const QString& projectId, const QString& libraryFolder) {
    return libraryFolder + QLatin1Char('/') + safeProjectFileStem(projectId) + QStringLiteral(".mapcache.json");
}

QString ProjectMapCacheRegistry::tileFolderPath(const QString& projectId, const QString& libraryFolder) {
    return libraryFolder + QLatin1Char('/') + safeProjectFileStem(projectId) + QStringLiteral(".mapcache");
}

void ProjectMapCacheRegistry::registerTile(const MapTileCoord& tile, const QString& file, const QString& projectId) {
    if (projectId.isEmpty() || deletedProjects_.contains(projectId)) return;
    const QString key = tile.key();
    if (entries_.value(projectId).contains(key)) return;
    pins_[projectId].insert(key, CacheMaintenance::instance().pin(file));
    const qint64 size = fileSizeOrMinusOne(file);
    entries_[projectId].insert(key, MapCacheEntry{key, mapTileFileName(tile), tile.style, tile.z, tile.x, tile.y,
                                                  tile.scale, std::max<qint64>(size, 0)});
    changeNumbers_[projectId] = ++changeCounter_;
}

std::vector<MapCacheEntry> ProjectMapCacheRegistry::sortedEntries(const QString& projectId) const {
    std::vector<MapCacheEntry> list;
    for (const MapCacheEntry& entry : entries_.value(projectId)) list.push_back(entry);
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return list;
}

void ProjectMapCacheRegistry::releasePin(const QString& projectId, const QString& key) {
    auto project = pins_.find(projectId);
    if (project == pins_.end()) return;
    if (auto release = project->take(key)) release();
}

QCoro::Task<void> ProjectMapCacheRegistry::persistProject(QString projectId, QString libraryFolder) {
    const std::vector<MapCacheEntry> entries = sortedEntries(projectId);
    const qint64 changeNumber = changeNumbers_.value(projectId, 0);
    MapOneShot<bool> previous = persistChain_;
    MapOneShot<bool> mine;
    persistChain_ = mine;
    co_await previous;
    std::exception_ptr failure;
    try {
        persistJob(projectId, libraryFolder, entries, changeNumber);
    } catch (...) {
        failure = std::current_exception();
    }
    mine.complete(true);
    if (failure) std::rethrow_exception(failure);
}

void ProjectMapCacheRegistry::persistJob(const QString& projectId, const QString& libraryFolder,
                                         const std::vector<MapCacheEntry>& entries, qint64 changeNumber) {
    if (deletedProjects_.contains(projectId) || entries.empty()) return;
    if (changeNumber <= persistedNumbers_.value(projectId, -1)) return;
    const QString tileFolder = tileFolderPath(projectId, libraryFolder);
    createFolders(libraryFolder);
    createFolders(tileFolder);
    const QString shared = sharedFolder();
    Json tiles = Json::array();
    bool leftOut = false;
    for (const MapCacheEntry& entry : entries) {
        const QString copy = tileFolder + QLatin1Char('/') + entry.fileName;
        const QString source = shared + QLatin1Char('/') + entry.fileName;
        // A copy cut short by a crash is no copy: it is replaced from the shared cache.
        if (!isDecodableMapTileFile(copy)) {
            if (!isDecodableMapTileFile(source)) {
                leftOut = true;
                continue;
            }
            copyMapTileFile(source, copy);
        }
        tiles.push_back(entry.toJson());
    }
    Json manifest;
    manifest["schemaVersion"] = 1;
    manifest["projectId"] = projectId.toStdString();
    manifest["savedAt"] = analyticsTimestamp(std::chrono::system_clock::now()).toStdString();
    manifest["tileCount"] = tiles.size();
    manifest["tiles"] = std::move(tiles);
    const QString path = manifestPath(projectId, libraryFolder);
    const QString temporary = path + QStringLiteral(".tmp");
    writeFileDurably(temporary, QByteArray::fromStdString(manifest.dump(2)));
    renameReplacing(temporary, path);
    if (leftOut) return;
    persistedNumbers_[projectId] = changeNumber;
    if (auto project = pins_.find(projectId); project != pins_.end()) {
        for (const MapCacheEntry& entry : entries)
            if (auto release = project->take(entry.key)) release();
    }
}

QCoro::Task<void> ProjectMapCacheRegistry::importProject(QString projectId, QString libraryFolder) {
    try {
        importManifest(projectId, libraryFolder);
    } catch (...) {
        // A damaged manifest or a failing copy ends the import; the project opens without its tiles.
    }
    co_return;
}

void ProjectMapCacheRegistry::importManifest(const QString& projectId, const QString& libraryFolder) {
    const QString manifestFile = manifestPath(projectId, libraryFolder);
    const QString tileFolder = tileFolderPath(projectId, libraryFolder);
    if (!isPlainFile(manifestFile) || !QDir(tileFolder).exists()) return;
    const QByteArray text = readWholeFile(manifestFile);
    const Json manifest = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (!manifest.is_object() || !manifest.contains("tiles") || !manifest["tiles"].is_array()) return;
    const QString shared = sharedFolder();
    createFolders(shared);
    QSet<QString> seen;
    bool complete = true;
    for (const Json& element : manifest["tiles"]) {
        if (!element.is_object()) continue;
        const auto fileName = element.find("fileName");
        const auto key = element.find("key");
        if (fileName == element.end() || !fileName->is_string() || key == element.end() || !key->is_string()) continue;
        const QString name = QString::fromStdString(fileName->get<std::string>());
        const QString keyText = QString::fromStdString(key->get<std::string>());
        if (!isManifestTileFileName(name)) continue;
        const QString copy = tileFolder + QLatin1Char('/') + name;
        const QString source = shared + QLatin1Char('/') + name;
        const auto whole = [&element](const char* field) {
            const auto found = element.find(field);
            return found != element.end() && found->is_number_integer();
        };
        std::optional<MapTileCoord> tile;
        if (element.contains("style") && element["style"].is_string() && whole("z") && whole("x") && whole("y") &&
            whole("scale")) {
            MapTileCoord candidate{QString::fromStdString(element["style"].get<std::string>()), element["z"].get<int>(),
                                   element["x"].get<int>(), element["y"].get<int>(), element["scale"].get<int>()};
            if (candidate.key() == keyText) tile = candidate;
        }
        // The file name must be the key's own digest, so an entry can only name its own tile.
        if (name != mapTileFileNameForKey(keyText)) continue;
        if (tile) registerTile(*tile, copy, projectId);
        seen.insert(keyText);
        const bool copyGood = isDecodableMapTileFile(copy);
        const bool sharedGood = isDecodableMapTileFile(source);
        if (!copyGood && !sharedGood) {
            complete = false;
        } else if (copyGood && !sharedGood) {
            copyMapTileFile(copy, source);
        } else if (!copyGood) {
            copyMapTileFile(source, copy);
        }
        releasePin(projectId, keyText);
    }
    if (!complete) return;
    for (const MapCacheEntry& entry : sortedEntries(projectId))
        if (!seen.contains(entry.key)) return;
    persistedNumbers_[projectId] = changeNumbers_.value(projectId, 0);
}

QCoro::Task<void> ProjectMapCacheRegistry::deleteProject(QString projectId, QString libraryFolder) {
    deletedProjects_.insert(projectId);
    MapOneShot<bool> chain = persistChain_;
    co_await chain;
    if (auto project = pins_.find(projectId); project != pins_.end()) {
        for (auto& release : *project)
            if (release) release();
        pins_.erase(project);
    }
    entries_.remove(projectId);
    changeNumbers_.remove(projectId);
    persistedNumbers_.remove(projectId);
    removeFileIfPresent(manifestPath(projectId, libraryFolder));
    const QString tileFolder = tileFolderPath(projectId, libraryFolder);
    if (QDir(tileFolder).exists()) QDir(tileFolder).removeRecursively();
}

}  // namespace kestrovan
