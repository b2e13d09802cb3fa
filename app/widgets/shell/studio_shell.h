#pragma once

#include "app/widgets/inspector/account_panel.h"
#include "app/widgets/workspace/video_workspace_state.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QPropertyAnimation;
class QScrollArea;

namespace kestrovan {

class IconRail;
class ProjectLibraryState;
class StudioState;
class SubprocessRegistry;
class TimelineFilmstripCache;
class TimelinePanel;
class VideoWorkspace;
class WaveformCache;
class WindowManager;

// Which side panels are open, as far as the frame cares.
struct PanelPair {
    bool leftPanelOpen = false;
    std::optional<QString> rightPanelId;
    bool operator==(const PanelPair&) const = default;
};

// What the shell's video workspace is made with: how it reads the shared state objects it binds,
// and its other collaborators.
struct WorkspaceSetup {
    std::function<VideoWorkspaceState::Dependencies()> dependencies;
    VideoWorkspaceState::Services services;
    // The editor's filmstrip and waveform caches, for the timeline; without them it makes its own.
    TimelineFilmstripCache* filmstrips = nullptr;
    WaveformCache* waveforms = nullptr;
};

// The timeline's resize bar; drags report their vertical movement, a double click asks for the default.
class TimelineResizeHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr int handleHeight = 8;
    explicit TimelineResizeHandle(QWidget* parent = nullptr);

signals:
    void dragged(double deltaY);
    void doubleTapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    std::optional<double> lastY_;
};

// The editor's home screen: icon rail, the optional left panel, the video workspace, the optional right
// panel, and below them the resize handle and the timeline. It keeps the window's minimum width in step
// with the open panels, shows the workspace alone in full screen, and stops the application's work
// before the window closes.
class StudioShell : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double leftStripWidth READ leftStripWidth WRITE setLeftStripWidth)
    Q_PROPERTY(double rightStripWidth READ rightStripWidth WRITE setRightStripWidth)
public:
    static constexpr double leftPanelWidth = 320;
    static constexpr double rightPanelWidth = 340;
    static constexpr int panelAnimationMs = 220;
    static constexpr double minimumTimelineHeight = 220;
    static constexpr double defaultTimelineHeight = 260;
    static constexpr double absoluteMaximumTimelineHeight = 520;
    // Below these the frame scrolls inside the window: the workspace keeps room for its controls.
    static constexpr int minimumWorkspaceWidth = 540;
    static constexpr int minimumFrameHeight = 560;

    // The project library is looked up when the window closes (none until one was made), so its queued
    // saves reach the disk; `cancelExport` stops a running export at the same moment.
    // `workspace` is what the video workspace is made with (its window manager is this shell's when
    // left out).
    // `panels` makes the side panel of an id (right side or left); none there, or its answer none,
    // leaves the shell's own stand-in.
    using PanelFactory = std::function<QWidget*(bool rightSide, const QString& id, QWidget* parent)>;
    StudioShell(StudioState& studio, std::function<ProjectLibraryState*()> projectLibrary, WindowManager& windows,
                std::function<void()> cancelExport, SubprocessRegistry& processes, QWidget* parent = nullptr,
                WorkspaceSetup workspace = {}, PanelFactory panels = {});
    ~StudioShell() override;

    static double maxTimelineHeight(double shellHeight);
    static int minimumWindowWidth(const PanelPair& pair);

    double storedTimelineHeight() const { return storedTimelineHeight_; }
    double effectiveTimelineHeight() const;
    bool isFullScreen() const { return fullScreen_; }
    int frameBuilds() const { return frameBuilds_; }

    // The drag and double tap of the resize handle.
    void dragTimelineHandle(double deltaY);
    void doubleTapTimelineHandle();

    VideoWorkspace* workspace() const { return workspace_; }
    IconRail* iconRail() const { return rail_; }
    TimelinePanel* timeline() const { return timeline_; }
    TimelineResizeHandle* resizeHandle() const { return handle_; }
    QWidget* leftPanelView() const { return leftView_; }
    QWidget* rightPanelView() const { return rightView_; }
    QWidget* leftStrip() const { return leftStrip_; }
    QWidget* rightStrip() const { return rightStrip_; }
    // The scroll area and the frame inside it that hold every part.
    QScrollArea* scroller() const { return scroller_; }
    QWidget* frame() const { return frame_; }
    // The size below which the frame scrolls, for the panels open now.
    QSize smallestFrameSize() const;

    double leftStripWidth() const { return leftStripWidth_; }
    void setLeftStripWidth(double width);
    double rightStripWidth() const { return rightStripWidth_; }
    void setRightStripWidth(double width);

    // How the account panel finds the shared objects it shows (asked each time it is made).
    void setAccountPanelDependencies(std::function<AccountPanel::Dependencies()> dependencies) {
        accountPanelDependencies_ = std::move(dependencies);
    }

    void syncMinimumWindowSize(const PanelPair& pair);
    void onWindowEnterFullScreen();
    void onWindowLeaveFullScreen();
    // A close of the window (its close button, Ctrl+Q, the menu's Quit): the questions of
    // prepareToQuit, then the export cancelled, the saves flushed, the children killed and the window
    // destroyed. A question answered by staying leaves everything running and the window open.
    QCoro::Task<void> onWindowClose();

    // The questions a quit asks; empty members take the workspace's (its dialogs).
    struct QuitQuestions {
        std::function<QCoro::Task<bool>(QWidget* context)> stopTake;
        std::function<QCoro::Task<bool>(QWidget* context)> cancelExport;
        std::function<QCoro::Task<UnsavedQuitChoice>(QWidget* context, QString text)> unsaved;
    };
    void setQuitQuestions(QuitQuestions questions) { quitQuestions_ = std::move(questions); }
    // Makes the editor ready to end, nothing lost that the user did not give up. With `ask`, a take
    // being recorded, a running export and changes that could not be saved are asked about, and false
    // answers a choice to stay. Without (a quit by signal), the take is kept and failed saves are
    // tried once more. A take kept is on its lane and the project's edits are saved (or given up on)
    // when this answers true; a running export is left to the caller to cancel.
    QCoro::Task<bool> prepareToQuit(bool ask);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void onStudioChanged();
    void rebuildFrame();
    void updatePanelViews();
    void relayout();
    double shellHeight() const;

    WindowManager& windows_;
    SubprocessRegistry& processes_;
    StudioState& studio_;
    std::function<ProjectLibraryState*()> projectLibrary_;
    std::function<void()> cancelExport_;
    QuitQuestions quitQuestions_;
    PanelFactory panels_;
    std::function<AccountPanel::Dependencies()> accountPanelDependencies_;

    bool fullScreen_ = false;
    double storedTimelineHeight_ = defaultTimelineHeight;
    std::optional<PanelPair> lastSyncedPair_;
    PanelPair pair_;
    int frameBuilds_ = 0;
    bool heightCorrectionPending_ = false;
    bool closing_ = false;

    QScrollArea* scroller_ = nullptr;
    QWidget* frame_ = nullptr;
    IconRail* rail_;
    QWidget* leftStrip_;
    QWidget* rightStrip_;
    VideoWorkspace* workspace_;
    TimelineResizeHandle* handle_;
    TimelinePanel* timeline_;
    QPointer<QWidget> leftView_;
    QPointer<QWidget> rightView_;
    std::optional<QString> leftViewId_;
    std::optional<QString> rightViewId_;
    double leftStripWidth_ = 0;
    double rightStripWidth_ = 0;
    QPropertyAnimation* leftAnimation_;
    QPropertyAnimation* rightAnimation_;
};

}  // namespace kestrovan
