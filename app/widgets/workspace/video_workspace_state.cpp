#include "app/widgets/workspace/video_workspace_state.h"

#include "app/analytics/desktop_analytics.h"
#include "app/widgets/dialogs/project_library_dialog.h"
#include "app/audio/ffmpeg_report_parsers.h"
#include "app/state/timeline_audio_preview.h"
#include "app/composition/preview_composition_controller.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/widgets/shell/window_manager.h"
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
#include "app/widgets/workspace/video_workspace_tasks.h"
#include "app/widgets/dialogs/gps_match_dialog.h"
#include "app/widgets/dialogs/missing_media_dialog.h"
#include "app/widgets/dialogs/workspace_dialogs.h"
#include "app/telemetry/extractor_service.h"
#include "app/state/telemetry_help_actions.h"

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

bool fileExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

using workspace_tasks::detach;
using workspace_tasks::errorText;

QCoro::Task<std::optional<SavedProjectInfo>> noProjectChosen() { co_return std::nullopt; }

// ffmpeg's report on one file ("-hide_banner -i <path>"), run directly, not through a shell.
QCoro::Task<std::optional<QString>> ffmpegInfoReport(QString ffmpeg, QString path) {
    if (ffmpeg.isEmpty()) co_return std::nullopt;
    QProcess process;
    process.setProgram(ffmpeg);
    process.setArguments({QStringLiteral("-hide_banner"), QStringLiteral("-i"), path});
    process.start();
    if (!process.waitForStarted()) co_return std::nullopt;
    auto finished = qCoro(process).waitForFinished(std::chrono::milliseconds(30000));
    co_await std::move(finished);
    // "-i" without an output ends with an error status; the report is what counts.
    co_return QString::fromUtf8(process.readAllStandardError());
}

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
            if (!messageHost_) return noProjectChosen();
            return ProjectLibraryDialog::ask(messageHost_, library);
        };
    }
    if (!services_.makeAudioPlayer) services_.makeAudioPlayer = MpvTimelineAudioPlayer::factory();
    if (!services_.decideDecoding) services_.decideDecoding = [] { return PreviewDecodePreferences::decide(); };
    if (!services_.markGpuAttempt) services_.markGpuAttempt = &PreviewDecodePreferences::markGpuAttempt;
    if (!services_.clearGpuAttempt) services_.clearGpuAttempt = &PreviewDecodePreferences::clearGpuAttemptSync;
    if (!services_.locateFfmpeg) services_.locateFfmpeg = &locateFfmpegForLowPriority;
    session_ = std::make_unique<WorkspaceProjectSession>(*this, projectSessionHooks());
    installDefaultScreenServices();
    create();
    bindDependencies();
}

VideoWorkspaceState::~VideoWorkspaceState() {
    dispose();
    *alive_ = false;
}

void VideoWorkspaceState::installDefaultScreenServices() {
    Services& s = services_;
    if (!s.pickVideoFile) {
        s.pickVideoFile = [](QWidget* context) -> QCoro::Task<std::optional<QString>> {
            const QString path = QFileDialog::getOpenFileName(context ? context->window() : nullptr, QStringLiteral("Open Video"), QString(),
                                                              QStringLiteral("Video (*.mp4 *.mov *.m4v *.insv *.360 *.MP4 *.MOV *.M4V *.INSV)"));
            co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
        };
    }
    if (!s.pickSaveFile) {
        s.pickSaveFile = [](QWidget* context, SaveFileRequest request) -> QCoro::Task<std::optional<QString>> {
            QStringList patterns;
            for (const QString& extension : request.extensions) patterns << QStringLiteral("*.") + extension;
            QFileDialog dialog(context ? context->window() : nullptr);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setNameFilter(request.groupLabel + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")"));
            dialog.setLabelText(QFileDialog::Accept, request.confirmLabel);
            dialog.selectFile(request.suggestedName);
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) co_return std::nullopt;
            co_return dialog.selectedFiles().front();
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
            return showTelemetryAvailabilityDialog(context, std::move(dataset), telemetry,
                                                   {std::move(exportTelemetry), std::move(openTips), std::move(repair)});
        };
    }
    if (!s.openUrl) s.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!s.exportRawTelemetry) {
        s.exportRawTelemetry = [](QString outputPath, QString videoPath) -> QCoro::Task<void> {
            const NodeTelemetryExtractor extractor;
            QCoro::Task<void> exporting = extractor.exportRawTelemetry(outputPath, videoPath);
            co_await std::move(exporting);
        };
    }
    if (!s.runFfmpegInfo) {
        s.runFfmpegInfo = [locate = s.locateFfmpeg](QString path) { return ffmpegInfoReport(locate ? locate() : QString(), path); };
    }
    if (!s.showActionMessage) {
        s.showActionMessage = [this](const QString& text, const QString& action, std::function<void()> onAction) {
            if (messageHost_) MessageBar::showOn(messageHost_, text, action, std::move(onAction));
        };
    }
    // The flows behind the menu's commands and the empty stage.
    if (!startupReopen) startupReopen = [this] { detach(reopenLatestProject(), "Reopening the latest project"); };
    if (!openSavedProject)
        openSavedProject = [this](const SavedProjectInfo& entry) { detach(openSavedProjectFlow(entry, true, true), "Opening a project"); };
    if (!renameProjectFromMenu) renameProjectFromMenu = [this] { renameProject(nullptr); };
    if (!newProjectFromMenu) newProjectFromMenu = [this] { detach(createNewProject(), "Creating a new project"); };
    if (!openVideoPicker) openVideoPicker = [this] { detach(openVideoPickerNow(), "Opening a video"); };
}

WorkspaceProjectSession::Hooks VideoWorkspaceState::projectSessionHooks() {
    WorkspaceProjectSession::Hooks hooks;
    hooks.reloadProjectMedia = [this] { return reloadLoadedProjectMedia(); };
    hooks.disposeNativeAtProjectBoundary = [this] { return disposeNativeAtProjectBoundary(); };
    hooks.forgetLoadedMedia = [this] {
        currentClipId_.reset();
        loadedClipIndex_ = 0;
        currentFilePath_.reset();
        setPlaybackView(0, 0);
    };
    hooks.stopPlayer = [this]() -> QCoro::Task<void> {
        if (!player_) co_return;
        try {
            QCoro::Task<void> stopping = player_->stop();
            co_await std::move(stopping);
        } catch (...) {
        }
    };
    hooks.openChosenProject = [this](const SavedProjectInfo& entry) {
        if (openSavedProject) openSavedProject(entry);
    };
    return hooks;
}

