/*
 * Checks how a project keeps its own copies of the map tiles it uses, next to a cache shared by
 * all projects. Registering a tile pins its shared file; a save copies the registered tiles into
 * the project's folder, writes a manifest and drops the pins once everything is copied. An import
 * goes the other way and fills the shared cache from the project's copies, taking only what passes
 * its checks. Deleting removes manifest, copies and pins, and the registry then ignores that
 * project. Much of this is proved by removing a file first and looking whether the next step
 * brings it back.
 */
#include "app/map/map_cache_manifest.h"

#include "app/map/map_tile_source.h"
#include "app/util/cache_maintenance.h"
#include "app/util/durable_files.h"
#include "tests/support/await_task.h"
#include "tests/support/painted_images.h"
#include "tests/support/temp_dir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;
using testkit::awaitTask;

// A shared tile cache and a project library in one temporary folder. The tile directory is set for
// the whole process, so two of these must not be alive at the same time.
struct TileCopies {
    TileCopies() {
        MapCacheRegistry::setTileDirectory(shared);
        createFolders(shared);
        createFolders(library);
    }
    // Without this reset later tests would go on using a folder that is about to be deleted. It
    // runs before the members are destroyed, so the folder still exists here.
    ~TileCopies() { MapCacheRegistry::setTileDirectory({}); }

    // Puts a tile into the shared cache and answers its file there.
    QString cacheTile(const MapTileCoord& tile, QColor color = Qt::green) {
        const QString file = sharedFile(tile);
        writeFileDurably(file, testkit::encodedColorImage(color, 256));
        return file;
    }
    QString sharedFile(const MapTileCoord& tile) const { return shared + "/" + mapTileFileName(tile); }
    QString copyFile(const QString& projectId, const MapTileCoord& tile) const {
        return ProjectMapCacheRegistry::tileFolderPath(projectId, library) + "/" + mapTileFileName(tile);
    }
    QString manifest(const QString& projectId) const { return ProjectMapCacheRegistry::manifestPath(projectId, library); }
    // Writes the shared file before registering it, so the tile is there when a save comes to copy
    // it. The file is written again even when the registry already knows the tile.
    void registerCached(ProjectMapCacheRegistry& registry, const MapTileCoord& tile, const QString& projectId) {
        registry.registerTile(tile, cacheTile(tile), projectId);
    }

    // Must stay above the two paths, which are built from it in the order of declaration; the
    // constructor's body runs after all three.
    testkit::ScopedSupportDir support;
    QString shared = support.filePath("map_cache");
    QString library = support.filePath("library");
};

// Sets the flag only when the task has run to its end, so a test can see whether one task waited
// for another. The task is taken by value and lives as long as this coroutine; the flag belongs to
// the caller and must outlive both.
QCoro::Task<void> markWhenDone(QCoro::Task<void> task, bool* done) {
    co_await task;
    *done = true;
}

const MapTileCoord kTileA{QStringLiteral("streets"), 15, 5371, 12400, 2};
const MapTileCoord kTileB{QStringLiteral("outdoor"), 14, 2686, 6200, 1};
const MapTileCoord kTileC{QStringLiteral("dark"), 13, 1, 2, 1};

TEST(ProjectMapCacheRegistry, NamesFilesAfterTheSafeProjectId) {
    // The space and the slash both become "_", so an id cannot name a folder below or outside the
    // library.
    EXPECT_EQ(ProjectMapCacheRegistry::manifestPath("a b/c", "/lib"), "/lib/a_b_c.mapcache.json");
    EXPECT_EQ(ProjectMapCacheRegistry::tileFolderPath("a b/c", "/lib"), "/lib/a_b_c.mapcache");
}

