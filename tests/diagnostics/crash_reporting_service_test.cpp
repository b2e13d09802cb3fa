#include "app/diagnostics/crash_reporting_service.h"

#include "app/diagnostics/diagnostic_privacy_filter.h"
#include "app/diagnostics/durable_diagnostic_transport.h"
#include "app/diagnostics/escaped_error_hook.h"
#include "app/util/background_task.h"
#include "app/util/bounded_json.h"
#include "app/util/durable_files.h"
#include "app/util/server_settings.h"
#include "app/util/stack_trace.h"
#include "app/util/work_cancellation.h"

#include "tests/support/await_task.h"
#include "tests/support/standin_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kCouldNotStart = "Error reporting could not start. Editing is still available.";
constexpr const char* kNotSent = "Report was not sent. Check your connection or try after restarting.";
// These two variables carry the parent's support folder and DSN into the child process of the
// terminate test. The child test skips itself when the folder variable is empty, so a normal run
// of the whole suite does not abort there.
constexpr const char* kTerminateSupportVariable = "KESTROVAN_TEST_TERMINATE_SUPPORT";
constexpr const char* kTerminateDsnVariable = "KESTROVAN_TEST_TERMINATE_DSN";

// A file that is missing and one that is empty both give an empty array, so callers compare with
// the full expected text.
QByteArray readWholeTestFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A service on a temporary support folder, its DSN pointing at a stand-in that answers 503 unless told
// otherwise, so that captured events stay in the queue where the test reads them.
struct ReportingServiceFixture {
    // Members are destroyed in reverse order, so the service goes first, while the server and the
    // folder it works with still exist. Keep it declared last.
    testkit::ScopedSupportDir support;
    testkit::StandinServer server;
    std::unique_ptr<CrashReportingService> service;

    // The server must be running before the DSN is built, because the port comes from it. The
    // service is created but not loaded: each test calls loadPreference itself, which lets some of
    // them install hooks or make captures before the start. EXPECT is used since ASSERT cannot
    // return from a constructor.
    explicit ReportingServiceFixture(bool refuseUploads = true) {
        EXPECT_TRUE(server.start({.arguments = {"--crash-key", "pubkey42", "--crash-project", "42"}}));
        if (refuseUploads) server.writeFaults(Json::array({Json{{"method", "POST"}, {"path", "/api/42/envelope/"}, {"status", 503}}}));
        service = makeService(dsn());
    }
    QString dsn() const { return QStringLiteral("http://pubkey42@127.0.0.1:%1/42").arg(server.port()); }
    // The folder is captured by value, so the callback does not refer back to the fixture. Calling
    // this again gives a second service on the same folder, which is how the tests play a later
    // launch.
    std::unique_ptr<CrashReportingService> makeService(const QString& dsn) const {
        const QString folder = support.path();
        return std::make_unique<CrashReportingService>(CrashReportingService::Options{[folder] { return folder; }, dsn});
    }
    QString queueDirectory() const { return support.filePath("diagnostic-queue"); }
    // A fresh queue object is opened on the folder for each call, so the result comes from the
    // files present at that moment and not from the service's memory. Entries that read gives
    // nothing for are left out, so a size check counts readable events.
    std::vector<Json> queued() const {
        std::vector<Json> events;
        const DiagnosticQueue queue(queueDirectory());
        for (const QString& file : queue.list())
            if (auto event = queue.read(file)) events.push_back(std::move(*event));
        return events;
    }
    // Lets captures under way reach the queue (they finish on later turns of the event loop).
    void settle() { EXPECT_TRUE(testkit::waitUntil([&] { return service->pendingCaptures() == 0; }, 10000)); }
};

TEST(CrashReportingService, ADsnWithoutProjectCannotStart) {
    testkit::ScopedSupportDir support;
    const QString folder = support.path();
    CrashReportingService service({[folder] { return folder; }, QStringLiteral("http://pubkey42@127.0.0.1:9")});
    // Both values are taken before loading, so the test can show that a failed start leaves the
    // escaped error hook and the terminate handler as they were.
    const int hookBefore = EscapedErrorHook::token();
    const std::terminate_handler terminateBefore = std::get_terminate();
    EXPECT_TRUE(service.loadPreference());
    // The user's choice and the running state are separate: the choice stays on although the start
    // failed, and the status message tells the user why.
    EXPECT_TRUE(service.enabled());
    EXPECT_FALSE(service.started());
    EXPECT_EQ(service.statusMessage(), QString(kCouldNotStart));
    EXPECT_EQ(EscapedErrorHook::token(), hookBefore);
    EXPECT_EQ(std::get_terminate(), terminateBefore);
    // Nothing is captured and nothing is remembered of it.
    service.captureFailure(std::make_exception_ptr(std::runtime_error("x")), {}, FailureOperation::projectSave);
    EXPECT_EQ(service.pendingCaptures(), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(support.filePath("diagnostic-queue")));
}