void VideoWorkspaceState::create() {
    mounted_ = true;
    CrashReporting::instance().setContextTagsProvider(this, [this] { return diagnosticContext(); });
    if (WindowManager* windows = services_.windows) {
        connect(windows, &WindowManager::enteredFullScreen, this, &VideoWorkspaceState::onWindowEnterFullScreen);
        connect(windows, &WindowManager::leftFullScreen, this, &VideoWorkspaceState::onWindowLeaveFullScreen);
    }
    QTimer::singleShot(0, this, &VideoWorkspaceState::readInitialFullScreen);

    if (services_.makePlayer) {
        try {
            player_ = services_.makePlayer();
        } catch (...) {
            qWarning("The preview player could not be created: %s", qPrintable(errorText(std::current_exception())));
        }
    }
    // The decision is taken once per workspace. The marker of a GPU attempt is written only when a
    // file is really opened for GPU decoding: a run that never opens a video must not look like one
    // that crashed in the GPU path.
    decodeDecision_ = services_.decideDecoding().value_or(PreviewDecodeDecision{});
    nativePreview_ = std::make_shared<MethodChannelNativePreviewBackend>(services_.messenger);
    detach(loadNativeCapabilities(), "Loading the native preview capabilities");
    if (player_) configurePreviewPlayer(*player_);

    composition_ = std::make_unique<PreviewCompositionController>(services_.messenger, services_.timers);
    composition_->positionCallback = [this](double ms, bool playing) { handleCompositionPreviewPosition(ms, playing); };
    composition_->activeChangedCallback = [this](bool active) { handleCompositionPreviewActiveChanged(active); };

    audioPreview_ = std::make_unique<TimelineAudioPreview>(services_.makeAudioPlayer);

    if (player_) {
        PreviewPlayer* p = player_.get();
        playerStreams_ = {
            connect(p, &PreviewPlayer::positionChanged, this, [this](qint64 ms) { handlePlayerPosition(ms); }),
            connect(p, &PreviewPlayer::durationChanged, this, [this](qint64 ms) { playerDurationMs_ = ms; }),
            connect(p, &PreviewPlayer::playingChanged, this, &VideoWorkspaceState::handlePlayerPlaying),
            connect(p, &PreviewPlayer::volumeChanged, this, &VideoWorkspaceState::handlePlayerVolume),
            connect(p, &PreviewPlayer::videoParamsChanged, this, &VideoWorkspaceState::handleVideoParams),
            connect(p, &PreviewPlayer::playlistIndexChanged, this, &VideoWorkspaceState::handlePlaylistIndex),
        };
        try {
            player_->setProperty(QStringLiteral("prefetch-playlist"), QStringLiteral("yes"));
        } catch (...) {
        }
    }
}

void VideoWorkspaceState::configurePreviewPlayer(PreviewPlayer& player) {
    for (const auto& [name, value] :
         {std::pair{"video-sync", "display-vdrop"}, std::pair{"interpolation", "no"}, std::pair{"framedrop", "vo"},
          std::pair{"vd-lavc-threads", "0"}}) {
        try {
            player.setProperty(QString::fromLatin1(name), QString::fromLatin1(value));
        } catch (...) {
        }
    }
}

QCoro::Task<void> VideoWorkspaceState::loadNativeCapabilities() {
    auto alive = alive_;
    QCoro::Task<NativePreviewCapabilities> asking = nativePreview_->capabilities();
    const NativePreviewCapabilities capabilities = co_await std::move(asking);
    if (!*alive || !mounted_) co_return;
    nativeCapabilities_ = capabilities;
    nativeCapabilitiesLoaded_ = true;
    emit changed();
    if (const MediaAsset* asset = currentAsset()) setVideoDecoding(asset);
}

void VideoWorkspaceState::readInitialFullScreen() {
    if (!mounted_ || !services_.windows) return;
    const bool full = services_.windows->isFullScreen();
    if (full == systemFullScreen_) return;
    systemFullScreen_ = full;
    if (full) selectedStageOverlayId_.reset();
    emit changed();
}

// ---- Binding