TEST(ProjectMapCacheRegistry, PersistWritesTheManifestAndCopiesOnceAndThenUnpins) {
    TileCopies t;
    ProjectMapCacheRegistry registry;
    const QString project = QStringLiteral("a b/c");
    // Without a project there is nothing to save for, so the change number stays at 0.
    registry.registerTile(kTileA, t.sharedFile(kTileA), QString());  // no project: ignored
    EXPECT_EQ(registry.changeNumber(QString()), 0);
    t.registerCached(registry, kTileA, project);
    t.registerCached(registry, kTileB, project);
    const qint64 change = registry.changeNumber(project);
    t.registerCached(registry, kTileA, project);  // known already: no new pin, no new change
    EXPECT_EQ(registry.changeNumber(project), change);
    EXPECT_TRUE(CacheMaintenance::instance().isPinned(t.sharedFile(kTileA)));

    awaitTask(registry.persistProject(project, t.library));
    const QByteArray text = readWholeFile(t.manifest(project));
    // The manifest keeps the id as it was given; only the file names use the safe form.
    EXPECT_TRUE(text.startsWith("{\n  \"schemaVersion\": 1,\n  \"projectId\": \"a b/c\",\n  \"savedAt\": \""))
        << text.toStdString();
    const Json manifest = Json::parse(text.toStdString());
    // An ordered JSON type keeps the keys as they stand in the file, so this checks their order
    // and not only that they are present.
    std::vector<std::string> keys;
    for (const auto& [key, value] : manifest.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "projectId", "savedAt", "tileCount", "tiles"}));
    EXPECT_EQ(manifest["tileCount"], 2);
    ASSERT_EQ(manifest["tiles"].size(), 2u);
    EXPECT_EQ(manifest["tiles"][0]["key"], "outdoor/14/2686/6200@1");  // sorted by key
    // Compared as text, so order and number types count too: 15 would not equal 15.0 here.
    EXPECT_EQ(manifest["tiles"][1].dump(),
              Json({{"key", "streets/15/5371/12400@2"}, {"fileName", mapTileFileName(kTileA).toStdString()},
                    {"style", "streets"}, {"z", 15}, {"x", 5371}, {"y", 12400}, {"scale", 2},
                    {"bytes", fileSizeOrMinusOne(t.sharedFile(kTileA))}})
                  .dump());
    EXPECT_EQ(readWholeFile(t.copyFile(project, kTileA)), readWholeFile(t.sharedFile(kTileA)));
    // With both tiles copied the project no longer depends on the shared files, and they are
    // released.
    EXPECT_FALSE(CacheMaintenance::instance().isPinned(t.sharedFile(kTileA)));
    EXPECT_FALSE(registry.hasPins(project));

    // Nothing new: the manifest is not written again.
    QFile::remove(t.manifest(project));
    awaitTask(registry.persistProject(project, t.library));
    EXPECT_FALSE(QFile::exists(t.manifest(project)));
    // One new tile: the next save writes it.
    t.registerCached(registry, kTileC, project);
    awaitTask(registry.persistProject(project, t.library));
    // The manifest lists the whole project again, the two old tiles and the new one, not just what
    // was added.
    EXPECT_EQ(Json::parse(readWholeFile(t.manifest(project)).toStdString())["tileCount"], 3);
    EXPECT_EQ(QDir(t.library).entryList(QStringList{"*.tmp"}, QDir::Files).size(), 0);
}

TEST(ProjectMapCacheRegistry, MissingAndDamagedTilesAreRetriedAndReplaced) {
    TileCopies t;
    ProjectMapCacheRegistry registry;
    const QString project = QStringLiteral("p1");
    t.registerCached(registry, kTileA, project);
    t.registerCached(registry, kTileB, project);
    QFile::remove(t.sharedFile(kTileB));  // swept before the save
    awaitTask(registry.persistProject(project, t.library));
    // The save does not fail over the missing tile; it lists what it could copy.
    EXPECT_EQ(Json::parse(readWholeFile(t.manifest(project)).toStdString())["tileCount"], 1);
    EXPECT_TRUE(CacheMaintenance::instance().isPinned(t.sharedFile(kTileA)));  // kept until a complete save
    // The file is put back without registering the tile again. The next save must still try it,
    // although nothing new was registered, because the last one was incomplete.
    t.cacheTile(kTileB);
    awaitTask(registry.persistProject(project, t.library));
    EXPECT_EQ(Json::parse(readWholeFile(t.manifest(project)).toStdString())["tileCount"], 2);
    EXPECT_FALSE(registry.hasPins(project));

    // A project copy cut short is replaced from the shared file at the next save.
    const QByteArray whole = readWholeFile(t.copyFile(project, kTileA));
    // The first 40 bytes are not a whole image, yet a file of the right name exists, so a check by
    // name alone would keep it.
    writeFileDurably(t.copyFile(project, kTileA), whole.left(40));
    // A new tile is needed here: the save of an unchanged complete project does nothing and would
    // not look at the damaged copy.
    t.registerCached(registry, kTileC, project);
    awaitTask(registry.persistProject(project, t.library));
    EXPECT_EQ(readWholeFile(t.copyFile(project, kTileA)), whole);
    const QString folder = ProjectMapCacheRegistry::tileFolderPath(project, t.library);
    EXPECT_EQ(QDir(folder).entryList(QStringList{"*.tmp"}, QDir::Files).size(), 0);
}

