#include "app/diagnostics/crash_reporting_service.h"
#include "app/diagnostics/native_crash_event.h"
#include "app/diagnostics/native_crash_handler.h"
#include "app/diagnostics/native_crash_records.h"

#include "tests/support/await_task.h"
#include "tests/support/standin_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/time.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

// The fixture's procPath and the path given to the scans both use this constant. A record naming
// another path is refused by the converters, so the two must stay equal.
constexpr const char* kRecordsProgram = "/opt/kestrovan/bin/kestrovan";
// These two variables carry the support folder and the kind of crash to the child process. Without
// the first one, the child test skips itself.
constexpr const char* kCrashChildSupportVariable = "KESTROVAN_TEST_CRASH_RECORD_SUPPORT";
constexpr const char* kCrashChildWayVariable = "KESTROVAN_TEST_CRASH_RECORD_WAY";

// A record of the program at kRecordsProgram whose crashed thread has three good frames in two images.
struct CrashRecordFixture {
    Json header = Json{{"bug_type", "309"}, {"incident_id", "5A1B2C3D-0000-4E5F-8A9B-0C1D2E3F4A5B"}};
    // The frames run from the crash outwards, and each names its image by its position in
    // usedImages. The crashing frame is image 1 plus 0x1f0, thus 0x555500000000 + 0x1f0 =
    // 0x5555000001f0. The program is deliberately not the first image listed, so that tests can
    // tell the order of use from the order of listing.
    Json body = Json{
        {"procName", "Kestrovan"},
        {"procPath", kRecordsProgram},
        {"captureTime", "2026-12-17T10:00:00.250Z"},
        {"exception", Json{{"type", "SIGSEGV"}}},
        {"bundleInfo", Json{{"CFBundleShortVersionString", "1.4.0"}, {"CFBundleVersion", "77"}}},
        {"threads", Json::array({Json{{"frames", Json::array({Json{{"imageIndex", 1}, {"imageOffset", 0x1f0}},
                                                             Json{{"imageIndex", 0}, {"imageOffset", 0x20}},
                                                             Json{{"imageIndex", 1}, {"imageOffset", 0x40}}})}}})},
        {"faultingThread", 0},
        {"usedImages", Json::array({Json{{"name", "libc.so.6"}, {"base", 0x7f0000000000}, {"size", 0x200000},
                                         {"uuid", "11111111-2222-3333-4444-555555555555"}},
                                    Json{{"name", "kestrovan"}, {"base", 0x555500000000}, {"size", 0x1000},
                                         {"uuid", "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"}}})},
    };
    // A record is two JSON documents divided by the first newline. dump() without an indent writes
    // no newline of its own, so the header stays on one line.
    std::string text() const { return header.dump() + "\n" + body.dump(); }
};

// Sets both the access and the modification time, since utimes takes the two together. Being an
// ASSERT in a helper, a failure here leaves only this function; the calling test is marked as
// failed but goes on.
void setCrashRecordTime(const QString& path, qint64 epochMs) {
    struct timeval times[2];
    // Whole seconds and the rest are stored apart: 61,250 ms becomes 61 s and 250,000
    // microseconds.
    times[0].tv_sec = times[1].tv_sec = time_t(epochMs / 1000);
    times[0].tv_usec = times[1].tv_usec = suseconds_t((epochMs % 1000) * 1000);
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

QString writeCrashRecord(const QString& support, const QString& name, const QByteArray& bytes, qint64 modifiedEpochMs) {
    const QString directory = nativeCrashRecordsDirectory(support);
    QDir().mkpath(directory);
    const QString path = directory + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // The time must be set after the file is closed, because writing the data would move the
    // modification time to now and the scans choose records by that time.
    setCrashRecordTime(path, modifiedEpochMs);
    return path;
}

// The folder is handed over as a callable, so the path is captured by value and stays valid after
// this function returns.
NativeCrashScanInput scanInputFor(const QString& support, qint64 sinceMs) {
    NativeCrashScanInput input;
    input.sinceEpochMs = sinceMs;
    input.supportDirectory = [support] { return support; };
    input.executablePath = kRecordsProgram;
    return input;
}

TEST(NativeCrashRecords, AFullEventKeepsAddressesAndImagesOnly) {
    const CrashRecordFixture fixture;
    const auto event = nativeCrashEventFromIps(fixture.text(), kRecordsProgram);
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["event_id"], "5a1b2c3d00004e5f8a9b0c1d2e3f4a5b");
    EXPECT_EQ((*event)["timestamp"], "2026-12-17T10:00:00.250Z");
    EXPECT_EQ((*event)["release"], "kestrovan@1.4.0+77");
    EXPECT_EQ((*event)["tags"]["capture_layer"], "native_stack");
    EXPECT_EQ((*event)["tags"]["desktop_os"], "linux");
    EXPECT_EQ((*event)["tags"]["native_exception"], "SIGSEGV");
    // From the outermost caller to the crash.
    const Json& frames = (*event)["exception"]["values"][0]["stacktrace"]["frames"];
    ASSERT_EQ(frames.size(), 3u);
    // The event turns the record's order round: the record's last frame, image 1 plus 0x40, comes
    // first here, and the crashing frame at 0x1f0 comes last.
    EXPECT_EQ(frames[0]["instruction_addr"], "0x555500000040");
    EXPECT_EQ(frames[1]["instruction_addr"], "0x7f0000000020");
    EXPECT_EQ(frames[2]["instruction_addr"], "0x5555000001f0");
    // Images in the order of first use.
    const Json& images = (*event)["debug_meta"]["images"];
    ASSERT_EQ(images.size(), 2u);
    // The crashing frame uses image 1, so the program comes before libc although usedImages lists
    // libc first.
    EXPECT_EQ(images[0]["type"], "elf");
    EXPECT_EQ(images[0]["debug_id"], "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
    EXPECT_EQ(images[0]["image_addr"], "0x555500000000");
    EXPECT_EQ(images[0]["image_size"], 0x1000);
    EXPECT_EQ(images[1]["debug_id"], "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(event->dump().find("kestrovan\""), std::string::npos) << "no image names or paths leave";
    EXPECT_EQ(event->dump().find("/opt/"), std::string::npos);
}

