// A project's map tile manifest ("<stem>.mapcache.json" beside the project file), read as opening the
// project reads it: only entries that name their own tile come out.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

#include "app/map/map_cache_manifest.h"

namespace kestrovan::fuzz {
namespace {

constexpr const char* kManifestTarget = "map_tile_manifest";

void runMapTileManifestTarget(const uint8_t* data, size_t size) {
    const std::optional<std::vector<MapCacheManifestTile>> tiles = readMapCacheManifest(inputBytes(data, size));
    if (!tiles) return;
    for (const MapCacheManifestTile& tile : *tiles) {
        // An entry names only its own tile's file, so a manifest cannot reach another file.
        KESTROVAN_FUZZ_CHECK(kManifestTarget, tile.fileName == mapTileFileNameForKey(tile.key));
        KESTROVAN_FUZZ_CHECK(kManifestTarget, !tile.fileName.contains(QLatin1Char('/')));
        if (tile.tile) KESTROVAN_FUZZ_CHECK(kManifestTarget, tile.tile->key() == tile.key);
    }
}

std::vector<QByteArray> mapTileManifestSeeds() {
    const MapTileCoord tile{QStringLiteral("streets"), 15, 5371, 12400, 2};
    const MapCacheEntry entry{tile.key(), mapTileFileName(tile), tile.style, tile.z, tile.x, tile.y, tile.scale, 1234};
    nlohmann::ordered_json manifest;
    manifest["schemaVersion"] = 1;
    manifest["projectId"] = "trip";
    manifest["savedAt"] = "2025-03-07T10:00:00.000Z";
    manifest["tileCount"] = 1;
    manifest["tiles"] = nlohmann::ordered_json::array({entry.toJson()});
    nlohmann::ordered_json odd = manifest;
    odd["tiles"].push_back({{"key", "a/1/2/3@1"}, {"fileName", "../x.tile"}});
    odd["tiles"].push_back({{"key", tile.key().toStdString()}, {"fileName", mapTileFileName(tile).toStdString()}, {"z", 1.5}});
    odd["tiles"].push_back(7);
    return {QByteArray::fromStdString(manifest.dump(2)), QByteArray::fromStdString(odd.dump()), R"({"tiles":{}})", "[]", ""};
}

KESTROVAN_REGISTER_FUZZ_TARGET(kManifestTarget, InputShape::json, runMapTileManifestTarget, mapTileManifestSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
