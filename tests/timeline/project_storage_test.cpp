/*
 * Checks how a project is stored: the document, the telemetry sidecars that its storage entry
 * names, the backup, and what happens when one of them is damaged. The earlier tests send plain
 * JSON through save() and read(), with checkDocument as the parser; the later ones send whole
 * Project objects through writeStoredProject and readStoredProject. Raw files are compared as well
 * as read results, since a wrong backup or a leftover sidecar does not show when the project
 * opens. The number of saves matters: the second makes the first version the backup, and the third
 * replaces that backup and releases its sidecars.
 */
#include "app/timeline/project_storage.h"
#include "app/util/bounded_json.h"
#include "app/util/durable_files.h"
#include "tests/support/qt_printers.h"
#include "tests/support/sample_projects.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

// Stands in for the project parser: a project name must be text.
void checkDocument(const ordered_json& document) {
    // A document without a name passes. The exception's text ends up in the error that the reader
    // reports when there is no backup to use.
    if (document.contains("name") && !document.at("name").is_string()) throw std::invalid_argument("name must be a string");
}

// Has the id, assets and timeline that a document needs to count as a project. ordered_json keeps
// the keys in this order, which the test of the written text relies on.
ordered_json projectJson(const std::string& name, const std::string& id = "p1") {
    return {{"schemaVersion", 7}, {"projectId", id}, {"name", name}, {"assets", ordered_json::array({{{"assetId", "v1"}}})},
            {"timeline", ordered_json::object()}};
}

// For "v1" and 1 this gives {"v1":{"samples":[1]}}. The one sample is a marker: tests use a
// different number per save to tell whose sidecar was read.
ordered_json telemetryFor(const std::string& assetId, int sample) {
    return {{assetId, {{"samples", {sample}}}}};
}

