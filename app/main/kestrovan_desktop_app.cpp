/*
 * Wires the editor together: it builds the studio shell from the states in one SharedStateRegistry
 * and ties the application's lifecycle to analytics and child processes. The shell gets mostly
 * functions rather than objects, and these look the states up when called, through a guarded
 * pointer to the registry. The root object sets up the registry and export controller in its
 * constructor, takes the engine's messenger and textures next, and makes the shell at the first
 * home() call. The flush and settle coroutines then reach the workspace through that shell.
 */
#include "app/main/kestrovan_desktop_app.h"

#include "app/util/background_task.h"
#include "app/account/billing_state.h"
#include "app/ai/ai_audio_state.h"
#include "app/ai/ai_text_state.h"
#include "app/analytics/desktop_analytics.h"
#include "app/export/export_controller.h"
#include "app/main/studio_export_services.h"
#include "app/widgets/inspector/export_right_panel.h"
#include "app/main/shared_state_registry.h"
#include "app/state/project_library_state.h"
#include "app/state/studio_state.h"
#include "app/analytics/desktop_analytics.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/recording/recording_controller.h"
#include "app/state/app_menu_state.h"
#include "app/state/project_state.h"
#include "app/state/telemetry_state.h"
#include "app/state/update_state.h"
#include "app/player/media_player_layer.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/inspector/ai_audio_panel.h"
#include "app/widgets/inspector/audio_right_panel.h"
#include "app/widgets/inspector/overlay_panels.h"
#include "app/widgets/inspector/record_right_panel.h"
#include "app/widgets/inspector/reframe_panel.h"
#include "app/widgets/inspector/transition_settings_panel.h"
#include "app/widgets/shell/studio_shell.h"
#include "app/widgets/inspector/text_panel.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "app/widgets/workspace/video_workspace.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>