TEST(ProjectMapCacheRegistry, ImportCopiesTilesBackAndSkipsWhatItCannotTrust) {
    TileCopies t;
    const QString project = QStringLiteral("trip");
    {
        // This registry ends with the block, so the import below starts from one that knows
        // nothing and has to learn the tiles from the manifest.
        ProjectMapCacheRegistry saving;
        t.registerCached(saving, kTileA, project);
        t.registerCached(saving, kTileB, project);
        awaitTask(saving.persistProject(project, t.library));
    }
    QFile::remove(t.sharedFile(kTileA));
    writeFileDurably(t.sharedFile(kTileB), "cut");  // a damaged shared copy is replaced too
    ProjectMapCacheRegistry registry;
    awaitTask(registry.importProject(project, t.library));
    EXPECT_EQ(readWholeFile(t.sharedFile(kTileA)), readWholeFile(t.copyFile(project, kTileA)));
    EXPECT_FALSE(decodeTileImage(readWholeFile(t.sharedFile(kTileB))).isNull());
    ASSERT_EQ(registry.sortedEntries(project).size(), 2u);
    // Imported tiles already have their project copies, so there is nothing to pin.
    EXPECT_FALSE(registry.hasPins(project));
    // The copies are complete: an unchanged project does not write its manifest again.
    QFile::remove(t.manifest(project));
    awaitTask(registry.persistProject(project, t.library));
    EXPECT_FALSE(QFile::exists(t.manifest(project)));

    // Elements that cannot be trusted are skipped; a wrongly typed one is copied but not registered.
    const QString copyA = t.copyFile(project, kTileA);
    const QString nameA = mapTileFileName(kTileA), nameB = mapTileFileName(kTileB);
    // Has no "fileName" yet; each variant below sets its own and otherwise differs from a good
    // element in at most one way.
    const Json good = Json::parse(R"({"key":"streets/15/5371/12400@2","style":"streets","z":15,"x":5371,"y":12400,"scale":2})");
    Json floatZoom = good;
    floatZoom["fileName"] = nameA.toStdString();
    // Equal to 15 as a number but stored as a float, which is not accepted as a zoom.
    floatZoom["z"] = 15.0;
    Json upper = good;
    // toUpper also changes the extension, so that is put back and only the digest's letters differ
    // from the expected name.
    upper["fileName"] = nameA.toUpper().replace(".TILE", ".tile").toStdString();
    Json otherName = good;
    // The file named here exists in the project's folder, but it belongs to tile B while the key
    // is that of tile A.
    otherName["fileName"] = nameB.toStdString();
    Json escape = good;
    // A name with a path in it would lead out of the project's tile folder.
    escape["fileName"] = "../../" + nameA.toStdString();
    // The last three are not objects at all, so reading a member from them has to be avoided. Only
    // floatZoom may bring a file back.
    const Json tiles = Json::array({floatZoom, upper, otherName, escape, 5, "x", nullptr});
    writeFileDurably(t.manifest(project), QByteArray::fromStdString(Json{{"schemaVersion", 1}, {"tiles", tiles}}.dump()));
    QFile::remove(t.sharedFile(kTileA));
    QFile::remove(t.sharedFile(kTileB));
    ProjectMapCacheRegistry fresh;
    awaitTask(fresh.importProject(project, t.library));
    EXPECT_TRUE(QFile::exists(t.sharedFile(kTileA)));   // copied, though its "z" is no whole number
    EXPECT_FALSE(QFile::exists(t.sharedFile(kTileB)));  // named by another key's digest
    EXPECT_TRUE(fresh.sortedEntries(project).empty());
    // The import copies and does not move: the project's own file stays.
    EXPECT_TRUE(QFile::exists(copyA));

    // Damaged manifests end the import quietly and change nothing.
    for (const char* damaged : {"{not json", "[]", R"({"tiles": {}})", R"({"tiles": "x"})"}) {
        writeFileDurably(t.manifest(project), damaged);
        ProjectMapCacheRegistry again;
        awaitTask(again.importProject(project, t.library));
        EXPECT_TRUE(again.sortedEntries(project).empty()) << damaged;
    }
    // Without the tile folder nothing is imported.
    awaitTask(registry.importProject(QStringLiteral("elsewhere"), t.library));
    EXPECT_TRUE(registry.sortedEntries(QStringLiteral("elsewhere")).empty());
}

