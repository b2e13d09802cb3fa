// The cost on the UI thread of one tracked event with a full queue: the envelope is built, the queue
// bounded, and the whole state encoded for the single writer (the write itself runs on its thread).
#include "app/analytics/desktop_analytics.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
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
    while (analytics.queue().size() < DesktopAnalytics::maxQueuedEvents) analytics.track(QStringLiteral("filler"), properties);
    constexpr int calls = 2000;
    const double ns = bench::timeNs([&] {
        for (int i = 0; i < calls; ++i) {
            analytics.track(QStringLiteral("overlay_setting_changed"), properties);
            if (i % 50 == 0) QCoreApplication::processEvents();
        }
    });
    std::printf("track with %d queued events: %.1f us per call\n", DesktopAnalytics::maxQueuedEvents, ns / calls / 1000.0);
    bench::printFigure("analytics_track", ns / calls / 1000.0, "us");
    return 0;
}
