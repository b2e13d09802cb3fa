/*
 * Ties the workspace's parts to the shared state objects from construction to disposal. The
 * constructor fills in missing services, creates the session, native, player and composition
 * parts, and then binds; bindDependencies can run again later and rewires the objects that were
 * replaced. Signals from the bound objects update a few fields here and come out as the single
 * changed signal. Longer flows run as coroutines through work_, which settleBackgroundWork cancels
 * and waits for. After dispose, mounted_ and disposed_ keep late callbacks and a second binding
 * from acting.
 */
#include "app/widgets/workspace/video_workspace_state.h"

#include "app/analytics/desktop_analytics.h"
#include "app/util/background_task.h"
#include "app/widgets/dialogs/project_library_dialog.h"
#include "app/audio/ffmpeg_report_parsers.h"
#include "app/state/timeline_audio_preview.h"
#include "app/composition/preview_composition_controller.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/widgets/common/window_manager.h"
#include "app/native_preview/method_channel_native_preview_backend.h"
#include "app/state/app_menu_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/telemetry/mp4_box_reader.h"
#include "app/state/telemetry_state.h"
#include "app/util/low_priority_ffmpeg.h"
#include "app/util/stack_trace.h"
#include "app/widgets/workspace/container_rotation.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/timeline_panel/timeline_thumbnails.h"
#include "app/widgets/dialogs/gps_match_dialog.h"
#include "app/widgets/dialogs/missing_media_dialog.h"
#include "app/widgets/dialogs/workspace_dialogs.h"
#include "app/telemetry/extractor_service.h"
#include "app/state/telemetry_help_actions.h"
#include "app/widgets/common/file_dialog_media_picker.h"

#include <QDesktopServices>
#include <QFileDialog>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFuture>
#include <QProcess>
#include <QPromise>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoroprocess.h>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// How long the orderly quit waits for what the workspace started; a step that hangs is given up on.
constexpr std::chrono::milliseconds kWorkspaceSettleBound{1500};

// A coroutine of its own, so that the dialog opener below can stay a plain lambda that returns a
// task in both of its branches.
QCoro::Task<std::optional<SavedProjectInfo>> noProjectChosen() { co_return std::nullopt; }

// ffmpeg's report on one file ("-hide_banner -i <path>"), run directly, not through a shell.
QCoro::Task<std::optional<QString>> ffmpegInfoReport(QString ffmpeg, QString path) {
    // No ffmpeg, or one that does not start, gives none. That differs from an empty report, which
    // means ffmpeg ran and wrote nothing to its error output.
    if (ffmpeg.isEmpty()) co_return std::nullopt;
    QProcess process;
    process.setProgram(ffmpeg);
    process.setArguments({QStringLiteral("-hide_banner"), QStringLiteral("-i"), path});
    process.start();
    if (!process.waitForStarted()) co_return std::nullopt;
    // Waits at most 30 seconds without blocking the event loop. The outcome of the wait is not
    // looked at, so after a timeout the caller gets whatever had been written by then, and the
    // process ends with its QProcess object.
    auto finished = qCoro(process).waitForFinished(std::chrono::milliseconds(30000));
    co_await std::move(finished);
    // "-i" without an output ends with an error status; the report is what counts.
    co_return QString::fromUtf8(process.readAllStandardError());
}

// The clock starts at the first call, which therefore returns about 0. Only differences between
// two readings mean anything: 1200 and then 1450 is 250 ms apart.
int64_t monotonicNowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

}  // namespace

// ---- Creation