TEST(ProjectMapCacheRegistry, DeletingAProjectRemovesItsCopiesAndIgnoresItAfterwards) {
    TileCopies t;
    ProjectMapCacheRegistry registry;
    const QString project = QStringLiteral("gone");
    t.registerCached(registry, kTileA, project);
    bool persisted = false, deleted = false;
    // Neither task is awaited yet, so the delete is asked for while the save may still be on its
    // way.
    auto persisting = markWhenDone(registry.persistProject(project, t.library), &persisted);
    auto deleting = markWhenDone(registry.deleteProject(project, t.library), &deleted);
    // Only the delete is awaited. That both flags are set afterwards shows that it lets the
    // running save finish first; a save ending later could put files back into the deleted
    // project.
    awaitTask(std::move(deleting));
    EXPECT_TRUE(persisted && deleted);
    EXPECT_FALSE(QFile::exists(t.manifest(project)));
    EXPECT_FALSE(QDir(ProjectMapCacheRegistry::tileFolderPath(project, t.library)).exists());
    EXPECT_FALSE(CacheMaintenance::instance().isPinned(t.sharedFile(kTileA)));
    t.registerCached(registry, kTileB, project);
    EXPECT_TRUE(registry.sortedEntries(project).empty());
    // A late save must not bring the deleted project's manifest back.
    awaitTask(registry.persistProject(project, t.library));
    EXPECT_FALSE(QFile::exists(t.manifest(project)));
}

// A project's tile folder that is a link (a copied or synced project, an unpacked archive), or that
// holds links, is never followed by a delete: the link goes, what it points at stays, and only the
// tile files the registry writes are removed.
TEST(ProjectMapCacheRegistry, DeletingAProjectNeverFollowsALink) {
    TileCopies t;
    const QString project = QStringLiteral("linked");
    const QString folder = ProjectMapCacheRegistry::tileFolderPath(project, t.library);
    const QString tileName = mapTileFileName(kTileA);
    const QString outside = t.support.filePath("elsewhere");
    const QByteArray tile = testkit::encodedColorImage(Qt::green, 256);
    // One way to lay out the links. arrange runs inside the loop, after the outside files are in
    // place; an ASSERT in it leaves only the lambda, not the test.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool folderStays;  // something not the registry's own is left inside it
    };
    const Case cases[] = {
        {"the tile folder is a link", [&] { ASSERT_TRUE(QFile::link(outside, folder)); }, false},
        {"links inside the tile folder",
         [&] {
             createFolders(folder);
             // The first argument of QFile::link is the target, the second the link. Two links
             // here bear names of the registry's own tiles, one to a file and one to a folder, and
             // must go; "photos" is a foreign name, so it stays and keeps the folder from being
             // empty.
             writeFileDurably(folder + "/" + mapTileFileName(kTileB), tile);  // the registry's own copy
             ASSERT_TRUE(QFile::link(outside + "/" + tileName, folder + "/" + tileName));
             ASSERT_TRUE(QFile::link(outside, folder + "/" + mapTileFileName(kTileC)));
             ASSERT_TRUE(QFile::link(outside, folder + "/photos"));
         },
         true},
    };
    for (const Case& c : cases) {
        // Laid out again for each case, so losses in one do not carry over. The tile outside has
        // the same name as one of the registry's, which is what a delete through the link would
        // hit.
        createFolders(outside + "/nested");
        writeFileDurably(outside + "/" + tileName, tile);
        writeFileDurably(outside + "/nested/" + tileName, tile);
        writeFileDurably(outside + "/holiday.jpg", "mine");
        c.arrange();
        // A new registry each time, because one that has deleted a project ignores it from then
        // on.
        ProjectMapCacheRegistry registry;
        awaitTask(registry.deleteProject(project, t.library));
        for (const char* kept : {"/holiday.jpg", "/nested/"}) {
            // An entry ending in "/" is a folder, and the tile inside it is checked instead:
            // "/nested/" plus the tile's name.
            const QString path = outside + kept + (QString(kept).endsWith("/") ? tileName : QString());
            EXPECT_TRUE(QFile::exists(path)) << c.name << ": " << path.toStdString();
        }
        EXPECT_EQ(readWholeFile(outside + "/" + tileName), tile) << c.name;
        EXPECT_EQ(QFileInfo(folder).isSymLink(), false) << c.name;
        EXPECT_FALSE(QFileInfo::exists(folder + "/" + tileName)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(folder + "/" + mapTileFileName(kTileB))) << c.name;
        EXPECT_EQ(pathExists(folder), c.folderStays) << c.name;
        if (c.folderStays) EXPECT_TRUE(QFileInfo(folder + "/photos").isSymLink()) << c.name;
        // Removes the link and not its target. It has to go before the folder, which is removed
        // only when empty, and the path must be free for the next case.
        QFile::remove(folder + "/photos");
        removeEmptyFolderIfPresent(folder);
    }
}

