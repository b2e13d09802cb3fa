// The stopwatch editor's live section following playback: one playhead change (a frame at 60 fps)
// re-reads the stopwatch at the playhead and updates the time, status and buttons. Mean over 3,000
// frames across a clip with 40 markers, in µs of wall time. Target: under 1 ms.
#include "app/state/project_state.h"
#include "app/widgets/inspector/stopwatch_settings_editor.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/offscreen_widgets_app.h"

#include <QApplication>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    bench::OffscreenWidgetsApp app(argc, argv);
    ProjectState project(nullptr, nullptr);
    Project document;
    document.projectId = QStringLiteral("bench");
    OverlayClip clip;
    clip.clipId = QStringLiteral("watch");
    clip.overlayId = QStringLiteral("stopwatch");
    clip.timelineStartMs = 0;
    clip.timelineEndMs = 60000;
    StopwatchOverlayData data;
    for (int i = 0; i < 40; ++i) data = data.withMarkerAt(i % 2 ? StopwatchAction::stop : StopwatchAction::start, 1000.0 + i * 1400);
    clip.stopwatch = data;
    document.timeline.overlayClips = {clip};
    project.loadProject(document);
    StopwatchSettingsEditor editor(project, QStringLiteral("watch"));
    editor.resize(300, 700);
    editor.show();
    QCoreApplication::processEvents();

    const int frames = 3000;
    const double ms = bench::msPerCall(frames, [&](int i) { project.setPlayheadMs(i * 1000.0 / 60); });
    bench::printFigure("stopwatch_live", ms * 1000, "us");
    return 0;
}