// Each case changes one thing in a fresh fixture. A wrong detail, such as a frame or the bundle
// info, costs only that detail, while a wrong process, path, report type or overall shape means no
// event at all.
TEST(NativeCrashRecords, ConversionTable) {
    struct Case {
        std::string name;
        std::function<void(CrashRecordFixture&)> change;
        bool converts;
        std::function<void(const Json&)> check;
    };
    const std::vector<Case> cases = {
        {"incident from the body", [](CrashRecordFixture& f) { f.header.erase("incident_id"); f.body["incident"] = "00112233445566778899AABBCCDDEEFF"; },
         true, [](const Json& e) { EXPECT_EQ(e["event_id"], "00112233445566778899aabbccddeeff"); }},
        {"no build number", [](CrashRecordFixture& f) { f.body["bundleInfo"].erase("CFBundleVersion"); }, true,
         [](const Json& e) { EXPECT_EQ(e["release"], "kestrovan-native@unknown"); }},
        {"bundle info not an object", [](CrashRecordFixture& f) { f.body["bundleInfo"] = "1.4.0"; }, true,
         [](const Json& e) { EXPECT_EQ(e["release"], "kestrovan-native@unknown"); }},
        {"bad frames skipped",
         [](CrashRecordFixture& f) {
             // The five additions follow three good frames, so a count of 3 shows that a bad frame
             // is passed over without ending the walk. Offset 0x1000 equals the size of image 1,
             // so it is the first offset that no longer lies inside it.
             Json& frames = f.body["threads"][0]["frames"];
             frames.push_back(Json{{"imageIndex", 2}, {"imageOffset", 1}});          // no such image
             frames.push_back(Json{{"imageIndex", 0}, {"imageOffset", -1}});         // negative offset
             frames.push_back(Json{{"imageIndex", 1}, {"imageOffset", 0x1000}});     // not inside the image
             frames.push_back(Json{{"imageIndex", 1.0}, {"imageOffset", 1}});        // not an integer
             frames.push_back("frame");
         },
         true, [](const Json& e) { EXPECT_EQ(e["exception"]["values"][0]["stacktrace"]["frames"].size(), 3u); }},
        {"only the first 100 frames",
         [](CrashRecordFixture& f) {
             Json frames = Json::array();
             // Frames 100 to 149 use another image than the ones before. If any of them were read,
             // a second image would turn up in the event, so the image count shows that it is the
             // outer callers that are cut.
             for (int i = 0; i < 150; ++i) frames.push_back(Json{{"imageIndex", i < 100 ? 0 : 1}, {"imageOffset", i}});
             f.body["threads"][0]["frames"] = frames;
         },
         true,
         [](const Json& e) {
             EXPECT_EQ(e["exception"]["values"][0]["stacktrace"]["frames"].size(), 100u);
             EXPECT_EQ(e["debug_meta"]["images"].size(), 1u);
         }},
        {"a frame outside every image keeps its address",
         [](CrashRecordFixture& f) {
             Json& frames = f.body["threads"][0]["frames"];
             // Placed at the front, this is the crashing frame, and address 0 is a valid value for
             // it. With the -4 frame dropped, three old frames and this one make four, and the
             // former crashing frame moves to index 2.
             frames.insert(frames.begin(), Json{{"address", 0}});
             frames.push_back(Json{{"address", -4}});  // not an address
         },
         true,
         [](const Json& e) {
             const Json& frames = e["exception"]["values"][0]["stacktrace"]["frames"];
             ASSERT_EQ(frames.size(), 4u);
             EXPECT_EQ(frames.back()["instruction_addr"], "0x0");  // the crashing frame comes last
             EXPECT_EQ(frames[2]["instruction_addr"], "0x5555000001f0");
             EXPECT_EQ(e["debug_meta"]["images"].size(), 2u);
         }},
        {"other exception kind not tagged", [](CrashRecordFixture& f) { f.body["exception"]["type"] = "SIGKILL"; }, true,
         [](const Json& e) { EXPECT_FALSE(e["tags"].contains("native_exception")); }},
        {"another process", [](CrashRecordFixture& f) { f.body["procName"] = "Firefox"; }, false, {}},
        {"another path", [](CrashRecordFixture& f) { f.body["procPath"] = "/usr/bin/kestrovan"; }, false, {}},
        {"another report type", [](CrashRecordFixture& f) { f.header["bug_type"] = "288"; }, false, {}},
        {"report type as a number", [](CrashRecordFixture& f) { f.header["bug_type"] = 309; }, false, {}},
        {"no valid frame", [](CrashRecordFixture& f) { f.body["threads"][0]["frames"] = Json::array({Json{{"imageIndex", 9}, {"imageOffset", 0}}}); }, false, {}},
        {"faulting thread out of range", [](CrashRecordFixture& f) { f.body["faultingThread"] = 1; }, false, {}},
        {"images not a list", [](CrashRecordFixture& f) { f.body["usedImages"] = Json::object(); }, false, {}},
        {"header not an object", [](CrashRecordFixture& f) { f.header = Json::array(); }, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CrashRecordFixture fixture;
        c.change(fixture);
        const auto event = nativeCrashEventFromIps(fixture.text(), kRecordsProgram);
        // ASSERT leaves the test body at once, so one wrong outcome here also ends the cases after
        // it.
        ASSERT_EQ(event.has_value(), c.converts);
        // The refused cases carry an empty check, and calling an empty std::function throws.
        if (event && c.check) c.check(*event);
    }
    // The header alone has no newline and so no second document; the next line has one that does
    // not parse. Both give no event.
    EXPECT_FALSE(nativeCrashEventFromIps(CrashRecordFixture().header.dump(), kRecordsProgram)) << "no body";
    EXPECT_FALSE(nativeCrashEventFromIps(CrashRecordFixture().header.dump() + "\n{not json", kRecordsProgram));
}

// Evidence is a smaller set of facts taken from the first frame and a few fields, and it needs no
// usable stack. A fact that cannot be read leaves out its own tag, except the module, which
// becomes "unknown". A record from another path still gives nothing.
TEST(NativeCrashRecords, EvidenceTable) {
    struct Case {
        std::string name;
        std::function<void(CrashRecordFixture&)> change;
        Json tags;  // null: no evidence
    };
    const std::vector<Case> cases = {
        {"all facts", [](CrashRecordFixture&) {},
         Json{{"native_source", "linux_crash"}, {"native_module", "kestrovan"}, {"native_code", "SIGSEGV"}, {"native_offset", "1f0"},
              {"native_app_version", "1.4.0"}}},
        {"module outside the allow-list", [](CrashRecordFixture& f) { f.body["usedImages"][1]["name"] = "libsecret-project.so"; },
         Json{{"native_source", "linux_crash"}, {"native_module", "unknown"}, {"native_code", "SIGSEGV"}, {"native_offset", "1f0"},
              {"native_app_version", "1.4.0"}}},
        {"odd containers",
         [](CrashRecordFixture& f) {
             // These three changes remove the code, the version and the offset in turn. The
             // frame's image index is untouched, so the module is still known.
             f.body["exception"] = "SIGSEGV";
             f.body["bundleInfo"] = Json::array();
             f.body["threads"][0]["frames"][0]["imageOffset"] = -5;
         },
         Json{{"native_source", "linux_crash"}, {"native_module", "kestrovan"}}},
        {"first frame not an object", [](CrashRecordFixture& f) { f.body["threads"][0]["frames"][0] = 3; },
         Json{{"native_source", "linux_crash"}, {"native_module", "unknown"}, {"native_code", "SIGSEGV"}, {"native_app_version", "1.4.0"}}},
        {"another path", [](CrashRecordFixture& f) { f.body["procPath"] = "/tmp/kestrovan"; }, Json()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CrashRecordFixture fixture;
        c.change(fixture);
        const auto tags = NativeCrashEvidence::parse(fixture.text(), kRecordsProgram);
        // A default Json is null, which keeps "no evidence expected" apart from an empty set of
        // tags.
        if (c.tags.is_null()) {
            EXPECT_FALSE(tags);
            continue;
        }
        ASSERT_TRUE(tags);
        EXPECT_EQ(*tags, c.tags);
    }
}

// Checks three limits of a scan: at most 5 results, at most 20 records read, and at most 2,000
// folder entries looked at. The folder is emptied between the parts so that earlier files do not
// count towards the next limit.
TEST(NativeCrashRecords, ScanLimits) {
    testkit::ScopedSupportDir support;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QByteArray good = QByteArray::fromStdString(CrashRecordFixture().text());
    CrashRecordFixture frameless;
    // Without frames a record cannot become a full event, but it still matches by name, process
    // and path, so it is read and counted.
    frameless.body["threads"][0]["frames"] = Json::array();
    const QByteArray failing = QByteArray::fromStdString(frameless.text());

    // 7 matching records: 5 full events.
    for (int i = 0; i < 7; ++i) writeCrashRecord(support.path(), QString("Kestrovan-%1-1.crash").arg(i), good, now - 60'000);
    const NativeCrashScanResult seven = scanNativeCrashEventsNow(scanInputFor(support.path(), now - 3'600'000));
    // The seven files share one incident id, yet five results come back: the scan does not merge
    // records with equal ids.
    EXPECT_EQ(seven.results.size(), 5u);
    QDir(nativeCrashRecordsDirectory(support.path())).removeRecursively();

    // 25 records that all fail to convert: only 20 are read; the evidence scan keeps 5.
    for (int i = 0; i < 25; ++i) writeCrashRecord(support.path(), QString("Kestrovan-%1-2.crash").arg(i), failing, now - 60'000);
    const NativeCrashScanResult failed = scanNativeCrashEventsNow(scanInputFor(support.path(), now - 3'600'000));
    EXPECT_TRUE(failed.results.empty());
    // Records that fail count towards the limit of 20 too, so a folder full of unusable files
    // cannot keep the scan reading.
    EXPECT_EQ(failed.recordsRead.size(), 20);
    EXPECT_EQ(scanNativeCrashEvidenceNow(scanInputFor(support.path(), now - 3'600'000)).results.size(), 5u);
    QDir(nativeCrashRecordsDirectory(support.path())).removeRecursively();

    // Past 2,000 entries the scan stops: of 2,100 old records, the one made recent counts only when it
    // is among the first 2,000 in listing order.
    const QString directory = nativeCrashRecordsDirectory(support.path());
    // These are two hours old while the scan looks back one hour, so none of them qualifies until
    // its time is changed.
    for (int i = 0; i < 2'100; ++i) writeCrashRecord(support.path(), QString("Kestrovan-%1-3.crash").arg(i), good, now - 7'200'000);
    QStringList listed;
    DIR* listing = ::opendir(QFile::encodeName(directory).constData());
    ASSERT_NE(listing, nullptr);
    // The order must come from readdir, not from the file names, since it depends on the file
    // system. The test relies on it staying the same when the scan lists the folder, which is why
    // only modification times are changed afterwards.
    while (const struct dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) listed.append(QFile::decodeName(entry->d_name));
    ::closedir(listing);
    ASSERT_EQ(listed.size(), 2'100);
    // Index 2,000 is the 2,001st entry, just past the limit, so even a recent file there is not
    // seen.
    setCrashRecordTime(directory + "/" + listed[2'000], now - 60'000);
    EXPECT_TRUE(scanNativeCrashEventsNow(scanInputFor(support.path(), now - 3'600'000)).recordsRead.isEmpty());
    // Index 1,999 is the 2,000th entry and the last one looked at. The file after it is still
    // recent, so a result of exactly 1 proves both sides of the limit.
    setCrashRecordTime(directory + "/" + listed[1'999], now - 60'000);
    EXPECT_EQ(scanNativeCrashEventsNow(scanInputFor(support.path(), now - 3'600'000)).results.size(), 1u);
}

TEST(NativeCrashRecords, OversizedAndMalformedRecords) {
    testkit::ScopedSupportDir support;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QByteArray good = QByteArray::fromStdString(CrashRecordFixture().text());

    // One byte over 2 MiB: skipped by both scans.
    QByteArray large = good;
    // 2 MiB is 2,097,152 bytes, and this makes one more. The padding is spaces after the body,
    // which JSON allows, so nothing but the size can be the reason for skipping the file.
    large.append(QByteArray(2'097'153 - large.size(), ' '));
    writeCrashRecord(support.path(), "Kestrovan-1-1.crash", large, now - 60'000);
    EXPECT_TRUE(scanNativeCrashEventsNow(scanInputFor(support.path(), now - 3'600'000)).recordsRead.isEmpty());
    EXPECT_TRUE(scanNativeCrashEvidenceNow(scanInputFor(support.path(), now - 3'600'000)).recordsRead.isEmpty());
    QFile::remove(nativeCrashRecordsDirectory(support.path()) + "/Kestrovan-1-1.crash");

    // Not UTF-8: the full scan skips it, the evidence scan reads it with replacement.
    QByteArray broken = good;
    // Takes off the body's closing brace, so that one more member can be added with two bytes that
    // UTF-8 does not allow. The rest of the record stays good.
    broken.chop(1);
    broken.append(",\"note\":\"\xff\xfe\"}");
    writeCrashRecord(support.path(), "Kestrovan-2-1.crash", broken, now - 60'000);
    EXPECT_TRUE(scanNativeCrashEventsNow(scanInputFor(support.path(), now - 3'600'000)).results.empty());
    const NativeCrashScanResult evidence = scanNativeCrashEvidenceNow(scanInputFor(support.path(), now - 3'600'000));
    ASSERT_EQ(evidence.results.size(), 1u);
    EXPECT_EQ(evidence.results[0]["native_code"], "SIGSEGV");

    // Other names, links and folders are not records; no support folder scans nothing.
    const QString directory = nativeCrashRecordsDirectory(support.path());
    QFile::remove(directory + "/Kestrovan-2-1.crash");
    // Each of these has good content and a recent time, so only its name or kind keeps it out: a
    // wrong ending, a lower-case first letter, a link to a good file, and a folder with a matching
    // name.
    writeCrashRecord(support.path(), "Kestrovan-3-1.ips", good, now - 60'000);
    writeCrashRecord(support.path(), "kestrovan-3-2.crash", good, now - 60'000);
    const QString target = writeCrashRecord(support.path(), "target.txt", good, now - 60'000);
    ASSERT_TRUE(QFile::link(target, directory + "/Kestrovan-3-3.crash"));
    QDir().mkpath(directory + "/Kestrovan-3-4.crash");
    EXPECT_TRUE(scanNativeCrashEventsNow(scanInputFor(support.path(), now - 3'600'000)).recordsRead.isEmpty());
    EXPECT_TRUE(scanNativeCrashEventsNow(scanInputFor(support.path() + "/missing", now - 3'600'000)).recordsRead.isEmpty());
}

// A service on a temporary support folder whose uploads are refused, so what it queues stays there.
struct IngestionFixture {
    // Members are destroyed in reverse order, so the service goes first, while its server and
    // support folder still exist. Keep it declared last.
    testkit::ScopedSupportDir support;
    testkit::StandinServer server;
    std::unique_ptr<CrashReportingService> service;

    explicit IngestionFixture(bool refuseUploads = true, QString program = kRecordsProgram) {
        EXPECT_TRUE(server.start({.arguments = {"--crash-key", "pubkey42", "--crash-project", "42"}}));
        // Each upload is answered with 503, so the events stay in the queue folder where queued()
        // can find them. This is set up before the service exists, so no upload can get in ahead
        // of it.
        if (refuseUploads) server.writeFaults(Json::array({Json{{"method", "POST"}, {"path", "/api/42/envelope/"}, {"status", 503}}}));
        const QString folder = support.path();
        CrashReportingService::Options options{[folder] { return folder; }, QStringLiteral("http://pubkey42@127.0.0.1:%1/42").arg(server.port())};
        options.crashRecordsProgramPath = std::move(program);
        service = std::make_unique<CrashReportingService>(options);
        EXPECT_TRUE(service->loadPreference());
    }
    QString checkpoint() const { return support.filePath("native-crash-checkpoint.json"); }
    // Opening with WriteOnly replaces earlier content, and the QFile closes and flushes when the
    // function returns, so the text is on disk before run() is called.
    void writeCheckpoint(const QByteArray& text) const {
        QFile file(checkpoint());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    void writeCheckpointAt(qint64 epochMs) const {
        // The time is given in UTC, for which Qt writes a closing Z; the service's own checkpoints
        // are checked for the same form.
        writeCheckpoint(QByteArray::fromStdString(
            Json{{"version", 1}, {"since", QDateTime::fromMSecsSinceEpoch(epochMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString()}}.dump()));
    }
    void run() {
        // The current generation has to be passed, since a run with an older one does nothing. The
        // task may finish with captures still on their way to the queue, so run() also waits for
        // these; otherwise queued() could be read too early.
        testkit::awaitTask(service->ingestNativeCrashes(service->generation()));
        EXPECT_TRUE(testkit::waitUntil([&] { return service->pendingCaptures() == 0; }, 10000));
    }
    std::vector<Json> queued() const {
        std::vector<Json> events;
        const DiagnosticQueue queue(support.filePath("diagnostic-queue"));
        for (const QString& file : queue.list())
            if (auto event = queue.read(file)) events.push_back(std::move(*event));
        return events;
    }
};

// The record is the same in each case, one minute old, so only the checkpoint decides whether it
// is queued. With none, or one that is refused, the run sends nothing and starts afresh with a new
// checkpoint.
TEST(NativeCrashIngestion, CheckpointDecidesWhatIsRead) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QByteArray good = QByteArray::fromStdString(CrashRecordFixture().text());
    struct Case {
        std::string name;
        std::optional<QByteArray> checkpoint;  // none: no file
        size_t queued;
    };
    const QByteArray earlier = QByteArray::fromStdString(
        Json{{"version", 1}, {"since", QDateTime::fromMSecsSinceEpoch(now - 3'600'000, Qt::UTC).toString(Qt::ISODateWithMs).toStdString()}}.dump());
    QByteArray padded = earlier;
    // Spaces after the opening brace keep the JSON valid while bringing the file to exactly 1,024
    // bytes, the first size refused. The copy below is one byte shorter and accepted.
    padded.insert(1, QByteArray(1'024 - earlier.size(), ' '));
    QByteArray justFits = earlier;
    justFits.insert(1, QByteArray(1'023 - earlier.size(), ' '));
    QByteArray versionTwo = earlier;
    // dump() puts no space after the colon, so this text is found and replaced.
    versionTwo.replace("\"version\":1", "\"version\":2");
    const std::vector<Case> cases = {
        {"first run", std::nullopt, 0},
        {"earlier checkpoint", earlier, 1},
        {"1,023 bytes", justFits, 1},
        {"1,024 bytes", padded, 0},
        {"version 2", versionTwo, 0},
        {"since not a date", QByteArray(R"({"version":1,"since":"yesterday"})"), 0},
        {"not JSON", QByteArray("{\"version\":1,"), 0},
        {"later than now", QByteArray::fromStdString(Json{{"version", 1}, {"since", "2099-01-01T00:00:00.000Z"}}.dump()), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IngestionFixture f;
        writeCrashRecord(f.support.path(), "Kestrovan-1-1.crash", good, now - 60'000);
        if (c.checkpoint) f.writeCheckpoint(*c.checkpoint);
        f.run();
        EXPECT_EQ(f.queued().size(), c.queued);
        // A new checkpoint is always written.
        QFile file(f.checkpoint());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const Json checkpoint = Json::parse(file.readAll().toStdString());
        EXPECT_EQ(checkpoint["version"], 1);
        // The new checkpoint must be about now or later; the second of slack allows for times that
        // are rounded down.
        EXPECT_GE(QDateTime::fromString(QString::fromStdString(checkpoint["since"].get<std::string>()), Qt::ISODateWithMs).toMSecsSinceEpoch(), now - 1000);
        EXPECT_TRUE(checkpoint["since"].get<std::string>().ends_with("Z"));
    }
}

TEST(NativeCrashIngestion, ModificationTimesAgainstTheCheckpoint) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QByteArray good = QByteArray::fromStdString(CrashRecordFixture().text());
    {
        SCOPED_TRACE("exactly at the checkpoint, then a second later");
        IngestionFixture f;
        // Integer division cuts the time to a whole second, so that the checkpoint and the file
        // time are equal even where milliseconds are not kept.
        const qint64 checkpoint = (now - 3'600'000) / 1000 * 1000;
        f.writeCheckpointAt(checkpoint);
        // A file dated exactly at the checkpoint counts as already handled; only a later one is
        // read. The two incident ids show which of them was queued.
        writeCrashRecord(f.support.path(), "Kestrovan-1-1.crash", good, checkpoint);
        CrashRecordFixture later;
        later.header["incident_id"] = "00000000-0000-0000-0000-000000000002";
        writeCrashRecord(f.support.path(), "Kestrovan-2-1.crash", QByteArray::fromStdString(later.text()), checkpoint + 1000);
        f.run();
        const auto events = f.queued();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["event_id"], "00000000000000000000000000000002");
    }
    {
        SCOPED_TRACE("a 30-day-old checkpoint reads the last 14 days");
        IngestionFixture f;
        // The 64-bit literal is needed: 30 days are 2,592,000,000 ms, more than a 32-bit int can
        // hold.
        f.writeCheckpointAt(now - 30LL * 86'400'000);
        // Twenty days old is later than the checkpoint but outside the 14-day look-back, so this
        // record is not sent. The next one, ten days old, is.
        writeCrashRecord(f.support.path(), "Kestrovan-1-1.crash", good, now - 20LL * 86'400'000);
        CrashRecordFixture recent;
        recent.header["incident_id"] = "00000000-0000-0000-0000-000000000010";
        writeCrashRecord(f.support.path(), "Kestrovan-2-1.crash", QByteArray::fromStdString(recent.text()), now - 10LL * 86'400'000);
        f.run();
        const auto events = f.queued();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["event_id"], "00000000000000000000000000000010");
        // The run deletes what it read and what is older than the look-back; nothing else was there.
        EXPECT_TRUE(QDir(nativeCrashRecordsDirectory(f.support.path())).entryList(QDir::Files).isEmpty());
    }
}

// The records folder is shared by every copy of the editor (the build tree, an installed tree): a
// record another copy wrote is sent once, by the copy that starts first, and never deleted unsent.
TEST(NativeCrashIngestion, ARecordOfAnotherCopyIsSentOnceAndNeverDeletedUnsent) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    IngestionFixture f;
    f.writeCheckpointAt(now - 3'600'000);
    CrashRecordFixture own, other, stranger;
    own.header["incident_id"] = "00000000-0000-0000-0000-000000000001";
    // The other copy's record differs in path and version, the stranger's in process name. The
    // first is still sent, while the stranger's gives no event.
    other.header["incident_id"] = "00000000-0000-0000-0000-000000000002";
    other.body["procPath"] = "/home/someone/.local/lib/kestrovan/bin/kestrovan";
    other.body["bundleInfo"] = Json{{"CFBundleShortVersionString", "0.9.0"}, {"CFBundleVersion", "12"}};
    stranger.header["incident_id"] = "00000000-0000-0000-0000-000000000003";
    stranger.body["procName"] = "Firefox";
    writeCrashRecord(f.support.path(), "Kestrovan-1-1.crash", QByteArray::fromStdString(own.text()), now - 60'000);
    writeCrashRecord(f.support.path(), "Kestrovan-2-2.crash", QByteArray::fromStdString(other.text()), now - 50'000);
    writeCrashRecord(f.support.path(), "Kestrovan-3-3.crash", QByteArray::fromStdString(stranger.text()), now - 40'000);
    f.run();
    std::vector<Json> events = f.queued();
    // The test does not rely on the order in which the queue lists its files, so it sorts by id
    // before comparing.
    std::sort(events.begin(), events.end(), [](const Json& a, const Json& b) { return a["event_id"] < b["event_id"]; });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event_id"], "00000000000000000000000000000001");
    EXPECT_EQ(events[1]["event_id"], "00000000000000000000000000000002");
    // The other copy's event keeps its own release.
    EXPECT_EQ(events[1]["release"], "kestrovan@0.9.0+12");
    // The stranger's record is gone too, although it gave no event.
    EXPECT_TRUE(QDir(nativeCrashRecordsDirectory(f.support.path())).entryList(QDir::Files).isEmpty());

    // The other copy starting later finds nothing left to send twice.
    const QString folder = f.support.path();
    CrashReportingService::Options options{[folder] { return folder; }, QStringLiteral("http://pubkey42@127.0.0.1:%1/42").arg(f.server.port())};
    options.crashRecordsProgramPath = "/home/someone/.local/lib/kestrovan/bin/kestrovan";
    // The old service must be gone before the new one is built. Assigning directly would construct
    // the second while the first still worked on the same folder.
    f.service.reset();
    f.service = std::make_unique<CrashReportingService>(options);
    ASSERT_TRUE(f.service->loadPreference());
    f.run();
    // Both events are still in the queue folder from the first run, as their uploads were refused,
    // so a count of 2 means that nothing was added.
    EXPECT_EQ(f.queued().size(), 2u);
}

TEST(NativeCrashIngestion, EvidenceWhenNoRecordConverts) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    IngestionFixture f;
    f.writeCheckpointAt(now - 3'600'000);
    CrashRecordFixture frameless;
    // Offset 0x9999 lies beyond the image's size of 0x1000, so the only frame is dropped and no
    // full event is possible. The evidence does not check that bound and keeps module and offset.
    // Seven such records give five events, the limit of the evidence scan.
    frameless.body["threads"][0]["frames"] = Json::array({Json{{"imageIndex", 1}, {"imageOffset", 0x9999}}});
    for (int i = 0; i < 7; ++i)
        writeCrashRecord(f.support.path(), QString("Kestrovan-%1-1.crash").arg(i), QByteArray::fromStdString(frameless.text()), now - 60'000);
    f.run();
    const auto events = f.queued();
    ASSERT_EQ(events.size(), 5u);
    for (const Json& event : events) {
        EXPECT_EQ(event["platform"], "native");
        EXPECT_EQ(event["release"], "kestrovan-native@1.4.0");
        EXPECT_EQ(event["tags"]["native_source"], "linux_crash");
        EXPECT_EQ(event["tags"]["native_module"], "kestrovan");
        EXPECT_EQ(event["tags"]["native_offset"], "9999");
        EXPECT_EQ(event["tags"]["failure_operation"], "nativeCrash");
        const Json& value = event["exception"]["values"][0];
        EXPECT_EQ(value["type"], "NativeProcessFailure");
        EXPECT_EQ(value["mechanism"], (Json{{"type", "os_crash_record"}, {"handled", false}}));
    }
}

// Switching off raises two questions: what a run already under way may still write, and what a run
// from an earlier generation may do. Neither may leave new data behind.
TEST(NativeCrashIngestion, SwitchingOffStopsTheRunAndLeavesNoCheckpoint) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    IngestionFixture f;
    f.writeCheckpointAt(now - 3'600'000);
    writeCrashRecord(f.support.path(), "Kestrovan-1-1.crash", QByteArray::fromStdString(CrashRecordFixture().text()), now - 60'000);
    // The run goes to its worker; reporting is switched off before it comes back.
    auto run = f.service->ingestNativeCrashes(f.service->generation());
    // The switch is awaited before the run itself, so the run finishes when reporting is already
    // off. It must then neither queue its event nor write the checkpoint back.
    testkit::awaitTask(f.service->changeEnabled(false));
    testkit::awaitTask(std::move(run));
    EXPECT_FALSE(QFile::exists(f.checkpoint()));
    EXPECT_TRUE(f.queued().empty());
    EXPECT_FALSE(QFileInfo::exists(f.support.filePath("native-diagnostics")));
    // A run of an older generation does nothing at all.
    IngestionFixture g;
    g.writeCheckpointAt(now - 3'600'000);
    testkit::awaitTask(g.service->ingestNativeCrashes(g.service->generation() - 1));
    QFile file(g.checkpoint());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The old time is still in the file; a run that had done its work would have replaced it with
    // a newer one.
    EXPECT_EQ(Json::parse(file.readAll().toStdString())["since"],
              QDateTime::fromMSecsSinceEpoch(now - 3'600'000, Qt::UTC).toString(Qt::ISODateWithMs).toStdString());
}

// An address no program maps (below the kernel's lowest mapping), as a wild code pointer holds.
constexpr uintptr_t kWildCodeAddress = 0x40;

// Calls the code at `address`. Not inlined, and not a tail call, so that the call's return address
// lies in this function.
[[gnu::noinline]] void callThrough(uintptr_t address) {
    // Reading the target through a volatile keeps the compiler from knowing its value, so the call
    // to a null address is really made and not optimised on the grounds that it is undefined.
    volatile uintptr_t target = address;
    reinterpret_cast<void (*)()>(target)();
    // Work after the call is what prevents a tail call. Should the call ever return, the abort
    // ends the child with SIGABRT, and the parent, which expects SIGSEGV, fails.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::abort();
}

// The child of the crash test: the handler writes to the given support folder, then the process
// crashes the way it is told.
TEST(NativeCrashChild, Run) {
    const QString support = qEnvironmentVariable(kCrashChildSupportVariable);
    if (support.isEmpty()) GTEST_SKIP() << "runs only as the child of the crash record test";
    NativeCrashHandler::install({nativeCrashRecordsDirectory(support), "1.4.0", "77"});
    const QString way = qEnvironmentVariable(kCrashChildWayVariable);
    if (way == "abort") std::abort();
    if (way == "null call") callThrough(0);
    if (way == "wild call") callThrough(kWildCodeAddress);
    // Reached for "null" and for any other value not named above. The volatile store must be
    // carried out, so the process faults inside this function.
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

struct CrashChildOutcome {
    QProcess::ExitStatus status;
    int signal;
};

CrashChildOutcome runCrashChild(const QString& support, const QString& way) {
    QProcess child;
    // The child starts from the parent's whole environment, so that settings it may need to load
    // and run are kept, with just the two variables added.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kCrashChildSupportVariable, support);
    environment.insert(kCrashChildWayVariable, way);
    child.setProcessEnvironment(environment);
    // The filter limits the child to the one test that crashes; without it the child would run the
    // whole suite and start children of its own.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=NativeCrashChild.Run"});
    EXPECT_TRUE(child.waitForStarted(10000));
    EXPECT_TRUE(child.waitForFinished(60000));
    // QProcess reports the signal as the exit code of a crashed child.
    return {child.exitStatus(), child.exitCode()};
}

TEST(NativeCrashHandler, ASignalInAChildWritesARecord) {
    struct Case {
        QString way;
        int signal;
        const char* name;
    };
    // "null" matches none of the ways named in the child, so it ends in the null write.
    for (const Case& c : {Case{"null", SIGSEGV, "SIGSEGV"}, Case{"abort", SIGABRT, "SIGABRT"}}) {
        SCOPED_TRACE(c.name);
        testkit::ScopedSupportDir support;
        const CrashChildOutcome outcome = runCrashChild(support.path(), c.way);
        EXPECT_EQ(outcome.status, QProcess::CrashExit);
        // Writing the record must not swallow the crash: the child still has to die of the signal
        // that started it.
        EXPECT_EQ(outcome.signal, c.signal);

        const QString directory = nativeCrashRecordsDirectory(support.path());
        const QStringList records = QDir(directory).entryList({"Kestrovan-*.crash"}, QDir::Files);
        ASSERT_EQ(records.size(), 1);
        const QString path = directory + "/" + records[0];
        // The record holds program paths and addresses, so neither the group nor others may read
        // or write it.
        EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        const qsizetype newline = text.indexOf('\n');
        ASSERT_GT(newline, 0);
        const Json header = Json::parse(text.left(newline).toStdString());
        const Json body = Json::parse(text.mid(newline + 1).toStdString());
        EXPECT_EQ(header["bug_type"], "309");
        // 36 characters are 32 hex digits and 4 hyphens; conversion later removes the hyphens to
        // form the event id.
        EXPECT_EQ(header["incident_id"].get<std::string>().size(), 36u);
        EXPECT_EQ(body["procName"], "Kestrovan");
        // The handler stores the path with links resolved, so the expected value has to be made
        // canonical too.
        EXPECT_EQ(QString::fromStdString(body["procPath"].get<std::string>()), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        EXPECT_EQ(body["exception"]["type"], c.name);
        EXPECT_EQ(body["bundleInfo"]["CFBundleShortVersionString"], "1.4.0");
        EXPECT_EQ(body["bundleInfo"]["CFBundleVersion"], "77");
        EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(body["captureTime"].get<std::string>()), Qt::ISODateWithMs).isValid());
        const Json& images = body["usedImages"];
        const Json& frames = body["threads"][body["faultingThread"].get<size_t>()]["frames"];
        ASSERT_GE(frames.size(), 2u);
        // The converter drops a frame whose index or offset is out of range, so each frame written
        // here must keep within its image.
        for (const Json& frame : frames) {
            const size_t index = frame["imageIndex"].get<size_t>();
            ASSERT_LT(index, images.size());
            EXPECT_LT(frame["imageOffset"].get<uint64_t>(), images[index]["size"].get<uint64_t>());
        }
        // The crash of a null write lies in this test program itself.
        if (c.way == "null") EXPECT_EQ(images[frames[0]["imageIndex"].get<size_t>()]["name"], QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString());
        const std::string uuid = images[0]["uuid"].get<std::string>();
        EXPECT_EQ(uuid.size(), 36u) << "the program has a GNU build id";
    }
}

Json readOnlyCrashRecordBody(const QString& support) {
    const QString directory = nativeCrashRecordsDirectory(support);
    const QStringList records = QDir(directory).entryList({"Kestrovan-*.crash"}, QDir::Files);
    EXPECT_EQ(records.size(), 1);
    // Returns null when there is no record, because a function with a result cannot use ASSERT;
    // the caller checks for an object before going on.
    if (records.isEmpty()) return Json();
    QFile file(directory + "/" + records[0]);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    return Json::parse(text.mid(text.indexOf('\n') + 1).toStdString());
}

// A call through a null or wild pointer faults at an address outside every image, where the unwinder
// cannot go on: the record still names that address and the callers from the one that made the call.
TEST(NativeCrashHandler, ACallToNoCodeKeepsItsAddressAndItsCallers) {
    struct Case {
        QString way;
        uint64_t address;
    };
    for (const Case& c : {Case{"null call", 0}, Case{"wild call", kWildCodeAddress}}) {
        SCOPED_TRACE(c.way.toStdString());
        testkit::ScopedSupportDir support;
        const CrashChildOutcome outcome = runCrashChild(support.path(), c.way);
        EXPECT_EQ(outcome.status, QProcess::CrashExit);
        EXPECT_EQ(outcome.signal, SIGSEGV);
        const Json body = readOnlyCrashRecordBody(support.path());
        ASSERT_TRUE(body.is_object());
        const Json& frames = body["threads"][body["faultingThread"].get<size_t>()]["frames"];
        ASSERT_GE(frames.size(), 3u) << frames.dump();
        // The whole frame is compared, so it must hold the address alone, with no image index or
        // offset.
        EXPECT_EQ(frames[0], Json({{"address", c.address}}));
        // The caller (callThrough), then its own callers, all in this program or its libraries.
        const Json& images = body["usedImages"];
        const std::string program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
        ASSERT_TRUE(frames[1].contains("imageIndex")) << frames.dump();
        EXPECT_EQ(images[frames[1]["imageIndex"].get<size_t>()]["name"], program);
        int inProgram = 0;
        for (size_t i = 1; i < frames.size(); ++i) {
            ASSERT_TRUE(frames[i].contains("imageIndex")) << frames.dump();
            if (images[frames[i]["imageIndex"].get<size_t>()]["name"] == program) ++inProgram;
        }
        // The unwinder has to get past callThrough into its caller; a count of 1 would mean the
        // walk stopped at the first return address.
        EXPECT_GE(inProgram, 2) << "callThrough and the test's body";

        // Read back, the event ends in the faulting address.
        const auto event = nativeCrashEventFromIps(
            QByteArray("{\"bug_type\":\"309\",\"incident_id\":\"5A1B2C3D-0000-4E5F-8A9B-0C1D2E3F4A5B\"}\n").toStdString() + body.dump(),
            QString::fromStdString(body["procPath"].get<std::string>()));
        ASSERT_TRUE(event);
        const Json& sent = (*event)["exception"]["values"][0]["stacktrace"]["frames"];
        // Equal counts up to the limit of 100 mean that no frame was dropped in conversion.
        ASSERT_EQ(sent.size(), std::min<size_t>(frames.size(), 100));
        EXPECT_EQ(sent.back()["instruction_addr"], c.address == 0 ? "0x0" : "0x40");
    }
}

TEST(NativeCrashHandler, ARecordReadBackReachesTheStandin) {
    testkit::ScopedSupportDir child;
    runCrashChild(child.path(), "null");
    const QStringList records = QDir(nativeCrashRecordsDirectory(child.path())).entryList({"Kestrovan-*.crash"}, QDir::Files);
    ASSERT_EQ(records.size(), 1);

    // Uploads are not refused here, so the event must pass through the queue and reach the server.
    IngestionFixture f(false, QString());
    // The checkpoint lies an hour back, which puts the record, just written and then copied, on
    // its later side.
    f.writeCheckpointAt(QDateTime::currentMSecsSinceEpoch() - 3'600'000);
    QDir().mkpath(nativeCrashRecordsDirectory(f.support.path()));
    // The file keeps its name, because the scan takes only names of the form Kestrovan-*.crash.
    ASSERT_TRUE(QFile::copy(nativeCrashRecordsDirectory(child.path()) + "/" + records[0],
                            nativeCrashRecordsDirectory(f.support.path()) + "/" + records[0]));
    f.run();
    ASSERT_TRUE(testkit::waitUntil([&] { return f.server.readJsonLines("crash-events.jsonl").size() == 1; }, 20000));
    const Json event = f.server.readJsonLines("crash-events.jsonl")[0]["event"];
    EXPECT_EQ(event["tags"]["capture_layer"], "native_stack");
    EXPECT_EQ(event["tags"]["desktop_os"], "linux");
    EXPECT_EQ(event["tags"]["native_exception"], "SIGSEGV");
    EXPECT_EQ(event["release"], "kestrovan@1.4.0+77");
    const Json& frames = event["exception"]["values"][0]["stacktrace"]["frames"];
    ASSERT_GE(frames.size(), 2u);
    const Json& images = event["debug_meta"]["images"];
    ASSERT_GE(images.size(), 1u);
    for (const Json& image : images) EXPECT_EQ(image["type"], "elf");
    // The crashing frame comes last and lies in the first image used (this program).
    const uint64_t crashAddress = std::stoull(frames.back()["instruction_addr"].get<std::string>(), nullptr, 16);
    const uint64_t base = std::stoull(images[0]["image_addr"].get<std::string>(), nullptr, 16);
    EXPECT_GE(crashAddress, base);
    // The end is exclusive, the same bound that the converter applies to offsets within an image.
    EXPECT_LT(crashAddress, base + images[0]["image_size"].get<uint64_t>());
    // What was read is gone.
    EXPECT_TRUE(QDir(nativeCrashRecordsDirectory(f.support.path())).entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace kestrovan
