/*
 * Tests the desktop analytics client from outside, through its calls, the JSON state file it
 * writes and the requests a local server records. Once init has run, a tracked event goes into the
 * queue in memory, from there into the state file and into a delayed upload, and it leaves the
 * queue when the server has accepted it. Writes and uploads finish later than the calls that cause
 * them, so the tests await the writes or poll with waitUntil. The last two tests are a pair: the
 * second starts this same binary as a child that runs only the first, and kills it.
 */
#include "app/analytics/desktop_analytics.h"

#include "app/util/durable_files.h"
#include "tests/support/await_task.h"
#include "tests/support/stalling_http_server.h"
#include "tests/support/standin_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The keys come back in document order because ordered_json keeps insertion order, so comparing
// them with a list checks their order as well as their names.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// Parses strictly: empty or torn text makes Json::parse throw, which gtest reports as a failure of
// the calling test.
Json readState(const QString& directory) {
    const QByteArray bytes = readWholeFile(directory + "/analytics_state.json");
    return Json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

// Tests that leave out the server get a loopback port on which they start nothing, so their events
// are expected to stay queued. The lambda holds its own copy of the string, since the parameter
// may refer to a temporary.
DesktopAnalytics::Options optionsFor(const QString& directory, const QString& server = "http://127.0.0.1:9") {
    DesktopAnalytics::Options options;
    options.stateDirectory = directory;
    options.serverBaseUrl = [server] { return server; };
    options.appVersion = "1.2.3";
    options.buildNumber = "45";
    return options;
}

// The fraction takes three digits when the microseconds are whole milliseconds and six otherwise:
// 120000 gives .120, 0 gives .000 and 7 gives .000007.
TEST(AnalyticsEnvelope, TimestampsAndIdentifiers) {
    using namespace std::chrono;
    const auto at = [](qint64 micros) { return system_clock::time_point(microseconds(micros)); };
    const qint64 base = 1748770205LL * 1000000;  // 2025-06-01T09:30:05Z
    EXPECT_EQ(analyticsTimestamp(at(base + 123456)), "2025-06-01T09:30:05.123456Z");
    EXPECT_EQ(analyticsTimestamp(at(base + 120000)), "2025-06-01T09:30:05.120Z");
    EXPECT_EQ(analyticsTimestamp(at(base)), "2025-06-01T09:30:05.000Z");
    EXPECT_EQ(analyticsTimestamp(at(base + 7)), "2025-06-01T09:30:05.000007Z");

    // This is the form of a random UUID behind the prefix: the third group starts with the version
    // digit 4, and the fourth with 8, 9, a or b, which carry the variant bits.
    const QRegularExpression uuid("^evt_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = newAnalyticsId("evt_");
        EXPECT_TRUE(uuid.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200);
}

// Covers a first launch and a later one on the same directory. The inner block destroys the first
// instance before the second loads the file, as between two runs of the program.
TEST(DesktopAnalytics, FirstInitTracksTheOpeningEventsAndWritesTheStateInOrder) {
    QTemporaryDir dir;
    {
        DesktopAnalytics analytics(optionsFor(dir.path()));
        analytics.track("before_init");
        EXPECT_TRUE(analytics.queue().empty());
        analytics.init();
        // The state is on disk when init returns.
        const Json stored = readState(dir.path());
        EXPECT_EQ(keysOf(stored), (std::vector<std::string>{"installId", "enabled", "queue"}));
        EXPECT_EQ(stored["enabled"], true);
        EXPECT_EQ(analytics.queuedEventNames(), (QStringList{"app_first_opened", "session_started", "app_opened"}));
        analytics.init();
        EXPECT_EQ(analytics.queue().size(), 3u);

        const Json& envelope = analytics.queue().front();
        EXPECT_EQ(keysOf(envelope),
                  (std::vector<std::string>{"id", "event", "timestamp", "install_id", "session_id", "app", "properties"}));
        EXPECT_EQ(keysOf(envelope["app"]),
                  (std::vector<std::string>{"version", "build_number", "channel", "platform", "os_version"}));
        EXPECT_EQ(envelope["app"]["version"], "1.2.3");
        EXPECT_EQ(envelope["app"]["build_number"], "45");
        EXPECT_EQ(envelope["app"]["channel"], "prod");
        EXPECT_EQ(envelope["app"]["platform"], "linux");
        EXPECT_EQ(envelope["install_id"], analytics.installId().toStdString());
        EXPECT_TRUE(analytics.installId().startsWith("inst_"));
        EXPECT_TRUE(analytics.sessionId().startsWith("sess_"));
        EXPECT_TRUE(envelope["properties"]["session_age_seconds"].is_number_integer());
    }
    // A later launch keeps the install id and sends no "app_first_opened"; the queue survived.
    const std::string installId = readState(dir.path())["installId"];
    DesktopAnalytics again(optionsFor(dir.path()));
    again.init();
    EXPECT_EQ(again.installId().toStdString(), installId);
    // The stored queue goes first and this launch adds two events to its three, so the order of
    // tracking holds across launches.
    EXPECT_EQ(again.queuedEventNames(),
              (QStringList{"app_first_opened", "session_started", "app_opened", "session_started", "app_opened"}));
}

TEST(DesktopAnalytics, PropertiesKeepTheCallersOrderAndDropOnlyNoneAndEmpty) {
    QTemporaryDir dir;
    DesktopAnalytics analytics(optionsFor(dir.path()));
    analytics.init();
    // The name loses its outer blanks. A null variant and an empty string are left out, while
    // false and a single space count as values and stay. The session age comes last because the
    // caller gave none.
    analytics.track("  export_started ", {{"none", QVariant()}, {"empty", QString()}, {"flag", false}, {"space", " "}});
    const Json& first = analytics.queue().back();
    EXPECT_EQ(first["event"], "export_started");
    EXPECT_EQ(keysOf(first["properties"]), (std::vector<std::string>{"flag", "space", "session_age_seconds"}));
    EXPECT_EQ(first["properties"]["flag"], false);
    EXPECT_EQ(first["properties"]["space"], " ");

    // A caller's session age is replaced where it stands; lists, maps and numbers stay.
    analytics.track("zeta", {{"z", 0}, {"session_age_seconds", 999}, {"a", QVariantList{1, "two"}},
                             {"m", QVariantMap{{"k", 1.5}}}});
    const Json& second = analytics.queue().back();
    EXPECT_EQ(keysOf(second["properties"]), (std::vector<std::string>{"z", "session_age_seconds", "a", "m"}));
    // The session is far younger than 999 seconds, so a smaller number shows that the caller's
    // value was replaced.
    EXPECT_LT(second["properties"]["session_age_seconds"].get<qint64>(), 999);
    EXPECT_EQ(second["properties"]["a"], Json::parse(R"([1, "two"])"));
    EXPECT_EQ(second["properties"]["m"]["k"], 1.5);

    const auto count = analytics.queue().size();
    analytics.track("   ");
    EXPECT_EQ(analytics.queue().size(), count);

    // The account id rides along while set; blank clears it.
    analytics.setAccountId(" user-7 ");
    analytics.track("with_account");
    EXPECT_EQ(analytics.queue().back()["account_id"], "user-7");
    analytics.setAccountId("   ");
    analytics.track("without_account");
    EXPECT_FALSE(analytics.queue().back().contains("account_id"));
}

TEST(DesktopAnalytics, TheQueueKeepsTheNewestFiveHundred) {
    QTemporaryDir dir;
    DesktopAnalytics analytics(optionsFor(dir.path()));
    analytics.init();
    // init has already queued 3 events, so the loop adds 497 fillers. It stops on the queue's
    // size, so the number of opening events may change without harm.
    for (int i = 0; analytics.queue().size() < 500; ++i) analytics.track("filler");
    const std::string oldest = analytics.queue().front()["id"];
    const std::string second = analytics.queue()[1]["id"];
    analytics.track("the_501st");
    ASSERT_EQ(analytics.queue().size(), 500u);
    EXPECT_NE(analytics.queue().front()["id"], oldest);
    EXPECT_EQ(analytics.queue().front()["id"], second);
    EXPECT_EQ(analytics.queue().back()["event"], "the_501st");
    // track does not wait for its write, so without this the file could still hold an earlier
    // state.
    testkit::awaitTask(analytics.waitForStateWrites());
    // The file is the state as it stands, byte for byte what one JSON document of it dumps.
    Json expected = Json::object();
    // The assignments follow the key order of the file, because ordered_json dumps keys in
    // insertion order and the comparison below is byte for byte.
    expected["installId"] = analytics.installId().toStdString();
    expected["enabled"] = true;
    expected["queue"] = analytics.queue();
    EXPECT_EQ(readWholeFile(dir.path() + "/analytics_state.json").toStdString(), expected.dump());
}

// Only a missing file is a fresh state with analytics on. Whatever else cannot be read as ours may be
// a torn opt-out, so it loads as off, with a new install id and an empty queue, and is written back.
TEST(DesktopAnalytics, ADamagedStateFileLoadsAsOff) {
    // The first member names the case in failure messages, the second is the content of the file.
    // The two texts that start with @ are not content: they tell the loop below to make a FIFO or
    // a link instead.
    const std::vector<std::pair<const char*, QByteArray>> damaged{
        {"empty", ""},
        {"spaces", "   \n"},
        {"truncated", R"({"installId":"inst_x","enabled":tr)"},
        {"not json", "hello"},
        {"a list", "[1,2]"},
        {"enabled as text", R"({"installId":"inst_x","enabled":"yes","queue":[]})"},
        {"enabled missing", R"({"installId":"inst_x","queue":[]})"},
        // A queued event nested 100,000 deep would be copied and written out once per level.
        {"nested too deep", R"({"installId":"inst_x","enabled":true,"queue":[{"id":)" + QByteArray(100'000, '[') +
                                QByteArray(100'000, ']') + "}]}"},
        {"larger than any state", R"({"installId":"inst_x","enabled":true,"queue":[],"pad":")" +
                                      QByteArray(9 * 1024 * 1024, 'x') + "\"}"},
        // What is not a regular file is never read: a FIFO would block start-up, a device never ends.
        {"fifo", "@fifo"},
        {"link to /dev/zero", "@zero"},
    };
    for (const auto& [name, text] : damaged) {
        QTemporaryDir dir;
        const QString path = dir.path() + "/analytics_state.json";
        // Opening a FIFO for reading normally blocks until a writer comes, so an init that opened
        // this path would hang the test, not just fail it.
        if (text == "@fifo") ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (text == "@zero") ASSERT_TRUE(QFile::link("/dev/zero", path));
        else writeFileDurably(path, text);
        DesktopAnalytics analytics(optionsFor(dir.path()));
        analytics.init();
        EXPECT_FALSE(analytics.isEnabled()) << name;
        EXPECT_TRUE(analytics.queue().empty()) << name;
        analytics.track("dropped");
        EXPECT_TRUE(analytics.queue().empty()) << name;
        // The state written back has to stand as a regular file in place of the FIFO or the link,
        // or this read would not yield a JSON document.
        const Json stored = readState(dir.path());
        EXPECT_EQ(stored["enabled"], false) << name;
        EXPECT_TRUE(QString::fromStdString(stored["installId"]).startsWith("inst_")) << name;
    }

    // A readable file keeps its objects and drops what is not one.
    QTemporaryDir dir;
    // The 5 is dropped, so evt_b moves from index 2 to index 1 and the events of this launch
    // follow. As the file already holds an install id, this is no first launch and
    // app_first_opened is not among them.
    writeFileDurably(dir.path() + "/analytics_state.json",
                     R"({"installId":"inst_kept","enabled":true,"queue":[{"id":"evt_a"},5,{"id":"evt_b"}]})");
    DesktopAnalytics analytics(optionsFor(dir.path()));
    analytics.init();
    EXPECT_TRUE(analytics.isEnabled());
    EXPECT_EQ(analytics.installId(), "inst_kept");
    ASSERT_GE(analytics.queue().size(), 2u);
    EXPECT_EQ(analytics.queue()[0]["id"], "evt_a");
    EXPECT_EQ(analytics.queue()[1]["id"], "evt_b");
    EXPECT_EQ(analytics.queuedEventNames().mid(2), (QStringList{"session_started", "app_opened"}));
}

// A write that is slow to land must never overwrite the opt-out that follows it.
TEST(DesktopAnalytics, SwitchingOffWinsOverASlowEarlierWrite) {
    QTemporaryDir dir;
    auto options = optionsFor(dir.path());
    // The write callback holds references to these counters and may run outside the test's thread.
    // They are therefore atomic, and declared before analytics so that they outlive it.
    std::atomic<int> writes{0};
    std::atomic<int> overlapping{0};
    std::atomic<int> running{0};
    // The bytes go to a neighbouring file first and the rename then puts them in place, so the
    // state file itself is not rewritten piece by piece.
    const auto normal = [](const QString& path, const QByteArray& bytes) {
        writeFileDurably(path + ".tmp", bytes);
        renameReplacing(path + ".tmp", path);
    };
    options.writeState = [&, normal](const QString& path, const QByteArray& bytes) {
        // fetch_add returns the value before the addition, so anything above 0 means another write
        // is still inside this callback. Two at once could finish in the wrong order and leave the
        // older state on disk.
        if (running.fetch_add(1) > 0) ++overlapping;
        // Every write after the one of init is held back.
        if (writes.fetch_add(1) >= 1) QThread::msleep(150);
        normal(path, bytes);
        running.fetch_sub(1);
    };
    DesktopAnalytics analytics(options);
    analytics.init();
    // These events ask for writes that still say enabled. Such a write is held for 150 ms, so the
    // switch below normally arrives while one is under way, which is the case under test.
    analytics.track("tracked_while_on");
    analytics.track("tracked_while_on_again");
    testkit::awaitTask(analytics.setEnabled(false));
    EXPECT_EQ(readState(dir.path())["enabled"], false);
    EXPECT_TRUE(readState(dir.path())["queue"].empty());
    EXPECT_EQ(overlapping.load(), 0);
    EXPECT_FALSE(analytics.hasPendingFlush());
    // Nothing lands later either.
    QThread::msleep(400);
    // The sleep above outlasts two held writes (2 x 150 ms = 300 ms), and processEvents then
    // delivers what was posted to this thread meanwhile.
    QCoreApplication::processEvents();
    EXPECT_EQ(readState(dir.path())["enabled"], false);
    // Later asks made while one write runs fold into one more write.
    EXPECT_LE(writes.load(), 4);

    analytics.track("dropped_while_off");
    EXPECT_TRUE(analytics.queue().empty());
    testkit::awaitTask(analytics.setEnabled(true));
    // The queue was emptied by switching off, so the event that records the new preference is the
    // only one in it.
    EXPECT_EQ(analytics.queuedEventNames(), QStringList{"analytics_preference_changed"});
    EXPECT_EQ(analytics.queue().back()["properties"]["enabled"], true);
    testkit::awaitTask(analytics.waitForStateWrites());
    EXPECT_EQ(readState(dir.path())["enabled"], true);
    EXPECT_FALSE(pathExists(dir.path() + "/analytics_state.json.tmp"));
}

// An answer that never ends is cut off by the attempt's time limit: its 200 status is no acceptance,
// and the batch stays for the next attempt.
TEST(AnalyticsUpload, AnAnswerCutOffByTheTimeLimitKeepsTheQueue) {
    testkit::StallingHttpServer server(testkit::StallingHttpServer::Mode::trickle, 100);
    QTemporaryDir dir;
    auto options = optionsFor(dir.path(), server.baseUrl());
    options.flushDelay = 100ms;
    options.phaseTimeout = 600ms;
    DesktopAnalytics analytics(options);
    analytics.init();
    // The wait for the start has to come first: isFlushing is also false before the flush delay
    // has run out, and the second wait would then pass without any attempt.
    ASSERT_TRUE(testkit::waitUntil([&] { return analytics.isFlushing(); }, 5000));
    ASSERT_TRUE(testkit::waitUntil([&] { return !analytics.isFlushing(); }, 20000));
    EXPECT_GT(server.bodyBytesSent(), 0);
    EXPECT_EQ(analytics.queuedEventNames(), (QStringList{"app_first_opened", "session_started", "app_opened"}));
}

// An answer that never ends is cut off once it passes any acknowledgement's size, long before the
// attempt's time limit: nothing is accepted and the batch stays.
TEST(AnalyticsUpload, AnEndlessAnswerIsCutAtTheSizeCap) {
    testkit::StallingHttpServer server(testkit::StallingHttpServer::Mode::endless);
    QTemporaryDir dir;
    auto options = optionsFor(dir.path(), server.baseUrl());
    options.flushDelay = 100ms;
    options.phaseTimeout = 120s;  // only the size cap can end the attempt within the wait below
    DesktopAnalytics analytics(options);
    analytics.init();
    ASSERT_TRUE(testkit::waitUntil([&] { return analytics.isFlushing(); }, 5000));
    ASSERT_TRUE(testkit::waitUntil([&] { return !analytics.isFlushing(); }));
    // More than 1 MiB (1,048,576 bytes) must have left the server before the cut, so a cap far
    // below that would fail here.
    EXPECT_GT(server.bodyBytesSent(), 1024 * 1024);
    EXPECT_EQ(analytics.queuedEventNames(), (QStringList{"app_first_opened", "session_started", "app_opened"}));
}

// ---- Upload against the stand-in

struct UploadHarness {
    UploadHarness(std::chrono::milliseconds flushDelay = 2000ms) {
        // The ASSERT macros return from the function and cannot be used in a constructor, so a
        // failed start is recorded and the test goes on.
        EXPECT_TRUE(server.start({.arguments = {QStringLiteral("--record-bodies")}}));
        auto options = optionsFor(dir.path(), server.baseUrl());
        options.flushDelay = flushDelay;
        options.phaseTimeout = 600ms;
        analytics = std::make_unique<DesktopAnalytics>(options);
    }
    // Picks the analytics requests out of the server's log. Refused ones are included, which is
    // how the retry test counts attempts.
    std::vector<Json> uploads() {
        std::vector<Json> out;
        for (const Json& line : server.readJsonLines("requests.jsonl"))
            if (line["target"] == "/api/desktop/analytics") out.push_back(line);
        return out;
    }
    // Members are destroyed in reverse order, so the client goes first, while its server and its
    // state directory still exist.
    QTemporaryDir dir;
    testkit::StandinServer server;
    std::unique_ptr<DesktopAnalytics> analytics;
};

TEST(AnalyticsUpload, TwoSecondsAfterTheFirstEventOfABurstTheQueueIsSentAndCleared) {
    UploadHarness h;
    QElapsedTimer clock;
    clock.start();
    h.analytics->init();
    EXPECT_TRUE(h.analytics->hasPendingFlush());
    EXPECT_GT(h.analytics->msUntilFlush(), 1500);
    QThread::msleep(700);
    h.analytics->track("later_in_the_burst");  // does not restart the timer
    // 2000 ms less the 700 ms slept leaves at most 1300; a timer restarted by the new event would
    // show about 2000.
    EXPECT_LE(h.analytics->msUntilFlush(), 1300);
    ASSERT_TRUE(testkit::waitUntil([&] { return h.analytics->queue().empty(); }, 10000));
    EXPECT_GE(clock.elapsed(), 1900);

    const auto uploads = h.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["method"], "POST");
    EXPECT_EQ(uploads[0]["status"], 200);
    EXPECT_EQ(uploads[0]["headers"]["accept"], "application/json");
    EXPECT_EQ(uploads[0]["headers"]["content-type"], "application/json; charset=utf-8");
    const std::string body = uploads[0]["body"];
    EXPECT_EQ(uploads[0]["headers"]["content-length"], std::to_string(body.size()));
    const Json sent = Json::parse(body);
    EXPECT_EQ(keysOf(sent), std::vector<std::string>{"events"});
    ASSERT_EQ(sent["events"].size(), 4u);
    const auto stored = h.server.readJsonLines("analytics.jsonl");
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[3]["event"]["event"], "later_in_the_burst");
    testkit::awaitTask(h.analytics->waitForStateWrites());
    EXPECT_TRUE(readState(h.dir.path())["queue"].empty());
}

TEST(AnalyticsUpload, AFailingServerKeepsTheQueueAndTheUploadIsRetried) {
    UploadHarness h(200ms);
    // The fault answers two uploads with 500 and is then used up, so the third attempt is the
    // first that can succeed. Until then all three opening events must stay queued.
    h.server.writeFaults(Json::parse(R"([{"name": "down", "method": "POST", "path": "/api/desktop/analytics",
                                          "times": 2, "status": 500, "body": ""}])"));
    h.analytics->init();
    ASSERT_TRUE(testkit::waitUntil([&] { return h.uploads().size() >= 2; }, 5000));
    EXPECT_EQ(h.analytics->queue().size(), 3u);
    ASSERT_TRUE(testkit::waitUntil([&] { return h.analytics->queue().empty(); }, 5000));
    EXPECT_EQ(h.server.readJsonLines("analytics.jsonl").size(), 3u);
}

TEST(AnalyticsUpload, AnEventTrackedDuringTheUploadStaysForTheNextOne) {
    UploadHarness h(100ms);
    // The first upload is held for 400 ms and then handled normally, which leaves time to track an
    // event while it is under way.
    h.server.writeFaults(Json::parse(R"([{"name": "slow", "method": "POST", "path": "/api/desktop/analytics",
                                          "times": 1, "delayMs": 400, "passThrough": true}])"));
    h.analytics->init();
    ASSERT_TRUE(testkit::waitUntil([&] { return h.analytics->isFlushing(); }, 3000));
    h.analytics->track("during_upload");
    ASSERT_TRUE(testkit::waitUntil([&] { return !h.analytics->isFlushing(); }, 3000));
    // Only the events that were sent may go; clearing the whole queue on success would lose this
    // one.
    EXPECT_EQ(h.analytics->queuedEventNames(), QStringList{"during_upload"});
    testkit::awaitTask(h.analytics->waitForStateWrites());
    EXPECT_EQ(readState(h.dir.path())["queue"], Json(h.analytics->queue()));
    ASSERT_TRUE(testkit::waitUntil([&] { return h.analytics->queue().empty(); }, 3000));
    EXPECT_EQ(h.server.readJsonLines("analytics.jsonl").size(), 4u);
}