TEST(CrashReportingService, PreferenceDecidesTheNextLaunch) {
    struct Case {
        const char* name;
        // nullopt means that no file is written at all, which counts as a new user and gives on.
        // Any content that is present has to be valid to give on.
        std::optional<QByteArray> file;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt, true},
        {"on", QByteArray(R"({"version":1,"enabled":true})"), true},
        {"off", QByteArray(R"({"version":1,"enabled":false})"), false},
        {"version 2", QByteArray(R"({"version":2,"enabled":true})"), false},
        {"enabled as text", QByteArray(R"({"version":1,"enabled":"true"})"), false},
        {"damaged", QByteArray(R"({"version":1,)"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ScopedSupportDir support;
        if (c.file) writeFileDurably(support.filePath("crash-reporting.json"), *c.file);
        const QString folder = support.path();
        CrashReportingService service({[folder] { return folder; }, QString()});
        service.loadPreference();
        EXPECT_EQ(service.enabled(), c.enabled);
        EXPECT_FALSE(service.started());  // an empty DSN never starts
    }
}

TEST(CrashReportingService, SwitchingOffTearsEverythingDown) {
    ReportingServiceFixture f;
    int earlierHookCalls = 0;
    // This hook has to be in place before loadPreference. The service then replaces it, and the
    // token comparison after switching off can show that this very hook came back.
    const int earlierToken = EscapedErrorHook::set([&](std::exception_ptr, const QString&) { ++earlierHookCalls; });
    const std::terminate_handler earlierTerminate = std::get_terminate();
    ASSERT_TRUE(f.service->loadPreference());
    ASSERT_TRUE(f.service->started());
    EXPECT_NE(EscapedErrorHook::token(), earlierToken);

    f.service->captureFailure(std::make_exception_ptr(std::runtime_error("x")), {}, FailureOperation::projectSave);
    f.settle();
    ASSERT_EQ(f.queued().size(), 1u);
    QDir().mkpath(f.support.filePath("native-diagnostics"));
    writeFileDurably(f.support.filePath("native-diagnostics/report.json"), "{}");
    writeFileDurably(f.support.filePath("native-crash-checkpoint.json"), "{}");

    int announcements = 0;
    f.service->addChangeListener([&] { ++announcements; });
    // The number is compared for growth and not for an exact step, so the service may raise it
    // more than once during one change.
    const int generation = f.service->generation();
    testkit::awaitTask(f.service->changeEnabled(false));
    EXPECT_FALSE(f.service->enabled());
    EXPECT_FALSE(f.service->started());
    EXPECT_FALSE(f.service->busy());
    EXPECT_FALSE(f.service->statusMessage().has_value());
    EXPECT_EQ(announcements, 2);
    EXPECT_GT(f.service->generation(), generation);
    EXPECT_FALSE(QFileInfo::exists(f.queueDirectory()));
    EXPECT_FALSE(QFileInfo::exists(f.support.filePath("native-diagnostics")));
    EXPECT_FALSE(QFileInfo::exists(f.support.filePath("native-crash-checkpoint.json")));
    // The comparison is byte for byte, so key order and the lack of spaces are part of the
    // expected file. The check after it makes sure that the temporary file used for writing is
    // gone.
    EXPECT_EQ(readWholeTestFile(f.support.filePath("crash-reporting.json")), R"({"version":1,"enabled":false})");
    EXPECT_FALSE(QFileInfo::exists(f.support.filePath("crash-reporting.json.tmp")));
    EXPECT_EQ(EscapedErrorHook::token(), earlierToken);
    EXPECT_EQ(std::get_terminate(), earlierTerminate);

    // Off captures nothing; the next launch stays off.
    f.service->captureFailure(std::make_exception_ptr(std::runtime_error("x")), {}, FailureOperation::projectSave);
    EXPECT_EQ(f.service->pendingCaptures(), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(f.queueDirectory()));
    // The DSN is usable here, so it is the saved file, and not a failed start, that keeps this
    // second service off.
    auto next = f.makeService(f.dsn());
    EXPECT_FALSE(next->loadPreference());
    EXPECT_FALSE(next->enabled());

    // On again builds everything anew.
    testkit::awaitTask(next->changeEnabled(true));
    EXPECT_TRUE(next->started());
    EXPECT_EQ(readWholeTestFile(f.support.filePath("crash-reporting.json")), R"({"version":1,"enabled":true})");
    // The second service goes before the hook is cleared. Clearing matters because the hook refers
    // to the local counter, which ends with this test while the hook slot lives on.
    next.reset();
    EscapedErrorHook::set({});
}

TEST(CrashReportingService, AFailedPreferenceWriteIsShown) {
    ReportingServiceFixture f;
    ASSERT_TRUE(f.service->loadPreference());
    // A folder where the temporary file must go.
    QDir().mkpath(f.support.filePath("crash-reporting.json.tmp"));
    testkit::awaitTask(f.service->changeEnabled(false));
    EXPECT_EQ(f.service->statusMessage(), QString("Could not save the reporting preference. Please try again."));
    EXPECT_FALSE(f.service->enabled());
    EXPECT_FALSE(QFileInfo::exists(f.support.filePath("crash-reporting.json")));
}

TEST(CrashReportingService, CapturesOnceAndNeverCancellations) {
    ReportingServiceFixture f;
    const auto error = std::make_exception_ptr(std::runtime_error("failed"));
    // Before the start nothing is captured, and the error is not remembered either.
    f.service->captureFailure(error, {}, FailureOperation::projectSave);
    ASSERT_TRUE(f.service->loadPreference());
    // The same exception object is reported twice under two operations and gives one event, filed
    // under the first. The cancellation adds none. The thrown text is not remembered in this way,
    // so its two reports give two events: 1 + 0 + 2 = 3.
    f.service->captureFailure(error, {}, FailureOperation::projectSave);
    f.service->captureFailure(error, {}, FailureOperation::projectOpen);
    f.service->captureFailure(std::make_exception_ptr(WorkCancelled()), {}, FailureOperation::exportVideo);
    const auto text = std::make_exception_ptr(QStringLiteral("thrown text"));
    f.service->captureFailure(text, {}, FailureOperation::projectList);
    f.service->captureFailure(text, {}, FailureOperation::projectList);
    f.settle();
    const auto events = f.queued();
    ASSERT_EQ(events.size(), 3u);
    int saves = 0, lists = 0;
    for (const Json& event : events) {
        // Each comparison adds 0 or 1, which counts events per operation without relying on the
        // order in which the queue lists them.
        saves += event["tags"]["failure_operation"] == "projectSave";
        lists += event["tags"]["failure_operation"] == "projectList";
        EXPECT_NE(event["tags"]["failure_operation"], "exportVideo");
    }
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(lists, 2);
}

TEST(CrashReportingService, EventsCarryTheirTagsInOrder) {
    ReportingServiceFixture f;
    ASSERT_TRUE(f.service->loadPreference());
    // An export is under way while the context below names autosave. The event must say autosave,
    // which shows that tags passed by the caller win over those taken from the running activity.
    auto endExport = f.service->beginActivity(DiagnosticActivity::exportRun);
    f.service->captureFailure(std::make_exception_ptr(FileSystemError("/home/ana/Videos/ride.mp4", ENOSPC)), currentStackTrace(),
                              FailureOperation::exportVideo,
                              {.contextTags = {{"active_activity", "autosave"}, {"export_active", "true"}, {"user_name", "ana"}},
                               .durationMs = 1200, .exitCode = 3});
    f.settle();
    endExport();
    const auto events = f.queued();
    ASSERT_EQ(events.size(), 1u);
    const Json& event = events[0];
    const Json& tags = event["tags"];
    EXPECT_EQ(tags["failure_operation"], "exportVideo");
    EXPECT_EQ(tags["active_activity"], "autosave");
    EXPECT_EQ(tags["export_active"], "true");
    EXPECT_EQ(tags["failure_reason"], "fileSystemFailed");
    EXPECT_EQ(tags["os_error_code"], std::to_string(ENOSPC));
    EXPECT_EQ(tags["child_exit_code"], "3");
    EXPECT_FALSE(tags.contains("stall_duration_ms"));  // only for stalls
    EXPECT_FALSE(tags.contains("user_name"));
    EXPECT_TRUE(tags.contains("process_rss_mb"));
    EXPECT_EQ(tags["capture_layer"], "ui_code");
    EXPECT_EQ(event["release"], ("kestrovan@" + appVersionSetting() + "+" + appBuildNumberSetting()).toStdString());
    EXPECT_EQ(event["environment"], "prod");
    const Json& value = event["exception"]["values"][0];
    EXPECT_EQ(value["type"], "kestrovan::FileSystemError");
    // The exception was built with a path, so its own message is replaced by a fixed sentence and
    // the useful part, ENOSPC, travels as a tag. The search through the whole dumped event at the
    // end also covers the stack frames and any other field.
    EXPECT_EQ(value["value"], "A file system operation failed; see the OS error code.");
    EXPECT_EQ(value["mechanism"], (Json{{"type", "operation"}, {"handled", true}}));
    EXPECT_FALSE(value["stacktrace"]["frames"].empty());
    EXPECT_EQ(event.dump().find("/home/ana"), std::string::npos);
}

TEST(CrashReportingService, ActivitiesNameTheLatest) {
    ReportingServiceFixture f;
    EXPECT_EQ(f.service->activityTags(), Json::object());
    auto endExport = f.service->beginActivity(DiagnosticActivity::exportRun);
    auto endSave = f.service->beginActivity(DiagnosticActivity::autosave);
    // With two activities open, the one begun last is named. Ending it brings the export back as
    // active and moves autosave to last_activity; ending the export leaves just last_activity.
    EXPECT_EQ(f.service->activityTags(), (Json{{"active_activity", "autosave"}}));
    endSave();
    EXPECT_EQ(f.service->activityTags(), (Json{{"active_activity", "export"}, {"last_activity", "autosave"}}));
    endExport();
    EXPECT_EQ(f.service->activityTags(), (Json{{"last_activity", "export"}}));
    // Calling an end function a second time must change nothing. If it counted again,
    // last_activity would go back from export to autosave.
    endSave();
    EXPECT_EQ(f.service->activityTags(), (Json{{"last_activity", "export"}}));
}

// The number goes into both the id and a tag, so different numbers give events that differ in
// each. For n = 7 the id is 31 zeros followed by 7, which makes the 32 digits an event id needs.
Json beforeSendEvent(int n, Json tags = Json::object()) {
    tags["child_exit_code"] = std::to_string(n);
    return Json{{"event_id", QStringLiteral("%1").arg(n, 32, 10, QLatin1Char('0')).toStdString()}, {"tags", tags}};
}

TEST(CrashReportingService, BeforeSendLimitsVolume) {
    {
        ReportingServiceFixture f;
        ASSERT_TRUE(f.service->loadPreference());
        // All of these events differ, so what stops the next one is the total for this service:
        // numbers 0 to 49 pass and number 50, the fifty-first event, is refused. The next block
        // uses a new fixture so that its count starts afresh.
        for (int n = 0; n < 50; ++n) EXPECT_TRUE(f.service->beforeSendFilter(beforeSendEvent(n)).has_value()) << n;
        EXPECT_FALSE(f.service->beforeSendFilter(beforeSendEvent(50)).has_value());
    }
    {
        ReportingServiceFixture f;
        ASSERT_TRUE(f.service->loadPreference());
        for (int n = 0; n < 5; ++n) {
            // These five events differ just in their stall time, and the filter treats them as
            // repeats of one problem. A sixth is refused even with another stall time and a memory
            // tag of its own, while an event with another number still passes, so the total was
            // not the reason.
            Json event = beforeSendEvent(1, Json{{"failure_operation", "uiUnresponsive"}, {"stall_duration_ms", std::to_string(100 + n)}});
            const auto kept = f.service->beforeSendFilter(event);
            ASSERT_TRUE(kept.has_value());
            EXPECT_TRUE((*kept)["tags"].contains("process_rss_mb"));
        }
        EXPECT_FALSE(f.service->beforeSendFilter(beforeSendEvent(1, Json{{"failure_operation", "uiUnresponsive"}, {"stall_duration_ms", "999"},
                                                                    {"process_rss_mb", "1"}}))
                         .has_value());
        EXPECT_TRUE(f.service->beforeSendFilter(beforeSendEvent(2)).has_value());

        // Crash evidence carries no memory tag, so its size is exact: 262,144 bytes pass, one more not.
        const auto evidenceOfSize = [](size_t bytes, int n) {
            Json event = Json{{"event_id", QStringLiteral("%1").arg(n, 32, 10, QLatin1Char('0')).toStdString()},
                              {"tags", {{"failure_operation", "nativeCrash"}, {"child_exit_code", std::to_string(n)}}},
                              {"exception", {{"values", Json::array({Json{{"type", "x"}, {"stacktrace",
                                  {{"frames", Json::array({Json{{"function", "f"}, {"filename", "package:kestrovan/a"}}})}}}}})}}}};
            // Each added letter makes the dump one byte longer, so the padding is the wanted size
            // minus the size measured with the short name. If that were 300 bytes, 262144 would
            // need 261844 letters. The wanted size must not be below the measured one, since the
            // unsigned subtraction would wrap around.
            const size_t base = sanitizeDiagnosticEvent(event).dump().size();
            event["exception"]["values"][0]["stacktrace"]["frames"][0]["filename"] = "package:kestrovan/a" + std::string(bytes - base, 'b');
            EXPECT_EQ(sanitizeDiagnosticEvent(event).dump().size(), bytes);
            return event;
        };
        // Different numbers keep the two events from counting as repeats, so the one extra byte is
        // what decides between them.
        EXPECT_TRUE(f.service->beforeSendFilter(evidenceOfSize(262144, 10)).has_value());
        EXPECT_FALSE(f.service->beforeSendFilter(evidenceOfSize(262145, 11)).has_value());
    }
}

TEST(CrashReportingService, TestReportsAndPendingCaptures) {
    ReportingServiceFixture f;
    ASSERT_TRUE(f.service->loadPreference());
    for (int i = 0; i < 6; ++i) {
        testkit::awaitTask(f.service->sendTestReportNow());
        const QString message = f.service->statusMessage().value_or(QString());
        if (i < 5) {
            EXPECT_TRUE(message.startsWith("Report ID: ")) << i << " " << message.toStdString();
            EXPECT_TRUE(message.endsWith(". Saved for delivery; check " + crashReportingServiceName() + " to confirm receipt.")) << i;
            // The prefix "Report ID: " is 11 characters long and the id 32, so this cuts out the
            // bare id, which is also the name of the queue file. The message is thus checked
            // against what is really on disk.
            const QString id = message.mid(11, 32);
            EXPECT_TRUE(QFile::exists(f.queueDirectory() + "/" + id + ".json")) << i;
        } else {
            EXPECT_EQ(message, QString(kNotSent));
        }
    }

    // The first service has used up its five test reports, so a new one is needed to show the
    // other reason for refusal: ten captures still pending. No turn of the event loop comes
    // between the loop below and the request, so the captures have had no chance to finish.
    ReportingServiceFixture g;
    ASSERT_TRUE(g.service->loadPreference());
    for (int i = 0; i < 10; ++i)
        g.service->captureFailure(std::make_exception_ptr(std::runtime_error("pending")), {}, FailureOperation::preview);
    testkit::awaitTask(g.service->sendTestReportNow());
    EXPECT_EQ(g.service->statusMessage(), QString(kNotSent));
    // Lets the ten captures finish before the fixture, with its folder and server, goes away.
    g.settle();
}

// Throws from inside event delivery, with a path in the message, so the test can follow an error
// that no calling code catches.
class ThrowingEventReceiver : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw std::logic_error("handler failed on /home/ana");
        return QObject::event(event);
    }
};