VideoWorkspaceState::VideoWorkspaceState(Services services, std::function<Dependencies()> dependencies, QObject* parent)
    : QObject(parent), services_(std::move(services)), dependencies_(std::move(dependencies)) {
    parts_.importWorld = mediaImport_.get();
    // Each default goes only into an empty member, so a service supplied by the caller is kept.
    if (!services_.timers) services_.timers = &DelayTimers::system();
    if (!services_.nowMs) services_.nowMs = &monotonicNowMs;
    if (!services_.queueSave) {
        services_.queueSave = [](ProjectLibraryState& library, Project project, ProjectSaveOptions options) {
            return library.queueSave(std::move(project), std::move(options));
        };
    }
    if (!services_.makeThumbnail) services_.makeThumbnail = &timelineThumbnailFor;
    if (!services_.openProjectLibraryDialog) {
        // Over the view; without a view there is nothing to show it over.
        services_.openProjectLibraryDialog = [this](ProjectLibraryState& library) {
            // messageHost_ is read when the dialog is asked for, not here, so a view attached
            // after construction is still found.
            if (!messageHost_) return noProjectChosen();
            return ProjectLibraryDialog::ask(messageHost_, library);
        };
    }
    if (!services_.makeAudioPlayer) services_.makeAudioPlayer = MpvTimelineAudioPlayer::factory();
    if (!services_.decideDecoding) services_.decideDecoding = [] { return PreviewDecodePreferences::decide(); };
    if (!services_.markGpuAttempt) services_.markGpuAttempt = &PreviewDecodePreferences::markGpuAttempt;
    if (!services_.clearGpuAttempt) services_.clearGpuAttempt = &PreviewDecodePreferences::clearGpuAttemptSync;
    // Has to be filled before installDefaultScreenServices, which copies this locator into the
    // default runFfmpegInfo.
    if (!services_.locateFfmpeg) services_.locateFfmpeg = &locateFfmpegForLowPriority;
    // The session comes before create and bindDependencies because binding a project or a studio
    // calls followProject and followStudio on it.
    session_ = std::make_unique<WorkspaceProjectSession>(*this, parts_);
    parts_.sessionWorld = session_.get();
    installDefaultScreenServices();
    create();
    // Binding comes last: it applies the studio's calibration and the recording phase, and the
    // signals it connects lead to handlers that use the parts made in create.
    bindDependencies();
}

VideoWorkspaceState::~VideoWorkspaceState() {
    // Does nothing when the owner has already called dispose, since disposed_ is then set.
    dispose();
    *alive_ = false;
}

// For an orderly quit: running work is told to cancel first and then given a bounded time to
// finish. The result of the wait is dropped, so the caller goes on in the same way whether or not
// everything ended in time.
QCoro::Task<void> VideoWorkspaceState::settleBackgroundWork() {
    work_.cancel();
    QCoro::Task<bool> settling = work_.settle(kWorkspaceSettleBound);
    co_await settling;
}

