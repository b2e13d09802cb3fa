/*
 * Lays out the studio window: rail, side panel strips and workspace above, resize handle and
 * timeline below, all inside one scrollable frame. A StudioState change either rebuilds the frame,
 * which slides the strips, or only swaps the panel views; both end in relayout, the one place that
 * sets the parts' geometry. Strip animations, window resizes, handle drags and full-screen changes
 * lead there too. Closing the window runs a coroutine that finishes pending work in a fixed order
 * before the window is destroyed.
 */
#include "app/widgets/shell/studio_shell.h"

#include "app/util/background_task.h"
#include "app/state/project_library_state.h"
#include "app/state/studio_state.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/shell/icon_rail.h"
#include "app/widgets/inspector/placeholder_panels.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "app/widgets/timeline_panel/timeline_shortcuts.h"
#include "app/widgets/inspector/transitions_library_panel.h"
#include "app/widgets/workspace/video_workspace.h"
#include "app/widgets/common/window_manager.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// Used only when the panel factory is absent or returns null. Any id not tested for here ends up
// as the "Gauges" frame.
QWidget* leftPanelFor(const QString& id, StudioState& studio, QWidget* parent) {
    if (id == QLatin1String("transitions")) return new TransitionsPanel(studio, parent);
    // The gauges library, the text panel and the AI audio panel come from the shell's panel factory;
    // without one a bare frame stands in.
    if (id == QLatin1String("text")) return new PlaceholderPanel(studio, PlaceholderPanel::Side::left, QStringLiteral("Text"), parent);
    if (id == QLatin1String("aiAudio")) return new PlaceholderPanel(studio, PlaceholderPanel::Side::left, QStringLiteral("Audio"), parent);
    return new PlaceholderPanel(studio, PlaceholderPanel::Side::left, QStringLiteral("Gauges"), parent);
}

VideoWorkspaceState::Services withWindows(VideoWorkspaceState::Services services, WindowManager& windows) {
    // A window manager the caller already put into the services is kept; the shell's own only
    // fills the gap.
    if (!services.windows) services.windows = &windows;
    return services;
}

// A null result is a signal to the caller, updatePanelViews, which then builds the account panel;
// it does not mean that nothing is shown.
QWidget* rightPanelFor(const QString& id, StudioState& studio, QWidget* parent) {
    // The export, overlay settings, audio, record, reframe and transition settings panels come from the shell's panel
    // factory; without one a bare frame stands in.
    if (id == QLatin1String("export")) return new PlaceholderPanel(studio, PlaceholderPanel::Side::right, QStringLiteral("Export"), parent);
    if (id == QLatin1String("overlay")) {
        return new PlaceholderPanel(studio, PlaceholderPanel::Side::right, QStringLiteral("Overlay Settings"), parent);
    }
    if (id == QLatin1String("audio")) return new PlaceholderPanel(studio, PlaceholderPanel::Side::right, QStringLiteral("Audio"), parent);
    if (id == QLatin1String("record")) return new PlaceholderPanel(studio, PlaceholderPanel::Side::right, QStringLiteral("Record"), parent);
    if (id == QLatin1String("insta360")) {
        return new PlaceholderPanel(studio, PlaceholderPanel::Side::right, QStringLiteral("Clip Reframe"), parent);
    }
    if (id == QLatin1String("transition")) {
        return new PlaceholderPanel(studio, PlaceholderPanel::Side::right, QStringLiteral("Transition"), parent);
    }
    return nullptr;  // "account" and unknown ids: the account panel, made with the shared objects
}

}  // namespace

// ---- Resize handle

TimelineResizeHandle::TimelineResizeHandle(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timeline-resize-handle"));
    setFixedHeight(handleHeight);
    setCursor(Qt::SizeVerCursor);
}

void TimelineResizeHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kThemeBackground);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(kThemeBorder);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF((width() - 56) / 2.0, (height() - 3) / 2.0, 56, 3), 1.5, 1.5);
}

// Global coordinates are needed because the handle itself moves as the timeline is resized;
// positions relative to the handle would shift under the pointer during the drag.
void TimelineResizeHandle::mousePressEvent(QMouseEvent* event) { lastY_ = event->globalPosition().y(); }

void TimelineResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!lastY_) return;
    const double y = event->globalPosition().y();
    emit dragged(y - *lastY_);
    // Each move reports only the distance since the previous one, so the receiver adds up steps:
    // moves to 500, 510 and 505 after a press at 500 emit 0, 10 and -5.
    lastY_ = y;
}

void TimelineResizeHandle::mouseReleaseEvent(QMouseEvent*) { lastY_.reset(); }

