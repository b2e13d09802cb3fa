// The UI's client of the native export: the request it sends, the progress handler it keeps for the
// export only, the host's errors, the cancel, and a whole export through the host's real service.

#include "app/util/native_call_error.h"
#include "app/native_preview/method_channel_native_preview_backend.h"

#include "engine/engine.h"
#include "tests/support/await_task.h"
#include "tests/support/export_harness.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/fake_program.h"
#include "tests/support/host_export_channel.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>

#include <exception>

namespace kestrovan {
namespace {

using testkit::FakeHostChannel;
using testkit::settleEvents;

// Baseline request for the tests here: 500 ms at 10 fps, which comes to 5 frames, with a partner
// lens path and two viewport samples. Tests that run the host's real service clear the partner
// path before sending it.
NativeSphericalExportRequest exportRequest(const QString& source, const QString& output) {
    NativeSphericalExportRequest request;
    request.sourcePath = source;
    request.pairedLensPath = QStringLiteral("/media/VID_20240101_120000_10_001.insv");
    request.sourceKind = NativeSphericalPreviewSourceKind::stitchedEquirectangular;
    request.outputPath = output;
    request.width = 64;
    request.height = 32;
    request.fps = 10;
    request.sourceInMs = 0;
    request.durationMs = 500;
    SphericalViewport view;
    view.yawDeg = 30;
    request.viewportSamples = {SphericalViewport(), view};
    return request;
}

// An export started and left running while the test plays the host.
struct RunningExport {
    std::vector<double> progress;
    // Set on success and on failure alike, so success is done together with a null error.
    bool done = false;
    std::exception_ptr error;
    // Holds the closure for as long as the task may run. A coroutine lambda's captures live in the
    // lambda object and not in the coroutine frame, so a temporary closure would leave this,
    // backend and request dangling after the first suspension.
    std::function<QCoro::Task<void>()> body;
    std::optional<QCoro::Task<void>> task;

