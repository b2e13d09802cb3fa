/*
 * Plays a preview of a composition built from the given sources and shows its position, boundaries
 * and figures. startRun installs the position handler, starts the timers and launches run, which
 * asks for capabilities, probes the sources, opens a session, plays it and may then stress the
 * seeks. Position updates and poll results are stored in members, and rebuild brings the widgets
 * in line with them. Coroutines can still be suspended when the widget is destroyed, so a shared
 * alive flag outlives it for them to consult. shutDown ends the run once, whichever way the window
 * closes.
 */
#include "app/main/composition_smoke_app.h"

#include "app/main/composition_smoke_plan.h"
#include "app/util/background_task.h"
#include "app/util/design_font.h"
#include "app/util/delay_timers.h"
#include "app/util/stack_trace.h"
#include "app/widgets/common/theme.h"
#include "engine/texture_view.h"

#include <QCloseEvent>
#include <QDebug>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrovan {
namespace {

constexpr int kOutputHeight = 720;

QString seconds(int64_t us) { return QString::number(double(us) / 1e6, 'f', 2); }

QCoro::Task<void> compositionPauseFor(int ms) {
    QCoro::Task<void> waiting = waitFor(DelayTimers::system(), ms);
    co_await waiting;
}

// Sets both roles so that one call serves labels and buttons; starting from the widget's own
// palette keeps its other colours.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

}  // namespace

// --- Boundary marks ---

CompositionBoundaryStrip::CompositionBoundaryStrip(QWidget* parent) : QWidget(parent) { setFixedHeight(10); }

void CompositionBoundaryStrip::setPlan(const std::optional<CompositionPlan>& plan) {
    plan_ = plan;
    update();
}

QList<CompositionBoundaryStrip::Mark> CompositionBoundaryStrip::marks(const CompositionPlan& plan, int width) {
    QList<Mark> out;
    // At least 1, since the positions below are divided by it and an empty plan would give zero.
    const int64_t duration = std::max<int64_t>(plan.timelineEndUs - plan.timelineStartUs, 1);
    for (size_t i = 1; i < plan.segments.size(); ++i) {
        const CompositionSegment& segment = plan.segments[i];
        // On a timeline from 0 to 10000000, a start of 4000000 gives x = 200 on a strip 500 wide.
        // The loop begins at 1 because the first segment's start separates nothing.
        const int x = int(double(segment.startUs) * width / double(duration));
        out << Mark{x, segment.videoLayers.size() >= 2 ? QColor(0xFF, 0xA5, 0x00) : QColor(0xF4, 0x43, 0x36)};
    }
    return out;
}

void CompositionBoundaryStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x1E, 0x1E, 0x1E));
    if (!plan_) return;
    for (const Mark& mark : marks(*plan_, width())) painter.fillRect(QRect(mark.x, 0, 2, height()), mark.colour);
}

// --- The harness ---

