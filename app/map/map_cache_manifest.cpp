/*
 * Keeps, for each project, a list of the map tiles it shows, and stores them beside the project as
 * a tile folder and a JSON manifest. Registered tiles are pinned in the shared cache until a
 * persist has copied them; an import goes the other way and fills whichever of the two folders
 * lacks a good copy. File work runs on a worker, while the registry's maps are changed outside it.
 * Persists run one at a time along a chain of one-shots, and change numbers tell whether a project
 * has anything new to write.
 */
#include "app/map/map_cache_manifest.h"

#include "app/map/map_tile_source.h"
#include "app/util/app_support_paths.h"
#include "app/util/bounded_json.h"
#include "app/util/cache_maintenance.h"
#include "app/util/durable_files.h"
#include "app/util/file_stem.h"
#include "app/util/utc_timestamp.h"
#include "app/util/worker_call.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

bool isManifestTileFileName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}\\.tile$"));
    return pattern.match(name).hasMatch();
}

// What a worker did with a project's manifest: the tiles it went through (each with whether a whole
// copy of it is there now), and whether it went through all of them.
struct ImportedMapTile {
    MapCacheManifestTile entry;
    QString copy;
    bool present = false;
};
struct MapManifestImport {
    // Stays false when the manifest or the tile folder is absent or the text is no usable
    // manifest; the registry is then left untouched.
    bool found = false;
    bool finished = false;
    std::vector<ImportedMapTile> tiles;
};

// Reads the manifest and brings each listed tile into both folders, on a worker: the manifest and the
// tile files may be anything, and are read with their caps.
MapManifestImport importManifestFiles(const QString& manifestFile, const QString& tileFolder, const QString& shared) {
    MapManifestImport imported;
    // Both parts are needed: a manifest without its tile folder is not imported.
    if (!isPlainFile(manifestFile) || !QDir(tileFolder).exists()) return imported;
    const std::optional<std::vector<MapCacheManifestTile>> listed =
        readMapCacheManifest(readWholeFile(manifestFile, kMaxMapCacheManifestBytes));
    if (!listed) return imported;
    imported.found = true;
    try {
        createFolders(shared);
        for (const MapCacheManifestTile& entry : *listed) {
            ImportedMapTile tile{entry, tileFolder + QLatin1Char('/') + entry.fileName, false};
            const QString source = shared + QLatin1Char('/') + entry.fileName;
            const bool copyGood = isDecodableMapTileFile(tile.copy);
            const bool sharedGood = isDecodableMapTileFile(source);
            // One good file on either side is enough, because the copying below fills the other
            // side.
            tile.present = copyGood || sharedGood;
            // Recorded before the copying, so a copy that throws still leaves this tile in the
            // list while finished stays false.
            imported.tiles.push_back(tile);
            // Both files were decoded first, so only a good file is used as a source and only a
            // bad or absent one is overwritten.
            if (copyGood && !sharedGood) copyMapTileFile(tile.copy, source);
            else if (!copyGood && sharedGood) copyMapTileFile(source, tile.copy);
        }
        imported.finished = true;
    } catch (const std::exception&) {
        // What was done stays; the import is not complete.
    }
    return imported;
}

