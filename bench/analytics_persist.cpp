// One write of the analytics state with a full queue of 500 events, as the single writer does it: the
// state is encoded, written to the ".tmp" sibling, synced and renamed over "analytics_state.json".
// Each round asks for one write and waits for it to land, so no write is folded into another.
#include "app/analytics/desktop_analytics.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    DesktopAnalytics::Options options;
    options.stateDirectory = dir.path();
    options.serverBaseUrl = [] { return QStringLiteral("http://127.0.0.1:9"); };
    options.flushDelay = std::chrono::hours(1);
    DesktopAnalytics analytics(options);
    analytics.init();
    const AnalyticsProperties properties{{QStringLiteral("has_video_loaded"), true},
                                         {QStringLiteral("enabled_overlay_count"), 3},
                                         {QStringLiteral("overlay_id"), QStringLiteral("airspeed")},
                                         {QStringLiteral("setting"), QStringLiteral("unit")}};
    const auto trackAndLand = [&] {
        QEventLoop loop;
        QObject::connect(&analytics, &DesktopAnalytics::stateWritesDone, &loop, &QEventLoop::quit);
        analytics.track(QStringLiteral("overlay_setting_changed"), properties);
        loop.exec();
    };
    while (analytics.queue().size() < DesktopAnalytics::maxQueuedEvents) analytics.track(QStringLiteral("filler"), properties);
    trackAndLand();  // the queue is full and on disk
    constexpr int writes = 40;
    const double ms = bench::msPerCall(writes, [&](int) { trackAndLand(); });
    std::printf("state file: %lld bytes, %zu events\n", QFileInfo(analytics.stateFilePath()).size(), analytics.queue().size());
    std::printf("one state write of %d events: %.3f ms (mean of %d)\n", DesktopAnalytics::maxQueuedEvents, ms, writes);
    bench::printFigure("analytics_persist", ms, "ms");
    return 0;
}