TEST(AnalyticsUpload, AServerThatNeverAnswersEndsTheAttempt) {
    UploadHarness h(100ms);
    h.server.writeFaults(Json::parse(R"([{"name": "silent", "method": "POST", "path": "/api/desktop/analytics",
                                          "times": 1, "noAnswer": true}])"));
    h.analytics->init();
    ASSERT_TRUE(testkit::waitUntil([&] { return h.analytics->isFlushing(); }, 3000));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(testkit::waitUntil([&] { return !h.analytics->isFlushing(); }, 4000));
    EXPECT_LT(clock.elapsed(), 2000);  // the phase limit of this harness is 0.6 s
    EXPECT_EQ(h.analytics->queue().size(), 3u);
    // The retry goes through.
    ASSERT_TRUE(testkit::waitUntil([&] { return h.analytics->queue().empty(); }, 4000));
}

TEST(AnalyticsUpload, EndingTheSessionTracksItAndUploads) {
    // With a delay of 60 s the scheduled upload cannot fall within the 4 s wait below, so an
    // emptied queue shows that endSession starts an upload itself.
    UploadHarness h(60000ms);
    h.analytics->init();
    h.analytics->endSession("app_detached");
    ASSERT_TRUE(testkit::waitUntil([&] { return h.analytics->queue().empty(); }, 4000));
    const auto stored = h.server.readJsonLines("analytics.jsonl");
    ASSERT_EQ(stored.size(), 4u);
    const Json& ended = stored.back()["event"];
    EXPECT_EQ(ended["event"], "session_ended");
    EXPECT_EQ(keysOf(ended["properties"]),
              (std::vector<std::string>{"reason", "session_duration_seconds", "session_age_seconds"}));
    EXPECT_EQ(ended["properties"]["reason"], "app_detached");

    // Switched off: nothing more is queued or sent.
    testkit::awaitTask(h.analytics->setEnabled(false));
    h.analytics->endSession("app_disposed");
    EXPECT_TRUE(h.analytics->queue().empty());
    EXPECT_FALSE(h.analytics->hasPendingFlush());
}