void VideoWorkspaceState::bindDependencies() {
    if (disposed_) return;
    const Dependencies d = dependencies_ ? dependencies_() : Dependencies{};
    if (d.telemetry != held_.telemetry) {
        if (TelemetryState* old = held_.telemetry) {
            disconnect(old, nullptr, this, nullptr);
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
    if (d.project != held_.project) bindProjectState(d.project);
    if (d.studio != held_.studio) bindStudioState(d.studio);
    held_.library = d.library;
    if (d.menu != held_.menu) bindMenu(d.menu);
    held_.analytics = d.analytics;
    if (d.recording != held_.recording) bindRecordingController(d.recording);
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
    applyNativeCalibration(studio->insta360RealtimeCalibration());
}

void VideoWorkspaceState::bindMenu(AppMenuState* menu) {
    if (AppMenuState* old = held_.menu) disconnect(old, nullptr, this, nullptr);
    held_.menu = menu;
    if (menu) connect(menu, &AppMenuState::changed, this, &VideoWorkspaceState::handleAppMenuAction);
}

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
    lastRecordingPhase_ = recording->phase();
    applyRecordingPhase(recording->phase());
}

// ---- Reactions

void VideoWorkspaceState::onProjectStateChanged() {
    if (mounted_) emit changed();
    runDeferredProbes();
}

void VideoWorkspaceState::handleStudioStateChanged() {
    StudioState* studio = held_.studio;
    if (!studio) return;
    if (studio->rightPanel() != QStringLiteral("insta360") && drag_) drag_.reset();
    applyNativeCalibration(studio->insta360RealtimeCalibration());
    emit changed();
}

void VideoWorkspaceState::handleRecordingControllerChanged() {
    // The teleprompter and the countdown follow the recording.
    if (mounted_) emit changed();
    RecordingController* recording = held_.recording;
    const RecordingPhase phase = recording ? recording->phase() : RecordingPhase::idle;
    if (lastRecordingPhase_ == phase) return;
    lastRecordingPhase_ = phase;
    applyRecordingPhase(phase);
}

void VideoWorkspaceState::applyRecordingPhase(RecordingPhase phase) {
    if (!player_) return;
    if (phase == RecordingPhase::countdown || phase == RecordingPhase::recording) {
        try {
            player_->setProperty(QStringLiteral("video-sync"), QStringLiteral("audio"));
        } catch (...) {
        }
    } else {
        configurePreviewPlayer(*player_);
    }
}

void VideoWorkspaceState::handleAppMenuAction() {
    AppMenuState* menu = held_.menu;
    if (!menu) return;
    const std::optional<AppMenuAction> action = menu->takeAction();
    if (!mounted_ || !action) return;
    ++menuActionsHandled_;
    switch (*action) {
    case AppMenuAction::renameProject:
        if (renameProjectFromMenu) renameProjectFromMenu();
        break;
    case AppMenuAction::openProject:
        detach(openProjectFromMenu(), "Opening a project from the menu");
        break;
    case AppMenuAction::newProject:
        if (newProjectFromMenu) newProjectFromMenu();
        break;
    }
}

// ---- Full screen

void VideoWorkspaceState::onWindowEnterFullScreen() {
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
    if (hover == fileDragHover_) return;
    fileDragHover_ = hover;
    emit changed();
}

void VideoWorkspaceState::setCropEditorClipId(std::optional<QString> clipId) {
    if (clipId == cropEditClipId_) return;
    cropEditClipId_ = std::move(clipId);
    emit changed();
}

DelayTimers& VideoWorkspaceState::delayTimers() const { return *services_.timers; }

QCoro::Task<void> VideoWorkspaceState::setSystemFullScreen(bool fullScreen) {
    WindowManager* windows = services_.windows;
    if (!mounted_ || !windows) co_return;
    const bool actual = windows->isFullScreen();
    if (systemFullScreen_ == fullScreen && actual == fullScreen) co_return;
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
    tags.insert(QStringLiteral("playback_state"), playerPlaying_ ? QStringLiteral("playing") : QStringLiteral("paused"));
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
    detach(flushPendingWork(), "Saving the pending edits");
    disposed_ = true;
    mounted_ = false;

    CrashReporting::instance().clearContextTagsProvider(this);
    dropClearTimer_.reset();
    overlayCommitTimer_.reset();
    if (TelemetryState* telemetry = held_.telemetry) {
        disconnect(telemetry, nullptr, this, nullptr);
        if (telemetry->helpActions.value() == helpActions_) telemetry->helpActions.setValue(nullptr);
    }
    if (UpdateState* updates = held_.updates) disconnect(updates, nullptr, this, nullptr);
    if (WindowManager* windows = services_.windows) disconnect(windows, nullptr, this, nullptr);
    if (composition_) composition_->dispose();
    for (const QMetaObject::Connection& c : playerStreams_) disconnect(c);
    playerStreams_.clear();
    switchTimer_.reset();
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
    cancelTimers();
    if (audioPreview_) audioPreview_->dispose();
    detach(disposeSphericalPreview(QStringLiteral("widget_dispose")), "Disposing the native preview");
    if (player_) player_->dispose();
}

void VideoWorkspaceState::cancelTimers() {
    session_->dispose();
    thumbnailTimer_.reset();
    publishTimer_.reset();
    switchTimer_.reset();
    playlistReloadTimer_.reset();
    nativeRefreshTimer_.reset();
}

// ---- Reads

std::vector<VideoClip> VideoWorkspaceState::sortedClips() const {
    const ProjectState* project = held_.project;
    return project ? project->timeline().sortedVideoClips() : std::vector<VideoClip>{};
}

const VideoClip* VideoWorkspaceState::currentClip() const {
    const ProjectState* project = held_.project;
    if (!project || !currentClipId_) return nullptr;
    return project->videoClipById(*currentClipId_);
}

const MediaAsset* VideoWorkspaceState::currentAsset() const {
    const VideoClip* clip = currentClip();
    return clip ? held_.project->assetById(clip->assetId) : nullptr;
}

int VideoWorkspaceState::stageQuarterTurns() const {
    const int preview = held_.studio ? held_.studio->previewRotation() : 0;
    return (((preview + effectiveContainerRotation()) % 360 + 360) % 360) / 90;
}

QStringList VideoWorkspaceState::pendingThumbnailAssetIds() const {
    QStringList ids;
    for (const auto& [id, entry] : pendingThumbnails_) ids << id;
    return ids;
}


std::vector<PreviewMediaItem> VideoWorkspaceState::playlistFor(const std::vector<VideoClip>& sorted, const ProjectState& project) {
    std::vector<PreviewMediaItem> items;
    for (const VideoClip& clip : sorted) {
        const MediaAsset* asset = project.assetById(clip.assetId);
        if (!asset || !fileExists(asset->filePath)) continue;
        items.push_back({asset->filePath, int64_t(std::llround(clip.sourceInMs))});
    }
    return items;
}

int VideoWorkspaceState::playlistIndexOf(const std::vector<VideoClip>& sorted, int clipIndex) const {
    const ProjectState* project = held_.project;
    if (!project || clipIndex < 0 || clipIndex >= int(sorted.size())) return -1;
    int index = 0;
    for (int i = 0; i < clipIndex; ++i) {
        const MediaAsset* asset = project->assetById(sorted[i].assetId);
        if (asset && fileExists(asset->filePath)) ++index;
    }
    return index;
}

QString VideoWorkspaceState::sourceResolutionBucket(int width, int height) {
    const int side = std::max(width, height);
    if (side < 1) return QStringLiteral("unknown");
    if (side < 1200) return QStringLiteral("sub_720p");
    if (side < 1900) return QStringLiteral("720p");
    if (side < 2500) return QStringLiteral("1080p");
    if (side < 3800) return QStringLiteral("2k");
    if (side < 7000) return QStringLiteral("4k");
    return QStringLiteral("8k");
}

bool VideoWorkspaceState::settleWindowOpen() const { return services_.nowMs() < settleUntilMs_; }

void VideoWorkspaceState::showMessage(const QString& text) {
    if (services_.showMessage) services_.showMessage(text);
    else if (messageHost_) MessageBar::showOn(messageHost_, text);
}

void VideoWorkspaceState::reportFailure(std::exception_ptr error) {
    CrashReporting::instance().captureFailure(error, currentStackTrace(), FailureOperation::mediaImport);
}

void VideoWorkspaceState::track(const QString& name, const QVariantMap& properties) {
    if (DesktopAnalytics* analytics = held_.analytics) analytics->track(name, properties);
}

void VideoWorkspaceState::forgetCurrentClip() { currentClipId_.reset(); }

// ---- Player

QCoro::Task<void> VideoWorkspaceState::openInPlayer(std::vector<PreviewMediaItem> items, int index, bool play) {
    auto alive = alive_;
    if (!player_) throw std::runtime_error("Flat video playback is not available");
    PreviewPlayer* player = player_.get();
    co_await player->pause();
    if (!*alive) co_return;
    co_await player->stop();
    if (!*alive) co_return;
    co_await waitFor(*services_.timers, 40);
    if (!*alive || !player_) co_return;
    try {
        player->setProperty(QStringLiteral("video-rotate"), QStringLiteral("no"));
    } catch (...) {
    }
    try {
        player->command({QStringLiteral("vf"), QStringLiteral("clr"), QString()});
    } catch (...) {
        try {
            player->setProperty(QStringLiteral("vf"), QString());
        } catch (...) {
        }
    }
    try {
        player->setProperty(QStringLiteral("hwdec"), decodeDecision_.useGpu ? QStringLiteral("auto-safe") : QStringLiteral("no"));
    } catch (...) {
    }
    if (decodeDecision_.useGpu && !gpuMarkerWritten_) {
        gpuMarkerWritten_ = true;
        services_.markGpuAttempt();
    }
    QCoro::Task<void> opening = player->open(std::move(items), index, play);
    co_await std::move(opening);
}

void VideoWorkspaceState::handlePlayerVolume(double volume) {
    if (volume <= 0.1) return;
    volume_ = volume;
    volumeBeforeMute_ = volume;
}

void VideoWorkspaceState::handleVideoParams(const PreviewVideoParams& params) {
    if (decodeDecision_.useGpu && !gpuMarkerCleared_) {
        gpuMarkerCleared_ = true;
        services_.clearGpuAttempt();
    }
    const int rotation = normalizeQuarterTurn(params.rotate);
    StudioState* studio = held_.studio;
    const int width = params.displayWidth > 0 ? params.displayWidth : params.width;
    const int height = params.displayHeight > 0 ? params.displayHeight : params.height;
    if (studio && width > 0 && height > 0) {
        const MediaAsset* asset = currentAsset();
        const ProjectState* project = held_.project;
        if ((!asset || asset->sourceWidth <= 0 || asset->sourceHeight <= 0) && project) {
            const ActiveSample sample = project->activeSampleAt(timelineMs_);
            asset = sample.assetId ? project->assetById(*sample.assetId) : nullptr;
        }
        if (asset && asset->sourceWidth > 0 && asset->sourceHeight > 0) studio->setVideoSize(asset->sourceWidth, asset->sourceHeight);
        else studio->setVideoSize(width, height);
    }
    if (rotation != decoderRotation_) {
        decoderRotation_ = rotation;
        emit changed();
    }
    if (switch_.pending && switch_.waitsForParams) {
        const bool sameRotation = switch_.rotation && *switch_.rotation == rotation;
        const bool sameSize = switch_.width && switch_.height &&
                              ((params.width == *switch_.width && params.height == *switch_.height) ||
                               (params.width == *switch_.height && params.height == *switch_.width));
        if (sameRotation || sameSize) commitPendingClipVisualSwitch();
    }
    if (detectedRotation_ == 0 && rotation != 0 && studio) studio->setDetectedRotation(rotation);
}

void VideoWorkspaceState::handlePlaylistIndex(int index) {
    if (index == loadedClipIndex_ || (jumpTargetIndex_ && *jumpTargetIndex_ == index)) return;
    loadedClipIndex_ = index;
    settleUntilMs_ = services_.nowMs() + settleWindowMs;
    audioPreview_->holdOffResync();
    adoptClipAtIndex(index);
}

// ---- Position, mapping and publication

void VideoWorkspaceState::handlePlayerPosition(int64_t positionMs) {
    if (composition_ && composition_->session()) return;
    StudioState* studio = held_.studio;
    if (!studio) return;
    ProjectState* project = held_.project;
    const VideoClip* clipPointer = currentClip();
    const bool scrubbing = project && project->isScrubbing();
    const std::optional<double> scrubPreview = project ? project->scrubPreviewMs() : std::nullopt;
    if (clipPointer && settleWindowOpen() && !seekTargetMs_ && !scrubPreview && !scrubbing &&
        (double(positionMs) < clipPointer->sourceInMs - 80 || double(positionMs) > clipPointer->sourceOutMs + 80)) {
        detach(ensurePlayerInsideClip(), "Keeping the player inside its clip");
        return;
    }
    studio->notePlaybackPositionMs(double(positionMs));
    double timelineMs = double(positionMs);
    std::optional<VideoClip> mappedClip;
    if (project && clipPointer) {
        if (scrubPreview) {
            timelineMs = *scrubPreview;
        } else if (scrubbing) {
            timelineMs = project->playheadMs();
        } else if (seekTargetMs_) {
            timelineMs = *seekTargetMs_;
            project->setPlayheadMs(timelineMs);
        } else {
            timelineMs = clipPointer->timelineStartMs + (double(positionMs) - clipPointer->sourceInMs);
            project->setPlayheadMs(timelineMs);
            mappedClip = *clipPointer;
        }
    }
    setPlaybackView(positionMs, timelineMs, false);
    lastPositionAt_ = services_.nowMs();
    requestNativeRefresh();
    publishPlaybackViewThrottled();
    if (project) {
        const bool settling = settleWindowOpen();
        if (scrubPreview && !scrubbing) detach(syncAudioPreview(*scrubPreview, false, true), "Synchronising the audio preview");
        else if (playerPlaying_ && !settling) maybeSyncAudioWhilePlaying(timelineMs);
        if (!settling) maybeRefreshVolumeFromPosition();
    }
    if (mappedClip) clipEndCheck(*mappedClip, positionMs, timelineMs);
}

void VideoWorkspaceState::clipEndCheck(const VideoClip& clip, int64_t positionMs, double mappedMs) {
    ProjectState* project = held_.project;
    if (!project || !playerPlaying_ || advanceRunning_ || seekTargetMs_ || project->scrubPreviewMs() ||
        project->isScrubbing())
        return;
    const ActiveSample atMapped = project->activeSampleAt(mappedMs);
    if (atMapped.clip && atMapped.clip->clipId != clip.clipId) {
        detach(continueAtTarget(mappedMs), "Continuing at the next clip");
        return;
    }
    if (double(positionMs) < clip.sourceOutMs - 16) return;
    const double clipEndMs = clip.timelineStartMs + clip.durationMs();
    const ActiveSample atEnd = project->activeSampleAt(clipEndMs);
    if (atEnd.clip && atEnd.clip->clipId != clip.clipId) {
        detach(continueAtTarget(clipEndMs), "Continuing at the clip's end");
        return;
    }
    const std::vector<VideoClip> sorted = project->timeline().sortedVideoClips();
    const auto it = std::find_if(sorted.begin(), sorted.end(), [&](const VideoClip& c) { return c.clipId == clip.clipId; });
    if (it == sorted.end()) return;
    if (it + 1 == sorted.end()) detach(stopAtTimelineEnd(clip), "Stopping at the timeline's end");
    else detach(continueAtTarget((it + 1)->timelineStartMs), "Continuing at the next clip");
}

QCoro::Task<void> VideoWorkspaceState::continueAtTarget(double targetMs) {
    auto alive = alive_;
    advanceRunning_ = true;
    const bool wasPlaying = playerPlaying_;
    settleUntilMs_ = services_.nowMs() + settleWindowMs;
    try {
        co_await seekTimelineMs(targetMs);
        if (*alive && wasPlaying && player_) co_await player_->play();
    } catch (...) {
        if (*alive) advanceRunning_ = false;
        throw;
    }
    if (*alive) advanceRunning_ = false;
}

QCoro::Task<void> VideoWorkspaceState::stopAtTimelineEnd(VideoClip clip) {
    auto alive = alive_;
    ProjectState* project = held_.project;
    if (!project || !player_) co_return;
    advanceRunning_ = true;
    const double endMs = clip.timelineStartMs + clip.durationMs();
    const int64_t outMs = int64_t(std::llround(clip.sourceOutMs));
    seekTargetMs_ = endMs;
    project->setPlayheadMs(endMs);
    try {
        co_await player_->seek(outMs);
        if (*alive) co_await pausePlayback();
        if (*alive && mounted_) setPlaybackView(outMs, endMs);
    } catch (...) {
        if (*alive) {
            seekTargetMs_.reset();
            advanceRunning_ = false;
        }
        throw;
    }
    if (!*alive) co_return;
    seekTargetMs_.reset();
    advanceRunning_ = false;
}

QCoro::Task<void> VideoWorkspaceState::ensurePlayerInsideClip() {
    auto alive = alive_;
    const VideoClip* clip = currentClip();
    if (!clip || seekTargetMs_ || (insideCheckClipId_ && *insideCheckClipId_ == clip->clipId) || !player_) co_return;
    const QString clipId = clip->clipId;
    insideCheckClipId_ = clipId;
    const int generation = ++insideCheckGeneration_;
    co_await waitFor(*services_.timers, 20);
    if (!*alive) co_return;
    if (generation == insideCheckGeneration_) insideCheckClipId_.reset();
    ProjectState* project = held_.project;
    clip = currentClip();
    if (!mounted_ || !project || !clip || generation != insideCheckGeneration_ || currentClipId_ != clipId || seekTargetMs_ ||
        project->isScrubbing() || project->scrubPreviewMs() || !player_)
        co_return;
    const int64_t position = player_->positionMs();
    if (double(position) >= clip->sourceInMs - 80 && double(position) <= clip->sourceOutMs + 80) co_return;
    const int64_t inMs = int64_t(std::llround(clip->sourceInMs));
    const double startMs = clip->timelineStartMs;
    co_await player_->seek(inMs);
    if (!*alive || !mounted_ || !held_.project) co_return;
    setPlaybackView(inMs, startMs);
    held_.project->setPlayheadMs(startMs);
}

void VideoWorkspaceState::setPlaybackView(int64_t positionMs, double timelineMs, bool publish) {
    playerPosition_ = positionMs;
    timelineMs_ = timelineMs;
    if (publish) publishPlaybackView();
}

void VideoWorkspaceState::publishPlaybackView() {
    const PlaybackViewState& published = playbackView.value();
    if (published.positionMs == playerPosition_ && std::abs(published.timelineMs - timelineMs_) < 0.5) return;
    lastPublishAtMs_ = services_.nowMs();
    playbackView.publish(PlaybackViewState{playerPosition_, timelineMs_});
    requestNativeRefresh();
}

void VideoWorkspaceState::publishPlaybackViewThrottled() {
    const ProjectState* project = held_.project;
    const bool live = playerPlaying_ && !(project && (project->isScrubbing() || project->scrubPreviewMs()));
    if (!live) {
        publishTimer_.reset();
        publishPlaybackView();
        emit changed();
        return;
    }
    const int64_t sinceLast = services_.nowMs() - lastPublishAtMs_;
    if (sinceLast >= publishIntervalMs) {
        publishTimer_.reset();
        publishPlaybackView();
        return;
    }
    if (publishTimer_) return;
    publishTimer_ = services_.timers->start(int(publishIntervalMs - sinceLast), [this] {
        publishTimer_.reset();
        publishPlaybackView();
    });
}

double VideoWorkspaceState::estimatedTimelineMs() const {
    double ms = timelineMs_;
    const ProjectState* project = held_.project;
    const bool live = playerPlaying_ && !seekTargetMs_ && !(project && (project->isScrubbing() || project->scrubPreviewMs()));
    if (live) ms += double(std::clamp<int64_t>(services_.nowMs() - lastPositionAt_, 0, 250));
    const double endMs = project ? project->timelineEndMs() : 0;
    if (endMs > 0) ms = std::clamp(ms, 0.0, endMs);
    return ms;
}

// ---- Adopting and switching clips

void VideoWorkspaceState::syncStudioVideoInfo(const MediaAsset& asset, const VideoClip& clip) {
    StudioState* studio = held_.studio;
    if (!studio) return;
    studio->assignContainerRotation(asset.containerRotation);
    studio->assignPreviewRotation(clip.userRotation);
    if (asset.sourceWidth > 0 && asset.sourceHeight > 0) studio->setVideoSize(asset.sourceWidth, asset.sourceHeight);
}

void VideoWorkspaceState::adoptClipAtIndex(int index) {
    ProjectState* project = held_.project;
    if (!mounted_ || !project) return;
    const std::vector<VideoClip> sorted = project->timeline().sortedVideoClips();
    // The index is a playlist index: it counts only clips whose file exists.
    int clipIndex = -1;
    for (int i = 0, item = 0; i < int(sorted.size()); ++i) {
        const MediaAsset* a = project->assetById(sorted[i].assetId);
        if (!a || !fileExists(a->filePath)) continue;
        if (item++ == index) {
            clipIndex = i;
            break;
        }
    }
    if (clipIndex < 0) return;
    const VideoClip clip = sorted[clipIndex];
    const MediaAsset* assetPointer = project->assetById(clip.assetId);
    if (!assetPointer) return;
    const MediaAsset asset = *assetPointer;
    currentClipId_ = clip.clipId;
    currentFilePath_ = asset.filePath;
    setVideoDecoding(&asset);
    startVisualSwitch(asset, clip);
    syncStudioVideoInfo(asset, clip);
    if (StudioState* studio = held_.studio) studio->assignVideoPath(asset.filePath);
    if (TelemetryState* telemetry = held_.telemetry) telemetry->activateLoadedDataset(asset.assetId, true);

    const std::optional<double> scrubPreview = project->scrubPreviewMs();
    const bool scrubbing = project->isScrubbing();
    double viewMs = clip.timelineStartMs;
    if (!seekTargetMs_ && !seekPumpActive_ && !pendingPumpTargetMs_ && !scrubPreview && !scrubbing) {
        project->setPlayheadMs(viewMs);
    } else if (scrubPreview) {
        viewMs = *scrubPreview;
    } else if (seekTargetMs_) {
        viewMs = *seekTargetMs_;
    } else if (scrubbing) {
        viewMs = project->playheadMs();
    }
    setPlaybackView(int64_t(std::llround(clip.sourceInMs)), viewMs);
    if (playerPlaying_) detach(applyVolumes(), "Applying the volume");
    if (!seekTargetMs_ && !scrubPreview && !scrubbing) detach(ensurePlayerInsideClip(), "Keeping the player inside its clip");
    emit changed();
}

QCoro::Task<void> VideoWorkspaceState::jumpToClip(int index) {
    auto alive = alive_;
    if (!player_) co_return;
    auto confirmed = std::make_shared<QPromise<void>>();
    confirmed->start();
    QFuture<void> done = confirmed->future();
    const auto finish = [confirmed] {
        if (!confirmed->future().isFinished()) confirmed->finish();
    };
    const QMetaObject::Connection listening =
        connect(player_.get(), &PreviewPlayer::playlistIndexChanged, this, [finish, index](int reported) {
            if (reported == index) finish();
        });
    DelayTimers::Handle timeout = services_.timers->start(jumpConfirmTimeoutMs, finish);
    jumpTargetIndex_ = index;
    try {
        co_await player_->jump(index);
        co_await std::move(done);
    } catch (...) {
        if (*alive) {
            disconnect(listening);
            jumpTargetIndex_.reset();
        }
        throw;
    }
    timeout.reset();
    if (!*alive) co_return;
    loadedClipIndex_ = index;
    adoptClipAtIndex(index);
    co_await waitFor(*services_.timers, 30);
    if (!*alive) co_return;
    disconnect(listening);
    jumpTargetIndex_.reset();
}

void VideoWorkspaceState::startVisualSwitch(const MediaAsset& asset, const VideoClip& clip) {
    StudioState* studio = held_.studio;
    const int rotation = normalizeQuarterTurn(asset.containerRotation);
    const int userRotation = normalizeQuarterTurn(clip.userRotation);
    const bool rotationChanges = rotation != effectiveContainerRotation();
    const bool userRotationChanges = studio && userRotation != studio->previewRotation();
    bool sizeChanges = false;
    if (studio && asset.sourceWidth >= 1 && asset.sourceHeight >= 1 && studio->videoWidth() >= 1 && studio->videoHeight() >= 1)
        sizeChanges = asset.sourceWidth != studio->videoWidth() || asset.sourceHeight != studio->videoHeight();
    switchTimer_.reset();
    if (!rotationChanges && !userRotationChanges && !sizeChanges) {
        switch_ = {};
        if (detectedRotation_ != rotation || decoderRotation_ != 0) {
            detectedRotation_ = rotation;
            decoderRotation_ = 0;
            emit changed();
        }
        return;
    }
    VisualSwitch next;
    next.pending = true;
    next.waitsForParams = rotationChanges || sizeChanges;
    if (rotationChanges) next.rotation = rotation;
    if (sizeChanges) {
        next.width = asset.sourceWidth;
        next.height = asset.sourceHeight;
    }
    if (asset.thumbnailPath && !asset.thumbnailPath->isEmpty() && fileExists(*asset.thumbnailPath))
        next.posterPath = *asset.thumbnailPath;
    next.userRotation = userRotation;
    switch_ = next;
    switchTimer_ = services_.timers->start(visualSwitchTimeoutMs, [this] { commitPendingClipVisualSwitch(); });
    emit changed();
}

void VideoWorkspaceState::commitPendingClipVisualSwitch() {
    switchTimer_.reset();
    const VisualSwitch was = std::exchange(switch_, VisualSwitch{});
    if (was.rotation && *was.rotation != detectedRotation_) {
        detectedRotation_ = *was.rotation;
        decoderRotation_ = 0;
        emit changed();
    } else if (was.pending) {
        emit changed();
    }
}

// ---- Loading the project's media

QCoro::Task<> VideoWorkspaceState::reloadLoadedProjectMedia() {
    ProjectState* project = held_.project;
    if (!project || !held_.studio || !held_.telemetry) co_return;
    playlistReloadTimer_.reset();
    playlistReloadRequested_ = false;
    QCoro::Task<void> reloading = reloadProjectMediaNow(project);
    co_await std::move(reloading);
}

QCoro::Task<void> VideoWorkspaceState::reloadProjectMediaNow(ProjectState* project) {
    auto alive = alive_;
    QPointer<ProjectState> guard(project);
    const auto stillHere = [&] { return *alive && guard && held_.studio && held_.telemetry; };
    std::vector<VideoClip> sorted = project->timeline().sortedVideoClips();
    if (sorted.empty()) {
        forgetCurrentClip();
        currentFilePath_.reset();
        setPlaybackView(0, 0);
        detach(disposeNativeAtProjectBoundary(), "Disposing the native preview");
        if (player_) {
            try {
                co_await player_->stop();
            } catch (...) {
            }
            if (!stillHere()) co_return;
        }
        setVideoDecoding(nullptr);
        held_.studio->closeVideo();
        held_.telemetry->resetForProject();
        playerDurationMs_ = 0;
        decoderRotation_ = 0;
        detectedRotation_ = 0;
        emit changed();
        co_return;
    }

    // Each asset's camera path and container facts, once: an asset handled before keeps what it stores.
    QCoro::Task<bool> refreshing = refreshProjectAssets(project);
    const bool refreshed = co_await std::move(refreshing);
    if (!refreshed || !stillHere()) co_return;
    for (const VideoClip& clip : sorted) {
        const MediaAsset* asset = project->assetById(clip.assetId);
        if (asset && fileExists(asset->filePath)) queueThumbnail(*asset);
    }

    sorted = project->timeline().sortedVideoClips();
    const double endMs = project->timelineEndMs();
    const double atMs = std::clamp(project->playheadMs(), 0.0, std::max(0.0, endMs));
    const ActiveSample sample = project->activeSampleAt(atMs);
    int chosenIndex = 0;
    double chosenMs = sorted.front().timelineStartMs;
    double sourceMs = sorted.front().sourceInMs;
    if (sample.clip) {
        const auto it = std::find_if(sorted.begin(), sorted.end(), [&](const VideoClip& c) { return c.clipId == sample.clip->clipId; });
        if (it != sorted.end()) {
            chosenIndex = int(it - sorted.begin());
            chosenMs = atMs;
            sourceMs = sample.sourceTimeMs;
        }
    }
    const VideoClip chosen = sorted[chosenIndex];
    const MediaAsset* chosenAsset = project->assetById(chosen.assetId);
    if (!chosenAsset) co_return;
    const MediaAsset asset = *chosenAsset;

    mediaLoading_ = true;
    setPlaybackView(0, timelineMs_);
    playerDurationMs_ = 0;
    decoderRotation_ = 0;
    detectedRotation_ = 0;
    emit changed();
    const auto loadingDone = [&] {
        if (!*alive) return;
        mediaLoading_ = false;
        emit changed();
    };
    try {
        std::vector<PreviewMediaItem> items = playlistFor(sorted, *project);
        if (items.empty()) {
            loadingDone();
            co_return;
        }
        const int playlistIndex = std::max(0, playlistIndexOf(sorted, chosenIndex));
        const int64_t sourcePosition = std::llround(sourceMs);
        QCoro::Task<void> opening = openInPlayer(std::move(items), playlistIndex, false);
        co_await std::move(opening);
        if (!stillHere()) {
            loadingDone();
            co_return;
        }
        co_await player_->seek(sourcePosition);
        if (!stillHere()) {
            loadingDone();
            co_return;
        }
        co_await applyVolumes();
        if (!stillHere()) {
            loadingDone();
            co_return;
        }

        currentClipId_ = chosen.clipId;
        loadedClipIndex_ = playlistIndex;
        currentFilePath_ = asset.filePath;
        setPlaybackView(sourcePosition, chosenMs);
        project->setPlayheadMs(chosenMs);
        held_.studio->assignVideoPath(asset.filePath);
        syncStudioVideoInfo(asset, chosen);
        setVideoDecoding(&asset);
        if (held_.telemetry->hasDatasetForAsset(asset.assetId)) held_.telemetry->activateLoadedDataset(asset.assetId, true);
        detectedRotation_ = normalizeQuarterTurn(asset.containerRotation);
        decoderRotation_ = 0;
        switch_ = {};

        for (const VideoClip& clip : sorted) {
            const MediaAsset* a = project->assetById(clip.assetId);
            if (!a || !fileExists(a->filePath)) continue;
            if (shouldReextractTelemetry(*a, *held_.telemetry)) detach(loadAssetTelemetry(a->assetId, a->filePath), "Loading telemetry");
        }
    } catch (...) {
        loadingDone();
        throw;
    }
    loadingDone();
}

QCoro::Task<void> VideoWorkspaceState::loadAssetTelemetry(QString assetId, QString path) {
    TelemetryState* telemetry = held_.telemetry;
    if (!telemetry) co_return;
    QCoro::Task<bool> loading = telemetry->loadDatasetForAsset(assetId, path);
    co_await std::move(loading);
}

// ---- Single-file mode

void VideoWorkspaceState::openStudioVideoPath(std::optional<QString> path) {
    if (!path || path->isEmpty()) {
        if (currentFilePath_) {
            currentFilePath_.reset();
            if (player_) detach(player_->stop(), "Stopping the player");
            setVideoDecoding(nullptr);
        }
        decoderRotation_ = 0;
        detectedRotation_ = 0;
        if (TelemetryState* telemetry = held_.telemetry) telemetry->resetForProject();
        forgetCurrentClip();
        emit changed();
        return;
    }
    forgetCurrentClip();
    setVideoDecoding(nullptr);
    ProjectState* project = held_.project;
    if (project && project->timeline().videoClips.empty() && fileExists(*path)) {
        // The chosen file becomes the project's first clip, then the project's media are loaded.
        detach(importStudioVideo(*path), "Importing the chosen video");
        return;
    }
    const std::function<void()> endActivity = CrashReporting::instance().beginActivity(DiagnosticActivity::mediaOpen);
    detach([](QCoro::Task<void> opening, std::function<void()> end) -> QCoro::Task<void> {
        try {
            co_await std::move(opening);
        } catch (...) {
            end();
            throw;
        }
        end();
    }(openSingleVideo(*path), endActivity), "Opening a video");
    if (!project) return;
    detach(importOpenedVideo(*path), "Importing the opened video");
}

QCoro::Task<void> VideoWorkspaceState::importStudioVideo(QString path) {
    auto alive = alive_;
    QCoro::Task<std::optional<QString>> importing = importVideoFile(path, std::nullopt);
    const std::optional<QString> clipId = co_await std::move(importing);
    if (!*alive || !clipId) co_return;
    QCoro::Task<void> reloading = reloadLoadedProjectMedia();
    co_await std::move(reloading);
}

QCoro::Task<void> VideoWorkspaceState::importOpenedVideo(QString path) {
    auto alive = alive_;
    QCoro::Task<std::optional<QString>> importing = importVideoFile(path, std::nullopt);
    const std::optional<QString> clipId = co_await std::move(importing);
    if (!*alive || !clipId) co_return;
    currentClipId_ = clipId;
    setVideoDecoding(currentAsset());
}

QCoro::Task<void> VideoWorkspaceState::openSingleVideo(QString path) {
    auto alive = alive_;
    if ((currentFilePath_ && *currentFilePath_ == path) || mediaLoading_) co_return;
    mediaLoading_ = true;
    setPlaybackView(0, timelineMs_);
    emit changed();
    const QString extension = StudioState::fileExtensionOf(path);
    try {
        std::vector<PreviewMediaItem> single{PreviewMediaItem{path, 0}};
        QCoro::Task<void> opening = openInPlayer(std::move(single), 0, true);
        co_await std::move(opening);
        if (!*alive) co_return;
        co_await applyVolumes();
        if (!*alive) co_return;
        currentFilePath_ = path;
        const StudioState* studio = held_.studio;
        track(QStringLiteral("video_loaded"),
              {{QStringLiteral("file_extension"), extension},
               {QStringLiteral("source_resolution"),
                sourceResolutionBucket(studio ? studio->videoWidth() : 0, studio ? studio->videoHeight() : 0)}});
        detach(detectSingleVideoRotation(path), "Detecting the video's rotation");
        if (held_.telemetry) detach(extractTelemetryForVideo(path), "Extracting telemetry");
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!*alive) co_return;
        if (mounted_) reportFailure(error);
        currentFilePath_.reset();
        track(QStringLiteral("video_load_failed"), {{QStringLiteral("file_extension"), extension},
                                                    {QStringLiteral("error_type"), QStringLiteral("player_open_failed")},
                                                    {QStringLiteral("recoverable"), true}});
        showMessage(QStringLiteral("Could not load video: ") + errorText(error));
    }
    if (!*alive) co_return;
    mediaLoading_ = false;
    emit changed();
}

