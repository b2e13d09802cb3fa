// Filling the "Projects" list with 500 saved projects, each with a thumbnail, up to its first frame:
// the dialog makes the tiles that come into view (decoding their thumbnails at tile size), lays them
// out and draws. CPU time of the process, the machine being shared. Target: under 100 ms.
#include "app/state/project_library_state.h"
#include "app/widgets/dialogs/project_library_dialog.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLayout>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir support;
    qputenv("XDG_DATA_HOME", support.path().toLocal8Bit());
    QApplication app(argc, argv);
    const QString root = support.filePath("projects");
    QImage picture(320, 180, QImage::Format_RGB32);
    for (int i = 0; i < 500; ++i) {
        picture.fill(QColor::fromHsv(i % 360, 200, 200));
        const QString thumbnail = support.filePath(QStringLiteral("thumb%1.png").arg(i));
        picture.save(thumbnail, "PNG");
        Project project;
        project.projectId = QStringLiteral("p%1").arg(i);
        project.name = QStringLiteral("Ride number %1").arg(i);
        project.thumbnailPath = thumbnail;
        QDir().mkpath(root);
        QFile file(root + "/" + project.projectId + ".json");
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(project.toJson().dump()));
    }
    ProjectLibraryState library(std::make_unique<ProjectRepository>(ProjectRepository::Options{root}));
    QCoro::waitFor(library.refresh());
    if (library.projects().size() != 500) {
        std::printf("listed %zu projects\n", library.projects().size());
        return 1;
    }

    QImage frame(560, 520, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> runs;
    for (int run = 0; run < 9; ++run) {
        std::unique_ptr<ProjectLibraryDialog> dialog;
        runs.push_back(bench::cpuMs([&] {
                           dialog = std::make_unique<ProjectLibraryDialog>(library);
                           dialog->show();
                           QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                           dialog->render(&frame);  // the first frame decodes the thumbnails it shows
                       }));
        dialog.reset();  // closing is not part of the fill
        QCoreApplication::processEvents();
    }
    bench::printFigure("project_library_list", bench::median(runs), "ms");
    return 0;
}
