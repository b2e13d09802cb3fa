// One frame of the studio shell offscreen at 1920 x 1080: relayout and paint after a panel toggle and
// after one step of a timeline handle drag. The target is one 16 ms frame.
#include "app/analytics/desktop_analytics.h"
#include "app/export/export_controller.h"
#include "app/main/kestrovan_desktop_app.h"
#include "app/main/shared_state_registry.h"
#include "app/widgets/common/window_manager.h"
#include "app/state/app_menu_state.h"
#include "app/state/studio_state.h"
#include "app/state/update_state.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/widgets/shell/studio_shell.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/offscreen_widgets_app.h"

#include <QApplication>
#include <QImage>
#include <QVBoxLayout>

using namespace kestrovan;

// Builds the whole shell in an offscreen window and times two interactions on it, each followed by
// a full render into the same image. Every pass first toggles the gauges panel, then drags the
// timeline handle, so drag steps run in whatever panel state the toggle left. Both costs are
// averaged over 200 passes and the slower one becomes the figure.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    bench::OffscreenWidgetsApp app(argc, argv);

    DesktopAnalytics analytics;
    UpdateState updates(&analytics);
    AppMenuState menu;
    SubprocessRegistry processes;
    WindowManager windows;
    SharedStateRegistry registry(&analytics, &updates, &menu);
    registry.setCreate<OverlayExportController>([&] { return new OverlayExportController(&analytics, &processes, false); });

    // The window is declared after the registry, the window manager and the processes, so it and
    // its child shell are destroyed while those still exist.
    QWidget window;
    windows.attach(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* shell = makeStudioShell(registry, windows, processes, &window);
    layout->addWidget(shell);
    window.resize(1920, 1080);
    window.show();
    QCoreApplication::processEvents();
    StudioState& studio = registry.lookup<StudioState>();

    QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    const auto paintFrame = [&] {
        frame.fill(Qt::black);
        shell->render(&frame);
    };
    paintFrame();  // warm fonts and icons

    constexpr int frames = 200;
    double toggleNs = 0;
    double dragNs = 0;
    for (int i = 0; i < frames; ++i) {
        toggleNs += bench::timeNs([&] {
            // The state changes first because the strip width on the next statement is read from
            // it.
            studio.toggleGaugesPanel();
            // The frame at the end of the slide.
            shell->setLeftStripWidth(studio.leftPanel() ? StudioShell::leftPanelWidth : 0);
            paintFrame();
        });
        dragNs += bench::timeNs([&] {
            // Alternating -3 and 3 cancels out over each pair of passes, so the handle does not
            // drift towards a limit during the run.
            shell->dragTimelineHandle(i % 2 == 0 ? -3 : 3);
            paintFrame();
        });
    }
    const double toggleMs = toggleNs / frames / 1e6;
    const double dragMs = dragNs / frames / 1e6;
    std::printf("panel toggle: %.3f ms per frame\n", toggleMs);
    std::printf("handle drag step: %.3f ms per frame\n", dragMs);
    // The larger mean is reported, so both interactions must fit the target: 3 ms and 5 ms would
    // give 5.
    bench::printFigure("studio_shell", std::max(toggleMs, dragMs), "ms");
    return 0;
}
