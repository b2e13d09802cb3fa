/*
 * Drives the host's video preview through a scripted sequence and ends the process with a code for
 * the outcome. The run coroutine checks the first source and, if given, the second, then does the
 * optional switching and playback, holds, disposes the backend and exits. The steps share one Run,
 * which carries the backend, the stopwatch, the animation timer and the mode and texture opened
 * last. After their waits they call checkAlive, whose exception unwinds the nested coroutines once
 * the widget is gone, so that neither a further step nor an exit follows.
 */
#include "app/main/native_preview_smoke_app.h"

#include "app/native_preview/method_channel_native_preview_backend.h"
#include "app/util/background_task.h"
#include "app/util/delay_timers.h"
#include "app/util/enum_text.h"
#include "app/util/media_paths.h"
#include "app/util/stack_trace.h"
#include "engine/texture_view.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <optional>
#include <stdexcept>

namespace kestrovan {
namespace {

// Thrown at the next step once the screen has gone: the run ends without another call or an exit.
struct RunCancelled {};

// Elapsed time that can be stopped and resumed.
class Stopwatch {
public:
    // Drops the time gathered so far, whereas start() continues from it.
    void restart() {
        accumulatedMs_ = 0;
        timer_.start();
        running_ = true;
    }
    void start() {
        // Starting the timer again while it runs would lose the time since the last start.
        if (running_) return;
        timer_.start();
        running_ = true;
    }
    void stop() {
        if (!running_) return;
        // Banks the current stretch: 500 ms running, a stop, then 300 ms running make seconds()
        // return 0.8, however long the stop lasted.
        accumulatedMs_ += timer_.nsecsElapsed() / 1e6;
        running_ = false;
    }
    double seconds() const { return (accumulatedMs_ + (running_ ? timer_.nsecsElapsed() / 1e6 : 0.0)) / 1000.0; }

private:
    QElapsedTimer timer_;
    double accumulatedMs_ = 0;
    bool running_ = false;
};

QString modeName(NativePreviewSmokeMode mode) { return enumText(mode); }

}  // namespace

// What one opening needs, built from the options by Run::primary and Run::second. It is passed by
// value, so each coroutine owns its copy while suspended.
struct NativePreviewSmokeApp::Source {
    QString label;    // "primary" or "second"
    QString assetId;  // "smoke-primary" or "smoke-second"
    QString path;
    NativePreviewSmokeMode mode = NativePreviewSmokeMode::flat;
    // Used by checkSource; switchStress works out its own position for each round.
    double seekMs = 0;
    // Reaches the host only in the spherical open request; a flat source ignores it.
    double sourceOutMs = 0;
};

// Must be owned by a shared_ptr, as startRun does, because the animation timer asks it for a weak
// pointer to itself.
struct NativePreviewSmokeApp::Run : std::enable_shared_from_this<Run> {
    NativePreviewSmokeOptions options;
    MethodChannelNativePreviewBackend backend;
    QPointer<NativePreviewSmokeApp> view;
    bool cancelled = false;
    Stopwatch stopwatch;
    std::unique_ptr<QTimer> viewportTimer;
    // Allows one animated viewport call at a time; ticks that find it set are dropped.
    bool viewportUpdateInFlight = false;
    // Mode of the source opened last, which decides whether startAnimation does anything.
    NativePreviewSmokeMode openMode = NativePreviewSmokeMode::flat;
    std::optional<int64_t> textureId;

    Run(NativePreviewSmokeOptions o, BinaryMessenger* messenger, NativePreviewSmokeApp* app)
        : options(std::move(o)), backend(messenger), view(app) {}

    void checkAlive() const {
        // An exception rather than a return value, so that it passes through every awaiting caller
        // up to run. The widget can vanish during any suspension, so a passed check permits using
        // view directly only until the next co_await.
        if (cancelled || !view) throw RunCancelled{};
    }
    // Standard output, and the debug log too when `alsoLog`.
    void write(const QString& line, bool alsoLog = false) const {
        if (view) view->writeLine(line);
        if (alsoLog) qDebug().noquote() << line;
    }
    void status(const QString& text) const {
        if (view) view->setStatus(text);
    }
    Source primary() const {
        return {QStringLiteral("primary"), QStringLiteral("smoke-primary"), options.primaryPath, options.primaryMode,
                options.primaryMs, options.primarySourceOutMs};
    }
    Source second() const {
        // The empty fallback is not reached from the steps here: run and switchStress test
        // secondPath before they ask for this source.
        return {QStringLiteral("second"), QStringLiteral("smoke-second"), options.secondPath.value_or(QString()),
                options.secondMode, options.secondMs, options.secondSourceOutMs};
    }