// ---- Killed while tracking

constexpr const char* kTrackerFolderVariable = "KESTROVAN_ANALYTICS_TRACKER_FOLDER";

// The child: tracks events as fast as it can until it is killed.
TEST(AnalyticsStateCrashTracker, Run) {
    // The crash test hands over its directory in this variable. In a plain run of the suite it is
    // unset and the test skips itself.
    const QString folder = qEnvironmentVariable(kTrackerFolderVariable);
    if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of the crash test";
    DesktopAnalytics analytics(optionsFor(folder));
    analytics.init();
    std::printf("ready\n");
    // Standard output is a pipe in the child and so buffered in blocks; without the flush the line
    // would stay in the buffer.
    std::fflush(stdout);
    for (int i = 0; i < 1000000; ++i) {
        // The padding makes the state large: 500 queued events hold 100,000 characters of it, so
        // writes take longer and a kill is more likely to hit one.
        analytics.track("tracked", {{"n", i}, {"padding", QString(200, 'x')}});
        if (i % 20 == 0) QCoreApplication::processEvents();
    }
}

// Kills a tracking child at random moments and checks the file after each kill. The rounds share
// one directory, so a later child starts from what its killed predecessor left.
TEST(AnalyticsStateCrash, AKilledTrackerAlwaysLeavesAReadableStateFile) {
    QTemporaryDir dir;
    auto* random = QRandomGenerator::global();
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < 20 && clock.elapsed() < 40000; ++round) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kTrackerFolderVariable, dir.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=AnalyticsStateCrashTracker.Run"});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(child.waitForReadyRead(10000));
        // bounded excludes its upper end, so the pause is 5 to 119 ms and the kills fall at
        // different points of the writing.
        QThread::msleep(static_cast<unsigned long>(random->bounded(5, 120)));
        child.kill();
        child.waitForFinished(10000);
        const QByteArray bytes = readWholeFile(dir.path() + "/analytics_state.json");
        // With exceptions switched off, broken text gives a discarded value, which is not an
        // object, so the assertion below can name the round.
        const Json state = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        ASSERT_TRUE(state.is_object()) << "round " << round;
        // A child that finds the file damaged writes it back as off, so this also catches damage
        // that a later child has already replaced with readable JSON.
        EXPECT_EQ(state["enabled"], true) << "round " << round;
        EXPECT_LE(state["queue"].size(), 500u);
    }
}

}  // namespace
}  // namespace kestrovan
