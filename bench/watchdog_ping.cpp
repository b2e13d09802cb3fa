// What answering one watchdog ping costs the UI thread: the context provider's tags are filtered
// and the answer is posted to the watcher.
#include "app/util/background_task.h"
#include "app/diagnostics/ui_responsiveness_monitor.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    UiResponsivenessMonitor monitor([](qint64) {},
                                    [] {
                                        return QMap<QString, QString>{{"playback_state", "playing"},
                                                                      {"export_active", "false"},
                                                                      {"video_clip_count", "12"},
                                                                      {"audio_clip_count", "3"},
                                                                      {"overlay_clip_count", "5"}};
                                    },
                                    nlohmann::ordered_json(), QString());
    // In the background the watcher sends no pings of its own; the answers still travel to it.
    runInBackground(monitor.start(), "Starting the watchdog");
    QElapsedTimer wait;
    wait.start();
    while (monitor.state() != UiResponsivenessMonitor::State::running && wait.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (monitor.state() != UiResponsivenessMonitor::State::running) return 1;
    std::vector<double> us;
    for (int i = 0; i < 5'000; ++i) {
        us.push_back(bench::timeNs([&] { monitor.receive(monitor.generation(), QVariant(qint64(i))); }) / 1000.0);
        if (i % 100 == 0) QCoreApplication::processEvents();
    }
    std::printf("ping answered on the UI thread: median %.2f us, worst %.1f us over %zu pings\n", bench::median(us),
                *std::max_element(us.begin(), us.end()), us.size());
    bench::printFigure("watchdog_ping", bench::median(us), "us");
    return 0;
}
