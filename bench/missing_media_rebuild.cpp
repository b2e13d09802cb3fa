// One rebuild of the "Link media" dialog over a project of 500 assets (300 videos, 200 audio files)
// on a local disk, half of them missing: every rebuild checks every file on the UI thread and lays
// out and draws the rows again. CPU time of the process, the machine being shared. The target is one
// 16 ms frame.
#include "app/audio/audio_model.h"
#include "app/widgets/dialogs/missing_media_dialog.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLayout>
#include <QTemporaryDir>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir media;
    Project project;
    for (int i = 0; i < 500; ++i) {
        const bool present = i % 2 == 0;
        const QString path = media.filePath(QStringLiteral("clip%1.%2").arg(i).arg(i < 300 ? "mp4" : "wav"));
        if (present) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write("x");
        }
        if (i < 300) {
            MediaAsset asset;
            asset.assetId = QStringLiteral("v%1").arg(i);
            asset.filePath = path;
            asset.durationMs = 60'000 + i;
            project.assets.push_back(asset);
        } else {
            AudioAsset audio;
            audio.id = QStringLiteral("a%1").arg(i);
            audio.sourcePath = path;
            audio.durationMs = 30'000;
            project.audioAssets.push_back(audio);
        }
    }

    MissingMediaDialog dialog(project, {});
    dialog.show();
    QCoreApplication::processEvents();
    QImage frame(dialog.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> runs;
    for (int run = 0; run < 30; ++run) {
        runs.push_back(bench::cpuMs([&] {
            dialog.rebuild();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            dialog.render(&frame);
        }));
        QCoreApplication::processEvents();
    }
    if (dialog.state().missingItems().size() != 250) return 1;
    std::printf("rows: %zu, runs: %zu\n", dialog.state().missingItems().size(), runs.size());
    bench::printFigure("missing_media_rebuild", bench::median(runs), "ms");
    return 0;
}