// Fills the empty dialog, picker and export services with the real ones, and the empty menu
// handlers with the flows of this class. Defaults that need the view look up messageHost_ at each
// call or get their parent widget as an argument.
void VideoWorkspaceState::installDefaultScreenServices() {
    Services& s = services_;
    if (!s.pickVideoFile) {
        s.pickVideoFile = [](QWidget* context) -> QCoro::Task<std::optional<QString>> {
            QFileDialog* dialog = newPickerDialog(context, QStringLiteral("video"));
            dialog->setObjectName(QStringLiteral("open-video-picker"));
            dialog->setWindowTitle(QStringLiteral("Open Video"));
            dialog->setFileMode(QFileDialog::ExistingFile);
            dialog->setNameFilters(FileDialogMediaPicker::nameFilters({videoFileTypeGroup()}));
            QCoro::Task<std::optional<QStringList>> picking = pickFromDialog(dialog, QStringLiteral("video"));
            const std::optional<QStringList> picked = co_await std::move(picking);
            if (!picked) co_return std::nullopt;
            // Relies on a returned list holding at least one path. The missing answer is handled
            // just above.
            co_return picked->first();
        };
    }
    if (!s.pickSaveFile) {
        s.pickSaveFile = [](QWidget* context, SaveFileRequest request) -> QCoro::Task<std::optional<QString>> {
            QStringList patterns;
            for (const QString& extension : request.extensions) patterns << QStringLiteral("*.") + extension;
            QFileDialog* dialog = newPickerDialog(context, QStringLiteral("telemetry-export"));
            dialog->setObjectName(QStringLiteral("save-file-picker"));
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            // Builds a filter in Qt's form. The label "Raw Telemetry" with the extensions json and
            // csv gives "Raw Telemetry (*.json *.csv)", which is why the extensions must come
            // without dots.
            dialog->setNameFilter(request.groupLabel + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")"));
            dialog->setLabelText(QFileDialog::Accept, request.confirmLabel);
            dialog->selectFile(request.suggestedName);
            QCoro::Task<std::optional<QStringList>> picking = pickFromDialog(dialog, QStringLiteral("telemetry-export"));
            const std::optional<QStringList> picked = co_await std::move(picking);
            if (!picked) co_return std::nullopt;
            co_return picked->first();
        };
    }
    if (!s.askProjectName) s.askProjectName = &RenameProjectDialog::ask;
    if (!s.askStartNewProject) s.askStartNewProject = &kestrovan::askStartNewProject;
    if (!s.askTelemetryExportMode) s.askTelemetryExportMode = &kestrovan::askTelemetryExportMode;
    if (!s.askGpsMatch) s.askGpsMatch = &showGpsMatchDialog;
    if (!s.openMissingMediaDialog) {
        s.openMissingMediaDialog = [](QWidget* context, Project project) { return MissingMediaDialog::ask(context, std::move(project), {}); };
    }
    if (!s.showWhatsNew) s.showWhatsNew = &showWhatsNewDialog;
    if (!s.showTelemetryDialog) {
        s.showTelemetryDialog = [](QWidget* context, std::optional<TelemetryDataset> dataset, TelemetryState& telemetry,
                                   std::function<QCoro::Task<void>()> exportTelemetry, std::function<QCoro::Task<void>()> openTips,
                                   std::function<QCoro::Task<void>()> repair) {
            // The three flows have the same type, so swapping two of them here would still compile
            // and run the wrong one. The order is export, tips, repair.
            return showTelemetryAvailabilityDialog(context, std::move(dataset), telemetry,
                                                   {std::move(exportTelemetry), std::move(openTips), std::move(repair)});
        };
    }
    if (!s.openUrl) s.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!s.exportRawTelemetry) {
        s.exportRawTelemetry = [](QString outputPath, QString videoPath) -> QCoro::Task<void> {
            // Lives in the coroutine's frame, so the extractor stays alive until the awaited
            // export has ended.
            const NodeTelemetryExtractor extractor;
            QCoro::Task<void> exporting = extractor.exportRawTelemetry(outputPath, videoPath);
            co_await std::move(exporting);
        };
    }
    if (!s.runFfmpegInfo) {
        // The locator is copied now but called for each report, so the ffmpeg path is looked up
        // afresh each time. An empty locator yields an empty path, which ffmpegInfoReport answers
        // with none.
        s.runFfmpegInfo = [locate = s.locateFfmpeg](QString path) { return ffmpegInfoReport(locate ? locate() : QString(), path); };
    }
    if (!s.showActionMessage) {
        s.showActionMessage = [this](const QString& text, const QString& action, std::function<void()> onAction) {
            if (messageHost_) MessageBar::showOn(messageHost_, text, action, std::move(onAction));
        };
    }
    // The flows behind the menu's commands and the empty stage.
    if (!startupReopen) startupReopen = [this] { work_.run(reopenLatestProject(), "Reopening the latest project"); };
    // Handlers that are already set are left alone. The defaults start their flow through work_
    // and return at once, so a menu command does not wait for the project to open.
    if (!openSavedProject)
        openSavedProject = [this](const SavedProjectInfo& entry) { work_.run(openSavedProjectFlow(entry, true, true), "Opening a project"); };
    if (!renameProjectFromMenu) renameProjectFromMenu = [this] { renameProject(nullptr); };
    if (!newProjectFromMenu) newProjectFromMenu = [this] { work_.run(createNewProject(), "Creating a new project"); };
    if (!openVideoPicker) openVideoPicker = [this] { work_.run(openVideoPickerNow(), "Opening a video"); };
}