TEST(CrashReportingService, ToolkitErrorsAreCapturedAndPassedOn) {
    ReportingServiceFixture f;
    QStringList earlier;
    // Rethrowing is the way to get at the text inside an exception_ptr. The hook is set before the
    // service starts, so the service has to pass the error on to it, and the original message must
    // arrive unchanged.
    EscapedErrorHook::set([&](std::exception_ptr error, const QString&) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            earlier.append(e.what());
        }
    });
    ASSERT_TRUE(f.service->loadPreference());
    ThrowingEventReceiver receiver;
    QEvent event(QEvent::User);
    // The exception is stopped on its way out of the handler: sendEvent returns false instead of
    // throwing into the test.
    EXPECT_FALSE(QCoreApplication::sendEvent(&receiver, &event));
    f.settle();
    EXPECT_EQ(earlier, QStringList{"handler failed on /home/ana"});
    const auto events = f.queued();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["exception"]["values"][0]["mechanism"], (Json{{"type", "qt_event"}, {"handled", false}}));
    EXPECT_EQ(events[0]["exception"]["values"][0]["type"], "std::logic_error");
    EXPECT_FALSE(events[0]["tags"].contains("failure_operation"));
    f.service.reset();
    EscapedErrorHook::set({});
}

// The function is taken by value so that it lives in the coroutine frame across the wait; a
// reference could outlive the caller's temporary. The short sleep makes the failure happen on a
// later turn of the event loop, after the starting call has returned.
QCoro::Task<void> failingInTheBackground(std::function<void()> fail) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    fail();
}