QCoro::Task<void> VideoWorkspaceState::detectSingleVideoRotation(QString path) {
    auto alive = alive_;
    std::optional<int> rotation;
    try {
        if (const std::optional<QByteArray> moov = readMp4MoovBox(path)) rotation = mp4ContainerRotation(*moov);
    } catch (...) {
        rotation.reset();
    }
    if (!rotation) {
        try {
            QProcess process;
            process.setProgram(services_.locateFfmpeg());
            process.setArguments({QStringLiteral("-hide_banner"), QStringLiteral("-i"), path});
            process.start();
            if (process.waitForStarted()) {
                auto finished = qCoro(process).waitForFinished(std::chrono::milliseconds(30000));
                co_await std::move(finished);
                if (!*alive) co_return;
                // "-i" without an output always ends with an error status; the stream report is what counts.
                const QString report = QString::fromUtf8(process.readAllStandardError());
                if (report.contains(QStringLiteral("Stream #"))) rotation = parseFfmpegRotationDegrees(report);
            }
        } catch (...) {
        }
    }
    if (!*alive || !rotation || !mounted_ || currentFilePath_ != path) co_return;
    detectedRotation_ = normalizeQuarterTurn(*rotation);
    if (StudioState* studio = held_.studio) studio->setDetectedRotation(detectedRotation_);
    emit changed();
}