// Makes the parts that do not depend on the shared state objects. mounted_ is set first because
// deferred calls and signal handlers do nothing without it.
void VideoWorkspaceState::create() {
    mounted_ = true;
    // The provider captures this and is registered under it as the key; dispose removes it with
    // the same key before the parts are torn down.
    CrashReporting::instance().setContextTagsProvider(this, [this] { return diagnosticContext(); });
    if (WindowManager* windows = services_.windows) {
        connect(windows, &WindowManager::enteredFullScreen, this, &VideoWorkspaceState::onWindowEnterFullScreen);
        connect(windows, &WindowManager::leftFullScreen, this, &VideoWorkspaceState::onWindowLeaveFullScreen);
    }
    // Put off to the event loop, so the changed signal it may emit comes after construction, when
    // the owner has had a chance to connect.
    QTimer::singleShot(0, this, &VideoWorkspaceState::readInitialFullScreen);

    // The native 360 world is made before the player world and the composition world after it; the
    // capabilities' answer (at once without a host) reads the player world's current clip.
    native_ = std::make_unique<WorkspaceNativePreview>(*this, parts_);
    // The pointer is published as soon as the part exists, since the parts made after it reach it
    // through parts_.
    parts_.nativeWorld = native_.get();
    connect(native_.get(), &WorkspaceNativePreview::seekPumpIdle, this, &VideoWorkspaceState::nativeSeekPumpIdle);
    playerPreview_ = std::make_unique<WorkspacePlayerPreview>(*this, parts_, playbackView);
    parts_.playerWorld = playerPreview_.get();
    // Must stay below the assignment of playerWorld: without a host the answer comes at once and
    // already needs it.
    work_.run(native_->loadCapabilities(), "Loading the native preview capabilities");

    compositionWorld_ = std::make_unique<WorkspaceCompositionPreview>(*this, parts_);
    parts_.compositionWorld = compositionWorld_.get();
}

void VideoWorkspaceState::readInitialFullScreen() {
    if (!mounted_ || !services_.windows) return;
    const bool full = services_.windows->isFullScreen();
    // A full screen signal may have arrived before this deferred read. The flag then already
    // agrees with the window, and no second changed signal goes out.
    if (full == systemFullScreen_) return;
    systemFullScreen_ = full;
    if (full) selectedStageOverlayId_.reset();
    emit changed();
}

// ---- Binding

void VideoWorkspaceState::bindDependencies() {
    // Can be called as often as the dependencies may have changed. An object that is the same as
    // before keeps its connections, so signals are not connected twice.
    if (disposed_) return;
    // Without a provider all pointers are null, which unbinds whatever was held.
    const Dependencies d = dependencies_ ? dependencies_() : Dependencies{};
    // held_ keeps QPointers, so an object destroyed in the meantime reads as null here. Its
    // connections went with it, and there is nothing left to disconnect.
    if (d.telemetry != held_.telemetry) {
        if (TelemetryState* old = held_.telemetry) {
            disconnect(old, nullptr, this, nullptr);
            // Cleared only while it still points to this workspace's actions, so that another
            // owner's actions are not wiped out.
            if (old->helpActions.value() == helpActions_) old->helpActions.setValue(nullptr);
        }
        held_.telemetry = d.telemetry;
        if (d.telemetry) {
            connect(d.telemetry, &TelemetryState::changed, this, [this] {
                if (mounted_) emit changed();
            });
            publishHelpActions();
        }
    }
    if (d.updates != held_.updates) {
        if (UpdateState* old = held_.updates) disconnect(old, nullptr, this, nullptr);
        held_.updates = d.updates;
        if (d.updates) connect(d.updates, &UpdateState::changed, this, [this] {
            if (mounted_) emit changed();
        });
    }
    // The ten operations are written every time, even into the same object.
    if (d.project)
        d.project->installWorkspaceCallbacks(ProjectState::WorkspaceCallbacks::over(mediaImportService(), previewService()), this);
    // Runs after the callbacks are installed, so the session starts to follow a project that can
    // already call back into the workspace.
    if (d.project != held_.project) bindProjectState(d.project);
    if (d.studio != held_.studio) bindStudioState(d.studio);
    // The library and the analytics are only held. No signal of theirs is connected here, so a
    // plain assignment is enough.
    held_.library = d.library;
    if (d.menu != held_.menu) bindMenu(d.menu);
    held_.analytics = d.analytics;
    if (d.recording != held_.recording) bindRecordingController(d.recording);
    // The startup reopening belongs to the first binding alone; later bindings must not replace
    // the project the user has open. The zero timer lets construction finish first, and mounted_
    // is checked again because disposal may come before it fires.
    if (!boundOnce_) {
        boundOnce_ = true;
        QTimer::singleShot(0, this, [this] {
            if (mounted_ && startupReopen) startupReopen();
        });
    }
}

