// The Gauges panel after a category change: the chips and the grid refresh and the panel paints its
// tiles (24 swatches under "All"). CPU time of the process, the machine being shared; median of
// alternating switches between "All" and "Car / Track". Target: within one 16 ms frame.
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/widgets/inspector/overlay_panels.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/offscreen_widgets_app.h"

#include <QImage>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    bench::OffscreenWidgetsApp app(argc, argv);
    StudioState studio;
    TelemetryState telemetry(nullptr);
    ProjectState project(nullptr, nullptr);
    OverlayPanel panel(studio, telemetry, project);
    panel.resize(320, 4000);  // every tile in view
    panel.show();
    QCoreApplication::processEvents();
    QImage frame(panel.size(), QImage::Format_ARGB32_Premultiplied);
    panel.render(&frame);

    std::vector<double> runs;
    for (int run = 0; run < 41; ++run) {
        const std::optional<OverlayCategoryId> next = run % 2 ? std::optional(OverlayCategoryId::carTrack) : std::nullopt;
        runs.push_back(bench::cpuMs([&] {
            studio.selectOverlayCategory(next);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            panel.render(&frame);
        }));
    }
    bench::printFigure("gauges_panel", bench::median(runs), "ms");
    return 0;
}
