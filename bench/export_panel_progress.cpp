// One progress announcement of a running export as the export panel takes it: the studio state
// announces, the panel refreshes its bar, percentage and status line. Mean over 2,000 stages, in µs
// of wall time on the UI thread. Target: under 1 ms.
#include "app/account/billing_state.h"
#include "app/account/credential_store.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/export/export_controller.h"
#include "app/widgets/inspector/export_right_panel.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/state/update_state.h"
#include "bench/bench_main.h"
#include "tests/support/stored_session.h"
#include "bench/bench_report.h"

#include <QApplication>
#include <QTemporaryDir>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir support;
    qputenv("XDG_DATA_HOME", support.path().toLocal8Bit());
    QApplication app(argc, argv);
    StudioState studio;
    SubprocessRegistry processes;
    OverlayExportController controller(nullptr, &processes, false);
    TelemetryState telemetry(nullptr);
    // A session as the account state keeps it between runs, read at construction.
    auto store = std::make_shared<testkit::MemoryCredentialStore>();
    store->text = QByteArray::fromStdString(BillingSession{.accessToken = QStringLiteral("token")}.toJson().dump());
    BillingState account(nullptr, BillingState::Services{.store = store, .supportDirectory = support.path()});
    UpdateState updates;
    ProjectState project(nullptr, nullptr);
    ExportRightPanel panel({&studio, &controller, &telemetry, &account, &updates, &project}, {});
    panel.resize(340, 700);
    panel.show();
    studio.setVideo(QStringLiteral("/media/ride.mp4"));
    studio.setExportRunning(QStringLiteral("Preparing"));
    QCoreApplication::processEvents();

    const int stages = 2000;
    const double ms = bench::msPerCall(stages, [&](int i) { studio.setExportStage(QStringLiteral("Encoding video"), double(i) / stages); });
    bench::printFigure("export_panel_progress", ms * 1000, "us");
    return 0;
}