QCoro::Task<void> VideoWorkspaceState::extractTelemetryForVideo(QString path) {
    auto alive = alive_;
    TelemetryState* telemetry = held_.telemetry;
    if (!telemetry) co_return;
    QCoro::Task<void> extracting = telemetry->extractForVideo(path);
    co_await std::move(extracting);
    if (!*alive || !held_.telemetry) co_return;
    if (StudioState* studio = held_.studio) studio->applyAutoSpeedometerMax(held_.telemetry);
    if (mounted_ && held_.telemetry->status() == TelemetryLoadStatus::failed)
        showMessage(QStringLiteral("No embedded telemetry found. Add a GPX file for GPS data."));
}

// ---- Removing a clip

void VideoWorkspaceState::removeClip(const QString& clipId) {
    ProjectState* project = held_.project;
    if (!project) return;
    const std::vector<VideoClip> before = project->timeline().sortedVideoClips();
    const auto removedIt = std::find_if(before.begin(), before.end(), [&](const VideoClip& c) { return c.clipId == clipId; });
    if (removedIt == before.end()) return;
    const int removedIndex = int(removedIt - before.begin());
    const VideoClip removed = *removedIt;
    const bool wasCurrent = currentClipId_ == clipId;
    const std::optional<QString> previousClipId = currentClipId_;
    const int64_t previousPosition = player_ ? player_->positionMs() : playerPosition_;

    detach(pausePlayback(), "Pausing before a clip removal");
    for (const MediaAsset& asset : project->deleteVideoClip(clipId)) {
        if (!project->historyReferencesAsset(asset.assetId))
            if (TelemetryState* telemetry = held_.telemetry) telemetry->forgetAsset(asset.assetId);
    }

    const std::vector<VideoClip> after = project->timeline().sortedVideoClips();
    const std::vector<PreviewMediaItem> items = playlistFor(after, *project);
    const auto empty = [this] {
        forgetCurrentClip();
        setPlaybackView(0, 0);
        if (player_) detach(player_->stop(), "Stopping the player");
        setVideoDecoding(nullptr);
        if (StudioState* studio = held_.studio) studio->closeVideo();
        emit changed();
    };
    if (before.size() < 2 || after.empty()) {
        empty();
        return;
    }
    if (items.empty()) return;

    int keptIndex = removedIndex;
    if (!wasCurrent && previousClipId) {
        const auto it = std::find_if(after.begin(), after.end(), [&](const VideoClip& c) { return c.clipId == *previousClipId; });
        if (it != after.end()) keptIndex = int(it - after.begin());
    }
    keptIndex = std::min(keptIndex, int(after.size()) - 1);
    const VideoClip kept = after[keptIndex];
    const MediaAsset* keptAsset = project->assetById(kept.assetId);
    if (!keptAsset) return;
    const MediaAsset asset = *keptAsset;
    currentClipId_ = kept.clipId;
    loadedClipIndex_ = std::min(playlistIndexOf(after, keptIndex), int(items.size()) - 1);
    currentFilePath_ = asset.filePath;
    syncStudioVideoInfo(asset, kept);
    if (StudioState* studio = held_.studio) studio->assignVideoPath(asset.filePath);
    if (TelemetryState* telemetry = held_.telemetry) telemetry->activateLoadedDataset(asset.assetId, true);

    int64_t seekMs = previousPosition;
    if (wasCurrent) {
        seekMs = std::llround(kept.sourceInMs);
        setPlaybackView(seekMs, kept.timelineStartMs);
        project->setPlayheadMs(kept.timelineStartMs);
        detectedRotation_ = normalizeQuarterTurn(asset.containerRotation);
        decoderRotation_ = 0;
    } else if (removed.timelineStartMs < kept.timelineStartMs) {
        const double mapped = kept.timelineStartMs + (double(previousPosition) - kept.sourceInMs);
        setPlaybackView(previousPosition, mapped);
        project->setPlayheadMs(mapped);
    }
    emit changed();
    detach([](VideoWorkspaceState* self, std::shared_ptr<bool> alive, std::vector<PreviewMediaItem> playlist, int index,
              int64_t positionMs) -> QCoro::Task<void> {
        QCoro::Task<void> opening = self->openInPlayer(std::move(playlist), index, false);
        co_await std::move(opening);
        if (!*alive || !self->player_) co_return;
        co_await self->player_->seek(positionMs);
    }(this, alive_, items, loadedClipIndex_, seekMs), "Showing the clip after a removal");
}

