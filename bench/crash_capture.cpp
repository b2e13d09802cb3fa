// How long captureFailure holds the UI thread: the event is built, filtered and queued on later
// turns of the event loop, so the call itself must return at once.
#include "app/diagnostics/crash_reporting_service.h"
#include "app/util/stack_trace.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = dir.path();
    // A loopback port nobody listens on: uploads fail and back off, captures still run in full.
    CrashReportingService service({[folder] { return folder; }, QStringLiteral("http://pubkey42@127.0.0.1:9/42")});
    service.loadPreference();
    if (!service.started()) return 1;
    const QString stack = currentStackTrace();
    std::vector<double> us;
    for (int i = 0; i < 200; ++i) {
        const auto error = std::make_exception_ptr(std::runtime_error("failed on /home/someone/ride.mp4"));
        us.push_back(bench::timeNs([&] {
                         service.captureFailure(error, stack, FailureOperation::exportVideo, {.contextTags = {{"export_active", "true"}}});
                     }) / 1000.0);
        // Let the capture finish before the next, so the client never refuses one as pending.
        QElapsedTimer wait;
        wait.start();
        while (service.pendingCaptures() > 0 && wait.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::printf("captureFailure on the UI thread: median %.1f us, worst %.1f us\n", bench::median(us), *std::max_element(us.begin(), us.end()));
    bench::printFigure("crash_capture", bench::median(us), "us");
    return 0;
}