// Qt sends this event in place of the second press, so lastY_ stays unset and moving the mouse
// after a double click does not drag.
void TimelineResizeHandle::mouseDoubleClickEvent(QMouseEvent*) { emit doubleTapped(); }

// ---- Shell

StudioShell::StudioShell(StudioState& studio, std::function<ProjectLibraryState*()> projectLibrary,
                         WindowManager& windows, std::function<void()> cancelExport, SubprocessRegistry& processes,
                         QWidget* parent, WorkspaceSetup workspace, PanelFactory panels)
    : QWidget(parent),
      windows_(windows),
      processes_(processes),
      studio_(studio),
      projectLibrary_(std::move(projectLibrary)),
      cancelExport_(std::move(cancelExport)),
      panels_(std::move(panels)),
      rail_(new IconRail(studio_, this)),
      leftStrip_(new QWidget(this)),
      rightStrip_(new QWidget(this)),
      workspace_(new VideoWorkspace(QStringLiteral("studio-workspace"), withWindows(std::move(workspace.services), windows),
                                    workspace.dependencies, this)),
      handle_(new TimelineResizeHandle(this)),
      timeline_(new TimelinePanel(this)),
      leftAnimation_(new QPropertyAnimation(this, "leftStripWidth", this)),
      rightAnimation_(new QPropertyAnimation(this, "rightStripWidth", this)) {
    setObjectName(QStringLiteral("StudioShell"));
    // Below its smallest size the frame scrolls inside the window instead of squeezing its parts.
    scroller_ = new QScrollArea(this);
    scroller_->setObjectName(QStringLiteral("studio-scroller"));
    scroller_->setFrameShape(QFrame::NoFrame);
    // relayout sizes the frame itself, so the scroll area must not resize it.
    scroller_->setWidgetResizable(false);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The frame is made without a parent because setWidget below takes ownership of it.
    frame_ = new QWidget();
    frame_->setObjectName(QStringLiteral("studio-frame"));
    QPalette framePalette = frame_->palette();
    framePalette.setColor(QPalette::Window, kThemeBackground);
    frame_->setPalette(framePalette);
    frame_->setAutoFillBackground(true);
    scroller_->setWidget(frame_);
    // The parts were created as children of the shell and move into the frame here. Changing the
    // parent hides a widget, so they stay invisible until relayout shows them.
    for (QWidget* part : {static_cast<QWidget*>(rail_), leftStrip_, rightStrip_, static_cast<QWidget*>(workspace_),
                          static_cast<QWidget*>(handle_), static_cast<QWidget*>(timeline_)})
        part->setParent(frame_);
    for (QPropertyAnimation* animation : {leftAnimation_, rightAnimation_}) {
        animation->setDuration(panelAnimationMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    // The timeline edits the same project the workspace previews.
    if (workspace.dependencies) {
        // Hover frames use the workspace's host channel and engine textures; edits released during
        // playback outlive the panel through the shared keeper.
        const auto dependencies = workspace.dependencies();
        // The timeline borrows the workspace's services through this environment, so the workspace
        // has to exist before this point. Without workspace dependencies the timeline is left
        // unbound.
        TimelinePanelState::Environment timelineEnvironment;
        timelineEnvironment.messenger = workspace_->state().messenger();
        timelineEnvironment.textures = workspace_->state().textureRegistry();
        timelineEnvironment.deferredCommits = dependencies.deferredCommits;
        // Drops on the timeline go straight to the workspace's import; seeks and playback to its preview.
        timelineEnvironment.imports = &workspace_->state().mediaImportService();
        timelineEnvironment.preview = &workspace_->state().previewService();
        timeline_->bindStates(dependencies.project, &studio_, std::move(timelineEnvironment));
    }
    // Undo and redo reach the project from anywhere in the window, not only from a focused timeline.
    installWindowUndoRedoKeys(this, [timeline = QPointer<TimelinePanel>(timeline_)] {
        // The project is looked up at each key press rather than stored, so the keys follow
        // whatever the timeline is bound to, and get null once the timeline is gone.
        return timeline ? timeline->project() : nullptr;
    });
    connect(handle_, &TimelineResizeHandle::dragged, this, &StudioShell::dragTimelineHandle);
    connect(handle_, &TimelineResizeHandle::doubleTapped, this, &StudioShell::doubleTapTimelineHandle);
    connect(&studio_, &StudioState::changed, this, &StudioShell::onStudioChanged);

    connect(&windows_, &WindowManager::enteredFullScreen, this, &StudioShell::onWindowEnterFullScreen);
    connect(&windows_, &WindowManager::leftFullScreen, this, &StudioShell::onWindowLeaveFullScreen);
    // A slot cannot await a coroutine, so the task is handed to runInBackground together with a
    // name for it.
    connect(&windows_, &WindowManager::closeRequested, this, [this] { runInBackground(onWindowClose(), "Closing the studio"); });
    // Goes together with the destroy() call at the end of onWindowClose, which ends the window
    // once the shutdown has run.
    windows_.setPreventClose(true);
    // The window may already be full screen when the shell is made, in which case no enter signal
    // would follow. The state is read once from the event loop, and dropped if the shell is
    // deleted first.
    QTimer::singleShot(0, this, [this] {
        const bool full = windows_.isFullScreen();
        if (full != fullScreen_) {
            fullScreen_ = full;
            relayout();
        }
    });

    // pair_ must be set before rebuildFrame, which reads the strips' target widths from it.
    pair_ = {studio_.leftPanel().has_value(), studio_.rightPanel()};
    rebuildFrame();
    // The first frame shows the panels already open without sliding them in.
    leftAnimation_->stop();
    // rebuildFrame has just started both slides; they must be stopped before the widths are set,
    // or their next step would overwrite the final values.
    rightAnimation_->stop();
    setLeftStripWidth(pair_.leftPanelOpen ? leftPanelWidth : 0);
    setRightStripWidth(pair_.rightPanelId ? rightPanelWidth : 0);
}

StudioShell::~StudioShell() {
    // The base class would drop these connections only after the shell's own members are
    // destroyed; doing it first keeps a window signal from reaching a half-destroyed shell.
    disconnect(&windows_, nullptr, this, nullptr);
}

double StudioShell::maxTimelineHeight(double h) {
    // The smallest of three limits wins, but never falls below the minimum, which also keeps the
    // bounds of the std::clamp calls in order. For h = 900 the limits are 432 and 572, so 432
    // counts; for h = 600 they are 288 and 272, so 272 does. The absolute maximum can lower
    // either.
    return std::max(minimumTimelineHeight, std::min({absoluteMaximumTimelineHeight, 0.48 * h, h - 328}));
}

int StudioShell::minimumWindowWidth(const PanelPair&) {
    // Side panels take their room from the workspace, never from the desk: the window keeps the size
    // the user gave it whichever panels are open.
    return 1024;
}

double StudioShell::shellHeight() const {
    // Before the first layout the shell has no height of its own yet.
    return height() > 0 ? double(height()) : 900.0;
}

double StudioShell::effectiveTimelineHeight() const {
    // The stored height may be out of range after the shell has shrunk; layout uses this clamped
    // value, and relayout later brings the stored one into line.
    return std::clamp(storedTimelineHeight_, minimumTimelineHeight, maxTimelineHeight(shellHeight()));
}

void StudioShell::onStudioChanged() {
    const PanelPair pair{studio_.leftPanel().has_value(), studio_.rightPanel()};
    // The pair records whether a left panel is open but which right panel is. Switching from one
    // left panel to another therefore leaves the pair equal and only swaps the view, with no
    // slide.
    if (pair != pair_) {
        pair_ = pair;
        rebuildFrame();
    } else {
        updatePanelViews();
    }
}

void StudioShell::rebuildFrame() {
    ++frameBuilds_;
    // The window's minimum size is synced once per change of the pair, from the event loop. The
    // lambda takes a copy of the pair, so a later change to pair_ does not alter this request.
    if (pair_ != lastSyncedPair_) {
        lastSyncedPair_ = pair_;
        const PanelPair pair = pair_;
        QTimer::singleShot(0, this, [this, pair] { syncMinimumWindowSize(pair); });
    }
    const auto animate = [](QPropertyAnimation* animation, double from, double to) {
        // A slide already heading for the same width is left to run; restarting it would stretch
        // it by another full duration each time the frame is rebuilt.
        if (animation->state() == QAbstractAnimation::Running && animation->endValue().toDouble() == to) return;
        animation->stop();
        animation->setStartValue(from);
        animation->setEndValue(to);
        animation->start();
    };
    // Slides start from the current width, so closing a panel that is still opening reverses from
    // where it stands.
    animate(leftAnimation_, leftStripWidth_, pair_.leftPanelOpen ? leftPanelWidth : 0);
    animate(rightAnimation_, rightStripWidth_, pair_.rightPanelId ? rightPanelWidth : 0);
    updatePanelViews();
}

void StudioShell::updatePanelViews() {
    using MakeView = std::function<QWidget*(const QString&, StudioState&, QWidget*)>;
    const auto update = [this](const std::optional<QString>& id, std::optional<QString>& shownId, QPointer<QWidget>& view,
                               QWidget* strip, MakeView make, bool rightSide) {
        // Only a change of id replaces a view, so a panel keeps its widget, and whatever state
        // that holds, through other studio changes.
        if (id == shownId) return;
        // The change may come from a button of the panel itself, still in its click.
        if (view) {
            view->hide();
            view->deleteLater();
            view = nullptr;
        }
        shownId = id;
        if (id) {
            // The factory is asked first, for every id, and may return null to get the built-in
            // panel.
            view = panels_ ? panels_(rightSide, *id, strip) : nullptr;
            if (!view) view = make(*id, studio_, strip);
            view->show();
        }
    };
    update(studio_.leftPanel(), leftViewId_, leftView_, leftStrip_, &leftPanelFor, false);
    update(
        studio_.rightPanel(), rightViewId_, rightView_, rightStrip_,
        [this](const QString& id, StudioState& studio, QWidget* strip) -> QWidget* {
            // The account panel is built here and not in rightPanelFor because it needs the
            // dependencies held by the shell. Its studio is set in either case, even when no
            // dependency provider is present.
            if (QWidget* panel = rightPanelFor(id, studio, strip)) return panel;
            AccountPanel::Dependencies account = accountPanelDependencies_ ? accountPanelDependencies_() : AccountPanel::Dependencies{};
            account.studio = &studio;
            return new AccountPanel(account, strip);
        },
        true);
    // A new view has no geometry until this call places it.
    relayout();
}

void StudioShell::setLeftStripWidth(double width) {
    // Each step of the slide arrives here through the animated property, so the workspace gives up
    // or regains its room gradually.
    leftStripWidth_ = width;
    relayout();
}

void StudioShell::setRightStripWidth(double width) {
    rightStripWidth_ = width;
    relayout();
}

QSize StudioShell::smallestFrameSize() const {
    if (fullScreen_) return {0, 0};
    // The strips count at their current animated width, so the smallest size grows and shrinks
    // with a slide while the workspace keeps its own minimum.
    return {IconRail::railWidth + qRound(leftStripWidth_) + qRound(rightStripWidth_) + minimumWorkspaceWidth,
            minimumFrameHeight};
}

void StudioShell::relayout() {
    scroller_->setGeometry(rect());
    // The frame fills the view, and runs past it (with scroll bars) only where it would be smaller
    // than its smallest size.
    const QSize smallest = smallestFrameSize();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroller_);
    int viewW = width(), viewH = height();
    const bool wide = smallest.width() > viewW;
    if (wide) viewH -= bar;
    const bool tall = smallest.height() > viewH;
    if (tall) viewW -= bar;
    // A scroll bar on one side takes room from the other and can make a second bar necessary. With
    // 15-pixel bars, a 1000 by 700 view and a smallest frame of 990 by 710, the height overflows
    // first; the vertical bar leaves 985 in width, less than 990, so a horizontal bar is needed as
    // well.
    if (!wide && smallest.width() > viewW) viewH -= bar;
    const int w = std::max(std::max(0, viewW), smallest.width());
    const int h = std::max(std::max(0, viewH), smallest.height());
    if (frame_->size() != QSize(w, h)) frame_->resize(w, h);
    if (fullScreen_) {
        for (QWidget* part : {static_cast<QWidget*>(rail_), leftStrip_, rightStrip_, static_cast<QWidget*>(handle_),
                              static_cast<QWidget*>(timeline_)}) {
            part->hide();
        }
        // In full screen the workspace is the only visible part. The early return leaves the
        // timeline height and the strip widths untouched, so the normal layout comes back as it
        // was.
        workspace_->setGeometry(0, 0, w, h);
        workspace_->show();
        return;
    }
    for (QWidget* part : {static_cast<QWidget*>(rail_), leftStrip_, rightStrip_, static_cast<QWidget*>(handle_),
                          static_cast<QWidget*>(timeline_), static_cast<QWidget*>(workspace_)}) {
        part->show();
    }

    const double effective = effectiveTimelineHeight();
    // The pending flag keeps repeated layouts, such as those of a window resize, from queuing more
    // than one correction.
    if (std::abs(effective - storedTimelineHeight_) > 0.5 && !heightCorrectionPending_) {
        // The stored height follows what is shown, after this frame.
        heightCorrectionPending_ = true;
        QTimer::singleShot(0, this, [this] {
            heightCorrectionPending_ = false;
            // The height is worked out again because the shell may have changed size since the
            // correction was queued.
            const double shown = effectiveTimelineHeight();
            if (std::abs(shown - storedTimelineHeight_) > 0.5) {
                storedTimelineHeight_ = shown;
                relayout();
            }
        });
    }
    timeline_->setPanelHeight(effective);
    const int timelineHeight = qRound(effective);
    const int top = std::max(0, h - TimelineResizeHandle::handleHeight - timelineHeight);
    const int left = qRound(leftStripWidth_);
    const int right = qRound(rightStripWidth_);
    rail_->setGeometry(0, 0, IconRail::railWidth, top);
    leftStrip_->setGeometry(IconRail::railWidth, 0, left, top);
    rightStrip_->setGeometry(w - right, 0, right, top);
    // The workspace takes what the rail and strips leave: a frame 1280 wide with a left strip of
    // 300 and no right strip gives 1280 - 76 - 300 = 904.
    workspace_->setGeometry(IconRail::railWidth + left, 0, std::max(0, w - IconRail::railWidth - left - right), top);
    handle_->setGeometry(0, top, w, TimelineResizeHandle::handleHeight);
    timeline_->setGeometry(0, top + TimelineResizeHandle::handleHeight, w, timelineHeight);
    // Panels keep their full width and slide with the strip's edge; the strip clips them.
    if (leftView_) leftView_->setGeometry(0, 0, int(leftPanelWidth), top);
    // While the strip is narrower than the panel the offset is negative, which lines up their
    // right edges: a panel 300 wide in a strip of 120 sits at -180 and shows its last 120 pixels.
    if (rightView_) rightView_->setGeometry(right - int(rightPanelWidth), 0, int(rightPanelWidth), top);
}

void StudioShell::resizeEvent(QResizeEvent*) { relayout(); }

void StudioShell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kThemeBackground);
}