void VideoWorkspaceState::bindProjectState(ProjectState* project) {
    if (ProjectState* old = held_.project) {
        disconnect(old, nullptr, this, nullptr);
    }
    held_.project = project;
    // Called for a null project too, ahead of the return, so the session learns that the old
    // project is gone.
    session_->followProject(project);
    if (!project) return;
    connect(project, &ProjectState::changed, this, &VideoWorkspaceState::onProjectStateChanged);
}

void VideoWorkspaceState::bindStudioState(StudioState* studio) {
    if (StudioState* old = held_.studio) disconnect(old, nullptr, this, nullptr);
    held_.studio = studio;
    if (studio) connect(studio, &StudioState::changed, this, &VideoWorkspaceState::handleStudioStateChanged);
    // After the workspace's own listener: the stage rebuilds before a save is scheduled.
    session_->followStudio(studio);
    if (!studio) return;
    // The signal reports only later changes, so the calibration the studio already has is applied
    // here by hand.
    applyNativeCalibration(studio->insta360RealtimeCalibration());
}

void VideoWorkspaceState::bindMenu(AppMenuState* menu) {
    if (AppMenuState* old = held_.menu) disconnect(old, nullptr, this, nullptr);
    held_.menu = menu;
    if (menu) connect(menu, &AppMenuState::changed, this, &VideoWorkspaceState::handleAppMenuAction);
}

// The hooks capture the workspace. They must be emptied before another controller is bound or the
// workspace is disposed, or a controller that lives on would call into a dead object.
void VideoWorkspaceState::clearRecordingHooks(RecordingController* recording) {
    recording->onBeginPlaybackAtMs = {};
    recording->onEndMonitoringMute = {};
    recording->onPausePlayback = {};
    recording->onMonitoringMuteChanged = {};
}

void VideoWorkspaceState::bindRecordingController(RecordingController* recording) {
    if (RecordingController* old = held_.recording) {
        clearRecordingHooks(old);
        disconnect(old, nullptr, this, nullptr);
    }
    held_.recording = recording;
    if (!recording) return;
    recording->onBeginPlaybackAtMs = [this](double timelineMs) { return beginRecordingPlayback(timelineMs); };
    recording->onEndMonitoringMute = [this] { return endRecordingMonitoringMute(); };
    recording->onPausePlayback = [this] { return pausePlayback(); };
    recording->onMonitoringMuteChanged = [this] { handleRecordingMonitoringMuteChanged(); };
    connect(recording, &RecordingController::changed, this, &VideoWorkspaceState::handleRecordingControllerChanged);
    // Remembered before it is applied, so a changed signal that reports the same phase does not
    // apply it a second time.
    lastRecordingPhase_ = recording->phase();
    applyRecordingPhase(recording->phase());
}

// ---- Reactions

void VideoWorkspaceState::onProjectStateChanged() {
    // Listeners are told first, and the deferred probes get their chance after each project
    // change.
    if (mounted_) emit changed();
    runDeferredProbes();
}

void VideoWorkspaceState::handleStudioStateChanged() {
    StudioState* studio = held_.studio;
    if (!studio) return;
    // A drag override lasts only as long as the insta360 panel is the open one. It is dropped
    // before the calibration is applied, so the stored values take over again.
    if (studio->rightPanel() != QStringLiteral("insta360")) native_->forgetDragOverride();
    applyNativeCalibration(studio->insta360RealtimeCalibration());
    emit changed();
}

void VideoWorkspaceState::handleRecordingControllerChanged() {
    // The teleprompter and the countdown follow the recording.
    if (mounted_) emit changed();
    RecordingController* recording = held_.recording;
    const RecordingPhase phase = recording ? recording->phase() : RecordingPhase::idle;
    // The controller's signal covers more than the phase. Only a real change passes this point:
    // ten signals within one phase refresh the view ten times but apply the phase once.
    if (lastRecordingPhase_ == phase) return;
    lastRecordingPhase_ = phase;
    applyRecordingPhase(phase);
}