    // Every 33 ms a new viewport along the animation, unless the last one is still on its way. Only
    // with the flag, for a spherical texture, and when no animation runs already.
    void startAnimation() {
        if (!options.animateViewport || openMode == NativePreviewSmokeMode::flat || viewportTimer) return;
        viewportTimer = std::make_unique<QTimer>();
        viewportTimer->setInterval(33);
        // The Run owns the timer and the timer owns this callback, so a strong pointer would form
        // a cycle that keeps the Run alive while the timer exists.
        QObject::connect(viewportTimer.get(), &QTimer::timeout, viewportTimer.get(), [self = weak_from_this()] {
            const auto run = self.lock();
            // If a reply takes 100 ms, the ticks at 33, 66 and 99 ms are dropped and the next
            // viewport goes out at 132 ms. Since the position comes from elapsed time, the
            // movement then skips ahead instead of falling behind.
            if (!run || run->cancelled || run->viewportUpdateInFlight) return;
            const QVariantMap values = animatedViewport(run->stopwatch.seconds());
            SphericalViewport viewport;
            viewport.yawDeg = values.value(QStringLiteral("yawDeg")).toDouble();
            viewport.pitchDeg = values.value(QStringLiteral("pitchDeg")).toDouble();
            viewport.rollDeg = 0;
            viewport.fovDeg = values.value(QStringLiteral("fovDeg")).toDouble();
            viewport.fovPresetId = QStringLiteral("linear");
            // Set before the coroutine starts. If the call finished at once and the flag were set
            // afterwards, it would stay true and block all later ticks.
            run->viewportUpdateInFlight = true;
            runInBackground(sendAnimatedViewport(run, viewport), "Sending the smoke run's viewport");
        });
        viewportTimer->start();
    }
    // Destroying the timer also lets a later startAnimation create a new one. A viewport already
    // sent still runs to its end.
    void stopAnimation() { viewportTimer.reset(); }

    static QCoro::Task<void> sendAnimatedViewport(std::shared_ptr<Run> run, SphericalViewport viewport) {
        try {
            QCoro::Task<void> sending = run->backend.setViewport(viewport);
            co_await sending;
        } catch (...) {
            // A lost update is followed by the next one.
        }
        // Reached after success and failure alike; otherwise one failed call would end the
        // animation for good.
        run->viewportUpdateInFlight = false;
    }
};

namespace {

// A negative length counts as 0.
QCoro::Task<void> previewPauseFor(int ms) {
    QCoro::Task<void> waiting = waitFor(DelayTimers::system(), std::max(ms, 0));
    co_await waiting;
}

SphericalViewport plainViewport(double yawDeg, double pitchDeg) {
    SphericalViewport viewport;
    viewport.yawDeg = yawDeg;
    viewport.pitchDeg = pitchDeg;
    viewport.rollDeg = 0;
    viewport.fovDeg = 90;
    return viewport;
}

}  // namespace

NativePreviewSmokeApp::NativePreviewSmokeApp(NativePreviewSmokeOptions o, TestModeServices services, QWidget* parent)
    : TestModeApp(std::move(services), parent), options(std::move(o)) {
    setObjectName(QStringLiteral("Native preview test"));
    // The parameter named services hides the method and has already been moved from, hence the
    // explicit this.
    textureView_ = new TextureView(this->services().textures);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new TestModeAspectBox(textureView_, 960.0 / 840.0), 1);
    layout->addWidget(statusLabel());
    setStatus(QStringLiteral("Opening native preview smoke..."));
}

NativePreviewSmokeApp::~NativePreviewSmokeApp() {
    if (!run_) return;
    run_->cancelled = true;
    // The suspended coroutine may keep the Run alive for a while, so the timer is ended here and
    // not left to the Run's destruction.
    run_->stopAnimation();
}

double NativePreviewSmokeApp::switchSeekMs(const NativePreviewSmokeOptions& o, int index) {
    const double base = index % 2 == 0 ? o.primaryMs : o.secondMs;
    // Integer division moves both sources forward once per pair of rounds: indexes 0 and 1 use the
    // plain start positions, 2 and 3 add 33.3667 ms. With primaryMs 1000, index 4 gives 1066.7334.
    return base + (index / 2) * 33.3667;
}

