#pragma once

#include "app/widgets/shell/studio_shell.h"
#include "app/widgets/workspace/video_workspace_state.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

class QApplication;
class QWidget;

namespace kestrovan {

class AppMenuState;
class BinaryMessenger;
class TextureRegistry;
class DesktopAnalytics;
class SharedStateRegistry;
class StudioShell;
class SubprocessRegistry;
class UpdateState;
class WindowManager;
class BillingState;

// The account as the video workspace reads it.
WorkspaceAccountLink workspaceAccountLink(BillingState& account);

// The video workspace's view of the shared states of `registry`, read each time it binds them.
std::function<VideoWorkspaceState::Dependencies()> workspaceDependencies(SharedStateRegistry& registry);

// The side panels of the running editor, their states and actions taken from `registry`.
StudioShell::PanelFactory studioPanels(SharedStateRegistry& registry);

// The studio shell working with the shared states of `registry`: its studio state, its project library
// once one is made, the cancel of its export controller, and the workspace bound to them.
StudioShell* makeStudioShell(SharedStateRegistry& registry, WindowManager& windows, SubprocessRegistry& processes,
                             QWidget* parent = nullptr, VideoWorkspaceState::Services workspaceServices = {});

// The root of the editor: it provides the twelve shared state objects to every screen, shows the
// studio shell as the home screen, and reports the application's lifecycle to analytics.
class KestrovanDesktopApp : public QObject {
    Q_OBJECT
public:
    KestrovanDesktopApp(UpdateState* updates, DesktopAnalytics* analytics, AppMenuState* menu, WindowManager& windows,
                        SubprocessRegistry& processes, QObject* parent = nullptr);
    // Ends the analytics session ("app_disposed") and disposes the objects the root created.
    ~KestrovanDesktopApp() override;

    SharedStateRegistry& registry() { return *registry_; }
    // The engine's messenger and texture registry for the preview channels; given before home().
    void setEngine(BinaryMessenger* messenger, TextureRegistry* textures) {
        messenger_ = messenger;
        textures_ = textures;
    }
    // The home screen, made once.
    StudioShell* home(QWidget* parent = nullptr);
    // Lets the workspace put its held-back edits into the save queue (before the queue is flushed).
    QCoro::Task<void> flushPendingWork();
    // The workspace's background work ends, or is given up on after a bounded wait (the quit's last step).
    QCoro::Task<void> settleBackgroundWork();

    // Title, dark theme and locale of the application.
    static void applyApplicationSettings(QApplication& app);

    // Lifecycle hooks: resumed records "app_resumed"; detached ends the session and shuts the
    // application's children down.
    void onResumed();
    void onDetached();

private:
    DesktopAnalytics* analytics_;
    WindowManager& windows_;
    SubprocessRegistry& processes_;
    SharedStateRegistry* registry_;
    QPointer<StudioShell> home_;
    BinaryMessenger* messenger_ = nullptr;
    TextureRegistry* textures_ = nullptr;
};

}  // namespace kestrovan
