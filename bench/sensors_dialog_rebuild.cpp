// One refresh of the "Telemetry Sensors" dialog on an announcement of the telemetry state, over an
// hour of telemetry (18 Hz GPS, motion streams at the 90,000 samples they are thinned to) with all
// five sensors listed, the repair box and a repair summary: a repair announces its start and its end
// while the dialog is open. The refresh, its layout and one drawing of the dialog, in CPU time of the
// process (the machine is shared). The target is one 16 ms frame.
#include "app/state/telemetry_state.h"
#include "app/widgets/dialogs/workspace_dialogs.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "tests/support/telemetry_state_test_access.h"

#include <QApplication>
#include <QImage>
#include <QLabel>

using namespace kestrovan;

namespace {

std::vector<TelemetryRawSample> benchVectorStream(double x, double y, double z) {
    std::vector<TelemetryRawSample> samples;
    for (int i = 0; i < 90'000; ++i) samples.push_back({i * 40.0, {x, y, z}, std::nullopt});
    return samples;
}

std::vector<TelemetryRawSample> benchGpsStream() {
    std::vector<TelemetryRawSample> samples;
    for (int i = 0; i < 64'800; ++i) samples.push_back({i * 1000.0 / 18, {46.0 + i * 1e-6, 7.0, 1000.0, 1.0, 1.0, 0, 0, 2.0, 3.0}, std::nullopt});
    return samples;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TelemetryRepairSummary summary;
    summary.hardOutlierSamplesRemoved = 3;
    summary.interpolatedSamples = 12;
    summary.heldSamples = 2;
    summary.confidenceScore = 0.875;
    TelemetryState telemetry(nullptr);
    TelemetryStateTestAccess::set(telemetry, TelemetryLoadStatus::ready,
                                  TelemetryDataset::fromStreams(3600, 30, benchGpsStream(), benchVectorStream(0, 0, 9.8),
                                                                benchVectorStream(0.1, 0.2, 0.3), benchVectorStream(0, 0, 1),
                                                                benchVectorStream(20, 5, 40), benchGpsStream(), summary));
    TelemetryStateTestAccess::setRepair(telemetry, {.summary = summary, .repaired = true, .mode = TelemetryDataMode::repaired});

    TelemetryAvailabilityDialog dialog(std::nullopt, telemetry, {});
    dialog.show();
    QCoreApplication::processEvents();
    QImage frame(dialog.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> runs;
    for (int run = 0; run < 40; ++run) {
        // Alternating start and end of a repair, as the dialog sees them.
        const bool repairing = run % 2 == 0;
        runs.push_back(bench::cpuMs([&] {
            TelemetryStateTestAccess::setRepair(telemetry, {.repairing = repairing, .summary = summary, .repaired = true,
                                                            .mode = TelemetryDataMode::repaired});
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            dialog.render(&frame);
        }));
        QCoreApplication::processEvents();
    }
    auto* counts = dialog.findChild<QLabel*>(QStringLiteral("telemetry-repair-summary-counts"));
    if (!counts || counts->text() != QStringLiteral("Outliers removed: 3 • Interpolated: 12 • Held: 2")) return 1;
    std::printf("runs: %zu\n", runs.size());
    bench::printFigure("sensors_dialog_rebuild", bench::median(runs), "ms");
    return 0;
}