// A "tile" of gigabytes (here a few megabytes past the cap) in a project's copy that passes the
// whole-file check, and a manifest far beyond any project's, are not read: nothing reaches the
// shared cache.
TEST(ProjectMapCacheRegistry, ImportRefusesHugeTilesAndManifests) {
    TileCopies t;
    const QString project = QStringLiteral("huge");
    {
        ProjectMapCacheRegistry saving;
        t.registerCached(saving, kTileA, project);
        awaitTask(saving.persistProject(project, t.library));
    }
    // Gone before the import, so finding it afterwards would mean that the huge copy was taken.
    QFile::remove(t.sharedFile(kTileA));
    writeFileDurably(t.copyFile(project, kTileA), testkit::paddedWholePng(kMaxMapTileBytes + 4 * 1024 * 1024));
    ProjectMapCacheRegistry registry;
    awaitTask(registry.importProject(project, t.library));
    EXPECT_FALSE(QFile::exists(t.sharedFile(kTileA)));

    // A manifest of a real tile, padded past the manifest cap.
    t.cacheTile(kTileA);
    // The project's copy is a normal tile again, so that only the size of the manifest can stop
    // the next import.
    writeFileDurably(t.copyFile(project, kTileA), testkit::encodedColorImage(Qt::green, 256));
    QByteArray manifest = readWholeFile(t.manifest(project));
    // Spaces after the opening brace leave the JSON valid, so a refusal can come only from the
    // length, which is at least 1024 bytes over the cap.
    manifest.insert(1, QByteArray(kMaxMapCacheManifestBytes + 1024, ' '));
    writeFileDurably(t.manifest(project), manifest);
    QFile::remove(t.sharedFile(kTileA));
    ProjectMapCacheRegistry fresh;
    awaitTask(fresh.importProject(project, t.library));
    EXPECT_TRUE(fresh.sortedEntries(project).empty());
    EXPECT_FALSE(QFile::exists(t.sharedFile(kTileA)));
    EXPECT_FALSE(readMapCacheManifest(manifest).has_value());
    // Cuts the padding out again: the brace is byte 0, the spaces fill bytes 1 to cap + 1024, and
    // the rest starts at cap + 1025. The same content is then read and lists its one tile.
    EXPECT_EQ(readMapCacheManifest(manifest.mid(0, 1) + manifest.mid(kMaxMapCacheManifestBytes + 1025))->size(), 1u);
}

}  // namespace
}  // namespace kestrovan