CompositionSmokeApp::CompositionSmokeApp(CompositionSmokeOptions o, TestModeServices services, QWidget* parent)
    : TestModeApp(std::move(services), parent),
      options(std::move(o)),
      backend_(this->services().messenger) {
    setObjectName(QStringLiteral("Composition harness"));
    // Dark theme.
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(0x12, 0x12, 0x12));
    dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::Button, QColor(0x2A, 0x2A, 0x2A));
    dark.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    dark.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    setPalette(dark);

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(title(options));
    heading->setFont(designFont(18, QFont::DemiBold, heading->font()));
    setTextColour(heading, QColor(0xEE, 0xEE, 0xEE));
    layout->addWidget(heading);

    progress_ = new QProgressBar;
    progress_->setRange(0, 0);  // busy
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(240);
    layout->addWidget(progress_, 1, Qt::AlignCenter);
    layout->addWidget(statusLabel(), 1);
    statusLabel()->hide();

    // this->services() and not the constructor's parameter of the same name, which has been moved
    // into the base class by now.
    texture_ = new TextureView(this->services().textures);
    player_ = new TestModeAspectBox(texture_, 16.0 / 9.0);
    layout->addWidget(player_, 1);

    auto* controls = new QHBoxLayout;
    playPause_ = new QToolButton;
    playPause_->setObjectName(QStringLiteral("playPause"));
    restart_ = new QToolButton;
    restart_->setObjectName(QStringLiteral("restart"));
    restart_->setIcon(style()->standardIcon(QStyle::SP_MediaSkipBackward));
    restart_->setToolTip(QStringLiteral("Restart"));
    slider_ = new QSlider(Qt::Horizontal);
    time_ = new QLabel;
    setTextColour(time_, QColor(0xEE, 0xEE, 0xEE));
    controls->addWidget(playPause_);
    controls->addWidget(restart_);
    controls->addWidget(slider_, 1);
    controls->addWidget(time_);
    layout->addLayout(controls);
    strip_ = new CompositionBoundaryStrip;
    layout->addWidget(strip_);
    statsLabel_ = new QLabel;
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    statsLabel_->setFont(designFont(kThemeFontBody, QFont::Normal, mono));
    setTextColour(statsLabel_, QColor(0xEE, 0xEE, 0xEE));
    layout->addWidget(statsLabel_);

    connect(playPause_, &QToolButton::clicked, this, [this] { runInBackground(togglePlayback(), "Playing or pausing the smoke run"); });
    connect(restart_, &QToolButton::clicked, this, [this] { runInBackground(restartFromStart(), "Restarting the smoke run"); });
    // The slider counts milliseconds; a drag, a click on the groove or a key seeks.
    connect(slider_, &QSlider::sliderMoved, this, [this](int valueMs) { sendSeek(int64_t(valueMs) * 1000); });
    // A release sends the position once more, so the last seek matches where the handle was let
    // go.
    connect(slider_, &QSlider::sliderReleased, this, [this] { sendSeek(int64_t(slider_->value()) * 1000); });
    // Qt emits actionTriggered before the value changes, so the new place is read from
    // sliderPosition(). SliderMove is left out because drags already arrive through sliderMoved.
    // None of these signals comes from setValue, so position updates from playback do not turn
    // into seeks.
    connect(slider_, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove) sendSeek(int64_t(slider_->sliderPosition()) * 1000);
    });

    statsTimer_ = new QTimer(this);
    statsTimer_->setInterval(500);
    connect(statsTimer_, &QTimer::timeout, this, [this] { runInBackground(pollStats(), "Reading the smoke run's figures"); });
    if (options.dumpPath) {
        dumpTimer_ = new QTimer(this);
        dumpTimer_->setInterval(1000);
        connect(dumpTimer_, &QTimer::timeout, this, [this] { runInBackground(dumpFrame(), "Saving a smoke run frame"); });
    }
    // With neither session nor failure yet, this leaves the busy bar showing and the player and
    // controls hidden.
    rebuild();
}

// The flag is shared with suspended coroutines and the position handler; once false, it tells them
// that the widget is gone.
CompositionSmokeApp::~CompositionSmokeApp() {
    shutDown();
    *alive_ = false;
}

QString CompositionSmokeApp::title(const CompositionSmokeOptions& o) {
    return QString::fromUtf8("Composition harness \u2014 ") + QString::number(o.sourcePaths.size()) +
           QStringLiteral(" source(s)") + (o.blend ? QStringLiteral(" + dissolve") : QStringLiteral(" hard cuts"));
}

int64_t CompositionSmokeApp::durationUs() const {
    if (!plan_) return 1;
    return std::max<int64_t>(plan_->timelineEndUs - plan_->timelineStartUs, 1);
}

QString CompositionSmokeApp::timeText() const {
    return seconds(positionUs_) + QStringLiteral("s / ") + seconds(durationUs()) + QStringLiteral("s");
}

QString CompositionSmokeApp::statsText() const { return compositionSmokeStatsText(stats_); }

void CompositionSmokeApp::showEvent(QShowEvent* event) {
    TestModeApp::showEvent(event);
    // Inside another window this widget gets no close event of its own when that window closes, so
    // it watches the window. Showing it again does no harm: Qt keeps a filter object that is
    // installed twice only once.
    if (QWidget* top = window(); top != this) {
        top->setWindowTitle(title(options));
        top->installEventFilter(this);
    }
}

bool CompositionSmokeApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::Close) shutDown();
    return TestModeApp::eventFilter(watched, event);
}

void CompositionSmokeApp::closeEvent(QCloseEvent* event) {
    shutDown();
    TestModeApp::closeEvent(event);
}

// Reached from closeEvent, the event filter and the destructor, possibly more than one of them, so
// the flag lets the work happen once. Timers and position handler go first so that they start no
// new work while the session closes.
void CompositionSmokeApp::shutDown() {
    if (shutDown_) return;
    shutDown_ = true;
    statsTimer_->stop();
    if (dumpTimer_) dumpTimer_->stop();
    backend_.setPositionHandler({});
    // Before startRun this class has asked nothing of the backend, so there is no session to
    // dispose of.
    if (!runBegun_) return;
    // The answer is not awaited: the screen may be gone by then.
    runInBackground(backend_.dispose(std::nullopt), "Closing the composition session");
}

