#pragma once

#include "app/main/launch_arguments.h"

#include "app/state/checking_update_state.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

#include <QMainWindow>

namespace kestrovan {

class AppMenuState;
class BinaryMessenger;
class DesktopAnalytics;
class DesktopMenuBridge;
class ExportTempSession;
class KestrovanDesktopApp;
class MethodChannelNativePreviewBackend;
class QuitSignals;
class SubprocessRegistry;
class TextureRegistry;
class TimelineCaches;
class TimelineFilmstripCache;
class UpdateState;
class WaveformCache;
class WindowManager;

// The UI library's entry point: prepares the process-wide services, chooses the mode from the command
// line and shows its root view. In editor mode it also makes analytics, the update state and the menu
// state, binds the menu channel, and turns SIGINT and SIGTERM into an orderly quit.
class DesktopMain : public QObject {
    Q_OBJECT
public:
    struct Services {
        BinaryMessenger* messenger = nullptr;
        TextureRegistry* textures = nullptr;           // the engine's, for the preview textures
        SubprocessRegistry* processes = nullptr;       // the process-wide registry when none
        WindowManager* windows = nullptr;              // the process-wide window manager when none
        std::function<void(int status)> exit;          // QCoreApplication::exit when empty
        QMainWindow* window = nullptr;                 // the host's window; a plain one is made when none
        // The editor's update state is made with these; its exit is always the orderly quit.
        CheckingUpdateState::Services updates;
    };

    explicit DesktopMain(Services services, QObject* parent = nullptr);
    ~DesktopMain() override;

    // Runs the start-up; the window is shown and focused when it returns. `arguments` excludes the
    // program name.
    void start(const QStringList& arguments);

    LaunchMode mode() const { return arguments_.mode; }
    QMainWindow* window() const { return window_; }
    KestrovanDesktopApp* root() const { return root_; }
    DesktopAnalytics* analytics() const { return analytics_; }
    UpdateState* updates() const { return updates_; }
    AppMenuState* menu() const { return menu_; }
    QuitSignals* quitSignals() const { return quit_; }
    // The timeline's caches of the editor, made at start-up and handed to its screens; none in the
    // test modes.
    TimelineFilmstripCache* filmstripCache() const;
    WaveformCache* waveformCache() const;

private:
    void observeLifecycleAfterFirstFrame();

    Services services_;
    LaunchArguments arguments_;
    QPointer<QMainWindow> window_;
    bool ownsWindow_ = false;
    DesktopAnalytics* analytics_ = nullptr;
    UpdateState* updates_ = nullptr;
    AppMenuState* menu_ = nullptr;
    DesktopMenuBridge* bridge_ = nullptr;
    QuitSignals* quit_ = nullptr;
    KestrovanDesktopApp* root_ = nullptr;
    std::unique_ptr<MethodChannelNativePreviewBackend> nativePreview_;  // the exports' host renderer
    std::unique_ptr<TimelineCaches> timelineCaches_;
    std::unique_ptr<ExportTempSession> exportTemp_;  // sweeps killed exports' files at start
};

}  // namespace kestrovan