void VideoWorkspaceState::handleAppMenuAction() {
    AppMenuState* menu = held_.menu;
    if (!menu) return;
    // The action is taken before mounted_ is checked, so an unmounted workspace drops it instead
    // of leaving it to be run later. A signal that brings no action ends below without being
    // counted.
    const std::optional<AppMenuAction> action = menu->takeAction();
    if (!mounted_ || !action) return;
    ++menuActionsHandled_;
    switch (*action) {
    case AppMenuAction::renameProject:
        if (renameProjectFromMenu) renameProjectFromMenu();
        break;
    case AppMenuAction::openProject:
        work_.run(openProjectFromMenu(), "Opening a project from the menu");
        break;
    case AppMenuAction::newProject:
        if (newProjectFromMenu) newProjectFromMenu();
        break;
    }
}

// ---- Full screen

void VideoWorkspaceState::onWindowEnterFullScreen() {
    // setSystemFullScreen sets the flag before it asks the window, so the window's own signal
    // finds it set and stops here. Only a change made from outside, such as by the window's own
    // button, goes further.
    if (!mounted_ || systemFullScreen_) return;
    systemFullScreen_ = true;
    selectedStageOverlayId_.reset();
    emit changed();
}

void VideoWorkspaceState::onWindowLeaveFullScreen() {
    if (!mounted_ || !systemFullScreen_) return;
    systemFullScreen_ = false;
    fileDragHover_ = false;
    emit changed();
}

void VideoWorkspaceState::setFileDragHover(bool hover) {
    // Repeated reports of the same hover state do not cause a rebuild.
    if (hover == fileDragHover_) return;
    fileDragHover_ = hover;
    emit changed();
}

DelayTimers& VideoWorkspaceState::delayTimers() const { return *services_.timers; }

// Brings both the flag and the window to the requested state. They can differ: with the flag false
// and the window already full, a request for full screen corrects the flag and emits changed, but
// leaves the window alone.
QCoro::Task<void> VideoWorkspaceState::setSystemFullScreen(bool fullScreen) {
    WindowManager* windows = services_.windows;
    if (!mounted_ || !windows) co_return;
    const bool actual = windows->isFullScreen();
    if (systemFullScreen_ == fullScreen && actual == fullScreen) co_return;
    // The flag and the signal come before the window call, so the view has its new layout when the
    // window changes size.
    systemFullScreen_ = fullScreen;
    fileDragHover_ = false;
    if (fullScreen) selectedStageOverlayId_.reset();
    emit changed();
    if (actual == fullScreen) co_return;
    try {
        windows->setFullScreen(fullScreen);
    } catch (...) {
        if (!mounted_) co_return;
        systemFullScreen_ = false;
        emit changed();
        showMessage(QStringLiteral("Could not toggle system fullscreen."));
    }
}

QMap<QString, QString> VideoWorkspaceState::diagnosticContext() const {
    QMap<QString, QString> tags;
    tags.insert(QStringLiteral("playback_state"), playerPlaying() ? QStringLiteral("playing") : QStringLiteral("paused"));
    // A missing studio or project is reported as no export and zero clips, so the same set of tags
    // is present in either case.
    const StudioState* studio = held_.studio;
    tags.insert(QStringLiteral("export_active"),
                studio && studio->exportRunning() ? QStringLiteral("true") : QStringLiteral("false"));
    const ProjectState* project = held_.project;
    const Timeline* timeline = project ? &project->timeline() : nullptr;
    tags.insert(QStringLiteral("video_clip_count"), QString::number(timeline ? timeline->videoClips.size() : 0));
    tags.insert(QStringLiteral("audio_clip_count"), QString::number(timeline ? timeline->audioClips.size() : 0));
    tags.insert(QStringLiteral("overlay_clip_count"), QString::number(timeline ? timeline->overlayClips.size() : 0));
    return tags;
}

// ---- Disposal