namespace kestrovan {

// The result may be kept and called after the registry is gone; it then answers empty
// Dependencies. States fetched with lookup() are handed over as the address of a reference, so
// they are there for the workspace, while those fetched with existing() may be null and the reader
// must check them.
std::function<VideoWorkspaceState::Dependencies()> workspaceDependencies(SharedStateRegistry& registry) {
    return [shared = QPointer<SharedStateRegistry>(&registry)]() -> VideoWorkspaceState::Dependencies {
        if (!shared) return {};
        return {.studio = &shared->lookup<StudioState>(),
                .telemetry = &shared->lookup<TelemetryState>(),
                .project = &shared->lookup<ProjectState>(),
                .library = &shared->lookup<ProjectLibraryState>(),
                .menu = shared->existing<AppMenuState>(),
                .analytics = shared->existing<DesktopAnalytics>(),
                .recording = &shared->lookup<RecordingController>(),
                .updates = shared->existing<UpdateState>(),
                .deferredCommits = &shared->deferredEditCommits()};
    };
}

namespace {

// Both parameters are taken by value so that they live in the coroutine's frame while it is
// suspended; references could dangle once the caller has returned. The account is checked before
// the wait and not touched after it, so it may go away in between.
QCoro::Task<bool> openAccountWebPath(QPointer<BillingState> account, QString path) {
    if (!account) co_return false;
    QCoro::Task<bool> opening = account->openWebPath(path);
    const bool opened = co_await std::move(opening);
    co_return opened;
}

}  // namespace

// Each function holds a guarded pointer, since the link can outlive the account. With the account
// gone it reads as signed out: no email, no error message, and openWebPath answers false.
WorkspaceAccountLink workspaceAccountLink(BillingState& account) {
    QPointer<BillingState> guarded(&account);
    WorkspaceAccountLink link;
    link.notifier = &account;
    link.signedIn = [guarded] { return guarded && guarded->session().has_value(); };
    link.email = [guarded]() -> std::optional<QString> {
        if (!guarded || !guarded->session()) return std::nullopt;
        return guarded->session()->email;
    };
    link.errorMessage = [guarded]() -> std::optional<QString> { return guarded ? guarded->errorMessage() : std::nullopt; };
    link.openWebPath = [guarded](QString path) { return openAccountWebPath(guarded, std::move(path)); };
    return link;
}

StudioShell::PanelFactory studioPanels(SharedStateRegistry& registry) {
    return [shared = QPointer<SharedStateRegistry>(&registry)](bool rightSide, const QString& id, QWidget* parent) -> QWidget* {
        if (!shared) return nullptr;
        StudioState& studio = shared->lookup<StudioState>();
        if (!rightSide) {
            // The gauges library is the left panel of every id the other panels do not claim.
            if (id == QLatin1String("aiAudio")) {
                // The panel follows the shared AI music state itself; the shell remakes it only when the
                // left panel changes.
                return new AiAudioPanel(studio, shared->lookup<AiAudioState>(), &shared->lookup<ProjectState>(),
                                        shared->existing<DesktopAnalytics>(), parent);
            }
            if (id == QLatin1String("text")) {
                return new TextPanel(studio,
                                     {.aiText = &shared->lookup<AiTextState>(),
                                      .project = &shared->lookup<ProjectState>(),
                                      .library = &shared->lookup<ProjectLibraryState>()},
                                     parent);
            }
            // This id has to be caught before the fallback below, which would otherwise give it
            // the gauges library.
            if (id == QLatin1String("transitions")) return nullptr;
            return new OverlayPanel(studio, shared->lookup<TelemetryState>(), shared->lookup<ProjectState>(), parent);
        }
        // The right side has no fallback panel: an id that matches none of these gets null, unlike
        // on the left.
        if (id == QLatin1String("export")) return exportRightPanelFromRegistry(*shared, parent);
        if (id == QLatin1String("overlay")) {
            return new OverlaySettingsRightPanel(studio, shared->lookup<TelemetryState>(), shared->lookup<ProjectState>(), parent);
        }
        if (id == QLatin1String("audio")) return new AudioRightPanel(studio, shared->lookup<ProjectState>(), parent);
        if (id == QLatin1String("record")) {
            return new RecordRightPanel(studio, shared->lookup<RecordingController>(), shared->lookup<ProjectState>(), parent);
        }
        if (id == QLatin1String("insta360")) return new Insta360ReframePanel(studio, shared->lookup<ProjectState>(), parent);
        if (id == QLatin1String("transition")) return new TransitionSettingsRightPanel(studio, shared->lookup<ProjectState>(), parent);
        return nullptr;
    };
}

StudioShell* makeStudioShell(SharedStateRegistry& registry, WindowManager& windows, SubprocessRegistry& processes,
                             QWidget* parent, VideoWorkspaceState::Services workspaceServices) {
    QPointer<SharedStateRegistry> shared(&registry);
    // Only signedIn decides: a caller that sets it keeps its whole account link, and one that does
    // not has the link replaced. This must come before workspaceServices is moved into the shell
    // below.
    if (!workspaceServices.account.signedIn) workspaceServices.account = workspaceAccountLink(registry.lookup<BillingState>());
    // The library is asked for with existing(), so the shell's question does not itself bring a
    // library into being; the shell gets null until some other code has made one.
    auto* shell = new StudioShell(
        registry.lookup<StudioState>(),
        [shared]() -> ProjectLibraryState* { return shared ? shared->existing<ProjectLibraryState>() : nullptr; },
        windows,
        [shared] {
            if (shared) shared->lookup<OverlayExportController>().requestCancel();
        },
        processes, parent, WorkspaceSetup{workspaceDependencies(registry), std::move(workspaceServices)},
        studioPanels(registry));
    // AI tracks dropped on the timeline are fetched through the shared AI music state.
    shell->timeline()->setAiAudioState(&registry.lookup<AiAudioState>());
    // Evaluated when the panel asks, so analytics and updates are whatever exists at that moment,
    // possibly null.
    shell->setAccountPanelDependencies([shared]() -> AccountPanel::Dependencies {
        if (!shared) return {};
        return {.studio = &shared->lookup<StudioState>(),
                .billing = &shared->lookup<BillingState>(),
                .analytics = shared->existing<DesktopAnalytics>(),
                .updates = shared->existing<UpdateState>()};
    });
    return shell;
}

KestrovanDesktopApp::KestrovanDesktopApp(UpdateState* updates, DesktopAnalytics* analytics, AppMenuState* menu,
                                         WindowManager& windows, SubprocessRegistry& processes, QObject* parent)
    : QObject(parent),
      analytics_(analytics),
      windows_(windows),
      processes_(processes),
      registry_(new SharedStateRegistry(analytics, updates, menu)) {
    // The export controller is made now, beside the other shared states: it probes ffmpeg at
    // start-up, and its cancel must reach the children of the same process registry the shell shuts down.
    registry_->setCreate<OverlayExportController>([this] { return new OverlayExportController(analytics_, &processes_); });
    // Called only to make the controller; the result is not needed. setCreate has to come first,
    // or the controller would be made without processes_.
    registry_->lookup<OverlayExportController>();
    // The cast gives null without a GUI application, and then no lifecycle event is connected.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            // Desktop platforms also report this state when the application regains focus, so one
            // run can record many resumes.
            if (state == Qt::ApplicationActive) onResumed();
        });
        connect(gui, &QCoreApplication::aboutToQuit, this, &KestrovanDesktopApp::onDetached);
    }
}

