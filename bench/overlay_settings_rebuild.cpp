// The "Overlay Settings" panel brought up to date after one setter's announcement, for a selected
// clip of each of the catalogue's kinds: the card list refreshes, the kind's body re-reads every
// control and the layout settles. A slider drag stores every step, so this runs once per step.
// CPU time of the process, the machine being shared; median of 21 announcements per kind, the
// worst kind reported. Target: under 4 ms.
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/widgets/inspector/overlay_panels.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/offscreen_widgets_app.h"


#include <cstdio>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    bench::OffscreenWidgetsApp app(argc, argv);
    double worstMs = 0;
    QString worstKind;
    for (const OverlayDefinition& definition : overlayDefinitions()) {
        StudioState studio;
        TelemetryState telemetry(nullptr);
        ProjectState project(nullptr, nullptr);
        Project document;
        document.projectId = QStringLiteral("bench");
        OverlayClip clip;
        clip.clipId = QStringLiteral("selected");
        clip.overlayId = definition.id;
        clip.timelineStartMs = 0;
        clip.timelineEndMs = 5000;
        document.timeline.overlayClips.push_back(clip);
        project.loadProject(document);
        project.selectOverlayClip(clip.clipId);
        OverlaySettingsRightPanel panel(studio, telemetry, project);
        panel.resize(340, 2000);
        panel.show();
        QCoreApplication::processEvents();

        std::vector<double> runs;
        for (int run = 0; run < 21; ++run) {
            runs.push_back(bench::cpuMs([&] {
                studio.setGaugeBackgroundOpacity(run % 2 ? 0.5 : 0.55);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            }));
        }
        const double medianMs = bench::median(runs);
        std::printf("%-22s %.3f ms\n", qPrintable(definition.id), medianMs);
        if (medianMs > worstMs) {
            worstMs = medianMs;
            worstKind = definition.id;
        }
    }
    std::printf("worst kind: %s\n", qPrintable(worstKind));
    bench::printFigure("overlay_settings_rebuild", worstMs, "ms");
    return 0;
}