// A file that cannot be opened reads as empty, so a comparison with expected content also shows
// that the file exists.
QByteArray fileBytesInProjectStorage(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Overwrites the file in place, without the steps of a real save, which is how the tests damage a
// version. A failed open only ends this helper, not the test.
void writeTextInProjectStorage(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// Throws when the file is missing or damaged, because empty text is not JSON either.
ordered_json fileJson(const QString& path) { return ordered_json::parse(fileBytesInProjectStorage(path).toStdString()); }

// Lists files only, sorted by name and with hidden ones included, so leftovers of a stopped write
// are seen too. A folder that does not exist gives an empty list.
QStringList sidecarNames(const QString& projectPath) {
    return QDir(projectSidecarFolder(projectPath)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Gives "no error" for work that succeeds, so a comparison fails with a readable text in both
// directions.
std::string errorOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

class ProjectStorage : public ::testing::Test {
protected:
    // Runs even when an assertion has ended the test early, so a throwing hook cannot reach the
    // next test.
    void TearDown() override { setProjectWriteStepHookForTesting({}); }

    QString projectPath(const QString& id = "p1") const { return dir.path() + "/" + safeProjectFileStem(id) + ".json"; }

    // Leaving out telemetry and passing an empty object differ. Left out, the include flag is off
    // and the write keeps the sidecar that the previous version names. An empty object turns the
    // flag on and has nothing to store, so the new document refers to no sidecar.
    void save(const ordered_json& document, std::optional<ordered_json> telemetry = std::nullopt,
              std::optional<ordered_json> gps = std::nullopt, bool fromBackup = false) {
        StoredDocumentWrite request;
        // The path follows from the document's own id, so two documents with one id are two
        // versions of one project.
        request.path = projectPath(QString::fromStdString(document.at("projectId").get<std::string>()));
        request.document = document;
        request.includeTelemetry = telemetry.has_value();
        request.includeGpsTelemetry = gps.has_value();
        if (telemetry) request.telemetry = *telemetry;
        if (gps) request.gpsTelemetry = *gps;
        request.readPreviousFromBackup = fromBackup;
        writeStoredDocument(request, checkDocument);
    }

    // Tries the project file and then its backup; the result's usedBackup tells which one was
    // opened.
    StoredDocumentRead read(const QString& id = "p1") { return readStoredDocument(projectPath(id), checkDocument); }

    QTemporaryDir dir;
};

TEST_F(ProjectStorage, NamesFilesFromTheSafeStem) {
    // Letters, digits, hyphens and underscores stay. Other characters such as the slash, the space
    // and the dot each become one underscore.
    EXPECT_EQ(safeProjectFileStem("a/b c"), "a_b_c");
    EXPECT_EQ(safeProjectFileStem("Ab-9_x.y"), "Ab-9_x_y");
    const QString path = projectPath("a/b c");
    EXPECT_EQ(QFileInfo(path).fileName(), "a_b_c.json");
    EXPECT_EQ(QFileInfo(projectBackupPath(path)).fileName(), "a_b_c.json.bak");
    EXPECT_EQ(QFileInfo(projectSidecarFolder(path)).fileName(), "a_b_c.data");
    EXPECT_EQ(QFileInfo(legacySidecarPath(path, SidecarKind::gps)).fileName(), "a_b_c.gps-telemetry.json");

    save(projectJson("one", "a/b c"), telemetryFor("v1", 1));
    // The id's slash has not produced a subfolder: the file lies directly in the project folder.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("a_b_c.json")));
}

TEST_F(ProjectStorage, WritesAnIndentedDocumentWithStorageLastAndCompactSidecars) {
    ordered_json document = projectJson("one");
    // Sample 9 sits in the document and sample 1 is passed as telemetry. The document's copy must
    // be dropped and the passed one must reach the sidecar.
    document["telemetryByAssetId"] = telemetryFor("v1", 9);
    save(document, telemetryFor("v1", 1), ordered_json::object());

    const QByteArray text = fileBytesInProjectStorage(projectPath());
    // Compares the raw start of the file, which fixes the two-space indent and the order of the
    // keys together.
    EXPECT_TRUE(text.startsWith("{\n  \"schemaVersion\": 7,\n  \"projectId\": \"p1\""));
    const ordered_json written = ordered_json::parse(text.toStdString());
    EXPECT_EQ(written.items().begin().key(), "schemaVersion");
    // ordered_json has the keys in file order, so the entry before end() is the last one written.
    EXPECT_EQ((--written.end()).key(), "storage");
    EXPECT_FALSE(written.contains("telemetryByAssetId"));
    EXPECT_FALSE(written.contains("gpsTelemetryByAssetId"));

    const ordered_json storage = written.at("storage");
    EXPECT_EQ(storage.size(), 3u);
    EXPECT_EQ(storage.at("version"), 1);
    // GPS telemetry was asked for but was an empty object, and an empty map gets no sidecar.
    EXPECT_TRUE(storage.at("gps").is_null());
    const QString sidecar = projectSidecarFolder(projectPath()) + "/" + QString::fromStdString(storage.at("telemetry"));
    // The sidecar has no spaces or line breaks, unlike the document.
    EXPECT_EQ(fileBytesInProjectStorage(sidecar), R"({"v1":{"samples":[1]}})");
    // A first save has no previous version to rotate.
    EXPECT_FALSE(QFileInfo::exists(projectBackupPath(projectPath())));
}

TEST_F(ProjectStorage, KeepsTheSidecarsThatTheDocumentAndItsBackupName) {
    // The fixed 4 in the third group is the version digit of a random UUID, so each write names
    // its sidecars anew and does not overwrite those still in use.
    static const QRegularExpression uuidName("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}\\.telemetry\\.json$");
    save(projectJson("first"), telemetryFor("v1", 1));
    const QStringList afterFirst = sidecarNames(projectPath());
    ASSERT_EQ(afterFirst.size(), 1);
    EXPECT_TRUE(uuidName.match(afterFirst.first()).hasMatch()) << afterFirst.first().toStdString();
    const std::string firstRef = fileJson(projectPath()).at("storage").at("telemetry");
    EXPECT_EQ(afterFirst.first().toStdString(), firstRef);

    // No telemetry is passed, so the reference is carried over and no second sidecar is written.
    save(projectJson("second"));
    EXPECT_EQ(fileJson(projectPath()).at("storage").at("telemetry"), firstRef);
    EXPECT_EQ(fileJson(projectBackupPath(projectPath())).at("name"), "first");
    EXPECT_EQ(sidecarNames(projectPath()), afterFirst);

    save(projectJson("third"), telemetryFor("v1", 3));
    const std::string thirdRef = fileJson(projectPath()).at("storage").at("telemetry");
    EXPECT_NE(thirdRef, firstRef);
    // The project file is now "third" and the backup is "second", which carried over the first
    // sidecar.
    EXPECT_EQ(sidecarNames(projectPath()).size(), 2);  // the backup still names the first one

    // An unfinished sidecar, as a stopped write would leave it. The next save has to clear it
    // away.
    writeTextInProjectStorage(projectSidecarFolder(projectPath()) + "/stray.telemetry.json.tmp", "{");
    save(projectJson("fourth"), telemetryFor("v1", 4));
    const std::string fourthRef = fileJson(projectPath()).at("storage").at("telemetry");
    // The document names the fourth sidecar and the backup the third. The first is named by
    // neither and is gone.
    QStringList expected{QString::fromStdString(thirdRef), QString::fromStdString(fourthRef)};
    // The names are random, so their order by age says nothing about their order in the sorted
    // listing.
    expected.sort();
    EXPECT_EQ(sidecarNames(projectPath()), expected);

    const StoredDocumentRead back = read();
    EXPECT_FALSE(back.usedBackup);
    EXPECT_EQ(back.record.json.at("name"), "fourth");
    EXPECT_EQ(back.telemetry.value("v1"), (ordered_json{{"samples", {4}}}));
    EXPECT_TRUE(back.gpsTelemetry.isEmpty());
}

TEST_F(ProjectStorage, GpsSidecarSharesTheWriteIdAndIsKeptByLaterSaves) {
    save(projectJson("first"), telemetryFor("v1", 1), telemetryFor("g1", 2));
    const ordered_json storage = fileJson(projectPath()).at("storage");
    const QString telemetry = QString::fromStdString(storage.at("telemetry"));
    const QString gps = QString::fromStdString(storage.at("gps"));
    // The part before the first dot is the id of the write, and both kinds share it when they are
    // saved together.
    EXPECT_EQ(telemetry.section('.', 0, 0), gps.section('.', 0, 0));
    EXPECT_TRUE(gps.endsWith(".gps-telemetry.json"));

    // After two saves without GPS data, neither the document nor its backup is the version that
    // wrote the GPS sidecar, yet both still name it, so it must survive.
    save(projectJson("second"), telemetryFor("v1", 5));
    save(projectJson("third"), telemetryFor("v1", 6));
    EXPECT_EQ(fileJson(projectPath()).at("storage").at("gps"), gps.toStdString());
    EXPECT_EQ(read().gpsTelemetry.value("g1"), (ordered_json{{"samples", {2}}}));
}

TEST_F(ProjectStorage, ReadsAndMovesTheOlderLayout) {
    const QString path = projectPath();
    ordered_json legacy = projectJson("legacy");
    // The older layout can hold telemetry inside the document. The entry "bad" is not an object
    // and is dropped without failing the read.
    legacy["gpsTelemetryByAssetId"] = {{"g1", {{"inline", true}}}, {"bad", 5}};
    writeTextInProjectStorage(path, QByteArray::fromStdString(legacy.dump()));
    // The other kind comes from a file next to the project, so one read has to bring both places
    // together.
    writeTextInProjectStorage(legacySidecarPath(path, SidecarKind::telemetry), R"({"v1":{"fromSidecar":1}})");

    StoredDocumentRead first = read();
    EXPECT_EQ(first.gpsTelemetry.keys(), QStringList{"g1"});
    EXPECT_EQ(first.telemetry.value("v1"), (ordered_json{{"fromSidecar", 1}}));

    // No telemetry is passed here either: the save itself carries both kinds over from where the
    // older layout kept them.
    save(projectJson("moved"));
    const ordered_json storage = fileJson(path).at("storage");
    EXPECT_TRUE(storage.at("telemetry").is_string());
    EXPECT_TRUE(storage.at("gps").is_string());
    EXPECT_EQ(sidecarNames(path).size(), 2);
    EXPECT_TRUE(QFileInfo::exists(legacySidecarPath(path, SidecarKind::telemetry)));  // the backup names it
    const StoredDocumentRead moved = read();
    EXPECT_EQ(moved.telemetry.value("v1"), (ordered_json{{"fromSidecar", 1}}));
    EXPECT_EQ(moved.gpsTelemetry.value("g1"), (ordered_json{{"inline", true}}));

    // Now the backup is "moved", which names files in the sidecar folder, so the older sidecar is
    // no longer needed and goes.
    save(projectJson("again"));
    EXPECT_FALSE(QFileInfo::exists(legacySidecarPath(path, SidecarKind::telemetry)));
    EXPECT_EQ(read().telemetry.value("v1"), (ordered_json{{"fromSidecar", 1}}));
}

TEST_F(ProjectStorage, OlderLayoutWithoutItsSidecarsReadsEmptyMaps) {
    writeTextInProjectStorage(projectPath(), QByteArray::fromStdString(projectJson("legacy").dump()));
    // The entry is not an object. In the older layout that gives an empty map, where a sidecar
    // named by a storage entry is reported as unreadable.
    writeTextInProjectStorage(legacySidecarPath(projectPath(), SidecarKind::gps), R"({"g1": 5})");
    const StoredDocumentRead read = this->read();
    EXPECT_TRUE(read.telemetry.isEmpty());
    EXPECT_TRUE(read.gpsTelemetry.isEmpty());
    EXPECT_FALSE(read.usedBackup);
}

TEST_F(ProjectStorage, RejectsBadDocumentsWithTheirOwnTexts) {
    struct Case {
        const char* what;
        std::string document;
        std::string error;
    };
    // Ends in a comma so that a storage entry can follow. It has all that a project needs, which
    // leaves the storage entry as the only reason for the error.
    const std::string valid = R"("projectId": "p1", "assets": [], )";
    // The first group fails before storage is looked at: broken text, a blank id, assets that are
    // not a list, a list at the top. Then come storage entries of the wrong shape and references
    // that are not a plain file name with the suffix of their kind. The last ones are well formed
    // but name a sidecar that is absent or empty.
    const std::vector<Case> cases = {
        {"not JSON", "{\"projectId\": ", "parse error"},
        {"not a project", R"({"projectId": " ", "assets": []})", kInvalidProjectRecord},
        {"no assets or timeline", R"({"projectId": "p1", "assets": {}})", kInvalidProjectRecord},
        {"a list", "[1]", kInvalidProjectRecord},
        {"storage not an object", "{" + valid + R"("storage": 1})", kInvalidStorageMetadata},
        {"storage version 2", "{" + valid + R"("storage": {"version": 2, "telemetry": null, "gps": null}})", kInvalidStorageMetadata},
        {"storage kind missing", "{" + valid + R"("storage": {"version": 1, "telemetry": null}})", kInvalidStorageMetadata},
        {"folder in reference", "{" + valid + R"("storage": {"version": 1, "telemetry": "../x.telemetry.json", "gps": null}})",
         kInvalidSidecarReference},
        {"reference of another shape", "{" + valid + R"("storage": {"version": 1, "telemetry": "x.gps.json", "gps": null}})",
         kInvalidSidecarReference},
        {"reference not text", "{" + valid + R"("storage": {"version": 1, "telemetry": null, "gps": 7}})", kInvalidSidecarReference},
        {"missing sidecar", "{" + valid + R"("storage": {"version": 1, "telemetry": "gone.telemetry.json", "gps": null}})",
         kSidecarMissing},
        {"empty sidecar", "{" + valid + R"("storage": {"version": 1, "telemetry": null, "gps": "empty.gps-telemetry.json"}})",
         kSidecarMissing},
        {"project type error", R"({"projectId": "p1", "timeline": {}, "name": 12})", "name must be a string"},
    };
    // Nothing has been saved in this test, so the sidecar folder does not exist yet.
    createFolders(projectSidecarFolder(projectPath()));
    writeTextInProjectStorage(projectSidecarFolder(projectPath()) + "/empty.gps-telemetry.json", "");
    for (const Case& c : cases) {
        // No backup is ever written here, so the error of the project file itself is what comes
        // out.
        writeTextInProjectStorage(projectPath(), QByteArray::fromStdString(c.document));
        const std::string error = errorOf([&] { read(); });
        // Searches inside the text because a parse error also tells the position and other
        // details.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

TEST_F(ProjectStorage, DeeplyNestedDocumentsAreFormatErrorsOfTheirReader) {
    // 70,000 levels: copying such a document once overflowed the stack.
    const std::string deep = std::string(70'000, '[') + std::string(70'000, ']');
    save(projectJson("first"), telemetryFor("v1", 1));
    const QString sidecar = projectSidecarFolder(projectPath()) + "/" +
                            QString::fromStdString(fileJson(projectPath()).at("storage").at("telemetry"));
    const QByteArray goodProject = fileBytesInProjectStorage(projectPath());

    // Only the sidecar is deep here; the document that names it is still the good one.
    writeTextInProjectStorage(sidecar, QByteArray::fromStdString(R"({"v1": {"extra": )" + deep + "}}"));
    const ordered_json document = fileJson(projectPath());
    EXPECT_EQ(errorOf([&] { readSidecarTelemetry(projectPath(), document, SidecarKind::telemetry); }), kInvalidTelemetrySidecar);

    // Puts the sidecar right again, so that the next failure can come only from the document.
    writeTextInProjectStorage(sidecar, QByteArray::fromStdString(telemetryFor("v1", 1).dump()));
    std::string project = goodProject.toStdString();
    // Placed directly after the first brace, which leaves the rest of the good document as it was.
    project.insert(project.find('{') + 1, R"("unknownKey": )" + deep + ",");
    writeTextInProjectStorage(projectPath(), QByteArray::fromStdString(project));
    // With no backup to open instead, the project file's own error has to appear.
    QFile::remove(projectBackupPath(projectPath()));
    EXPECT_EQ(errorOf([&] { read(); }), kInvalidProjectRecord);

    // Nesting that a real document could have still reads.
    const std::string shallow = std::string(400, '[') + std::string(400, ']');
    project = goodProject.toStdString();
    project.insert(project.find('{') + 1, R"("unknownKey": )" + shallow + ",");
    writeTextInProjectStorage(projectPath(), QByteArray::fromStdString(project));
    // 400 opening and 400 closing brackets with nothing between them give 800 characters, so no
    // level was lost.
    EXPECT_EQ(read().record.json.at("unknownKey").dump().size(), 800u);
}

TEST_F(ProjectStorage, FallsBackToTheBackupAndReportsTheProjectFilesError) {
    save(projectJson("first"), telemetryFor("v1", 1));
    save(projectJson("second"), telemetryFor("v1", 2));
    writeTextInProjectStorage(projectPath(), "not json");

    const StoredDocumentRead fromBackup = read();
    EXPECT_TRUE(fromBackup.usedBackup);
    EXPECT_EQ(fromBackup.record.json.at("name"), "first");
    EXPECT_EQ(fromBackup.record.path, projectBackupPath(projectPath()));
    // The backup is read with its own sidecar: sample 1 belongs to "first", while "second" wrote
    // sample 2.
    EXPECT_EQ(fromBackup.telemetry.value("v1"), (ordered_json{{"samples", {1}}}));

    // The backup parses but has neither assets nor a timeline. With both files unusable the error
    // of the project file is reported, not that of the backup.
    writeTextInProjectStorage(projectBackupPath(projectPath()), R"({"projectId": "p1"})");
    const std::string error = errorOf([&] { read(); });
    EXPECT_NE(error.find("parse error"), std::string::npos) << error;

    QFile::remove(projectPath());
    QFile::remove(projectBackupPath(projectPath()));
    // When both files are missing the platform's own text is kept.
    EXPECT_NE(errorOf([&] { read(); }).find("No such file or directory"), std::string::npos);
}

TEST_F(ProjectStorage, SidecarThatIsNotAnObjectOfObjectsFailsOnlyTheCurrentLayout) {
    save(projectJson("first"), telemetryFor("v1", 1));
    const ordered_json document = fileJson(projectPath());
    const QString sidecar = projectSidecarFolder(projectPath()) + "/" + QString::fromStdString(document.at("storage").at("telemetry"));
    // One text has an entry that is not an object, the other is not an object at all.
    for (const char* bad : {R"({"v1": 5})", "[1]"}) {
        writeTextInProjectStorage(sidecar, bad);
        // Reading the sidecar directly throws, while read() below turns the same damage into a
        // flag and an empty map.
        EXPECT_EQ(errorOf([&] { readSidecarTelemetry(projectPath(), document, SidecarKind::telemetry); }), kInvalidTelemetrySidecar)
            << bad;
        // The project itself still opens, without that telemetry.
        const StoredDocumentRead opened = read();
        EXPECT_TRUE(opened.telemetryUnreadable) << bad;
        EXPECT_TRUE(opened.telemetry.isEmpty()) << bad;
        // A damaged sidecar is no reason to go back to an older version of the whole project.
        EXPECT_FALSE(opened.usedBackup) << bad;
    }

    // Replaces the document by one without a storage entry, so the next read looks for the sidecar
    // in its older place.
    writeTextInProjectStorage(projectPath(), QByteArray::fromStdString(projectJson("legacy").dump()));
    writeTextInProjectStorage(legacySidecarPath(projectPath(), SidecarKind::telemetry), R"({"v1": [1]})");
    EXPECT_TRUE(read().telemetry.isEmpty());
}

TEST_F(ProjectStorage, DamagedSidecarsAreNotCarriedIntoTheNextVersion) {
    struct Case {
        const char* what;
        SidecarKind kind;
        std::function<QByteArray(const QByteArray&)> damage;
    };
    // One damage leaves text that does not parse, the other valid JSON of the wrong type, and each
    // hits a different kind.
    const std::vector<Case> cases = {
        {"telemetry cut short", SidecarKind::telemetry, [](const QByteArray& bytes) { return bytes.left(bytes.size() / 2); }},
        {"gps holding a text", SidecarKind::gps, [](const QByteArray&) { return QByteArray(R"("not an object")"); }},
    };
    for (const Case& c : cases) {
        // Writes both sidecars anew, so the second round does not start from the damage of the
        // first.
        save(projectJson("first"), telemetryFor("v1", 1), telemetryFor("g1", 2));
        save(projectJson("second"));  // an edit that keeps naming the same sidecars
        // The name of the kind is also its key in the storage entry.
        const std::string key = toName(c.kind).toStdString();
        const QString sidecar = projectSidecarFolder(projectPath()) + "/" + QString::fromStdString(fileJson(projectPath()).at("storage").at(key));
        writeTextInProjectStorage(sidecar, c.damage(fileBytesInProjectStorage(sidecar)));

        const StoredDocumentRead opened = read();
        EXPECT_TRUE(opened.telemetryUnreadable) << c.what;
        // Only the damaged kind comes back empty; the other one, checked next, must still have its
        // data.
        EXPECT_TRUE((c.kind == SidecarKind::telemetry ? opened.telemetry : opened.gpsTelemetry).isEmpty()) << c.what;
        EXPECT_FALSE((c.kind == SidecarKind::telemetry ? opened.gpsTelemetry : opened.telemetry).isEmpty()) << c.what;

        save(projectJson("third"));
        const ordered_json written = fileJson(projectPath());
        // A save without telemetry normally keeps the reference. Here it must be dropped, or each
        // later version would go on naming the damaged file.
        EXPECT_TRUE(written.at("storage").at(key).is_null()) << c.what;
        const StoredDocumentRead reread = read();
        // A null reference means that there is no telemetry, which is not an error.
        EXPECT_FALSE(reread.telemetryUnreadable) << c.what;
        EXPECT_FALSE(reread.usedBackup) << c.what;
        EXPECT_EQ(reread.record.json.at("name"), "third") << c.what;
    }
}

TEST_F(ProjectStorage, ProjectOpenedFromItsBackupKeepsTheBackupOnTheNextSave) {
    save(projectJson("first"));
    save(projectJson("second"));
    writeTextInProjectStorage(projectPath(), "{broken");
    const QByteArray backup = fileBytesInProjectStorage(projectBackupPath(projectPath()));
    ASSERT_TRUE(read().usedBackup);

    // The flag tells the writer to take the backup as the previous version. Without it the broken
    // project file would be the one to deal with.
    save(projectJson("third"), std::nullopt, std::nullopt, /*fromBackup=*/true);
    // Compares the bytes, so even rewriting the backup with equal content in another format would
    // show.
    EXPECT_EQ(fileBytesInProjectStorage(projectBackupPath(projectPath())), backup);
    EXPECT_EQ(read().record.json.at("name"), "third");
}

TEST_F(ProjectStorage, FailedStepsLeaveTheProjectAndBackupUntouched) {
    save(projectJson("first"), telemetryFor("v1", 1));
    save(projectJson("second"), telemetryFor("v1", 2));
    const QByteArray project = fileBytesInProjectStorage(projectPath());
    const QByteArray backup = fileBytesInProjectStorage(projectBackupPath(projectPath()));

    // Each round stops the write one step later. The rounds follow each other in one folder, so
    // each also starts from what the stopped write before it left.
    for (int failing = 1; failing <= 8; ++failing) {
        setProjectWriteStepHookForTesting([failing](int step) {
            if (step == failing) throw FileSystemError("/injected", ENOSPC);
        });
        const std::string error = errorOf([&] { save(projectJson("third"), telemetryFor("v1", 3)); });
        EXPECT_EQ(error, "No space left on device: /injected") << "step " << failing;
        EXPECT_EQ(fileBytesInProjectStorage(projectPath()), project) << "step " << failing;
        // At step 8 the backup has already been rotated and holds the second version, so only the
        // earlier steps must leave its bytes alone.
        if (failing < 8) EXPECT_EQ(fileBytesInProjectStorage(projectBackupPath(projectPath())), backup) << "step " << failing;
        // Whichever step fails, the project still opens as the last version that was saved
        // completely.
        EXPECT_EQ(read().record.json.at("name"), "second");
    }
    // A failure after rotating the backup leaves the new document waiting in the ".tmp" file.
    EXPECT_EQ(fileJson(projectPath() + ".tmp").at("name"), "third");

    setProjectWriteStepHookForTesting({});
    // This save has to get past the waiting ".tmp" file and the unused sidecars of the stopped
    // rounds.
    save(projectJson("fourth"));
    EXPECT_EQ(read().record.json.at("name"), "fourth");
    for (const QString& name : sidecarNames(projectPath())) EXPECT_FALSE(name.endsWith(".tmp")) << name.toStdString();
    EXPECT_EQ(sidecarNames(projectPath()).size(), 1);  // the rotated backup is the second version too
}

TEST_F(ProjectStorage, TwoWritersOfOneFolderTakeTurns) {
    // Two editors saving one project at once: each write's steps after the first run as one block.
    save(projectJson("start"), telemetryFor("v1", 0), telemetryFor("g1", 0));
    // The hook is called from both writer threads, so the shared list needs a lock. The sleep in
    // the hook comes after the lock is released, or it would hold up the other writer by itself.
    QMutex mutex;
    std::vector<std::pair<QThread*, int>> steps;
    setProjectWriteStepHookForTesting([&](int step) {
        {
            QMutexLocker lock(&mutex);
            steps.emplace_back(QThread::currentThread(), step);
        }
        if (step == 5) QThread::msleep(5);  // widen the window between the sidecars and the document
    });
    // An exception must not leave a thread's function, so failures are counted and checked once
    // both threads have ended.
    std::atomic<int> failures{0};
    auto writer = [&](const std::string& name, int rounds) {
        for (int i = 0; i < rounds; ++i) {
            try {
                // Both kinds are passed each time, so each write makes new sidecars and cleans up
                // old ones, which is where two writers could harm each other.
                save(projectJson(name), telemetryFor("v1", i), telemetryFor("g1", i));
            } catch (const std::exception&) {
                ++failures;
            }
        }
    };
    std::unique_ptr<QThread> first(QThread::create(writer, "first", 20));
    std::unique_ptr<QThread> second(QThread::create(writer, "second", 20));
    first->start();
    second->start();
    // Both threads must end before the locals that the hook and the writer refer to go away, and
    // before steps is read without the lock.
    first->wait();
    second->wait();
    setProjectWriteStepHookForTesting({});

    EXPECT_EQ(failures, 0);
    // Which writer comes last is not fixed, so the checks ask only for a project that opens whole,
    // with its telemetry.
    const StoredDocumentRead opened = read();
    EXPECT_FALSE(opened.usedBackup);
    EXPECT_FALSE(opened.telemetryUnreadable);
    EXPECT_FALSE(opened.telemetry.isEmpty());
    // Two writers with 20 rounds of 10 steps each give 400 entries. A lower count would mean that
    // a write stopped early.
    ASSERT_EQ(steps.size(), 40u * 10);
    QThread* inside = nullptr;  // the writer between its steps 2 and 10
    for (const auto& [thread, step] : steps) {
        // Step 1 may fall inside the other writer's block. From step 2 on, a writer owns the block
        // until its step 10 releases it: 2 to 10 of one thread in a row pass, while a 2 of the
        // other thread after a 5 does not.
        if (step >= 2) {
            EXPECT_TRUE(inside == nullptr || inside == thread) << "step " << step << " ran inside the other write";
            inside = step == 10 ? nullptr : thread;
        }
    }
}

TEST_F(ProjectStorage, FileSystemErrorsPassThroughWithThePlatformText) {
    // The path below treats this file as a folder, which the system refuses.
    writeTextInProjectStorage(dir.filePath("blocker"), "a file, not a folder");
    // Built by hand because save() derives the path from the document's id and could not point
    // below the blocker.
    StoredDocumentWrite request;
    request.path = dir.filePath("blocker/p1.json");
    request.document = projectJson("x");
    const std::string error = errorOf([&] { writeStoredDocument(request, checkDocument); });
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
}

// When the sidecar both versions name has gone, neither version reads; the user's edits must still save.
TEST_F(ProjectStorage, UnreadablePreviousVersionsAreSetAsideAndTheSaveGoesThrough) {
    save(projectJson("first"), telemetryFor("v1", 1), telemetryFor("g1", 1));
    // Carries both references over, so the project and the backup depend on the same two files.
    save(projectJson("second"));
    const QString path = projectPath();
    const ordered_json storage = fileJson(path).at("storage");
    // Removes the telemetry sidecar only; the GPS one stays and must still be found by the next
    // save.
    QFile::remove(projectSidecarFolder(path) + "/" + QString::fromStdString(storage.at("telemetry")));
    const QByteArray damagedProject = fileBytesInProjectStorage(path);
    const QByteArray damagedBackup = fileBytesInProjectStorage(projectBackupPath(path));
    // Confirms the starting point: neither version opens.
    ASSERT_EQ(errorOf([&] { read(); }), kSidecarMissing);

    save(projectJson("third"));

    // The old versions are moved aside byte for byte, not deleted, so nothing of the user's work
    // is lost.
    EXPECT_EQ(fileBytesInProjectStorage(unreadableAsidePath(path)), damagedProject);
    EXPECT_EQ(fileBytesInProjectStorage(unreadableAsidePath(projectBackupPath(path))), damagedBackup);
    // There was no readable previous version, so there is nothing to make a backup from.
    EXPECT_FALSE(QFileInfo::exists(projectBackupPath(path)));
    const ordered_json written = fileJson(path).at("storage");
    EXPECT_TRUE(written.at("telemetry").is_null());
    // The old document still parses, so its GPS reference can be carried over, while the reference
    // to the missing file becomes null.
    EXPECT_EQ(written.at("gps"), storage.at("gps"));
    const StoredDocumentRead reopened = read();
    EXPECT_EQ(reopened.record.json.at("name"), "third");
    EXPECT_EQ(reopened.gpsTelemetry.value("g1"), (ordered_json{{"samples", {1}}}));

    // The next save rotates again and older aside files are replaced by newer ones.
    save(projectJson("fourth"));
    // "third" was readable and becomes the backup in the usual way.
    EXPECT_EQ(fileJson(projectBackupPath(path)).at("name"), "third");
    // Both versions are now broken text, so unlike before not even their storage entries can be
    // read.
    writeTextInProjectStorage(path, "{");
    writeTextInProjectStorage(projectBackupPath(path), "{");
    save(projectJson("fifth"));
    EXPECT_EQ(fileBytesInProjectStorage(unreadableAsidePath(path)), "{");
    EXPECT_EQ(read().record.json.at("name"), "fifth");
    EXPECT_TRUE(read().gpsTelemetry.isEmpty());  // no decodable version named the GPS sidecar any more
}

TEST_F(ProjectStorage, UnreadablePreviousVersionsDoNotHideFileSystemErrors) {
    // A damaged backup alone would be set aside. Together with the folder below, the save must
    // stop before it gets that far.
    writeTextInProjectStorage(projectBackupPath(projectPath()), "{");
    ASSERT_TRUE(QDir().mkpath(projectPath()));  // a folder where the project file should be cannot be read
    // The system's error says nothing about the content being damaged, so it is reported rather
    // than treated as an unreadable version.
    EXPECT_NE(errorOf([&] { save(projectJson("second")); }).find("Is a directory"), std::string::npos);
    // A save that fails like this leaves the backup where it was.
    EXPECT_EQ(fileBytesInProjectStorage(projectBackupPath(projectPath())), "{");
    EXPECT_FALSE(QFileInfo::exists(unreadableAsidePath(projectBackupPath(projectPath()))));
}

TEST_F(ProjectStorage, ProjectsGoThroughTheSameFilesWithTheirTelemetryApart) {
    Project project = testkit::sampleProject("p1", "Ride", 2, /*withTelemetry=*/true);
    project.gpsTelemetryByAssetId.insert("g1", testkit::sampleTelemetry(5));
    TelemetryDatasets datasets;
    // Added with v1 before v0, while the sidecar is expected to begin with v0.
    datasets.insert("v1", TelemetryDataset::fromJson(testkit::sampleTelemetry(21)));
    datasets.insert("v0", TelemetryDataset::fromJson(testkit::sampleTelemetry(20)));
    datasets.insert("g1", TelemetryDataset::fromJson(testkit::sampleTelemetry(22)));  // not a video asset

    // After the path and the project come the flags for telemetry and for GPS telemetry, then the
    // datasets that take the place of the project's own telemetry map.
    ProjectWriteRequest request{projectPath(), project, true, true, datasets, false};
    writeStoredProject(request);

    const ordered_json document = fileJson(projectPath());
    EXPECT_FALSE(document.contains("telemetryByAssetId"));
    EXPECT_FALSE(document.contains("gpsTelemetryByAssetId"));
    ordered_json withoutStorage = document;
    // Without the storage entry the file must be exactly the project's own JSON with both
    // telemetry maps empty.
    withoutStorage.erase("storage");
    Project bare = project;
    bare.telemetryByAssetId.clear();
    bare.gpsTelemetryByAssetId.clear();
    // Compares the dumped texts, so the order of the keys counts as well as their values.
    EXPECT_EQ(withoutStorage.dump(), bare.toJson().dump());

    // Datasets are written for the video assets in asset order.
    const QString sidecar = projectSidecarFolder(projectPath()) + "/" + QString::fromStdString(document.at("storage").at("telemetry"));
    // Comparing ordered_json takes the order of the keys into account. The entry for g1 is absent
    // because it names no video asset.
    EXPECT_EQ(ordered_json::parse(fileBytesInProjectStorage(sidecar).toStdString()),
              (ordered_json{{"v0", testkit::sampleDatasetJson(20)}, {"v1", testkit::sampleDatasetJson(21)}}));

    const ProjectReadResult back = readStoredProject(projectPath());
    EXPECT_FALSE(back.usedBackup);
    EXPECT_EQ(back.project.name, "Ride");
    EXPECT_EQ(back.project.assets.size(), 2u);
    EXPECT_EQ(back.project.telemetryByAssetId.keys(), (QStringList{"v0", "v1"}));
    // The datasets also had an entry for g1, with other content. The GPS data still comes from the
    // project's own GPS map.
    EXPECT_EQ(back.project.gpsTelemetryByAssetId.value("g1"), testkit::sampleTelemetry(5));

    // Without datasets the project's own map is what goes into the sidecar.
    writeStoredProject({projectPath(), project, true, false, std::nullopt, false});
    // The value is the project's own telemetry for v1, not the dataset of the write before.
    EXPECT_EQ(readStoredProject(projectPath()).project.telemetryByAssetId.value("v1"), testkit::sampleTelemetry(1));
}

// The saved history is written from texts kept between saves; the file must read exactly as the whole
// document's dump(2), whichever steps were known before.
TEST_F(ProjectStorage, AProjectWithHistoryIsWrittenExactlyAsItsDocumentText) {
    Project project = testkit::sampleProject("p1", "Ride", 2);
    // Takes the project's assets and timeline as they are at the call and adds one overlay with
    // the given text, so each call makes parts of its own even for equal assets.
    auto stepOf = [&](double playheadMs, const QString& text) {
        ProjectEditSnapshotData step;
        step.assets = std::make_shared<const std::vector<MediaAsset>>(project.assets);
        Timeline timeline = project.timeline;
        OverlayClip overlay;
        overlay.clipId = "o-" + text;
        overlay.overlayId = "textOverlay";
        overlay.text = defaultTextOverlay();
        overlay.text->content = text;
        // JSON has no number form for NaN, so this is a value where a text put together by hand
        // could differ from dump().
        overlay.offset = QPointF(std::numeric_limits<double>::quiet_NaN(), 0.25);
        timeline.overlayClips.push_back(overlay);
        step.timeline = std::make_shared<const Timeline>(std::move(timeline));
        step.playheadMs = playheadMs;
        // Quotes inside an id have to be escaped in the kept texts too.
        step.selectedClipId = QStringLiteral("c\"1\"");
        return step;
    };
    // Has a letter outside ASCII, a line break and brackets, which could upset a writer that joins
    // or indents ready-made pieces of text.
    const ProjectEditSnapshotData first = stepOf(10, QStringLiteral("Bergfahrt \u00fc\n[{line}]"));
    ProjectEditSnapshotData sameParts = first;  // shares every part, differs in a small field only
    sameParts.playheadMs = 20;
    project.editHistory.undoStack = {first, sameParts, stepOf(30, QStringLiteral("\"quoted\""))};
    project.editHistory.redoStack = {stepOf(40, QStringLiteral("redo"))};

    // Builds the expected file from the whole document. The telemetry maps are taken out because
    // they live in sidecars, and the storage entry is copied from the file itself since the writer
    // adds it.
    auto expectExactText = [&](const Project& written) {
        const QByteArray bytes = fileBytesInProjectStorage(projectPath());
        ordered_json expected = written.toJson();
        expected.erase("telemetryByAssetId");
        expected.erase("gpsTelemetryByAssetId");
        expected["storage"] = ordered_json::parse(bytes.toStdString()).at("storage");
        EXPECT_EQ(bytes.toStdString(), expected.dump(2));
    };
    // The first write knows none of the steps, so it makes the text of each.
    writeStoredProject({projectPath(), project, false, false, std::nullopt, false});
    expectExactText(project);

    // The next save knows the steps it wrote: a new step, a dropped one, another small field.
    project.editHistory.undoStack.erase(project.editHistory.undoStack.begin());
    project.editHistory.undoStack.push_back(stepOf(50, QStringLiteral("new")));
    // Changes a small field of a step whose large parts are already known. A text kept for the
    // whole step would be out of date here.
    project.editHistory.undoStack[0].selectedGpsClipId = QStringLiteral("g");
    project.editHistory.redoStack.clear();
    project.name = "Ride 2";
    writeStoredProject({projectPath(), project, false, false, std::nullopt, false});
    expectExactText(project);
    // The rotated backup is the complete version from before these edits.
    EXPECT_EQ(fileJson(projectBackupPath(projectPath())).at("name"), "Ride");

    project.editHistory = {};
    writeStoredProject({projectPath(), project, false, false, std::nullopt, false});
    expectExactText(project);
    // An empty history leaves no key at all, so the kept texts must not put one in.
    EXPECT_FALSE(fileJson(projectPath()).contains("editHistory"));
}

// A write takes the sidecar references of the version it wrote itself without decoding it again, and
// still finds that version's sidecar gone, as it would after reading the file.
TEST_F(ProjectStorage, TheVersionWrittenBeforeIsCheckedForItsSidecarsWithoutBeingReadAgain) {
    // In the second round the file's time no longer matches what the writer left, so the shortcut
    // for its own files cannot be used. Both rounds must end the same way.
    for (const bool touchedOutside : {false, true}) {
        SCOPED_TRACE(touchedOutside);
        // Each round has its own project, so nothing remembered about the first one's path helps
        // the second.
        const QString id = touchedOutside ? "touched" : "known";
        const Project project = testkit::sampleProject(id, "Ride", 1, /*withTelemetry=*/true);
        const QString path = projectPath(id);
        writeStoredProject({path, project, true, false, std::nullopt, false});
        const std::string telemetry = fileJson(path).at("storage").at("telemetry");
        // A second version with the same reference: the project file and its backup now depend on
        // one sidecar.
        writeStoredProject({path, project, false, false, std::nullopt, false});
        EXPECT_EQ(fileJson(path).at("storage").at("telemetry"), telemetry);

        ASSERT_TRUE(QFile::remove(projectSidecarFolder(path) + "/" + QString::fromStdString(telemetry)));
        if (touchedOutside) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // Moves the time back by 60 seconds and leaves the content alone, so the file merely
            // looks changed from outside.
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        }
        // Both versions name the missing sidecar: they are set aside and the new one is written without it.
        writeStoredProject({path, project, false, false, std::nullopt, false});
        EXPECT_TRUE(fileJson(path).at("storage").at("telemetry").is_null());
        // The three files are the new document, the old one set aside and the old backup set
        // aside. There is no new backup, because no previous version was whole.
        EXPECT_EQ(QDir(dir.path()).entryList({safeProjectFileStem(id) + ".json*"}, QDir::Files).size(), 3)
            << QDir(dir.path()).entryList({safeProjectFileStem(id) + ".json*"}, QDir::Files).join(", ").toStdString();
    }
}

TEST_F(ProjectStorage, ProjectTypeErrorsFallBackToTheBackup) {
    writeStoredProject({projectPath(), testkit::sampleProject("p1", "first"), false, false, std::nullopt, false});
    writeStoredProject({projectPath(), testkit::sampleProject("p1", "second"), false, false, std::nullopt, false});
    ordered_json typed = fileJson(projectPath());
    // The file is still valid JSON with an intact storage entry; it fails only when the project is
    // built from it.
    typed["name"] = 12;
    writeTextInProjectStorage(projectPath(), QByteArray::fromStdString(typed.dump()));

    const ProjectReadResult back = readStoredProject(projectPath());
    EXPECT_TRUE(back.usedBackup);
    EXPECT_EQ(back.project.name, "first");
    // Reading just the record applies the same type check and so falls back in the same way.
    EXPECT_EQ(readStoredProjectRecordWithBackup(projectPath()).path, projectBackupPath(projectPath()));
    // This variant has no fallback, so the wrong type comes out as an exception.
    EXPECT_THROW(readStoredProjectRecord(projectPath(), projectPath()), std::exception);
}

}  // namespace

// Objects of 100,000 keys (a telemetry document's own, the telemetry map's asset ids, the overlay
// policies' rows) save and open whole and in their order, and a second save writes the same bytes.
// Looking each key up along the ones before it took minutes here; the bound only such a road misses.
TEST_F(ProjectStorage, ObjectsOfManyKeysSaveAndOpenWholeInLinearTime) {
    constexpr int kKeys = 100'000;
    Project project = testkit::sampleProject("p1", "Ride", 1, /*withTelemetry=*/false);
    ordered_json wide = ordered_json::object();
    // Appends straight to the underlying vector. Adding with operator[] would search the earlier
    // keys each time and make building the test data slow as well.
    for (int i = 0; i < kKeys; ++i) wide.get_ref<ordered_json::object_t&>().emplace_back("key" + std::to_string(i), i);
    project.telemetryByAssetId.insert("v0", ordered_json{{"samples", ordered_json::array()}, {"wide", wide}});
    for (int i = 0; i < kKeys; ++i) project.gpsTelemetryByAssetId.insert(QStringLiteral("gps%1").arg(i), ordered_json{{"n", i}});
    // The rows are map keys too, which makes this the third wide object, and the only one inside
    // the document itself.
    for (int row = 0; row < kKeys; ++row) {
        project.timeline.overlayTelemetryPolicies.insert(row, OverlayTelemetryPolicy::preferred(OverlayTelemetrySourceKind::gpsAsset, "gps1"));
    }
    // Started after the data is built, so that only the two saves and the read between them are
    // timed.
    const auto started = std::chrono::steady_clock::now();
    writeStoredProject({projectPath(), project, true, true, std::nullopt, false});
    const ProjectReadResult back = readStoredProject(projectPath());
    // Saves what was read, not the original, so a loss or a change of order in the read would show
    // in the second file.
    writeStoredProject({projectPath(), back.project, true, true, std::nullopt, false});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    // Equal dumps show that no key is missing and that the order is the one they were added in.
    EXPECT_EQ(back.project.telemetryByAssetId.value("v0").at("wide").dump(), wide.dump());
    EXPECT_EQ(back.project.gpsTelemetryByAssetId.size(), kKeys);
    EXPECT_EQ(back.project.timeline.overlayTelemetryPolicies.size(), kKeys);
    // Uses parseBoundedJson instead of fileJson(), whose plain ordered_json::parse searches the
    // earlier keys of an object for each new one.
    const ordered_json document = parseBoundedJson(fileBytesInProjectStorage(projectPath()).toStdString());
    const QString folder = projectSidecarFolder(projectPath()) + "/";
    const QByteArray gps = fileBytesInProjectStorage(folder + QString::fromStdString(document.at("storage").at("gps")));
    // Parsing and dumping again gives the same bytes, so the file is compact and no key was
    // dropped or moved on the way.
    EXPECT_EQ(gps, QByteArray::fromStdString(parseBoundedJson(gps.toStdString()).dump()));
    // The ids are sorted as text, which puts gps10 directly after gps1 and before gps2.
    EXPECT_TRUE(gps.startsWith(R"({"gps0":{"n":0},"gps1":{"n":1},"gps10":{"n":10},)"));
    // The second save wrote what the first did, but for the sidecars' new names.
    const ordered_json backup = parseBoundedJson(fileBytesInProjectStorage(projectBackupPath(projectPath())).toStdString());
    // The backup is the first save's document. The storage entries are taken out because each
    // write names new sidecars; the rest must match in order and content.
    ordered_json a = document, b = backup;
    a.erase("storage");
    b.erase("storage");
    EXPECT_EQ(a.dump(), b.dump());
    // Checks the count in the file as well, since two equally shortened documents would also
    // compare equal.
    EXPECT_EQ(a.at("timeline").at("overlayTelemetryPolicies").size(), size_t(kKeys));
}