void CompositionSmokeApp::startRun() {
    if (shutDown_) return;
    runBegun_ = true;
    // The handler holds only a weak reference to the flag, so it does not keep it alive and leaves
    // the widget alone after its end. It is set before run starts, so that early updates are not
    // missed.
    backend_.setPositionHandler([this, alive = std::weak_ptr<bool>(alive_)](const CompositionPositionUpdate& update) {
        const auto living = alive.lock();
        if (!living || !*living) return;
        positionUs_ = update.timelineUs;
        playing_ = update.playing;
        rebuild();
    });
    statsTimer_->start();
    if (dumpTimer_) dumpTimer_->start();
    runInBackground(run(), "The composition smoke run");
}

QCoro::Task<void> CompositionSmokeApp::run() {
    // A copy of the shared pointer in the coroutine's own frame, so the flag can still be read
    // once the widget, and alive_ with it, is gone.
    const auto alive = alive_;
    try {
        QCoro::Task<CompositionPreviewCapabilities> asking = backend_.capabilities();
        const CompositionPreviewCapabilities capabilities = co_await asking;
        if (!*alive) co_return;
        if (!capabilities.available || !capabilities.supportsFlat) {
            failure_ = QStringLiteral("Composition backend unavailable on this platform.");
            rebuild();
            co_return;
        }
        QList<std::optional<CompositionMediaProbe>> probes;
        for (const QString& path : options.sourcePaths) {
            qDebug().noquote() << "[composition-smoke] probing" << path;
            QCoro::Task<std::optional<CompositionMediaProbe>> probing = backend_.probeMedia(path);
            const std::optional<CompositionMediaProbe> probe = co_await probing;
            if (!*alive) co_return;
            if (probe) qDebug().noquote() << QStringLiteral("[composition-smoke] probe result: %1x%2").arg(probe->width).arg(probe->height);
            // An empty result is kept as an entry, so probes line up with options.sourcePaths by
            // index.
            probes << probe;
        }
        CompositionPlan plan = buildCompositionSmokePlan(options, probes);
        // The plan stays local until the session is open; if opening throws, plan_ and session_
        // are not touched and the screen shows the failure.
        QCoro::Task<CompositionPreviewSession> opening = backend_.open(plan, kOutputHeight);
        const CompositionPreviewSession session = co_await opening;
        if (!*alive) co_return;
        plan_ = std::move(plan);
        session_ = session;
        rebuild();
        QCoro::Task<void> starting = backend_.play(0);
        co_await starting;
        if (!*alive) co_return;
        // seekStress reads segments[1], so a plan with a single segment must not get there.
        if (options.seekStressCycles > 0 && plan_->segments.size() >= 2) {
            QCoro::Task<void> stress = seekStress();
            co_await stress;
        }
    } catch (...) {
        if (!*alive) co_return;
        const QString error = exceptionText(std::current_exception());
        qDebug().noquote() << QStringLiteral("[composition-smoke] open failed: ") + error;
        qDebug().noquote() << currentStackTrace();
        // Errors from play and seekStress land here as well, so a failure can hide a player that
        // was already open.
        failure_ = QStringLiteral("Composition open failed: ") + error;
        rebuild();
    }
}

QCoro::Task<void> CompositionSmokeApp::togglePlayback() {
    if (!session_) co_return;
    const auto alive = alive_;
    try {
        // playing_ is not changed here: the position handler sets it, so the button's icon follows
        // what the backend reports and not the click.
        if (playing_) {
            QCoro::Task<void> pausing = backend_.pause();
            co_await pausing;
        } else {
            QCoro::Task<void> playing = backend_.play();
            co_await playing;
        }
    } catch (...) {
        if (*alive) qDebug().noquote() << "[composition-smoke] transport failed:" << exceptionText(std::current_exception());
    }
}

QCoro::Task<void> CompositionSmokeApp::restartFromStart() {
    if (!session_) co_return;
    const auto alive = alive_;
    try {
        QCoro::Task<void> seeking = backend_.seek(0);
        co_await seeking;
        if (!*alive) co_return;
        QCoro::Task<void> playing = backend_.play(0);
        co_await playing;
    } catch (...) {
        if (*alive) qDebug().noquote() << "[composition-smoke] restart failed:" << exceptionText(std::current_exception());
    }
}

void CompositionSmokeApp::sendSeek(int64_t timelineUs) {
    if (!session_) return;
    runInBackground(backend_.seek(timelineUs), "Seeking the composition");
}