void StudioShell::dragTimelineHandle(double deltaY) {
    // Dragging down gives a positive delta and makes the timeline shorter, since its bottom edge
    // is fixed.
    const double next = std::clamp(storedTimelineHeight_ - deltaY, minimumTimelineHeight, maxTimelineHeight(shellHeight()));
    // A drag against either limit yields no change and so causes no layout.
    if (std::abs(next - storedTimelineHeight_) < 0.5) return;
    storedTimelineHeight_ = next;
    relayout();
}

void StudioShell::doubleTapTimelineHandle() {
    const double next = std::clamp(defaultTimelineHeight, minimumTimelineHeight, maxTimelineHeight(shellHeight()));
    if (std::abs(next - storedTimelineHeight_) < 0.5) return;
    storedTimelineHeight_ = next;
    relayout();
}

void StudioShell::syncMinimumWindowSize(const PanelPair& pair) {
    if (!windowManagerReady()) return;
    try {
        const int minimumWidth = minimumWindowWidth(pair);
        windows_.setMinimumSize(QSize(minimumWidth, 640));
    } catch (...) {
        // The window keeps its previous minimum and size.
    }
}

void StudioShell::onWindowEnterFullScreen() {
    if (fullScreen_) return;
    fullScreen_ = true;
    relayout();
}

