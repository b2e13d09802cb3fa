/*
 * Exports one short spherical clip through the host, judges it by the size of the file on disk and
 * ends the process with a matching code. startRun puts the options, the backend and a guarded
 * widget pointer into one shared Run, and a background coroutine works on that Run, so it can
 * outlive the widget. The destructor only raises the Run's cancelled flag; the coroutine tests it
 * after its waits and then leaves without ending the process. A failed export is reported and
 * still goes through the delay, the dispose and the exit.
 */
#include "app/main/native_export_smoke_app.h"

#include "app/native_preview/method_channel_native_preview_backend.h"
#include "app/util/background_task.h"
#include "app/util/delay_timers.h"
#include "app/util/enum_text.h"
#include "app/util/media_paths.h"
#include "app/util/stack_trace.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace kestrovan {

struct NativeExportSmokeApp::Run {
    NativeExportSmokeOptions options;
    MethodChannelNativePreviewBackend backend;
    // Turns null by itself when the widget is destroyed, so it is tested before use after a wait.
    QPointer<NativeExportSmokeApp> view;
    bool cancelled = false;  // the screen went away: nothing more is sent, the process is not ended

    Run(NativeExportSmokeOptions o, BinaryMessenger* messenger, NativeExportSmokeApp* app)
        : options(std::move(o)), backend(messenger), view(app) {}
};

