// GPS repair of 65,000 fixes (an hour of 18 Hz data) with a spike every 1,000 samples: the repair
// itself (it runs on a worker), and how long the UI thread is busy while TelemetryState repairs the
// active dataset: its CPU time from the call until the repaired dataset is installed (the figure; the
// shared machine's scheduling would blur wall time), and the longest gap between two turns of its
// event loop beside that of an idle loop.
#include "app/analytics/desktop_analytics.h"
#include "app/telemetry/telemetry_repair.h"
#include "app/state/telemetry_state.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>

using namespace kestrovan;

namespace {

constexpr double kMetersPerDegree = 6371000.0 * M_PI / 180.0;

std::vector<RawTelemetryPoint> hourOfFixes() {
    std::vector<RawTelemetryPoint> points;
    for (int i = 0; i < 65000; ++i) {
        const double cts = i * 1000.0 / 18;
        double lat = 47.0 + 10 * cts / 1000.0 / kMetersPerDegree;
        if (i % 1000 == 500) lat += 300 / kMetersPerDegree;
        points.push_back({cts, {lat, 8.0, 400.0 + std::sin(i / 500.0) * 20, 10.0}});
    }
    return points;
}

double uiThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs the event loop until `done`, and gives the longest time between two turns of it in ms.
double longestStallMs(const std::function<bool()>& done) {
    using Clock = std::chrono::steady_clock;
    double longest = 0;
    auto last = Clock::now();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        if (done()) loop.quit();
    });
    tick.start();
    loop.exec();
    return longest;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<RawTelemetryPoint> points = hourOfFixes();
    double best = 1e300;
    for (int run = 0; run < 5; ++run) best = std::min(best, bench::timeNs([&] { repairTelemetrySamples(points); }));
    std::printf("repairTelemetrySamples (on the worker): %.1f ms\n", best / 1e6);

    nlohmann::ordered_json gps = nlohmann::ordered_json::array();
    for (const auto& p : points) gps.push_back({{"cts", p.cts}, {"value", p.value}});
    nlohmann::ordered_json telemetry = nlohmann::ordered_json::object();
    telemetry["hour"] = {{"video", {{"duration", 3611.0}, {"frameRate", 30}}}, {"streams", {{"gps", std::move(gps)}}}};

    DesktopAnalytics analytics;
    std::vector<double> stalls, calls, busy;
    for (int run = 0; run < 5; ++run) {
        TelemetryState state(&analytics);
        bool restored = false;
        auto restore = [&]() -> QCoro::Task<void> {
            co_await state.restoreFromProject(telemetry);
            restored = true;
        };
        auto restoring = restore();
        longestStallMs([&] { return restored; });
        state.activateLoadedDataset(QStringLiteral("hour"), false);

        bool repaired = false;
        auto repair = [&]() -> QCoro::Task<void> {
            co_await state.repairActiveDataset();
            repaired = true;
        };
        for (const bool watchStalls : {false, true}) {
            repaired = false;
            state.activateLoadedDataset(QStringLiteral("hour"), false);
            const double cpuBefore = uiThreadCpuMs();
            const auto started = std::chrono::steady_clock::now();
            auto repairing = repair();
            const double callMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            if (watchStalls) {
                stalls.push_back(std::max(callMs, longestStallMs([&] { return repaired; })));
            } else {
                QEventLoop loop;
                const auto watch = QObject::connect(&state, &TelemetryState::changed, [&] {
                    if (!state.isRepairing()) loop.quit();
                });
                if (!repaired) loop.exec();
                QObject::disconnect(watch);
                busy.push_back(uiThreadCpuMs() - cpuBefore);
                calls.push_back(callMs);
            }
        }
        if (!state.activeDataset() || !state.activeDataset()->hasRepairedSeries()) {
            std::fprintf(stderr, "the repair produced no repaired series\n");
            return 1;
        }
    }
    // The same loop with nothing else to do, for the machine's own scheduling noise.
    const auto idleUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    const double idleStall = longestStallMs([&] { return std::chrono::steady_clock::now() >= idleUntil; });
    std::printf("longest gap of an idle event loop over 300 ms: %.2f ms\n", idleStall);
    std::printf("repairActiveDataset until it hands the work to the worker: %.2f ms (median of 5)\n", bench::median(calls));
    std::printf("longest event-loop gap during repairActiveDataset: %.2f ms (median of 5)\n", bench::median(stalls));
    const double uiBusy = bench::median(busy);
    std::printf("UI-thread CPU time of the whole repair: %.2f ms (median of 5)\n", uiBusy);
    bench::printFigure("gps_repair", uiBusy, "ms on the UI thread");
    return 0;
}
