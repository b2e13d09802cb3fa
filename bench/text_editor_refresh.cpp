// The text clip editor refreshing itself after one commit, for each tab, on a title with an AI
// animation (sequenced word entrance, loop behaviours, particles). The commit itself is not timed.
// The refresh is timed with the relayout and repaint it causes. CPU time of the process, the machine
// being shared; median per tab, the slowest last.
// Target: under 5 ms on the UI thread.
#include "app/state/project_state.h"
#include "app/widgets/inspector/text_clip_settings_editor.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/offscreen_widgets_app.h"

#include <QApplication>

#include <cstdio>

using namespace kestrovan;

namespace {

TextOverlayData benchAiTitle() {
    TextAiAnim anim;
    anim.inPhase = TextAiPhase::withPreset("wordSwapPopIn").copyWith(
        {.unit = TextAiUnit::word, .timing = setValue(TextAiPhaseTiming{400, 160})});
    anim.behaviors = {TextAiBehavior{.name = "wordPulse"}, TextAiBehavior{.name = "floatDrift"}};
    anim.particles = {TextAiParticle{.preset = "sparkle"}};
    return defaultTextOverlay().copyWith({.content = "Ride the ridge\nat sunrise", .aiAnim = setValue(anim)});
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    bench::OffscreenWidgetsApp app(argc, argv);
    ProjectState project(nullptr, nullptr);
    Project document;
    document.projectId = "bench";
    OverlayClip clip;
    clip.clipId = "title";
    clip.overlayId = "textOverlay";
    clip.timelineEndMs = 5000;
    clip.text = benchAiTitle();
    document.timeline.overlayClips = {clip};
    project.loadProject(document);

    TextClipSettingsEditor editor(project, "title");
    editor.resize(308, 1400);
    editor.show();
    QCoreApplication::processEvents();

    // The same commits on a twin project that no editor watches give the commit's own cost, which the
    // figure leaves out: what remains is the editor's refresh with the relayout and repaint it asks for.
    ProjectState twin(nullptr, nullptr);
    twin.loadProject(document);
    double slowest = 0;
    const std::pair<TextEditorTab, const char*> tabs[] = {
        {TextEditorTab::text, "text"}, {TextEditorTab::style, "style"}, {TextEditorTab::motion, "motion"}};
    for (const auto& [tab, name] : tabs) {
        editor.setSelectedTab(tab);
        QCoreApplication::processEvents();
        std::vector<double> withEditor, commitOnly;
        for (int round = 0; round < 60; ++round) {
            const double size = round % 2 ? 0.07 : 0.08;
            const auto resized = [size](const TextOverlayData& data) {
                return data.copyWith({.style = data.style.copyWith({.fontSizeFrac = size})});
            };
            const TextOverlayData current = editor.currentTextOverlay();
            withEditor.push_back(bench::cpuMs([&] {
                project.updateTextOverlay("title", resized(current));
                QCoreApplication::processEvents();
            }));
            commitOnly.push_back(bench::cpuMs([&] {
                twin.updateTextOverlay("title", resized(current));
                QCoreApplication::processEvents();
            }));
        }
        const double refreshMs = std::max(0.0, bench::median(withEditor) - bench::median(commitOnly));
        std::printf("%s tab: %.3f ms (commit alone %.3f ms)\n", name, refreshMs, bench::median(commitOnly));
        slowest = std::max(slowest, refreshMs);
    }
    bench::printFigure("text_editor_refresh", slowest, "ms (slowest tab, median refresh after a commit)");
    return 0;
}