// Copies the project's tiles into its tile folder and writes its manifest, on a worker. True when
// every entry could be kept.
bool persistManifestFiles(const QString& projectId, const QString& libraryFolder, const QString& tileFolder,
                          const QString& manifestFile, const QString& shared, const std::vector<MapCacheEntry>& entries) {
    createFolders(libraryFolder);
    createFolders(tileFolder);
    Json tiles = Json::array();
    bool leftOut = false;
    for (const MapCacheEntry& entry : entries) {
        const QString copy = tileFolder + QLatin1Char('/') + entry.fileName;
        const QString source = shared + QLatin1Char('/') + entry.fileName;
        // A copy cut short by a crash is no copy: it is replaced from the shared cache.
        if (!isDecodableMapTileFile(copy)) {
            if (!isDecodableMapTileFile(source)) {
                // Neither folder has a good file. The entry is left out of the manifest, the rest
                // is still written, and the false result makes the caller keep the project's pins.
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
    // The count has to be read before the array is moved from on the next statement.
    manifest["tileCount"] = tiles.size();
    manifest["tiles"] = std::move(tiles);
    // Written in full under a temporary name and then renamed over the old manifest, so an
    // interrupted write does not leave half a manifest under the real name.
    const QString temporary = manifestFile + QStringLiteral(".tmp");
    writeFileDurably(temporary, QByteArray::fromStdString(manifest.dump(2)));
    renameReplacing(temporary, manifestFile);
    return !leftOut;
}

}  // namespace

std::optional<std::vector<MapCacheManifestTile>> readMapCacheManifest(const QByteArray& text) {
    // The size is checked here as well as at the file read, before any parsing is done.
    if (text.size() > kMaxMapCacheManifestBytes) return std::nullopt;
    const Json manifest = parseBoundedJsonOrDiscarded(std::string_view(text.constData(), std::size_t(text.size())));
    if (!manifest.is_object()) return std::nullopt;
    const auto list = manifest.find("tiles");
    if (list == manifest.end() || !list->is_array()) return std::nullopt;
    std::vector<MapCacheManifestTile> tiles;
    for (const Json& element : *list) {
        // An unusable entry is skipped on its own and the others are still read; only a wrong
        // outer shape rejects the whole manifest.
        if (!element.is_object()) continue;
        const auto fileName = element.find("fileName");
        const auto key = element.find("key");
        if (fileName == element.end() || !fileName->is_string() || key == element.end() || !key->is_string()) continue;
        MapCacheManifestTile tile;
        tile.fileName = QString::fromStdString(fileName->get<std::string>());
        tile.key = QString::fromStdString(key->get<std::string>());
        if (!isManifestTileFileName(tile.fileName)) continue;
        // The file name must be the key's own digest, so an entry can only name its own tile.
        if (tile.fileName != mapTileFileNameForKey(tile.key)) continue;
        // Checks that a field is an integer within int's range before it is narrowed with
        // get<int>.
        const auto whole = [&element](const char* field) {
            const auto found = element.find(field);
            return found != element.end() && found->is_number_integer() &&
                   found->get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                   found->get<std::int64_t>() <= std::numeric_limits<int>::max();
        };
        const auto style = element.find("style");
        if (style != element.end() && style->is_string() && whole("z") && whole("x") && whole("y") && whole("scale")) {
            MapTileCoord candidate{QString::fromStdString(style->get<std::string>()), element["z"].get<int>(),
                                   element["x"].get<int>(), element["y"].get<int>(), element["scale"].get<int>()};
            // The coordinates are taken only if they produce the entry's own key. Otherwise the
            // entry is kept without a tile: its file is still copied, but the import does not
            // register it.
            if (candidate.key() == tile.key) tile.tile = candidate;
        }
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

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

// The chain starts out completed, otherwise the first persist would wait for a predecessor that
// does not exist.
ProjectMapCacheRegistry::ProjectMapCacheRegistry() { persistChain_.complete(true); }

// Gives back the pins of tiles that were never persisted.
ProjectMapCacheRegistry::~ProjectMapCacheRegistry() {
    for (auto& project : pins_)
        for (auto& release : project)
            if (release) release();
}

QString ProjectMapCacheRegistry::sharedFolder() {
    const QString folder = tileDirectory();
    return folder.isEmpty() ? appSupportSubdirectory(QStringLiteral("map_cache")) : folder;
}

// The manifest and the tile folder are built from the same stem and differ only in their ending,
// so persist, import and delete agree on both paths.
QString ProjectMapCacheRegistry::manifestPath(const QString& projectId, const QString& libraryFolder) {
    return libraryFolder + QLatin1Char('/') + safeProjectFileStem(projectId) + QStringLiteral(".mapcache.json");
}

QString ProjectMapCacheRegistry::tileFolderPath(const QString& projectId, const QString& libraryFolder) {
    return libraryFolder + QLatin1Char('/') + safeProjectFileStem(projectId) + QStringLiteral(".mapcache");
}

void ProjectMapCacheRegistry::registerTile(const MapTileCoord& tile, const QString& file, const QString& projectId) {
    if (projectId.isEmpty() || deletedProjects_.contains(projectId)) return;
    const QString key = tile.key();
    // A tile already known changes nothing: it takes no second pin and no new change number, so
    // showing the same map again does not cause another write.
    if (entries_.value(projectId).contains(key)) return;
    // The returned release callback is kept until a persist, an import or a deletion calls it.
    pins_[projectId].insert(key, CacheMaintenance::instance().pin(file));
    // A size of -1, for a file that cannot be measured, is stored as 0.
    const qint64 size = fileSizeOrMinusOne(file);
    entries_[projectId].insert(key, MapCacheEntry{key, mapTileFileName(tile), tile.style, tile.z, tile.x, tile.y,
                                                  tile.scale, std::max<qint64>(size, 0)});
    // One counter serves all projects and only grows, so a new tile gives its project a higher
    // number than any it has persisted.
    changeNumbers_[projectId] = ++changeCounter_;
}

std::vector<MapCacheEntry> ProjectMapCacheRegistry::sortedEntries(const QString& projectId) const {
    std::vector<MapCacheEntry> list;
    for (const MapCacheEntry& entry : entries_.value(projectId)) list.push_back(entry);
    // Sorting by key gives the manifest the same order whatever order the tiles were registered
    // in.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return list;
}

void ProjectMapCacheRegistry::releasePin(const QString& projectId, const QString& key) {
    auto project = pins_.find(projectId);
    if (project == pins_.end()) return;
    // Taking the callback out of the map means it is called at most once; an unknown key yields an
    // empty one.
    if (auto release = project->take(key)) release();
}

QCoro::Task<void> ProjectMapCacheRegistry::persistProject(QString projectId, QString libraryFolder) {
    // Entries and change number are read together before the first suspension, so the number
    // describes exactly this list even if tiles are registered while the persist waits.
    std::vector<MapCacheEntry> entries = sortedEntries(projectId);
    const qint64 changeNumber = changeNumbers_.value(projectId, 0);
    MapOneShot<bool> previous = persistChain_;
    MapOneShot<bool> mine;
    // Each call waits for the one before it and leaves its own one-shot for the next. Nothing may
    // suspend between reading and replacing the chain, or two calls would wait on the same
    // predecessor and run together.
    persistChain_ = mine;
    co_await previous;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> persisting = persistJob(projectId, libraryFolder, std::move(entries), changeNumber);
        co_await persisting;
    } catch (...) {
        failure = std::current_exception();
    }
    // Completed on failure too, and before the rethrow; otherwise later persists and deletions
    // would wait forever.
    mine.complete(true);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> ProjectMapCacheRegistry::persistJob(QString projectId, QString libraryFolder,
                                                      std::vector<MapCacheEntry> entries, qint64 changeNumber) {
    // Checked only once this job's turn has come, since the project may have been deleted while it
    // waited.
    if (deletedProjects_.contains(projectId) || entries.empty()) co_return;
    // If two persists were queued at change number 7, the first records 7 and the second stops
    // here.
    if (changeNumber <= persistedNumbers_.value(projectId, -1)) co_return;
    // Tile files are read and written on a worker: a project's copies may be anything.
    QCoro::Task<bool> writing = runOnWorker([projectId, libraryFolder, entries, shared = sharedFolder()] {
        return persistManifestFiles(projectId, libraryFolder, tileFolderPath(projectId, libraryFolder),
                                    manifestPath(projectId, libraryFolder), shared, entries);
    });
    const bool complete = co_await writing;
    // With a tile left out, neither the number nor the pins change, so the next persist tries
    // again.
    if (!complete) co_return;
    // The number taken with the list is recorded, not the current one: a tile registered during
    // the write has a higher number and is picked up by the next persist.
    persistedNumbers_[projectId] = changeNumber;
    if (auto project = pins_.find(projectId); project != pins_.end()) {
        // Only the tiles in this list lose their pins; those registered meanwhile keep theirs.
        for (const MapCacheEntry& entry : entries)
            if (auto release = project->take(entry.key)) release();
    }
}

QCoro::Task<void> ProjectMapCacheRegistry::importProject(QString projectId, QString libraryFolder) {
    try {
        QCoro::Task<void> importing = importManifest(projectId, libraryFolder);
        co_await importing;
    } catch (...) {
        // A damaged manifest or a failing copy ends the import; the project opens without its tiles.
    }
}

QCoro::Task<void> ProjectMapCacheRegistry::importManifest(QString projectId, QString libraryFolder) {
    QCoro::Task<MapManifestImport> reading =
        runOnWorker([manifestFile = manifestPath(projectId, libraryFolder), tileFolder = tileFolderPath(projectId, libraryFolder),
                     shared = sharedFolder()] { return importManifestFiles(manifestFile, tileFolder, shared); });
    const MapManifestImport imported = co_await reading;
    if (!imported.found) co_return;
    QSet<QString> seen;
    // Stays true only if the worker went through the whole list and each tile has a good file.
    bool complete = imported.finished;
    for (const ImportedMapTile& tile : imported.tiles) {
        if (tile.entry.tile) registerTile(*tile.entry.tile, tile.copy, projectId);
        seen.insert(tile.entry.key);
        if (!tile.present) complete = false;
        // Drops the pin registerTile just took, or one taken earlier for the same key, since the
        // tile belongs to the project's own folder.
        releasePin(projectId, tile.entry.key);
    }
    if (!complete) co_return;
    // A registered tile that the manifest does not list means the manifest is behind, so the
    // project must not count as persisted.
    for (const MapCacheEntry& entry : sortedEntries(projectId))
        if (!seen.contains(entry.key)) co_return;
    // Three imported tiles in a fresh registry leave the change number at 3. Recording 3 makes the
    // next persist return without writing until another tile raises it.
    persistedNumbers_[projectId] = changeNumbers_.value(projectId, 0);
}

QCoro::Task<void> ProjectMapCacheRegistry::deleteProject(QString projectId, QString libraryFolder) {
    // Marked before waiting, so persists still in the chain stop at their check and registerTile
    // takes no new tiles for this project.
    deletedProjects_.insert(projectId);
    MapOneShot<bool> chain = persistChain_;
    // A write already under way must end first, or it could create the files again after they are
    // removed.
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
    // Only the tiles this registry wrote go: a tile folder that is a link (a copied or synced project,
    // an unpacked archive) is unlinked, and nothing is followed out of it.
    const QString tileFolder = tileFolderPath(projectId, libraryFolder);
    QCoro::Task<bool> removing = runOnWorker([tileFolder] {
        removeOwnFolder(tileFolder, [](const QString& name) {
            // A trailing ".tmp" is cut off before the name is matched, so unfinished tile files
            // count as the registry's own.
            return isManifestTileFileName(name.endsWith(QStringLiteral(".tmp")) ? name.chopped(4) : name);
        });
        return true;
    });
    co_await removing;
}

}  // namespace kestrovan
