/*
 * Checks a watchdog that pings the UI thread from a worker and writes a hang event to the
 * diagnostic queue folder when the answers stay away too long. The test thread plays the UI
 * thread: processing events answers the pings, and sleeping makes the stall or hang. A shared
 * fixture builds a monitor with shortened thresholds and counts the calls of its tag provider,
 * which tells a test that pings were answered. Two tests go through the crash reporting service
 * instead, to check that it creates the monitor and feeds it. Outcomes are read from the queue
 * folder and the stall callback.
 */
#include "app/diagnostics/crash_reporting_service.h"
#include "app/util/background_task.h"
#include "app/diagnostics/diagnostic_queue.h"
#include "app/diagnostics/ui_responsiveness_monitor.h"

#include "tests/support/await_task.h"
#include "tests/support/standin_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <stdexcept>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

// Thresholds scaled down twentyfold, with a watcher gap that a loaded machine does not reach.
UiWatchdogTiming quickWatchdogTiming() { return {.tickMs = 50, .thresholds = {.watcherGapMs = 1'000, .stallMs = 500, .hangMs = 1'500}}; }

Json hangTemplateForTest() {
    return Json{{"platform", "native"},
                {"level", "error"},
                {"tags", Json{{"failure_operation", "uiUnresponsive"}, {"hang_state", "unrecovered"}}},
                {"exception", Json{{"values", Json::array({Json{{"type", "UiUnresponsive"}}})}}}};
}

// Opens the folder afresh on each call, so waitUntil can poll it while the watcher writes. A file
// the queue cannot read is skipped, so the size counts readable events rather than files.
std::vector<Json> queuedHangEvents(const QString& directory) {
    std::vector<Json> events;
    const DiagnosticQueue queue(directory);
    for (const QString& file : queue.list())
        if (auto event = queue.read(file)) events.push_back(std::move(*event));
    return events;
}

// A monitor on a temporary queue folder whose UI thread answers with playback tags.
struct MonitorFixture {
    testkit::ScopedSupportDir support;
    QString queueDirectory = support.filePath("diagnostic-queue");
    // Counts provider calls. Tests take it as the number of pings answered, so a replacement
    // provider must count too.
    std::atomic<int> answers{0};
    std::vector<qint64> stalls;
    std::function<QMap<QString, QString>()> provider = [this] {
        ++answers;
        return QMap<QString, QString>{{"playback_state", "paused"}, {"project_path", "/home/ana/ride"}};
    };
    // The last member, so it is destroyed first, while the provider, the stall list and the folder
    // it works with still exist.
    std::unique_ptr<UiResponsivenessMonitor> monitor;