QVariantMap NativePreviewSmokeApp::animatedViewport(double t) {
    // Takes seconds. The yaw grows steadily and the pitch swings by 4 around -5, while the field
    // of view climbs from 78 towards 124 and then jumps back: at 2 s it is 78 + 36 = 114, at 3 s
    // 78 + (54 mod 46) = 86.
    return {{QStringLiteral("yawDeg"), 20.0 + 22.0 * t},
            {QStringLiteral("pitchDeg"), -5.0 + 4.0 * std::sin(1.7 * t)},
            {QStringLiteral("rollDeg"), 0.0},
            {QStringLiteral("fovDeg"), 78.0 + std::fmod(18.0 * t, 46.0)}};
}

void NativePreviewSmokeApp::startRun() {
    run_ = std::make_shared<Run>(options, services().messenger, this);
    runInBackground(run(run_), "The native preview smoke run");
}

// Opens the source by the route its mode calls for and then makes its texture the shown one. Mode
// and texture are recorded only after the open has succeeded, so a failure leaves the previous
// values in place. Positioning is up to the callers.
QCoro::Task<void> NativePreviewSmokeApp::openSource(std::shared_ptr<Run> run, Source source) {
    NativePreviewFrame frame;
    if (source.mode == NativePreviewSmokeMode::flat) {
        QCoro::Task<NativePreviewFrame> opening = run->backend.openFlatVideo(source.path, run->options.gpuSurface);
        frame = co_await opening;
    } else {
        NativeSphericalPreviewOpenRequest request;
        request.assetId = source.assetId;
        request.sourcePath = source.path;
        // The range starts at the beginning of the file; the wanted position is set by the
        // caller's seek.
        request.sourceInMs = 0;
        request.sourceOutMs = source.sourceOutMs;
        // Only this mode looks for the file of the other lens; a stitched source leaves that field
        // unset.
        if (source.mode == NativePreviewSmokeMode::insta360) {
            request.pairedLensPath = pairedInsta360LensPath(source.path);
            request.sourceKind = NativeSphericalPreviewSourceKind::originalInsv;
        } else {
            request.sourceKind = NativeSphericalPreviewSourceKind::stitchedEquirectangular;
        }
        QCoro::Task<NativePreviewFrame> opening = run->backend.open(request);
        frame = co_await opening;
    }
    // Needed before view is used without a test below, as the widget may have gone during the
    // open.
    run->checkAlive();
    run->write(QStringLiteral("Native preview smoke: opened %1 texture %2; mode=%3; gpuSurface=%4")
                   .arg(source.label)
                   .arg(frame.textureId)
                   .arg(modeName(source.mode), run->options.gpuSurface ? QStringLiteral("true") : QStringLiteral("false")));
    run->openMode = source.mode;
    run->textureId = frame.textureId;
    run->view->textureView()->setTextureId(frame.textureId);
    run->status(QStringLiteral("Texture %1 opened; %2 source ready...").arg(frame.textureId).arg(source.label));
}

QCoro::Task<void> NativePreviewSmokeApp::checkSource(std::shared_ptr<Run> run, Source source) {
    // All three texts go into one arg() call, which replaces them in a single pass; chained calls
    // would treat a "%1" inside the path as a placeholder.
    run->write(QStringLiteral("Native preview smoke: opening %1 %2; mode=%3").arg(source.label, source.path, modeName(source.mode)));
    QCoro::Task<void> opening = openSource(run, source);
    co_await opening;
    run->write(QStringLiteral("Native preview smoke: seeking %1 to %2").arg(source.label, describeNumber(source.seekMs)));
    QCoro::Task<void> seeking = run->backend.seek(source.seekMs, source.assetId);
    co_await seeking;
    run->checkAlive();
    run->write(QStringLiteral("Native preview smoke: seek complete for %1").arg(source.label));
    if (source.mode != NativePreviewSmokeMode::flat) {
        run->write(QStringLiteral("Native preview smoke: setting spherical viewport %1").arg(source.label));
        // The same direction as animatedViewport at time 0, so a later animation starts from this
        // yaw and pitch.
        QCoro::Task<void> viewing = run->backend.setViewport(plainViewport(20, -5));
        co_await viewing;
        run->checkAlive();
    }
    // Gives the preview 800 ms after the seek, so that the statistics are not read straight after
    // it.
    QCoro::Task<void> settling = previewPauseFor(800);
    co_await settling;
    run->checkAlive();
    run->write(QStringLiteral("Native preview smoke: reading stats for %1").arg(source.label));
    QCoro::Task<QVariantMap> reading = run->backend.debugFrameStats();
    const QVariantMap stats = co_await reading;
    run->checkAlive();
    const QString line = QStringLiteral("Native preview smoke stats (%1): %2").arg(source.label, describeValue(stats));
    run->write(line, true);
    run->status(line);
}

