#pragma once

// What the video workspace is built from: the shared state objects it binds to, the ones it holds
// while bound, and the collaborators that are not state objects (the host channel, timers, the
// player makers, the dialogs and pickers). Every part of the workspace reads them through its hub.

#include "app/audio/timeline_audio_player.h"
#include "app/preview/preview_decode_preferences.h"
#include "app/state/gps_telemetry_match.h"
#include "app/state/project_library_state.h"
#include "app/state/update_state.h"
#include "app/widgets/dialogs/quit_questions.h"
#include "app/player/preview_player.h"
#include "app/widgets/workspace/workspace_account_link.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kestrovan {

class AppMenuState;
class BinaryMessenger;
class DeferredEditCommits;
class DesktopAnalytics;
class DelayTimers;
class ProjectState;
class RecordingController;
class StudioState;
class TelemetryDataset;
class TelemetryState;
class TextureRegistry;
class WindowManager;
enum class TelemetryExportMode;

// The shared state objects, read each time the dependencies are bound.
struct VideoWorkspaceDependencies {
    StudioState* studio = nullptr;
    TelemetryState* telemetry = nullptr;
    ProjectState* project = nullptr;
    ProjectLibraryState* library = nullptr;
    AppMenuState* menu = nullptr;
    DesktopAnalytics* analytics = nullptr;
    RecordingController* recording = nullptr;
    UpdateState* updates = nullptr;
    DeferredEditCommits* deferredCommits = nullptr;  // handed to the timeline panel
};



// A save-location question.
struct VideoWorkspaceSaveFileRequest {
    QString groupLabel;          // "Raw Telemetry"
    QStringList extensions;      // without dots
    QString confirmLabel;        // "Export Original Telemetry"
    QString suggestedName;
};

using VideoWorkspaceSaveQueue =
    std::function<QCoro::Task<std::optional<SavedProjectInfo>>(ProjectLibraryState& library, Project project,
                                                                ProjectSaveOptions options)>;
using VideoWorkspaceThumbnailMaker = std::function<QCoro::Task<std::optional<QString>>(QString videoPath, double durationMs)>;
// Shows the project library dialog over the library state; the chosen project, or none.
using VideoWorkspaceProjectLibraryDialogOpener = std::function<QCoro::Task<std::optional<SavedProjectInfo>>(ProjectLibraryState& library)>;

// The objects the workspace holds now (it listens to them).
struct VideoWorkspaceHeld {
    QPointer<StudioState> studio;
    QPointer<TelemetryState> telemetry;
    QPointer<ProjectState> project;
    QPointer<ProjectLibraryState> library;
    QPointer<AppMenuState> menu;
    QPointer<DesktopAnalytics> analytics;
    QPointer<RecordingController> recording;
    QPointer<UpdateState> updates;
};

// The collaborators that are not shared state objects. Empty members take the production ones.
struct VideoWorkspaceServices {
    BinaryMessenger* messenger = nullptr;
    TextureRegistry* textures = nullptr;
    WindowManager* windows = nullptr;
    DelayTimers* timers = nullptr;                  // DelayTimers::system()
    PreviewPlayerFactory makePlayer;                // libmpv; none when the media player layer failed
    TimelineAudioPlayerFactory makeAudioPlayer;     // libmpv
    std::function<int64_t()> nowMs;                 // monotonic milliseconds
    VideoWorkspaceSaveQueue queueSave;                            // ProjectLibraryState::queueSave
    VideoWorkspaceThumbnailMaker makeThumbnail;                   // timelineThumbnailFor
    VideoWorkspaceProjectLibraryDialogOpener openProjectLibraryDialog;  // the "Projects" dialog over the view
    std::function<void(const QString& text)> showMessage;  // 4 s in the window's message bar
    std::function<std::optional<PreviewDecodeDecision>()> decideDecoding;  // PreviewDecodePreferences
    std::function<void()> markGpuAttempt;
    std::function<void()> clearGpuAttempt;
    std::function<QString()> locateFfmpeg;          // for the rotation fallback
    // The 360 debug trace (a logging category that release builds leave off) and printed lines.
    std::function<void(const QString& line)> debugTrace;
    std::function<void(const QString& line)> printLine;  // qWarning

    // The workspace's own dialogs and pickers; empty members take the real ones over the view.
    WorkspaceAccountLink account;
    std::function<QCoro::Task<std::optional<QString>>(QWidget* context)> pickVideoFile;  // throws when it fails
    std::function<QCoro::Task<std::optional<QString>>(QWidget* context, VideoWorkspaceSaveFileRequest request)> pickSaveFile;
    std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString currentName)> askProjectName;
    std::function<QCoro::Task<bool>(QWidget* context)> askStartNewProject;
    // The questions of a quit that would lose work (quit_questions.h); the shell asks them.
    std::function<QCoro::Task<bool>(QWidget* context)> askStopTakeToQuit;
    std::function<QCoro::Task<bool>(QWidget* context)> askCancelExportToQuit;
    std::function<QCoro::Task<UnsavedQuitChoice>(QWidget* context, QString text)> askQuitWithUnsavedChanges;
    std::function<QCoro::Task<std::optional<TelemetryExportMode>>(QWidget* context)> askTelemetryExportMode;
    std::function<QCoro::Task<bool>(QWidget* context, std::vector<GpsTelemetryMatch> matches, QString question,
                                    ProjectState& project)>
        askGpsMatch;
    std::function<QCoro::Task<std::optional<Project>>(QWidget* context, Project project)> openMissingMediaDialog;
    std::function<QCoro::Task<void>(QWidget* context, QString version, UpdateReleaseNotes notes,
                                    std::function<void(const QString& url)> onViewChangelog)>
        showWhatsNew;
    // The sensors dialog over the dataset active at opening; tips and export run once it closed,
    // the repair while it is open.
    std::function<QCoro::Task<void>(QWidget* context, std::optional<TelemetryDataset> dataset, TelemetryState& telemetry,
                                    std::function<QCoro::Task<void>()> exportTelemetry,
                                    std::function<QCoro::Task<void>()> openTips, std::function<QCoro::Task<void>()> repair)>
        showTelemetryDialog;
    std::function<bool(const QUrl& url)> openUrl;                                   // QDesktopServices
    std::function<QCoro::Task<void>(QString outputPath, QString videoPath)> exportRawTelemetry;
    // ffmpeg "-hide_banner -i <path>": its error output, or none when it could not run.
    std::function<QCoro::Task<std::optional<QString>>(QString path)> runFfmpegInfo;
    // Persistent messages (with an action) and failure reports.
    std::function<void(const QString& text, const QString& action, std::function<void()> onAction)> showActionMessage;
};

}  // namespace kestrovan
