// Filling the "Projects" list with 500 saved projects, each with a thumbnail: the dialog builds one
// tile per entry (decoding its thumbnail at tile size) and lays them out. Target: under 100 ms.
#include "app/state/project_library_state.h"
#include "app/widgets/project_library_dialog.h"
#include "bench/bench_report.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLayout>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

using namespace kestrovan;

int main(int argc, char** argv) {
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

    std::vector<double> runs;
    for (int run = 0; run < 9; ++run) {
        runs.push_back(bench::timeNs([&] {
                           ProjectLibraryDialog dialog(library);
                           dialog.layout()->activate();
                           QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                       }) /
                       1e6);
        QCoreApplication::processEvents();
    }
    bench::printFigure("project_library_list", bench::median(runs), "ms");
}