TEST(CrashReportingService, FailuresEscapingBackgroundWorkAreCapturedAndPassedOn) {
    ReportingServiceFixture f;
    int earlierHookCalls = 0;
    // The callback receives the present hook and returns the one to install; this one ignores the
    // former and just counts. The result is kept because its token identifies this hook later and
    // putBack needs it at the end.
    const ErrorHookSlot::Replaced earlier = backgroundFailureHook().replace([&](const ErrorHookSlot::Hook&) {
        return [&](std::exception_ptr, const QString&) { ++earlierHookCalls; };
    });
    ASSERT_TRUE(f.service->loadPreference());
    runInBackground(failingInTheBackground([] { throw std::logic_error("could not read /home/ana/ride.mp4"); }), "Loading");
    // An int is no std::exception and has no message, yet it must be reported with its type name.
    // The cancellation after it must reach neither the queue nor the earlier hook, hence two calls
    // and two events from three failures.
    runInBackground(failingInTheBackground([] { throw 42; }), "Loading");
    runInBackground(failingInTheBackground([] { throw WorkCancelled(); }), "Loading");
    ASSERT_TRUE(testkit::waitUntil([&] { return earlierHookCalls == 2; }, 10000));
    f.settle();
    auto events = f.queued();
    ASSERT_EQ(events.size(), 2u);
    // The order in which the tasks finish is not fixed, so events are sorted by type name before
    // they are compared: "int" comes before "std::logic_error".
    std::sort(events.begin(), events.end(), [](const Json& a, const Json& b) {
        return a["exception"]["values"][0]["type"] < b["exception"]["values"][0]["type"];
    });
    const std::vector<std::string> types = {"int", "std::logic_error"};
    for (size_t i = 0; i < events.size(); ++i) {
        const Json& value = events[i]["exception"]["values"][0];
        EXPECT_EQ(value["type"], types[i]);
        EXPECT_EQ(value["value"], "[message omitted for privacy]");
        EXPECT_EQ(value["mechanism"], (Json{{"type", "qt_event"}, {"handled", false}}));
        EXPECT_FALSE(events[i]["tags"].contains("failure_operation"));
    }

    // Switching off puts the earlier hook back: failures are only logged and passed to it.
    testkit::awaitTask(f.service->changeEnabled(false));
    EXPECT_EQ(backgroundFailureHook().token(), earlier.ownToken);
    // The count going from 2 to 3 shows that the earlier hook still hears of failures, while the
    // absent queue folder shows that the service no longer captures them.
    runInBackground(failingInTheBackground([] { throw std::runtime_error("late"); }), "Loading");
    ASSERT_TRUE(testkit::waitUntil([&] { return earlierHookCalls == 3; }, 10000));
    EXPECT_FALSE(QFileInfo::exists(f.queueDirectory()));
    backgroundFailureHook().putBack(earlier);
}