NativeExportSmokeApp::NativeExportSmokeApp(NativeExportSmokeOptions o, TestModeServices services, QWidget* parent)
    : TestModeApp(std::move(services), parent), options(std::move(o)) {
    setObjectName(QStringLiteral("Native export test"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(statusLabel(), 1);
    setStatus(QStringLiteral("Starting native export smoke..."));
}

NativeExportSmokeApp::~NativeExportSmokeApp() {
    // run_ is null if startRun was never called. The coroutine holds its own reference, so the Run
    // stays valid for it to read the flag.
    if (run_) run_->cancelled = true;
}

std::vector<SphericalViewport> NativeExportSmokeApp::viewportSamples(const NativeExportSmokeOptions& o) {
    // Rounded up, so a partial last frame gets its viewport too: 1500 ms at 30 fps gives 45
    // samples, 1510 ms gives 46. Working in double keeps the product from overflowing an int, and
    // a zero duration still yields one sample.
    const int frameCount = std::max(1, int(std::ceil(double(o.durationMs) * o.fps / 1000.0)));
    std::vector<SphericalViewport> samples;
    samples.reserve(size_t(frameCount));
    for (int i = 0; i < frameCount; ++i) {
        SphericalViewport viewport;
        // The step is per frame, not per second: at 30 fps the view turns 18 degrees a second, at
        // 60 fps 36. Frame 44 of a run starting at 20 looks at 46.4 before normalizing.
        viewport.yawDeg = o.yawDeg + 0.6 * i;
        viewport.pitchDeg = o.pitchDeg + 2.0 * std::sin(0.08 * i);
        viewport.rollDeg = 0;
        viewport.fovDeg = o.fovDeg;
        viewport.fovPresetId = QStringLiteral("linear");
        viewport.distortion = 0;
        samples.push_back(viewport.normalized());
    }
    return samples;
}

QString NativeExportSmokeApp::describeRun(const NativeExportSmokeOptions& o) {
    // Joined piece by piece: a path may hold anything, "%1" included.
    return QStringLiteral("Native export smoke: source=") + o.sourcePath + QStringLiteral("; output=") + o.outputPath +
           QStringLiteral("; sourceInMs=") + describeNumber(o.sourceInMs) + QStringLiteral("; durationMs=") +
           QString::number(o.durationMs) + QStringLiteral("; size=") + QString::number(o.width) + QLatin1Char('x') +
           QString::number(o.height) + QStringLiteral("; fps=") + QString::number(o.fps) + QStringLiteral("; kind=") +
           enumText(o.sourceKind);
}

void NativeExportSmokeApp::startRun() {
    run_ = std::make_shared<Run>(options, services().messenger, this);
    runInBackground(run(run_), "The native export smoke run");
}

QCoro::Task<void> NativeExportSmokeApp::run(std::shared_ptr<Run> run) {
    // Refers into the Run, which the by-value parameter keeps alive across the suspensions.
    const NativeExportSmokeOptions& o = run->options;
    bool succeeded = false;
    QString failure;
    try {
        // A file left from an earlier run would pass the size check below even if this export
        // wrote nothing, so failing to remove it fails the run.
        if (QFile::exists(o.outputPath) && !QFile::remove(o.outputPath))
            throw std::runtime_error(("Could not delete the earlier output " + o.outputPath).toStdString());
        NativeSphericalExportRequest request;
        request.sourcePath = o.sourcePath;
        if (o.sourceKind == NativeSphericalPreviewSourceKind::originalInsv) request.pairedLensPath = pairedInsta360LensPath(o.sourcePath);
        request.sourceKind = o.sourceKind;
        request.outputPath = o.outputPath;
        request.width = o.width;
        request.height = o.height;
        request.fps = o.fps;
        request.sourceInMs = o.sourceInMs;
        request.durationMs = double(o.durationMs);
        request.viewportSamples = viewportSamples(o);
        request.calibration = NativeSphericalPreviewCalibration::defaults();
        qDebug().noquote() << describeRun(o);
        if (run->view) run->view->setStatus(QStringLiteral("Exporting native smoke..."));

        QPointer<NativeExportSmokeApp> view = run->view;
        // The callback goes to a backend that is itself part of the Run. A strong pointer could
        // make the Run keep itself alive, so only a weak one is captured.
        QCoro::Task<void> exporting = run->backend.exportBaseVideo(request, [view, run = std::weak_ptr<Run>(run)](double progress) {
            const auto alive = run.lock();
            if (!alive || alive->cancelled || !view) return;
            // Only the two exact end values are printed; progress in between stays silent.
            if (progress == 0.0 || progress == 1.0)
                view->writeLine(QStringLiteral("Native export smoke progress: %1%").arg(QString::number(progress * 100.0, 'f', 1)));
        });
        co_await exporting;
        if (run->cancelled) co_return;
        const QFileInfo output(o.outputPath);
        // Read only after the export has finished. A missing file counts as 0 bytes and fails like
        // an empty one.
        const qint64 size = output.exists() ? output.size() : 0;
        if (size < 1) throw std::runtime_error("Native export smoke wrote an empty output file.");
        const QString message = QStringLiteral("Native export smoke succeeded: %1 bytes").arg(size);
        if (run->view) {
            run->view->writeLine(message);
            run->view->setStatus(message);
        }
        succeeded = true;
    } catch (...) {
        // Only the text is kept here, because co_await is not allowed inside a handler; reporting
        // and cleanup follow below for both outcomes.
        failure = exceptionText(std::current_exception());
    }
    if (run->cancelled) co_return;
    if (!succeeded) {
        const QString message = QStringLiteral("Native export smoke failed: ") + failure;
        if (run->view) {
            run->view->writeLine(message);
            run->view->setStatus(message);
        }
        qDebug().noquote() << message;
        qDebug().noquote() << currentStackTrace();
    }

    QCoro::Task<void> waiting = waitFor(DelayTimers::system(), 500);
    co_await waiting;
    if (run->cancelled || !run->view) co_return;
    try {
        QCoro::Task<void> disposing = run->backend.dispose();
        co_await disposing;
    } catch (...) {
        // A failing dispose is logged but does not change the exit code, which depends on the
        // export alone.
        qDebug().noquote() << "Native export smoke: dispose failed:" << exceptionText(std::current_exception());
    }
    if (run->cancelled || !run->view) co_return;
    run->view->exitProcess(succeeded ? 0 : 1);
}

}  // namespace kestrovan
