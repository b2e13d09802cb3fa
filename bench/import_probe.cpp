// Import of 1080p MP4 files through the workspace's addVideoPaths: the moov box, ffmpeg "-i", the
// container probes (Insta360, GoPro MAX, spherical) and the asset and clip added to the project. No
// thumbnail is made and no telemetry is read (the workspace holds no telemetry state). The files are
// copies of one clip made with ffmpeg at run time. Prints the median ms per imported file.

#include "app/util/background_task.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include "app/state/app_menu_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/widgets/workspace/video_workspace.h"
#include "app/widgets/workspace/video_workspace_state.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <functional>
#include <vector>

using namespace kestrovan;

namespace {

// Runs the event loop on the calling thread until done() holds or the time is up, so work that
// resumes through that loop can advance while the caller waits. processEvents returns as soon as
// no event is pending, so this polls without sleeping, which keeps the wait from adding much to a
// measured time. False means the condition still failed at the deadline.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

// A player that opens anything at once: the import is measured, not decoding.
class QuietPlayer final : public PreviewPlayer {
public:
    QCoro::Task<void> open(std::vector<PreviewMediaItem>, int, bool) override { co_return; }
    QCoro::Task<void> play() override { co_return; }
    QCoro::Task<void> pause() override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> seek(int64_t) override { co_return; }
    QCoro::Task<void> jump(int) override { co_return; }
    QCoro::Task<void> setVolume(double) override { co_return; }
    void setProperty(const QString&, const QString&) override {}
    void command(const QStringList&) override {}
    // Stays at 0 whatever seek or jump was asked, just as volume stays at 100 after setVolume.
    int64_t positionMs() const override { return 0; }
    double volume() const override { return 100; }
    void dispose() override {}
};

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    // Must be set before QApplication is built, since the platform plugin is chosen there;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir support;
    qputenv("XDG_DATA_HOME", support.path().toLocal8Bit());
    QApplication app(argc, argv);

    const QString source = support.filePath("source.mp4");
    {
        QProcess p;
        p.start("ffmpeg", {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=30",
                           "-t", "4", "-pix_fmt", "yuv420p", "-metadata", "creation_time=2024-05-01T10:00:00Z", source});
        if (!p.waitForFinished(180000) || p.exitCode() != 0) {
            std::printf("ffmpeg could not make the clip\n");
            return 1;
        }
    }
    // Nine files give eight samples, because file 0 is timed and printed but kept out of the
    // median.
    constexpr int kFiles = 9;
    QStringList files;
    for (int i = 0; i < kFiles; ++i) {
        files << support.filePath(QStringLiteral("clip-%1.mp4").arg(i));
        if (!QFile::copy(source, files.back())) {
            std::printf("could not copy the clip\n");
            return 1;
        }
    }

    StudioState studio(nullptr);
    ProjectState project(nullptr, nullptr);
    AppMenuState menu;
    Project empty;
    empty.projectId = "import";
    project.loadProject(empty);
    int thumbnails = 0;
    VideoWorkspaceState::Services services;
    services.makePlayer = [] { return std::unique_ptr<PreviewPlayer>(std::make_unique<QuietPlayer>()); };
    services.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
    services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
    // Counts the request and answers with no path; the counter is captured by reference and
    // printed after the imports.
    services.makeThumbnail = [&thumbnails](QString, double) -> QCoro::Task<std::optional<QString>> {
        ++thumbnails;
        co_return std::nullopt;
    };
    services.showMessage = [](const QString& text) { std::printf("message: %s\n", qPrintable(text)); };
    // The dependencies are pointers to this function's locals, so the workspace has to be deleted
    // before they go out of scope.
    auto* workspace = new VideoWorkspace("bench", std::move(services), [&] {
        return VideoWorkspaceState::Dependencies{&studio, nullptr, &project, nullptr, &menu, nullptr, nullptr};
    });
    workspace->resize(1280, 720);
    workspace->show();
    // Handles the events of showing and resizing now, so that they don't fall into the first
    // import's time.
    QCoreApplication::processEvents();
    VideoWorkspaceState& ws = workspace->state();

    std::vector<double> samples;
    for (int i = 0; i < kFiles; ++i) {
        bool done = false;
        QElapsedTimer clock;
        clock.start();
        // The lambda captures nothing and takes its inputs as parameters: the coroutine frame
        // keeps its parameters, whereas captures would die with the temporary lambda at the end of
        // this statement. The path is taken by value; the state and the flag are references.
        runInBackground([](VideoWorkspaceState& w, QString path, bool& finished) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> adding = w.addVideoPaths({path}, std::nullopt);
                co_await std::move(adding);
            } catch (const std::exception& e) {
                std::printf("import failed: %s\n", e.what());
            }
            // Reached after a caught exception too, so a failed import ends the wait at once
            // instead of running into the 60 s limit.
            finished = true;
        }(ws, files[i], done), "Importing");
        if (!waitUntil([&] { return done; })) {
            std::printf("import %d did not finish\n", i);
            return 1;
        }
        // Read before the checks and the printing, so neither counts towards the import.
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        // One clip is expected per file so far: 1 after i = 0, 9 after i = 8. This is also where
        // an import whose exception was caught above ends the run.
        if (project.timeline().videoClips.size() != size_t(i + 1)) {
            std::printf("import %d added no clip\n", i);
            return 1;
        }
        // The first file also opens the media in the player; the rest join the open media.
        std::printf("import %d: %.2f ms%s\n", i, ms, i == 0 ? " (opens the media)" : "");
        if (i > 0) samples.push_back(ms);
    }
    const MediaAsset* asset = project.assetById(project.timeline().videoClips.front().assetId);
    std::printf("asset: %dx%d, %.0f ms, recording start %lld, thumbnails asked: %d\n", asset->sourceWidth,
                asset->sourceHeight, asset->durationMs, (long long)asset->recordingStartEpochMs.value_or(0), thumbnails);
    // What the ffmpeg "-i" run alone costs (process start and probe), for comparison.
    std::vector<double> ffmpegRuns;
    // Uses files 0 to 4. The exit code is not looked at, because ffmpeg given an input but no
    // output prints the stream details and then exits with an error. The clock starts before the
    // process does, so launching it is included.
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        QProcess p;
        p.start("ffmpeg", {"-hide_banner", "-i", files[i]});
        p.waitForFinished(60000);
        ffmpegRuns.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("ffmpeg -i alone: %.2f ms (median of %zu)\n", bench::median(ffmpegRuns), ffmpegRuns.size());
    delete workspace;
    bench::printFigure("import_probe", bench::median(samples), "ms");
    return 0;
}