// The child of the terminate test: reporting runs, then an exception escapes a noexcept function.
TEST(CrashReportingTerminateChild, Run) {
    const QString folder = qEnvironmentVariable(kTerminateSupportVariable);
    if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of the terminate test";
    // A static object is not destroyed by leaving this function, so the service is still there
    // when the terminate handler runs.
    static CrashReportingService service({[folder] { return folder; }, qEnvironmentVariable(kTerminateDsnVariable)});
    ASSERT_TRUE(service.loadPreference());
    ASSERT_TRUE(service.started());
    const auto fail = [] { throw std::out_of_range("index out of range in /home/ana/project"); };
    // The noexcept boundary turns the exception into std::terminate. Without it GoogleTest could
    // catch the exception and report an ordinary failed test, and the process would not crash.
    [&]() noexcept { fail(); }();
}

TEST(CrashReportingService, AnUncaughtExceptionIsQueuedBeforeTheProcessEnds) {
    ReportingServiceFixture f;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kTerminateSupportVariable, f.support.path());
    environment.insert(kTerminateDsnVariable, f.dsn());
    child.setProcessEnvironment(environment);
    // Starts this same test program again, limited by the filter to the child test. The child
    // inherits the normal environment plus the two variables set above.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CrashReportingTerminateChild.Run"});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();
    // The parent's own service was never loaded, so the one event in the shared folder comes from
    // the child. It must have been written before the process died, as nothing ran there
    // afterwards.
    const auto events = f.queued();
    ASSERT_EQ(events.size(), 1u);
    const Json& value = events[0]["exception"]["values"][0];
    EXPECT_EQ(value["type"], "std::out_of_range");
    EXPECT_EQ(value["value"], "[message omitted for privacy]");
    EXPECT_EQ(value["mechanism"], (Json{{"type", "qt_event"}, {"handled", false}}));
    // The abort that follows writes no crash record of its own.
    EXPECT_TRUE(QDir(f.support.filePath("native-diagnostics/crash-reports")).entryList(QDir::Files).isEmpty());
}

