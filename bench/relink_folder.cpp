// Linking by folder: 500 missing videos against a folder of 10,000 files (one index pass over the
// folder on a worker, then one lookup per row), with 250 of the rows found there. CPU time of the
// process (the worker's included), the machine being shared.
#include "app/util/background_task.h"
#include "app/project/missing_media_dialog_state.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

using namespace kestrovan;

namespace {

class FolderPicker final : public MediaLinkPicker {
public:
    explicit FolderPicker(QString folder) : folder_(std::move(folder)) {}
    QCoro::Task<std::optional<QString>> pickFolder(QString) override { co_return folder_; }
    QCoro::Task<std::optional<QString>> pickFile(std::vector<MediaFileTypeGroup>, QString) override { co_return std::nullopt; }

private:
    QString folder_;
};

void runToEnd(QCoro::Task<void> task) {
    bool done = false;
    QEventLoop loop;
    runInBackground([](QCoro::Task<void> t, bool& finished, QEventLoop& l) -> QCoro::Task<void> {
        co_await std::move(t);
        finished = true;
        l.quit();
    }(std::move(task), done, loop), "Waiting for the relink");
    if (!done) loop.exec();
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    for (int i = 0; i < 10'000; ++i) {
        const char* ext = i % 3 == 0 ? "MP4" : i % 3 == 1 ? "wav" : "txt";
        QFile file(folder.filePath(QStringLiteral("File%1.%2").arg(i).arg(ext)));
        file.open(QIODevice::WriteOnly);
    }
    Project project;
    for (int i = 0; i < 500; ++i) {
        MediaAsset asset;
        asset.assetId = QStringLiteral("v%1").arg(i);
        // Every other row has its file in the folder (as file<3i>.mp4 in another letter case).
        asset.filePath = QStringLiteral("/Volumes/Card/DCIM/file%1.mp4").arg(i % 2 == 0 ? 3 * i : 100'000 + i);
        project.assets.push_back(asset);
    }

    std::printf("index alone: %.3f ms\n", bench::timeNs([&] { indexMediaFolder(folder.path()); }) / 1e6);
    std::vector<double> runs;
    size_t left = 0;
    for (int run = 0; run < 7; ++run) {
        MissingMediaDialogState state(project, {}, std::make_shared<FolderPicker>(folder.path()));
        runs.push_back(bench::cpuMs([&] { runToEnd(state.linkMedia()); }));
        left = state.missingItems().size();
    }
    std::printf("rows left unlinked: %zu of 500\n", left);
    if (left != 250) return 1;
    bench::printFigure("relink_folder", bench::median(runs), "ms");
    return 0;
}