QCoro::Task<void> NativePreviewSmokeApp::switchStress(std::shared_ptr<Run> run) {
    const NativePreviewSmokeOptions& o = run->options;
    // Checked before any backend call. The exception reaches run, which reports it and exits with
    // 1.
    if (!o.secondPath) throw std::runtime_error("Switch stress requires --native-preview-smoke-second=<path>.");
    run->write(QStringLiteral("Native preview smoke: switch stress count=%1; interval=%2 ms").arg(o.switchCount).arg(o.switchIntervalMs));
    run->status(QStringLiteral("Running native preview switch stress..."));
    // Playing before the loop means that even the first round's pause interrupts a running
    // preview, as in later rounds.
    QCoro::Task<void> starting = run->backend.play();
    co_await starting;
    run->checkAlive();
    run->stopwatch.restart();
    run->startAnimation();
    // Even rounds open the primary source and odd ones the second. run checked the second source
    // last, so round 0 already is a real change. The order inside a round matters: the seek and
    // the viewport apply to the source just opened, and play comes after both.
    for (int i = 0; i < o.switchCount; ++i) {
        const Source source = i % 2 == 0 ? run->primary() : run->second();
        const double seekMs = switchSeekMs(o, i);
        run->write(QStringLiteral("Native preview smoke: switch %1/%2 to %3; asset=%4; mode=%5; seekMs=%6")
                       .arg(i + 1)
                       .arg(o.switchCount)
                       .arg(source.label, source.assetId, modeName(source.mode), describeNumber(seekMs)));
        QCoro::Task<void> pausing = run->backend.pause();
        co_await pausing;
        run->checkAlive();
        QCoro::Task<void> opening = openSource(run, source);
        co_await opening;
        QCoro::Task<void> seeking = run->backend.seek(seekMs, source.assetId);
        co_await seeking;
        run->checkAlive();
        if (source.mode != NativePreviewSmokeMode::flat) {
            // Differs from round to round, so each spherical opening gets its own view: round 3
            // has yaw 26 and pitch about -2.4.
            QCoro::Task<void> viewing = run->backend.setViewport(plainViewport(20 + 2.0 * i, -5 + 3 * std::sin(0.7 * i)));
            co_await viewing;
            run->checkAlive();
        }
        QCoro::Task<void> playing = run->backend.play();
        co_await playing;
        run->checkAlive();
        run->status(QStringLiteral("Switch stress %1/%2: %3 texture %4")
                        .arg(i + 1)
                        .arg(o.switchCount)
                        .arg(source.label)
                        .arg(run->textureId.value_or(0)));
        QCoro::Task<void> waiting = previewPauseFor(o.switchIntervalMs);
        co_await waiting;
        run->checkAlive();
    }
    run->stopwatch.stop();
    // Stopped ahead of the final pause, so that no new animated viewport is sent while the preview
    // is paused and the statistics are read.
    run->stopAnimation();
    QCoro::Task<void> pausing = run->backend.pause();
    co_await pausing;
    run->checkAlive();
    QCoro::Task<QVariantMap> reading = run->backend.debugFrameStats();
    const QVariantMap stats = co_await reading;
    run->checkAlive();
    run->write(QStringLiteral("Native preview smoke stats (switch stress): ") + describeValue(stats), true);
    run->status(QStringLiteral("Native preview switch stress stats: ") + describeValue(stats));
}