    // The closure captures this and the backend by reference, so neither may be moved or destroyed
    // while the export is running. The request is copied in.
    void start(MethodChannelNativePreviewBackend& backend, NativeSphericalExportRequest request) {
        body = [this, &backend, request]() -> QCoro::Task<void> {
            try {
                QCoro::Task<void> exporting = backend.exportBaseVideo(request, [this](double value) { progress.push_back(value); });
                co_await std::move(exporting);
            } catch (...) {
                // Kept rather than thrown on, so that the test can rethrow it later and look at
                // its type and fields.
                error = std::current_exception();
            }
            done = true;
        };
        // Calls the stored member and not a local lambda, so the coroutine's captures outlive this
        // function.
        task.emplace(body());
        // Lets queued events run, so a test can look for the host call as soon as start returns.
        settleEvents();
    }
};

class NativeExportClientTest : public ::testing::Test {
protected:
    // Declared before the backend, which is built from its messenger; members are destroyed in
    // reverse, so the engine also goes last.
    Engine engine;
    MethodChannelNativePreviewBackend backend{engine.messenger()};
};

TEST_F(NativeExportClientTest, TheRequestGoesOutUnchangedAndProgressIsClampedWhileItRuns) {
    FakeHostChannel host(engine.messenger(), QStringLiteral("kestrovan/native_preview"));
    // The call stays unanswered until release, which keeps the export open while the progress
    // calls below are made.
    host.hold(QStringLiteral("exportBaseVideo"));
    const NativeSphericalExportRequest request = exportRequest(QStringLiteral("/media/a.mp4"), QStringLiteral("/tmp/out.mp4"));
    RunningExport run;
    run.start(backend, request);
    ASSERT_EQ(host.callsOf("exportBaseVideo").size(), 1);
    EXPECT_EQ(host.callsOf("exportBaseVideo")[0].arguments.toMap(), request.toMap());

    struct Call {
        QString method;
        QVariant arguments;
    };
    // The first three calls carry a numeric progress and reach the callback as 0.25, 1.0 (from
    // 1.7) and 0.0 (from -1); the output path is not needed for that. A missing value, a string, a
    // bare list and another method name add nothing.
    const Call calls[] = {
        {"exportProgress", QVariantMap{{"outputPath", "/tmp/out.mp4"}, {"progress", 0.25}}},
        {"exportProgress", QVariantMap{{"progress", 1.7}}},
        {"exportProgress", QVariantMap{{"progress", -1}}},
        {"exportProgress", QVariantMap{{"outputPath", "/tmp/out.mp4"}}},
        {"exportProgress", QVariantMap{{"progress", "0.5"}}},
        {"exportProgress", QVariantList{0.5}},
        {"somethingElse", QVariantMap{{"progress", 0.5}}},
    };
    for (const Call& call : calls) {
        const MethodResult answer = host.callUi(call.method, call.arguments);
        // Even ignored or malformed calls are answered with an empty success, so the host gets no
        // error for them.
        EXPECT_TRUE(answer.isSuccess()) << call.method.toStdString();
        EXPECT_FALSE(answer.value.isValid());
    }
    EXPECT_EQ(run.progress, (std::vector<double>{0.25, 1.0, 0.0}));
    EXPECT_FALSE(run.done);

    host.release(QStringLiteral("exportBaseVideo"));
    settleEvents();
    ASSERT_TRUE(run.done);
    EXPECT_FALSE(run.error);
    // No handler is left behind: a late progress call finds none.
    EXPECT_TRUE(host.callUi("exportProgress", QVariantMap{{"progress", 0.5}}).isNotImplemented());
    // Still the three values from before the release; the late 0.5 was not added.
    EXPECT_EQ(run.progress.size(), 3u);
}

TEST_F(NativeExportClientTest, HostErrorsReachTheCallerUnchangedAndRemoveTheHandler) {
    FakeHostChannel host(engine.messenger(), QStringLiteral("kestrovan/native_preview"));
    // One backend serves all three rounds, so a handler or a failure left over from one export
    // would show up in the next.
    for (const char* code : {"missing_export_args", "missing_source", "native_export_failed"}) {
        SCOPED_TRACE(code);
        // Each round holds the call afresh, because the previous one ended with a release.
        host.hold(QStringLiteral("exportBaseVideo"));
        RunningExport run;
        run.start(backend, exportRequest("/media/a.mp4", "/tmp/out.mp4"));
        host.release(QStringLiteral("exportBaseVideo"),
                     MethodResult::error(code, "The host said no.", QVariantMap{{"native_export_reason", "renderFailed"}}));
        settleEvents();
        ASSERT_TRUE(run.done);
        ASSERT_TRUE(run.error);
        // Another exception type would not be caught here and would fail the test, so this also
        // pins down the type the caller sees.
        try {
            std::rethrow_exception(run.error);
        } catch (const NativeCallError& error) {
            EXPECT_EQ(error.code(), code);
            EXPECT_EQ(error.message(), "The host said no.");
            EXPECT_EQ(error.details().toMap().value("native_export_reason"), "renderFailed");
        }
        EXPECT_TRUE(host.callUi("exportProgress", QVariantMap{{"progress", 0.5}}).isNotImplemented());
    }
}

TEST_F(NativeExportClientTest, CancelNamesTheOutputWithoutWaiting) {
    FakeHostChannel host(engine.messenger(), QStringLiteral("kestrovan/native_preview"));
    backend.cancelExportBaseVideo(QStringLiteral("/tmp/base.mp4"));
    // The cancel gives the caller nothing to await, so the events have to run before the host's
    // record of calls is read.
    settleEvents();
    ASSERT_EQ(host.callsOf("cancelExportBaseVideo").size(), 1);
    EXPECT_EQ(host.callsOf("cancelExportBaseVideo")[0].arguments.toMap(), (QVariantMap{{"outputPath", "/tmp/base.mp4"}}));
}

using testkit::HostExportChannel;

TEST_F(NativeExportClientTest, AnExportThroughTheHostsServiceWritesTheFileAndReportsProgress) {
    testkit::ScopedSupportDir dir;
    // Makes a one-second 256x128 clip at 10 fps, with the 2:1 shape of an equirectangular picture.
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=s=256x128:r=10:d=1", "-pix_fmt", "yuv420p", "-c:v",
                                          "libx264", dir.filePath("equirect.mp4")}));
    HostExportChannel host(engine.messenger());
    NativeSphericalExportRequest request = exportRequest(dir.filePath("equirect.mp4"), dir.filePath("base.mp4"));
    request.pairedLensPath.reset();
    std::vector<double> progress;
    testkit::awaitTask(backend.exportBaseVideo(request, [&](double value) { progress.push_back(value); }));
    // The 5 frames give six reports, one more than the frame count. The first is 1/5 = 0.2 and the
    // last is 1.0.
    EXPECT_EQ(progress.size(), 6u);
    EXPECT_DOUBLE_EQ(progress.front(), 0.2);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    const nlohmann::json probe = testkit::ffprobeJson(dir.filePath("base.mp4"), {"-count_frames", "-show_streams"});
    EXPECT_EQ(probe["streams"][0]["nb_read_frames"], "5");
    EXPECT_EQ(probe["streams"][0]["width"], 64);

    // The same request now names a source that was never made, to get a real error from the
    // service.
    request.sourcePath = dir.filePath("missing.mp4");
    try {
        testkit::awaitTask(backend.exportBaseVideo(request, {}));
        FAIL() << "expected the host's error";
    } catch (const NativeCallError& error) {
        EXPECT_EQ(error.code(), "missing_source");
        // Here the details are the missing path itself, not a map as in the faked errors above.
        EXPECT_EQ(error.details(), QVariant(dir.filePath("missing.mp4")));
    }
}

TEST_F(NativeExportClientTest, ACancelThroughTheChannelEndsTheHostsExportAsCanceled) {
    testkit::ScopedSupportDir dir;
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=s=256x128:r=10:d=1", "-pix_fmt", "yuv420p", "-c:v",
                                          "libx264", dir.filePath("equirect.mp4")}));
    HostExportChannel host(engine.messenger());
    NativeSphericalExportRequest request = exportRequest(dir.filePath("equirect.mp4"), dir.filePath("long.mp4"));
    request.pairedLensPath.reset();
    request.width = 640;
    request.height = 360;
    // 60 seconds at 10 fps asks for 600 larger frames, so the export is still busy when the cancel
    // arrives after the first progress report.
    request.durationMs = 60000;
    RunningExport run;
    run.start(backend, request);
    while (run.progress.empty() && !run.done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    backend.cancelExportBaseVideo(request.outputPath);
    // Started after the cancel, so it times only how long the export takes to stop. The loop gives
    // up after 10 seconds, which turns a hang into a failed assertion.
    QElapsedTimer clock;
    clock.start();
    while (!run.done && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(run.done);
    EXPECT_LT(clock.elapsed(), 2000);
    ASSERT_TRUE(run.error);
    try {
        std::rethrow_exception(run.error);
    } catch (const NativeCallError& error) {
        EXPECT_EQ(error.code(), "native_export_failed");
        EXPECT_EQ(error.message(), "Native Insta360 export was canceled.");
    }
    // A canceled export leaves no partial output behind, and the service no longer counts it as
    // running.
    EXPECT_FALSE(QFileInfo::exists(request.outputPath));
    EXPECT_EQ(host.service().runningExports(), 0);
}

}  // namespace
}  // namespace kestrovan