// ---- Thumbnails

void VideoWorkspaceState::queueThumbnail(const MediaAsset& asset) {
    if (asset.thumbnailPath && fileExists(*asset.thumbnailPath)) return;
    pendingThumbnails_[asset.assetId] = {asset.durationMs, asset.filePath};
    scheduleThumbnailPump();
}

void VideoWorkspaceState::scheduleThumbnailPump() {
    if (!held_.project) {
        pendingThumbnails_.clear();
        return;
    }
    if (thumbnailTimer_ || thumbnailBusy_ || pendingThumbnails_.empty() || disposed_) return;
    thumbnailTimer_ = services_.timers->start(thumbnailPumpDelayMs, [this] {
        thumbnailTimer_.reset();
        detach(runThumbnailPump(), "Making a thumbnail");
    });
}

QCoro::Task<void> VideoWorkspaceState::runThumbnailPump() {
    auto alive = alive_;
    if (!held_.project) {
        pendingThumbnails_.clear();
        co_return;
    }
    if (pendingThumbnails_.empty() || thumbnailBusy_) co_return;
    const auto first = pendingThumbnails_.begin();
    const QString assetId = first->first;
    const auto [durationMs, path] = first->second;
    pendingThumbnails_.erase(first);
    thumbnailBusy_ = true;
    std::optional<QString> thumbnail;
    try {
        QCoro::Task<std::optional<QString>> making = services_.makeThumbnail(path, durationMs);
        thumbnail = co_await std::move(making);
    } catch (...) {
    }
    if (!*alive) co_return;
    thumbnailBusy_ = false;
    ProjectState* project = held_.project;
    if (mounted_ && thumbnail && project) {
        const MediaAsset* asset = project->assetById(assetId);
        if (asset && (!asset->thumbnailPath || asset->thumbnailPath->isEmpty())) project->setAssetThumbnail(assetId, *thumbnail);
    }
    if (!pendingThumbnails_.empty()) scheduleThumbnailPump();
}

}  // namespace kestrovan