TEST(CrashReportingService, EndToEndThroughTheStandin) {
    ReportingServiceFixture f(false);
    ASSERT_TRUE(f.service->loadPreference());
    f.service->captureFailure(std::make_exception_ptr(std::runtime_error("could not open /home/ana/Videos/ride.mp4")), currentStackTrace(),
                              FailureOperation::mediaImport);
    // Waits for the server's own record of received events, so the checks below look at what was
    // really sent and not at the queue file. The queue must then empty, which shows that a
    // delivered report is removed.
    ASSERT_TRUE(testkit::waitUntil([&] { return f.server.readJsonLines("crash-events.jsonl").size() == 1; }, 15000));
    const Json received = f.server.readJsonLines("crash-events.jsonl")[0]["event"];
    EXPECT_EQ(received.dump().find("/home/ana"), std::string::npos);
    EXPECT_EQ(received.dump().find("could not open"), std::string::npos);
    EXPECT_EQ(received["tags"]["failure_operation"], "mediaImport");
    EXPECT_EQ(received["exception"]["values"][0]["value"], "[message omitted for privacy]");
    ASSERT_TRUE(testkit::waitUntil([&] { return f.queued().empty(); }, 5000));

    // With the service unreachable the report waits on disk ...
    EXPECT_EQ(f.server.stop(), 0);
    f.service->captureFailure(std::make_exception_ptr(std::runtime_error("second")), {}, FailureOperation::mediaImport);
    // The deferral file appears once a delivery attempt has failed. Waiting for it, and not just
    // for the event, makes sure that the report was tried and kept.
    ASSERT_TRUE(testkit::waitUntil([&] { return QFile::exists(f.queueDirectory() + "/retry-until"); }, 20000));
    ASSERT_EQ(f.queued().size(), 1u);
    const std::string waitingId = f.queued()[0]["event_id"];
    f.service.reset();

    // ... and a later run delivers it. (Its deferral has passed by then.)
    QFile::remove(f.queueDirectory() + "/retry-until");
    testkit::StandinServer later;
    ASSERT_TRUE(later.start({.arguments = {"--crash-key", "pubkey42", "--crash-project", "42"}}));
    auto next = f.makeService(QStringLiteral("http://pubkey42@127.0.0.1:%1/42").arg(later.port()));
    ASSERT_TRUE(next->loadPreference());
    ASSERT_TRUE(testkit::waitUntil([&] { return later.readJsonLines("crash-events.jsonl").size() == 1; }, 15000));
    // The same event id on both sides proves that the stored report itself was delivered, not a
    // new one made by the second run.
    EXPECT_EQ(later.readJsonLines("crash-events.jsonl")[0]["event"]["event_id"], waitingId);
    EXPECT_TRUE(testkit::waitUntil([&] { return f.queued().empty(); }, 5000));
}

}  // namespace
}  // namespace kestrovan