// Plays whatever source was opened last. Without switching that is the second source if there is
// one, else the primary; after switching the count decides: 3 rounds end on the primary, 4 on the
// second.
QCoro::Task<void> NativePreviewSmokeApp::playback(std::shared_ptr<Run> run) {
    const NativePreviewSmokeOptions& o = run->options;
    run->write(QStringLiteral("Native preview smoke: playing for %1 ms").arg(o.playMs));
    run->status(QStringLiteral("Playing native preview smoke..."));
    QCoro::Task<void> starting = run->backend.play();
    co_await starting;
    run->checkAlive();
    // Starts the animation from time 0 again, even if switchStress has already used the stopwatch.
    run->stopwatch.restart();
    run->startAnimation();
    // The pause must fall strictly inside the playing time; 0, or a value of at least playMs,
    // means uninterrupted playback. With playMs 3000, pauseAfterMs 1000 and pauseHoldMs 900 it
    // plays 1000 ms, holds 900 and plays 2000, so the hold comes on top of playMs.
    if (o.pauseAfterMs > 0 && o.pauseAfterMs < o.playMs) {
        QCoro::Task<void> first = previewPauseFor(o.pauseAfterMs);
        co_await first;
        run->checkAlive();
        run->stopwatch.stop();
        run->stopAnimation();
        QCoro::Task<void> pausing = run->backend.pause();
        co_await pausing;
        run->checkAlive();
        run->write(QStringLiteral("Native preview smoke: paused mid-playback for %1 ms").arg(o.pauseHoldMs));
        run->status(QStringLiteral("Paused native preview smoke..."));
        QCoro::Task<void> holding = previewPauseFor(o.pauseHoldMs);
        co_await holding;
        run->checkAlive();
        QCoro::Task<void> resuming = run->backend.play();
        co_await resuming;
        run->checkAlive();
        // Continues instead of restarting, so the hold does not count: paused after 1 s, the
        // animation goes on from yaw 42 instead of jumping ahead or back to 20.
        run->stopwatch.start();
        run->startAnimation();
        run->write(QStringLiteral("Native preview smoke: resumed playback"));
        run->status(QStringLiteral("Resumed native preview smoke..."));
        QCoro::Task<void> rest = previewPauseFor(o.playMs - o.pauseAfterMs);
        co_await rest;
    } else {
        QCoro::Task<void> whole = previewPauseFor(o.playMs);
        co_await whole;
    }
    run->checkAlive();
    run->stopwatch.stop();
    run->stopAnimation();
    QCoro::Task<void> pausing = run->backend.pause();
    co_await pausing;
    run->checkAlive();
    run->write(QStringLiteral("Native preview smoke: paused after playback"));
    QCoro::Task<QVariantMap> reading = run->backend.debugFrameStats();
    const QVariantMap stats = co_await reading;
    run->checkAlive();
    const QString line = QStringLiteral("Native preview smoke stats (after playback): ") + describeValue(stats);
    run->write(line, true);
    run->status(line);
}

// The inner try turns a failing step into the failed flag, so that the run still holds, disposes
// and exits; the outer one ends a cancelled run silently.
QCoro::Task<void> NativePreviewSmokeApp::run(std::shared_ptr<Run> run) {
    const NativePreviewSmokeOptions& o = run->options;
    bool failed = false;
    try {
        try {
            QCoro::Task<void> primary = checkSource(run, run->primary());
            co_await primary;
            if (o.secondPath) {
                QCoro::Task<void> gap = previewPauseFor(600);
                co_await gap;
                run->checkAlive();
                QCoro::Task<void> second = checkSource(run, run->second());
                co_await second;
            }
            if (o.switchCount > 0) {
                QCoro::Task<void> stress = switchStress(run);
                co_await stress;
            }
            if (o.playMs > 0) {
                QCoro::Task<void> playing = playback(run);
                co_await playing;
            }
            QCoro::Task<void> holding = previewPauseFor(o.holdMs);
            co_await holding;
            run->checkAlive();
        } catch (const RunCancelled&) {
            // Passed on ahead of the catch-all below, which would otherwise report a closed screen
            // as a failure.
            throw;
        } catch (...) {
            failed = true;
            // If the widget has gone as well, this throws out of the handler to the outer catch,
            // and the failure is not reported.
            run->checkAlive();
            const QString line = QStringLiteral("Native preview smoke failed: ") + exceptionText(std::current_exception());
            run->write(line, true);
            qDebug().noquote() << currentStackTrace();
            run->status(line);
        }
        // Stands outside the handler because co_await is not allowed there. It keeps the failure
        // text on screen for holdMs, as the successful path does with its last status.
        if (failed) {
            QCoro::Task<void> holding = previewPauseFor(o.holdMs);
            co_await holding;
            run->checkAlive();
        }
        // A step that failed midway did not reach its own stopAnimation, and the timer must not
        // send viewports to a backend being disposed.
        run->stopAnimation();
        try {
            QCoro::Task<void> disposing = run->backend.dispose();
            co_await disposing;
        } catch (...) {
            // Logged only; the exit code still reflects the steps above.
            qDebug().noquote() << "Native preview smoke: dispose failed:" << exceptionText(std::current_exception());
        }
        // The dispose was another suspension, so the widget is checked once more before the exit
        // goes through it.
        run->checkAlive();
        // A failed run ends with 1, so that a script running this mode sees the failure.
        run->view->exitProcess(failed ? 1 : 0);
    } catch (const RunCancelled&) {
        // Harmless if the destructor has already stopped the timer. A cancelled run ends here
        // without ending the process.
        run->stopAnimation();
    }
}

}  // namespace kestrovan