QCoro::Task<void> CompositionSmokeApp::seekStress() {
    const auto alive = alive_;
    const int64_t boundary = plan_->segments[1].startUs;
    const int64_t end = plan_->timelineEndUs;
    // The order matters: shutDown_ is a member, so it may be read only after the flag shows that
    // the widget still exists.
    const auto shown = [&] { return *alive && !shutDown_; };
    for (int cycle = 0; cycle < options.seekStressCycles && shown(); ++cycle) {
        for (const int64_t target : compositionStressSeekTargets(boundary, end)) {
            QCoro::Task<void> seeking = backend_.seek(target);
            co_await seeking;
            if (!shown()) co_return;
            QCoro::Task<void> waiting = compositionPauseFor(90);
            co_await waiting;
            if (!shown()) co_return;
        }
        // Starts two seconds before the boundary, or at 0 if the boundary comes sooner: 5000000
        // gives 3000000. The 3.5 s wait below is longer than that lead, so at normal speed
        // playback crosses the cut.
        QCoro::Task<void> approaching = backend_.seek(std::max<int64_t>(0, boundary - 2'000'000));
        co_await approaching;
        if (!shown()) co_return;
        QCoro::Task<void> playing = backend_.play();
        co_await playing;
        if (!shown()) co_return;
        qDebug().noquote() << QStringLiteral("[composition-smoke] stress cycle %1 playing into boundary").arg(cycle);
        QCoro::Task<void> waiting = compositionPauseFor(3500);
        co_await waiting;
    }
    if (!shown()) co_return;
    // Paused before the last seek so that playback does not carry the picture away from the parked
    // position. A boundary of 5000000 parks at 3765433.
    QCoro::Task<void> pausing = backend_.pause();
    co_await pausing;
    if (!shown()) co_return;
    QCoro::Task<void> parking = backend_.seek(boundary - 1'234'567);
    co_await parking;
    if (!shown()) co_return;
    qDebug().noquote() << "[composition-smoke] stress done, paused at odd offset";
    stressDone_ = true;
    emit screenChanged();
}

QCoro::Task<void> CompositionSmokeApp::pollStats() {
    const auto alive = alive_;
    try {
        QCoro::Task<QVariantMap> reading = backend_.debugStats();
        const QVariantMap stats = co_await reading;
        if (!*alive || shutDown_) co_return;
        stats_ = stats;
        rebuild();
        // Only successful polls are counted and one in four is logged, about every two seconds at
        // the 500 ms interval.
        if (++polls_ % 4 == 0) qDebug().noquote() << compositionSmokeStatsLogLine(stats_);
    } catch (...) {
        // No session yet, or the host is busy: the next poll tries again.
    }
}

QCoro::Task<void> CompositionSmokeApp::dumpFrame() {
    if (!session_ || !options.dumpPath) co_return;
    // The name has tenths of a second: a position of 12340000 gives frame_t12.3s.png, and dumps
    // within the same tenth share a name. Nothing after the wait touches the widget, so this
    // coroutine needs no alive flag.
    const QString path = *options.dumpPath + QStringLiteral("/frame_t") + QString::number(double(positionUs_) / 1e6, 'f', 1) +
                         QStringLiteral("s.png");
    try {
        QCoro::Task<QString> dumping = backend_.debugDumpFrame(path);
        co_await dumping;
    } catch (...) {
        // A frame that cannot be written is skipped.
    }
}

void CompositionSmokeApp::rebuild() {
    // A failure outranks an open session, so exactly one of busy bar, failure text and player is
    // set visible.
    const bool failed = !failure_.isEmpty();
    const bool open = session_.has_value() && !failed;
    progress_->setVisible(!failed && !open);
    statusLabel()->setVisible(failed);
    if (failed && statusText() != failure_) setStatus(failure_);
    player_->setVisible(open);
    for (QWidget* control : {static_cast<QWidget*>(playPause_), static_cast<QWidget*>(restart_), static_cast<QWidget*>(slider_),
                             static_cast<QWidget*>(time_), static_cast<QWidget*>(strip_)})
        control->setVisible(open);
    if (open) {
        texture_->setTextureId(session_->textureId);
        playPause_->setIcon(style()->standardIcon(playing_ ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
        playPause_->setToolTip(playing_ ? QStringLiteral("Pause") : QStringLiteral("Play"));
        // Rounded up so that the end of the timeline stays within reach: 10000001 microseconds
        // become 10001 ms. The cap keeps the value inside the slider's int.
        const int durationMs = int(std::min<int64_t>((durationUs() + 999) / 1000, INT32_MAX));
        slider_->setRange(0, durationMs);
        // While the handle is held, playback must not pull it away from the pointer. Otherwise the
        // position is rounded, 1500600 microseconds to 1501 ms, and clamped into the range.
        if (!slider_->isSliderDown())
            slider_->setValue(int(std::clamp<int64_t>(std::llround(double(positionUs_) / 1000.0), 0, durationMs)));
        time_->setText(timeText());
        strip_->setPlan(plan_);
    }
    statsLabel_->setText(statsText());
    emit screenChanged();
}

}  // namespace kestrovan
