// Before a saved AI text design is deleted, the project library is scanned for the projects that use
// it: 200 saved projects of 50 overlay clips each, one in ten carrying the design. Wall time of the
// whole scan on its worker, the UI thread waiting; median of 7 runs.
#include "app/state/project_library_state.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir support;
    const QString root = support.filePath("projects");
    QDir().mkpath(root);
    TextAiAnim spec;
    spec.inPhase.preset = QStringLiteral("popIn");
    TextOverlayData design;
    design.content = QStringLiteral("Summit");
    design.aiAnim = std::make_shared<const TextAiAnim>(spec);
    for (int i = 0; i < 200; ++i) {
        Project project;
        project.projectId = QStringLiteral("p%1").arg(i);
        project.name = QStringLiteral("Ride number %1").arg(i);
        for (int c = 0; c < 50; ++c) {
            OverlayClip clip;
            clip.clipId = QStringLiteral("t%1").arg(c);
            clip.overlayId = QStringLiteral("textOverlay");
            clip.timelineStartMs = c * 4000;
            clip.timelineEndMs = c * 4000 + 3000;
            TextOverlayData text = design;
            text.content = QStringLiteral("Title %1").arg(c);
            text.sourceAiMediaId = (i % 10 == 0 && c == 49) ? QStringLiteral("design-1") : QStringLiteral("other-%1").arg(c);
            clip.text = text;
            project.timeline.overlayClips.push_back(clip);
        }
        QFile file(root + "/" + project.projectId + ".json");
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write(QByteArray::fromStdString(project.toJson().dump()));
    }
    ProjectLibraryState library(std::make_unique<ProjectRepository>(ProjectRepository::Options{root}));
    std::vector<double> runs;
    std::size_t found = 0;
    for (int run = 0; run < 7; ++run)
        runs.push_back(bench::timeNs([&] { found = QCoro::waitFor(library.findProjectsUsingAiText(design, "design-1")).size(); }) / 1e6);
    if (found != 20 || library.errorText()) {
        std::printf("found %zu projects\n", found);
        return 1;
    }
    std::printf("200 projects of 50 text clips scanned, %zu use the design\n", found);
    bench::printFigure("ai_text_usage_scan", bench::median(runs), "ms");
    return 0;
}
