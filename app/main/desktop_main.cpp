#include "app/main/desktop_main.h"

#include "app/account/billing_state.h"
#include "app/analytics/desktop_analytics.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/export/export_controller.h"
#include "app/main/kestrovan_desktop_app.h"
#include "app/native_preview/method_channel_native_preview_backend.h"
#include "app/player/media_player_layer.h"
#include "app/util/background_task.h"
#include "app/util/quit_signals.h"
#include "app/main/shared_state_registry.h"
#include "app/main/test_mode_apps.h"
#include "app/widgets/common/window_manager.h"
#include "app/state/app_menu_state.h"
#include "app/timeline/timeline_filmstrip_cache.h"
#include "app/state/project_library_state.h"
#include "app/state/checking_update_state.h"
#include "app/util/cache_maintenance.h"
#include "app/main/desktop_menu_bridge.h"
#include "app/util/launch_window_options.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/widgets/shell/studio_shell.h"
#include "app/widgets/workspace/video_workspace.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QTimer>

namespace kestrovan {
namespace {

QString exportRunningUpdateText() {
    return QStringLiteral("Kestrovan relaunches to install the update, which would stop the export that is running. "
                          "Install the update once the export has finished.");
}

// Files named on the command line (a video opened from the desktop's file manager) go into the
// project the start-up reopens, as a drop on the workspace would; into a new one only when the
// library holds none.
void openLaunchFiles(StudioShell* shell, const QStringList& files) {
    if (!shell || !shell->workspace() || files.isEmpty()) return;
    VideoWorkspaceState* state = &shell->workspace()->state();
    QPointer<VideoWorkspaceState> guarded(state);
    state->startupReopen = [guarded, files] {
        if (guarded) runInBackground(guarded->openLaunchFiles(files), "Opening the files given at start");
    };
}

}  // namespace

DesktopMain::DesktopMain(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    if (!services_.processes) services_.processes = &SubprocessRegistry::instance();
    if (!services_.windows) services_.windows = &WindowManager::instance();
    if (!services_.exit) services_.exit = [](int status) { QCoreApplication::exit(status); };
}

DesktopMain::~DesktopMain() {
    // The messenger goes with the host; the application's filmstrip cache outlives it.
    if (nativePreview_) TimelineFilmstripCache::setInstanceMessenger(nullptr);
    // The root goes first: it ends the session on analytics, which outlives it.
    if (ownsWindow_) delete window_;
    delete root_;
    delete quit_;
    delete bridge_;
    delete menu_;
    delete updates_;
    delete analytics_;
}

void DesktopMain::start(const QStringList& arguments) {
    WindowManager& windows = *services_.windows;

    CrashReporting::instance().loadPreference();
    CacheMaintenance::instance().start();
    initializeMediaPlayerLayer();
    ownsWindow_ = services_.window == nullptr;
    window_ = ownsWindow_ ? new QMainWindow() : services_.window;
    window_->setWindowTitle(QStringLiteral("Kestrovan"));
    windows.attach(window_);
    setWindowManagerReady(true);

    arguments_ = LaunchArguments::parse(arguments);
    std::optional<WindowOptions> options = arguments_.testModeWindowOptions();
    // A test mode's view owns its clients of the host; it gets the engine and the process exit.
    const TestModeServices testMode{.messenger = services_.messenger, .textures = services_.textures, .exit = services_.exit, .writeLine = {}};
    switch (arguments_.mode) {
    case LaunchMode::nativeExportSmoke:
        window_->setCentralWidget(new NativeExportSmokeApp(*arguments_.nativeExport, testMode));
        break;
    case LaunchMode::compositionSmoke:
        window_->setCentralWidget(new CompositionSmokeApp(*arguments_.composition, testMode));
        break;
    case LaunchMode::nativePreviewSmoke:
        window_->setCentralWidget(new NativePreviewSmokeApp(*arguments_.nativePreview, testMode));
        break;
    case LaunchMode::editor: {
        // Read the server settings now, so a refused value is logged at start-up.
        effectiveServerBaseUrl();
        crashReportingDsn();
        analytics_ = new DesktopAnalytics();
        analytics_->init();
        // After a hand-off the editor leaves through the same orderly quit as on SIGTERM, so queued
        // saves reach the disk before the helper replaces the install.
        CheckingUpdateState::Services updateServices = services_.updates;
        updateServices.exit = [this](int status) {
            if (quit_) quit_->quitWithStatus(status);
            else services_.exit(status);
        };
        updates_ = new CheckingUpdateState(analytics_, std::move(updateServices));
        menu_ = new AppMenuState();
        if (services_.messenger) {
            bridge_ = new DesktopMenuBridge(services_.messenger);
            bridge_->install(updates_, menu_);
        }
        SubprocessRegistry* processes = services_.processes;
        root_ = new KestrovanDesktopApp(updates_, analytics_, menu_, windows, *processes);
        root_->setEngine(services_.messenger, services_.textures);
        QPointer<SharedStateRegistry> registry(&root_->registry());
        QPointer<KestrovanDesktopApp> root(root_);
        if (services_.messenger) {
            // Reframed 360 clips are rendered by the host; their exports ask it over the native preview channel.
            nativePreview_ = std::make_unique<MethodChannelNativePreviewBackend>(services_.messenger);
            root_->registry().lookup<OverlayExportController>().setNativeExporter(nativePreview_.get());
            // The timeline's 360 tiles are stills the host renders.
            TimelineFilmstripCache::setInstanceMessenger(services_.messenger);
        }
        quit_ = new QuitSignals({
            .flushSaves = [registry, root]() -> QCoro::Task<void> {
                // The workspace's held-back edits first, so that the library's flush writes them.
                if (root) {
                    QCoro::Task<void> flushingWork = root->flushPendingWork();
                    co_await flushingWork;
                }
                ProjectLibraryState* library = registry ? registry->existing<ProjectLibraryState>() : nullptr;
                if (library) {
                    QCoro::Task<void> flushing = library->flushSaves();
                    co_await flushing;
                }
                if (root) {
                    QCoro::Task<void> settling = root->settleBackgroundWork();
                    co_await settling;
                }
            },
            .shutdown =
                [processes, registry]() {
                    // A host base video in flight stops like on Cancel.
                    OverlayExportController* exports = registry ? registry->existing<OverlayExportController>() : nullptr;
                    if (exports && exports->exporting()) exports->requestCancel();
                    return shutdownApp({}, *processes);
                },
            .exit = services_.exit,
        });
        if (!quit_->install()) qWarning("Could not watch SIGINT and SIGTERM");
        // The hand-off ends the editor: an update waits while an export is running.
        updates_->setRelaunchBlocker([registry]() -> QString {
            OverlayExportController* exports = registry ? registry->existing<OverlayExportController>() : nullptr;
            return exports && exports->exporting() ? exportRunningUpdateText() : QString();
        });
        options = resolveLaunchWindowOptions(*makeQtScreenInformation());
        window_->setCentralWidget(root_->home());
        openLaunchFiles(root_->home(), arguments_.files);
        observeLifecycleAfterFirstFrame();
        break;
    }
    }
    windows.applyOptionsAndShow(*options);
}

void DesktopMain::observeLifecycleAfterFirstFrame() {
    QTimer::singleShot(0, this, [] {
        CrashReporting& reporting = CrashReporting::instance();
        if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QObject::connect(gui, &QGuiApplication::applicationStateChanged, gui, [](Qt::ApplicationState state) {
                CrashReporting::instance().applicationBackgrounded(state != Qt::ApplicationActive);
            });
            reporting.setObservingLifecycle(gui->applicationState() == Qt::ApplicationActive);
        }
        reporting.startResponsivenessMonitor();
    });
}

}  // namespace kestrovan