void VideoWorkspaceState::dispose() {
    if (disposed_) return;
    // The edits of the last moments reach the save queue before anything is torn down; the queue's
    // own flush (at quit and at window close) then writes them.
    work_.run(flushPendingWork(), "Saving the pending edits");
    // Set only after the flush above has been started, which still needs a mounted workspace with
    // its objects bound. From here on a second dispose or a new binding returns at once.
    disposed_ = true;
    mounted_ = false;

    CrashReporting::instance().clearContextTagsProvider(this);
    dropClearTimer_.reset();
    overlayCommitTimer_.reset();
    // The shared objects can outlive the workspace, so each one is disconnected and whatever was
    // installed in it is taken back: the help actions here, the project callbacks and the
    // recording hooks further down.
    if (TelemetryState* telemetry = held_.telemetry) {
        disconnect(telemetry, nullptr, this, nullptr);
        if (telemetry->helpActions.value() == helpActions_) telemetry->helpActions.setValue(nullptr);
    }
    if (UpdateState* updates = held_.updates) disconnect(updates, nullptr, this, nullptr);
    if (WindowManager* windows = services_.windows) disconnect(windows, nullptr, this, nullptr);
    compositionWorld_->dispose();
    playerPreview_->disconnectPlayer();
    if (ProjectState* project = held_.project) {
        project->clearWorkspaceCallbacks(this);
        disconnect(project, nullptr, this, nullptr);
    }
    if (StudioState* studio = held_.studio) disconnect(studio, nullptr, this, nullptr);
    if (AppMenuState* menu = held_.menu) disconnect(menu, nullptr, this, nullptr);
    if (RecordingController* recording = held_.recording) {
        disconnect(recording, nullptr, this, nullptr);
        clearRecordingHooks(recording);
    }
    // Timers stop before the native preview is disposed of, so a pending refresh cannot fire while
    // it is going away.
    cancelTimers();
    work_.run(disposeSphericalPreview(QStringLiteral("widget_dispose")), "Disposing the native preview");
    playerPreview_->dispose();
}

// More than a pause: it disposes the session as well, so it belongs to the teardown and not to
// normal running.
void VideoWorkspaceState::cancelTimers() {
    session_->dispose();
    compositionWorld_->cancelTimers();
    native_->cancelRefreshTimer();
}

// ---- Reads

int VideoWorkspaceState::stageQuarterTurns() const {
    const int preview = held_.studio ? held_.studio->previewRotation() : 0;
    // Brings the summed degrees into 0 to 359 and counts quarter turns, 0 to 3. The added 360 is
    // for negative sums, as the remainder in C++ keeps the sign: -90 becomes 270 and gives 3,
    // while 270 plus 180 is 450, becomes 90 and gives 1.
    return (((preview + effectiveContainerRotation()) % 360 + 360) % 360) / 90;
}

void VideoWorkspaceState::showMessage(const QString& text) {
    // A supplied service wins over the message bar. With neither a service nor a view the text is
    // dropped.
    if (services_.showMessage) services_.showMessage(text);
    else if (messageHost_) MessageBar::showOn(messageHost_, text);
}

void VideoWorkspaceState::track(const QString& name, const QVariantMap& properties) {
    if (DesktopAnalytics* analytics = held_.analytics) analytics->track(name, properties);
}

// Runs the work on a later pass of the event loop. The timer's context object cancels it if the
// workspace is destroyed, and mounted_ covers the time between dispose and destruction.
void VideoWorkspaceState::afterFrame(std::function<void()> work) {
    QTimer::singleShot(0, this, [this, work = std::move(work)] {
        if (mounted_) work();
    });
}

// These read QPointers, so they return null once the object is destroyed or unbound. Callers
// should ask again instead of keeping the result.
ProjectState* VideoWorkspaceState::stageProject() const { return held_.project; }
StudioState* VideoWorkspaceState::stageStudio() const { return held_.studio; }
TelemetryState* VideoWorkspaceState::stageTelemetry() const { return held_.telemetry; }

// The connection ends with the receiver, which is also its context object. The returned handle
// lets a caller end it sooner.
QMetaObject::Connection VideoWorkspaceState::onStageChanged(QObject* receiver, std::function<void()> slot) {
    return connect(this, &VideoWorkspaceState::changed, receiver, std::move(slot));
}

}  // namespace kestrovan