KestrovanDesktopApp::~KestrovanDesktopApp() {
    if (analytics_) analytics_->endSession(QStringLiteral("app_disposed"));
    // The shell goes before the registry because its panels and workspace work on states the
    // registry provides. If a parent widget has already deleted the shell, home_ is null and the
    // delete does nothing.
    delete home_;
    delete registry_;
}

// The engine pointers and the parent are read only while the shell is being made, so setEngine()
// has to run before the first call, and a parent passed later has no effect. If the shell is
// destroyed from outside, home_ turns null and the next call makes a new one.
StudioShell* KestrovanDesktopApp::home(QWidget* parent) {
    if (!home_) {
        VideoWorkspaceState::Services services;
        services.messenger = messenger_;
        services.textures = textures_;
        // Without the media player layer the editor starts without flat playback.
        if (initializeMediaPlayerLayer()) services.makePlayer = MpvPreviewPlayer::factory();
        home_ = makeStudioShell(*registry_, windows_, processes_, parent, std::move(services));
    }
    return home_;
}

// Reads home_ directly instead of calling home(), so flushing never creates a shell just to find
// nothing to flush. Without a shell or workspace it completes at once. The shell is not used after
// the wait.
QCoro::Task<void> KestrovanDesktopApp::flushPendingWork() {
    QPointer<StudioShell> shell(home_);
    if (!shell || !shell->workspace()) co_return;
    QCoro::Task<void> flushing = shell->workspace()->state().flushPendingWork();
    co_await flushing;
}

// Guarded in the same way as flushPendingWork().
QCoro::Task<void> KestrovanDesktopApp::settleBackgroundWork() {
    QPointer<StudioShell> shell(home_);
    if (!shell || !shell->workspace()) co_return;
    QCoro::Task<void> settling = shell->workspace()->state().settleBackgroundWork();
    co_await settling;
}

void KestrovanDesktopApp::onResumed() {
    if (analytics_) analytics_->track(QStringLiteral("app_resumed"));
}

void KestrovanDesktopApp::onDetached() {
    if (analytics_) analytics_->endSession(QStringLiteral("app_detached"));
    // This runs as a slot of aboutToQuit, which cannot await, so the task is handed on with a
    // label.
    runInBackground(shutdownApp({}, processes_), "Shutting down the child processes");
}

void KestrovanDesktopApp::applyApplicationSettings(QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("Kestrovan"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kestrovan"));
    // Fixes the format of every QLocale built without arguments from here on, whatever the
    // system's setting: 1234.5 is written "1,234.5".
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // setColor without a group sets the active, inactive and disabled colours alike, so a role
    // looks the same in all three. Roles not named here are left to the default palette.
    QPalette palette;
    palette.setColor(QPalette::Window, kThemeBackground);
    palette.setColor(QPalette::WindowText, kThemeText);
    palette.setColor(QPalette::Base, kThemeSurface);
    palette.setColor(QPalette::AlternateBase, kThemeBackground);
    palette.setColor(QPalette::Text, kThemeText);
    palette.setColor(QPalette::PlaceholderText, kThemeSmallText);
    palette.setColor(QPalette::Button, kThemeSurface);
    palette.setColor(QPalette::ButtonText, kThemeText);
    palette.setColor(QPalette::Highlight, kThemeAccent);
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Link, kThemePrimary);
    palette.setColor(QPalette::ToolTipBase, kThemeSurface);
    palette.setColor(QPalette::ToolTipText, kThemeText);
    palette.setColor(QPalette::Mid, kThemeDivider);
    app.setPalette(palette);
}

}  // namespace kestrovan