    // The monitor gets a lambda that looks up the provider at each call, so a test can replace it
    // after the monitor is built. Leaving out the queue picks the fixture's folder, while a null
    // QString is handed on as it is, which gives the case without a folder.
    void make(Json hangTemplate = hangTemplateForTest(), std::optional<QString> queue = std::nullopt) {
        monitor = std::make_unique<UiResponsivenessMonitor>([this](qint64 ms) { stalls.push_back(ms); }, [this] { return provider(); },
                                                            std::move(hangTemplate), queue.value_or(queueDirectory), quickWatchdogTiming());
    }
    // Foreground and started, with a few pings answered.
    void startAnswering() {
        // A new monitor counts as backgrounded, and no pings go out in that state, so this comes
        // first.
        monitor->setBackgrounded(false);
        runInBackground(monitor->start(), "Starting the watchdog");
        ASSERT_TRUE(testkit::waitUntil([&] { return answers >= 3; }, 10'000));
    }
    // Sleeps on the calling thread without processing events, so no ping is answered meanwhile.
    // The 2,500 ms used below are 1,000 ms past the hang threshold.
    static void blockUiThread(int ms) { QThread::msleep(ms); }
};

TEST(UiResponsivenessMonitor, AnUnrecoveredHangIsWrittenByTheWatcher) {
    MonitorFixture f;
    f.make();
    f.monitor->updateContextTags(Json{{"active_activity", "export"}, {"user_name", "ana"}});
    f.startAnswering();
    f.blockUiThread(2'500);
    ASSERT_TRUE(testkit::waitUntil([&] { return queuedHangEvents(f.queueDirectory).size() == 1; }, 5'000));
    // The answer that finally comes reports no stall on top.
    ASSERT_TRUE(testkit::waitUntil([&] { return f.answers >= 6; }, 5'000));
    // The stall threshold is 500 ms, so this block would count as a stall as well if the written
    // hang did not take its place.
    EXPECT_TRUE(f.stalls.empty());
    const Json event = queuedHangEvents(f.queueDirectory)[0];
    const std::string id = event["event_id"];
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(event.contains("timestamp"));
    EXPECT_EQ(event["exception"], hangTemplateForTest()["exception"]);
    const Json& tags = event["tags"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : tags.items()) keys.push_back(key);
    // ordered_json keeps the order of insertion, so this fixes both the set and the order:
    // template tags, duration, the provider's tag, then the activity and its age. project_path and
    // user_name were handed in too and must have been filtered out.
    EXPECT_EQ(keys, (std::vector<std::string>{"failure_operation", "hang_state", "stall_duration_ms", "playback_state", "active_activity",
                                              "activity_age_ms"}));
    // The duration is taken when the hang is written, not when the block ends: at least the 1,500
    // ms threshold, and under 1,700 ms, which leaves four 50 ms ticks for noticing it. A value
    // near 2,500 would mean the event had waited for the answer.
    const long long duration = std::stoll(tags["stall_duration_ms"].get<std::string>());
    EXPECT_GE(duration, 1'500);
    EXPECT_LT(duration, 1'700);
    EXPECT_EQ(tags["playback_state"], "paused");
    EXPECT_EQ(tags["active_activity"], "export");
    EXPECT_GT(std::stoll(tags["activity_age_ms"].get<std::string>()), 0);
    EXPECT_EQ(event.dump().find("/home/ana"), std::string::npos);
    EXPECT_EQ(event.dump().find("user_name"), std::string::npos);
}

TEST(UiResponsivenessMonitor, HangsThatCannotBeWrittenAreDropped) {
    struct Case {
        std::string name;
        std::function<void(MonitorFixture&)> make;
        bool holdLock = false;
    };
    // Json() is a null template and QString() a null path, so those two cases lack something
    // needed to write. The full queue and the held lock leave the monitor complete and block the
    // write itself.
    const std::vector<Case> cases = {
        {"a full queue",
         [](MonitorFixture& f) {
             QDir().mkpath(f.queueDirectory);
             for (int i = 0; i < 50; ++i) {
                 QFile file(f.queueDirectory + QString("/%1.json").arg(i, 32, 10, QLatin1Char('0')));
                 ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                 file.write("{}");
             }
             f.make();
         }},
        {"no template", [](MonitorFixture& f) { f.make(Json()); }},
        {"no queue folder", [](MonitorFixture& f) { f.make(hangTemplateForTest(), QString()); }},
        {"the writer lock held by another process", [](MonitorFixture& f) { f.make(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorFixture f;
        c.make(f);
        QProcess holder;
        if (c.holdLock) {
            QDir().mkpath(f.queueDirectory);
            // The shell command runs only once flock has the lock, so the first output proves it
            // is held. The 30 s sleep outlasts the waits that follow: at most 10 s to start
            // answering, the 2.5 s block and 5 s for more answers, 17.5 s in all.
            holder.start("flock", {"-x", f.queueDirectory + "/write.lock", "-c", "echo locked; sleep 30"});
            ASSERT_TRUE(holder.waitForReadyRead(10'000));
        }
        // Counted after the case's own setup, so the 50 prepared files belong to the baseline and
        // an added file would change it.
        const int before = int(QDir(f.queueDirectory).entryList({"*.json"}, QDir::Files).size());
        f.startAnswering();
        f.blockUiThread(2'500);
        ASSERT_TRUE(testkit::waitUntil([&] { return f.answers >= 6; }, 5'000));
        runInBackground(f.monitor->stop(), "Stopping the watchdog");  // waits for the watcher, so a write under way would be done
        EXPECT_EQ(QDir(f.queueDirectory).entryList({"*.json"}, QDir::Files).size(), before);
        if (c.holdLock) {
            holder.kill();
            holder.waitForFinished();
        }
    }
}

TEST(UiResponsivenessMonitor, StatesAndAStopDuringTheSpawn) {
    MonitorFixture f;
    f.make();
    EXPECT_EQ(f.monitor->state(), UiResponsivenessMonitor::State::created);
    EXPECT_TRUE(f.monitor->isBackgrounded());
    f.monitor->setBackgrounded(false);
    runInBackground(f.monitor->start(), "Starting the watchdog");
    // The worker's port arrives through the event loop, which has not run yet, so the state cannot
    // have reached running.
    EXPECT_EQ(f.monitor->state(), UiResponsivenessMonitor::State::starting);
    // Stopped before its port arrived: nothing of that worker is acted on.
    runInBackground(f.monitor->stop(), "Stopping the watchdog");
    EXPECT_EQ(f.monitor->state(), UiResponsivenessMonitor::State::stopped);
    EXPECT_FALSE(f.monitor->hasWorker());
    const int generation = f.monitor->generation();
    // The worker's thread has ended, so whatever it posted is delivered now.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.answers, 0);
    EXPECT_EQ(f.monitor->state(), UiResponsivenessMonitor::State::stopped);
    EXPECT_EQ(f.monitor->generation(), generation);

    // A later start runs a new worker; a second start does nothing.
    runInBackground(f.monitor->start(), "Starting the watchdog");
    const int running = f.monitor->generation();
    runInBackground(f.monitor->start(), "Starting the watchdog");
    EXPECT_EQ(f.monitor->generation(), running);
    ASSERT_TRUE(testkit::waitUntil([&] { return f.monitor->state() == UiResponsivenessMonitor::State::running && f.answers >= 1; }, 10'000));

    // A failing spawn leaves no worker; the next start may try again.
    MonitorFixture g;
    g.make();
    g.monitor->setSpawnFailureForTesting(true);
    runInBackground(g.monitor->start(), "Starting the watchdog");
    EXPECT_FALSE(g.monitor->hasWorker());
    // A failed spawn goes back to created, not to stopped, and leaves nothing that would make the
    // next start return early.
    EXPECT_EQ(g.monitor->state(), UiResponsivenessMonitor::State::created);
    g.monitor->setSpawnFailureForTesting(false);
    g.startAnswering();
}

TEST(UiResponsivenessMonitor, MessagesOnTheUiThread) {
    MonitorFixture f;
    f.make();
    f.startAnswering();
    const int generation = f.monitor->generation();
    // A stall message is a list of the duration in milliseconds and a map of tags. The secret tag
    // is there to be filtered out.
    const QVariantList stall{QVariant(qint64(12'000)), QVariantMap{{"playback_state", "playing"}, {"secret", "x"}}};

    f.monitor->receive(generation - 1, stall);  // an earlier worker's
    EXPECT_TRUE(f.stalls.empty());
    // Each of these misses the shape of a stall message: plain text, a list of one, a list whose
    // first item is no number, a bare map and a bool.
    for (const QVariant& odd : {QVariant(QString("ping")), QVariant(QVariantList{QVariant(1)}), QVariant(QVariantList{QVariant("a"), QVariantMap{}}),
                                QVariant(QVariantMap{{"playback_state", "playing"}}), QVariant(true)})
        f.monitor->receive(generation, odd);
    EXPECT_TRUE(f.stalls.empty());

    // In the background a stall is not reported, but its tags are still kept, without the secret
    // one.
    f.monitor->setBackgrounded(true);
    f.monitor->receive(generation, stall);
    EXPECT_TRUE(f.stalls.empty());
    EXPECT_EQ(f.monitor->lastStallTags(), (QMap<QString, QString>{{"playback_state", "playing"}}));

    f.monitor->setBackgrounded(false);
    f.monitor->receive(generation, stall);
    EXPECT_EQ(f.stalls, (std::vector<qint64>{12'000}));

    // A provider that throws still gets its pings answered, with no tags: no hang follows.
    f.provider = [&f]() -> QMap<QString, QString> {
        ++f.answers;
        throw std::runtime_error("no state");
    };
    const int before = f.answers;
    // Forty answers at one per 50 ms tick take about 2,000 ms, longer than the 1,500 ms hang
    // threshold, so unanswered pings would have left an event by then.
    ASSERT_TRUE(testkit::waitUntil([&] { return f.answers >= before + 40; }, 20'000));
    EXPECT_TRUE(queuedHangEvents(f.queueDirectory).empty());
}

TEST(UiResponsivenessMonitor, InTheBackgroundNoPingsAreSent) {
    MonitorFixture f;
    f.make();
    f.startAnswering();
    f.monitor->setBackgrounded(true);
    QCoreApplication::processEvents();
    const int before = f.answers;
    // Long enough for a hang to be written if pings were still going out.
    f.blockUiThread(2'500);
    QCoreApplication::processEvents();
    EXPECT_LE(f.answers, before + 1);  // at most the ping already on its way
    EXPECT_TRUE(queuedHangEvents(f.queueDirectory).empty());
}

// The service's watchdog on a real thread with the application's own times.
TEST(UiResponsivenessMonitor, ATwelveSecondBlockIsCapturedOnce) {
    testkit::ScopedSupportDir support;
    testkit::StandinServer server;
    ASSERT_TRUE(server.start({.arguments = {"--crash-key", "pubkey42", "--crash-project", "42"}}));
    // Sending fails with 503, so the captured event stays in the queue folder, where the test can
    // read it.
    server.writeFaults(Json::array({Json{{"method", "POST"}, {"path", "/api/42/envelope/"}, {"status", 503}}}));
    const QString folder = support.path();
    CrashReportingService service({[folder] { return folder; }, QStringLiteral("http://pubkey42@127.0.0.1:%1/42").arg(server.port())});
    int answers = 0;
    const int owner = 0;
    // The third ping finds the UI thread busy for 12 s, so that ping is answered 12 s late.
    service.setContextTagsProvider(&owner, [&answers] {
        // Calls 1 and 2 answer "playing". Call 3 sleeps first and then answers "paused", so a
        // paused tag in the event would show that it took the late answer's tags.
        if (++answers == 3) QThread::msleep(12'000);
        return QMap<QString, QString>{{"playback_state", answers < 3 ? "playing" : "paused"}, {"export_active", "false"}};
    });
    // Not observing the lifecycle yet: no watchdog.
    ASSERT_TRUE(service.loadPreference());
    EXPECT_EQ(service.monitor(), nullptr);
    service.setObservingLifecycle(true);
    service.startResponsivenessMonitor();
    ASSERT_NE(service.monitor(), nullptr);
    EXPECT_FALSE(service.monitor()->isBackgrounded());
    ASSERT_TRUE(testkit::waitUntil([&] { return answers >= 3; }, 10'000));
    const DiagnosticQueue queue(support.filePath("diagnostic-queue"));
    ASSERT_TRUE(testkit::waitUntil([&] { return queue.list().size() == 1 && service.pendingCaptures() == 0; }, 10'000));
    const Json event = *queue.read(queue.list()[0]);
    EXPECT_EQ(event["tags"]["failure_operation"], "uiUnresponsive");
    EXPECT_EQ(event["tags"]["playback_state"], "playing") << "the tags of the answer before the block";
    EXPECT_EQ(event["tags"]["export_active"], "false");
    const long long duration = std::stoll(event["tags"]["stall_duration_ms"].get<std::string>());
    EXPECT_GE(duration, 11'000);
    EXPECT_LE(duration, 13'000);
    EXPECT_NE(event["exception"]["values"][0]["type"].get<std::string>().find("UiUnresponsive"), std::string::npos);
    // The provider holds a reference to answers, which is declared after the service and so
    // destroyed before it.
    service.clearContextTagsProvider(&owner);
}

}  // namespace
}  // namespace kestrovan

namespace kestrovan {
namespace {

// The service's own watchdog: started only once the lifecycle is observed, told the lifecycle and the
// activities, and writing hangs from the service's template.
TEST(UiResponsivenessMonitor, TheServiceWiresLifecycleAndActivities) {
    testkit::ScopedSupportDir support;
    const QString folder = support.path();
    CrashReportingService::Options options{[folder] { return folder; }, QStringLiteral("http://pubkey42@127.0.0.1:9/42")};
    options.watchdogTiming = quickWatchdogTiming();
    CrashReportingService service(options);
    ASSERT_TRUE(service.loadPreference());
    service.startResponsivenessMonitor();
    EXPECT_EQ(service.monitor(), nullptr) << "not before the lifecycle is observed";

    service.setObservingLifecycle(false);
    service.startResponsivenessMonitor();
    ASSERT_NE(service.monitor(), nullptr);
    UiResponsivenessMonitor* monitor = service.monitor();
    EXPECT_TRUE(monitor->isBackgrounded()) << "inactive at the start counts as the background";
    service.startResponsivenessMonitor();
    EXPECT_EQ(service.monitor(), monitor) << "one monitor at a time";
    service.applicationBackgrounded(false);
    EXPECT_FALSE(monitor->isBackgrounded());

    int answers = 0;
    const int owner = 0;
    service.setContextTagsProvider(&owner, [&answers] {
        ++answers;
        return QMap<QString, QString>{{"video_clip_count", "4"}};
    });
    // Returns the function that ends the activity. It is called only after the event is checked,
    // so the export is active during the hang.
    const auto endExport = service.beginActivity(DiagnosticActivity::exportRun);
    ASSERT_TRUE(testkit::waitUntil([&] { return answers >= 3; }, 10'000));
    QThread::msleep(2'500);
    const QString queue = support.filePath("diagnostic-queue");
    ASSERT_TRUE(testkit::waitUntil([&] { return queuedHangEvents(queue).size() == 1; }, 5'000));
    const Json event = queuedHangEvents(queue)[0];
    EXPECT_EQ(event["tags"]["hang_state"], "unrecovered");
    EXPECT_EQ(event["tags"]["failure_operation"], "uiUnresponsive");
    EXPECT_EQ(event["tags"]["video_clip_count"], "4");
    EXPECT_EQ(event["tags"]["active_activity"], "export");
    // The template in hangTemplateForTest has no mechanism, so this value shows that the service's
    // own template was used.
    EXPECT_EQ(event["exception"]["values"][0]["mechanism"]["type"], "watchdog");
    endExport();
    service.clearContextTagsProvider(&owner);

    // Switching reporting off stops and forgets the watchdog.
    testkit::awaitTask(service.changeEnabled(false));
    EXPECT_EQ(service.monitor(), nullptr);
}

}  // namespace
}  // namespace kestrovan
