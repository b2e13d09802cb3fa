// Wall time of the registry's shutdown with three tagged 4-process trees (one ignoring INT and
// TERM), and of one tree kill of a 4-process tree that leaves on TERM.
#include "app/diagnostics/subprocess_registry.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QThread>

using namespace kestrovan;

namespace {

// A root with three sleeping children.
std::shared_ptr<QProcess> startTree(SubprocessRegistry& registry, SubprocessTag tag, const QString& traps) {
    auto process = registry.start("sh", {"-c", traps + "sleep 30 & sleep 30 & sleep 30 & wait"}, tag);
    for (int i = 0; i < 400 && registry.descendantPids(process->processId()).size() < 3; ++i) QThread::msleep(5);
    return process;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int rounds = 3;
    double killTreeNs = 0, shutdownNs = 0;
    for (int round = 0; round < rounds; ++round) {
        SubprocessRegistry registry;
        auto tree = startTree(registry, SubprocessTag::exportRun, "trap '' INT; trap 'exit 0' TERM; ");
        killTreeNs += bench::timeNs([&] { QCoro::waitFor(registry.killTree(tree)); });

        startTree(registry, SubprocessTag::exportRun, "trap '' INT TERM; ");
        startTree(registry, SubprocessTag::telemetry, "");
        startTree(registry, SubprocessTag::waveform, "");
        shutdownNs += bench::timeNs([&] { QCoro::waitFor(registry.shutdown()); });
    }
    std::printf("subprocess_shutdown killTree (4 processes, leave on TERM): %.1f ms\n", killTreeNs / rounds / 1e6);
    bench::printFigure("subprocess_shutdown", shutdownNs / rounds / 1e6, "ms");
    return 0;
}