void StudioShell::onWindowLeaveFullScreen() {
    if (!fullScreen_) return;
    fullScreen_ = false;
    relayout();
}

QCoro::Task<void> StudioShell::onWindowClose() {
    // Further close requests during the shutdown end here, so its steps run only once.
    if (closing_) co_return;
    closing_ = true;
    // Cancel the export, let queued saves reach the disk, then kill every tracked child tree.
    QPointer<StudioShell> self(this);
    QPointer<VideoWorkspace> workspace(workspace_);
    WindowManager* windows = &windows_;
    QCoro::Task<void> quitting = shutdownApp(
        [cancelExport = cancelExport_, projectLibrary = projectLibrary_, workspace]() -> QCoro::Task<void> {
            if (cancelExport) cancelExport();
            // The workspace's held-back edits join the save queue before it is flushed.
            if (workspace) {
                QCoro::Task<void> flushingWork = workspace->state().flushPendingWork();
                co_await flushingWork;
            }
            if (ProjectLibraryState* library = projectLibrary ? projectLibrary() : nullptr) {
                QCoro::Task<void> flushing = library->flushSaves();
                co_await flushing;
            }
            // What the workspace still has on its way ends, or is given up on, before the window goes.
            if (workspace) {
                QCoro::Task<void> settling = workspace->state().settleBackgroundWork();
                co_await settling;
            }
        },
        processes_);
    co_await quitting;
    // A shell deleted meanwhile took its window with it.
    if (self) windows->destroy();
}

}  // namespace kestrovan
