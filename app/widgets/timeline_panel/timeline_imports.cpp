/*
 * Brings media into the project from file pickers and from drags onto the timeline. A drag over
 * the panel keeps a preview in the panel state, and a drop reads that preview, clears it, sorts
 * the paths by kind and imports each kind in its own way. The imports are coroutines, so the
 * panel, the layer or the project may be gone when a wait ends; guarded pointers are tested again
 * before they are used. Painting only reads the preview and the layout held by the panel state.
 */
#include "app/widgets/timeline_panel/timeline_imports.h"
#include "app/util/background_task.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/common/ai_track_import.h"

#include "app/widgets/timeline_panel/timeline_audio_layout.h"

#include "app/account/billing_state.h"
#include "app/ai/ai_audio_state.h"
#include "app/audio/audio_model.h"
#include "app/audio/media_stream_probe.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/telemetry/mp4_box_reader.h"
#include "app/timeline/timeline_geometry.h"
#include "app/timeline/timeline_snapping.h"
#include "app/util/ai_error_text.h"
#include "app/util/design_font.h"
#include "app/widgets/common/dialog_presenter.h"
#include "app/widgets/common/file_dialog_media_picker.h"
#include "app/overlays/glow_layers.h"
#include "app/widgets/dialogs/gps_match_dialog.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"

#include <QDropEvent>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>

namespace kestrovan {

namespace {


bool isGpxDrop(const QString& path) { return path.toLower().endsWith(QLatin1String(".gpx")); }

QStringList withoutEmpty(const QStringList& paths) {
    QStringList kept;
    for (const auto& p : paths)
        if (!p.isEmpty()) kept << p;
    return kept;
}

// Where audio dropped at a track-area y lands: the audio track under it, or the lane below the last
// track (only when a track exists).
struct AudioDropTarget {
    std::optional<QString> trackId;
    bool newTrackLane = false;
};
// Returns nothing when y meets neither a track nor the new-track lane; importDroppedFiles then
// leaves the track options at their defaults.
std::optional<AudioDropTarget> audioDropTargetAt(const ProjectState& project, const TimelinePanelLayout& layout, double y) {
    const AudioTrackDropTarget target = audioTrackDropTargetAt(int(layout.overlayRows.size()), project, y);
    if (!target.trackId && !target.isNewTrack) return std::nullopt;
    return AudioDropTarget{target.trackId, target.isNewTrack};
}

// The first group's label picks the remembered folder, with "media" standing in when there are no
// groups. A dialog that yields no result becomes an empty list, so the callers treat it like a
// selection of nothing and stop without an error message.
QCoro::Task<QStringList> openMediaFilesWithDialog(QPointer<QWidget> parent, std::vector<MediaFileTypeGroup> groups) {
    // Each kind of import ("audio", "gps") opens where that kind was last picked.
    const QString kind = groups.empty() ? QStringLiteral("media") : groups.front().label.toLower();
    QFileDialog* dialog = newPickerDialog(parent, kind);
    dialog->setObjectName(QStringLiteral("timeline-import-picker"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilters(FileDialogMediaPicker::nameFilters(groups));
    QCoro::Task<std::optional<QStringList>> picking = pickFromDialog(dialog, kind);
    std::optional<QStringList> picked = co_await std::move(picking);
    co_return picked.value_or(QStringList());
}

}  // namespace

// Used to filter the audio picker. Containers such as mp4, mov and webm can hold sound alone, so
// they are listed although they often carry video. The list is static, so the returned reference
// stays valid.
const QStringList& timelineAudioExtensions() {
    static const QStringList extensions{
        QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("flac"), QStringLiteral("mp3"),
        QStringLiteral("aac"), QStringLiteral("m4a"),  QStringLiteral("mp4"), QStringLiteral("mov"),  QStringLiteral("ogg"),
        QStringLiteral("oga"), QStringLiteral("opus"), QStringLiteral("webm")};
    return extensions;
}

bool hasTimelineAudioExtension(const QString& path) { return isSupportedAudioPath(path); }

// The first matching test wins, so the order matters: a path that passes both the video and the
// audio test is filed as video. Nothing is opened here, only the path is judged; drops on the
// audio area use the probing variant below instead.
DroppedPathGroups classifyDroppedPaths(const QStringList& paths) {
    DroppedPathGroups g;
    for (const auto& path : paths) {
        if (isGpxDrop(path)) g.gpsPaths << path;
        else if (isImportableVideoPath(path)) g.videoPaths << path;
        else if (hasTimelineAudioExtension(path)) g.audioPaths << path;
        else g.unsupportedPaths << path;
    }
    return g;
}

// Differs from classifyDroppedPaths only for paths that could be video or audio: those are probed
// for their streams. A probe that finds sound and no picture makes the file audio; both streams,
// or neither, leave it a video. The parameters are taken by value because the coroutine still
// needs them after it has been suspended. Files are probed one after another, which keeps the
// dropped order within each group.
QCoro::Task<DroppedPathGroups> classifyDroppedPathsForAudioArea(QStringList paths, StreamProbe probe) {
    DroppedPathGroups g;
    for (const auto& path : paths) {
        const bool video = isImportableVideoPath(path);
        const bool audio = hasTimelineAudioExtension(path);
        if (isGpxDrop(path)) {
            g.gpsPaths << path;
        } else if (video && audio) {
            MediaStreamProbeResult streams;
            try {
                // An empty probe function falls back to the real stream probe.
                QCoro::Task<MediaStreamProbeResult> probing = probe ? probe(path) : MediaStreamProbe::probe(path);
                streams = co_await std::move(probing);
            } catch (...) {
                streams = {};  // a failed probe leaves it a video
            }
            if (streams.hasAudio && !streams.hasVideo) g.audioPaths << path;
            else g.videoPaths << path;
        } else if (video) {
            g.videoPaths << path;
        } else if (audio) {
            g.audioPaths << path;
        } else {
            g.unsupportedPaths << path;
        }
    }
    co_return g;
}

// One clip can appear in several matches, so ids are gathered in a set: matches for clips A, A and
// B count as 2. Matches without a clip are skipped.
int distinctMatchedClipCount(const std::vector<GpsTelemetryMatch>& matches) {
    std::set<QString> ids;
    for (const auto& m : matches)
        if (m.videoClip) ids.insert(m.videoClip->clipId);
    return int(ids.size());
}

QString gpsMatchQuestion(int n) {
    return QStringLiteral("Use this GPS file for %1 matching video %2?")
        .arg(n)
        .arg(n == 1 ? QStringLiteral("clip") : QStringLiteral("clips"));
}

QString gpsCombinedMessage(int n) {
    return QStringLiteral("GPS combined with %1 video %2.").arg(n).arg(n == 1 ? QStringLiteral("clip") : QStringLiteral("clips"));
}

QString userFacingFailure(const QString& text) { return aiErrorText(text); }

// ---------------------------------------------------------------------------------------------

TimelineImports::TimelineImports(TimelinePanelContext& panel) : QObject(nullptr), TimelinePanelLayer(panel) {
    QPointer<QWidget> parent(&panel.widget());
    TimelinePanelContext* context = &panel;
    // Captures the guarded widget pointer, not the layer, so the stored function does not depend
    // on this object staying alive.
    openMediaFiles = [parent](std::vector<MediaFileTypeGroup> groups) {
        return openMediaFilesWithDialog(parent, std::move(groups));
    };
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine's frame.
    // Both are therefore read only before the wait; reading them afterwards could touch a
    // destroyed lambda. A missing panel or project counts as a refusal.
    askGpsMatch = [parent, context](std::vector<GpsTelemetryMatch> matches, QString question) -> QCoro::Task<bool> {
        // The context lives as long as the panel widget.
        ProjectState* project = parent ? context->project() : nullptr;
        if (!project) co_return false;
        QCoro::Task<bool> asking = showGpsMatchDialog(parent.data(), std::move(matches), std::move(question), *project);
        const bool accepted = co_await std::move(asking);
        co_return accepted;
    };
    probeStreams = [](QString path) { return MediaStreamProbe::probe(std::move(path)); };
}

TimelineImports::~TimelineImports() = default;

void TimelineImports::setAiAudioState(AiAudioState* state) { aiAudio_ = state; }

// True while there is a mounted panel with a project. The import coroutines ask this after their
// waits, before they show a message or open a question.
bool TimelineImports::shown() const {
    const TimelinePanelState* state = panel().state();
    return state && state->mounted() && panel().project();
}

void TimelineImports::showMessage(const QString& text) { MessageBar::showOn(&panel().widget(), text); }

// Null when there is no panel state or it has no import service, so callers must test the result.
// The audio picker then imports through the project directly.
MediaImportService* TimelineImports::importService() const {
    const TimelinePanelState* state = panel().state();
    return state ? state->imports() : nullptr;
}

bool TimelineImports::mediaDropHovering() const {
    const TimelinePanelState* state = panel().state();
    return state && state->mediaDropPreview().hovering;
}

// Gives 0 both for a timeline without video clips and for one whose clips all sit on track 0, so a
// new track is one numbered 1 or higher in either case.
int TimelineImports::highestVideoTrack() const {
    const ProjectState* project = panel().project();
    int highest = 0;
    if (project)
        for (const auto& c : project->timeline().videoClips) highest = std::max(highest, c.trackIndex);
    return highest;
}

// While a new track is previewed, the layout may already contain its row. That row is taken out
// unless the project really has the track, so the lookup does not feed on its own preview. With
// layout tracks 2, 1 and 0, a pending track 2 and project tracks 0 and 1, only 1 and 0 are
// searched.
int TimelineImports::videoTrackForDrop(double trackY) const {
    const TimelinePanelState* state = panel().state();
    const ProjectState* project = panel().project();
    if (!state || !project) return 0;
    const auto& l = state->layout();
    std::vector<int> tracks = l.videoTracks;
    const std::vector<int> existing = project->timeline().videoTrackIndices();
    if (const std::optional<int> pending = state->mediaDropPreview().newTrack;
        pending && std::find(existing.begin(), existing.end(), *pending) == existing.end())
        tracks.erase(std::remove(tracks.begin(), tracks.end(), *pending), tracks.end());
    // Guarantees the lookup at least one track, also when the timeline has none.
    if (tracks.empty()) tracks.push_back(0);
    return videoTrackForY(trackY, l.lanes, tracks, project->timeline());
}

// An empty or zero-width layout offers no usable time scale, so the playhead stands in for the
// drop time. Otherwise only x matters; the y of 0 is a filler for the point conversion.
double TimelineImports::mediaDropTimeAt(double panelX) const {
    const TimelinePanelState* state = panel().state();
    const ProjectState* project = panel().project();
    if (!state || !project) return 0;
    if (state->layout().empty || !(state->layout().width > 0)) return project->playheadMs();
    return state->msForLocalDx(panel().contentPointForPanel(QPointF(panelX, 0)).x());
}

// --- Pickers ---

QCoro::Task<> TimelineImports::importGpsFromPicker() {
    // Taken before the dialog opens, because the layer can be destroyed while the user is still
    // choosing.
    QPointer<TimelineImports> self(this);
    QCoro::Task<QStringList> picking = openMediaFiles({MediaFileTypeGroup{QStringLiteral("GPS"), {QStringLiteral("gpx")}}});
    const QStringList picked = co_await std::move(picking);
    if (!self || picked.isEmpty()) co_return;
    // Shared by the whole selection: the failure message appears only if no file could be read.
    // Two bad files and one good one give no message.
    bool imported = false;
    for (const auto& path : picked) {
        if (path.isEmpty()) continue;
        // Fetched again for each file, since the panel may have changed or lost its project during
        // the previous file's import or question.
        QPointer<ProjectState> project = panel().project();
        if (!project) co_return;
        GpxImportOptions options;
        options.timelineStartMs = project->playheadMs();
        std::optional<GpsAsset> asset;
        try {
            QCoro::Task<std::optional<GpsAsset>> importing = project->importGpxFile(path, options);
            asset = co_await std::move(importing);
        } catch (const std::exception&) {
            asset.reset();  // an unreadable file counts as not imported
        }
        if (!self) co_return;
        if (!asset) continue;
        imported = true;
        // Awaited before the next file starts, so the match questions come up one at a time.
        QCoro::Task<> offering = offerGpsMatches(*asset);
        co_await std::move(offering);
        if (!self) co_return;
    }
    if (shown() && !imported) showMessage(kGpsImportFailedMessage);
}

// Asks whether to attach a freshly imported GPS asset to the clips it matches, and does so only on
// a yes. A refusal just skips the attachment; the import itself is not undone here. The asset is a
// copy, independent of the caller's variable.
QCoro::Task<> TimelineImports::offerGpsMatches(GpsAsset asset) {
    QPointer<TimelineImports> self(this);
    // Pins the project the matches were computed for. If the panel switches projects while the
    // question is open, the matches still go to this one.
    QPointer<ProjectState> project = panel().project();
    if (!project) co_return;
    const std::vector<GpsTelemetryMatch> matches = project->gpsMatchesForGpsAsset(asset.assetId);
    if (matches.empty() || !shown()) co_return;
    const int n = distinctMatchedClipCount(matches);
    QCoro::Task<bool> asking = askGpsMatch(matches, gpsMatchQuestion(n));
    const bool accepted = co_await std::move(asking);
    // Everything is tested again because the question may stay open for a long time. The same
    // match list that was asked about is then attached, so the number in the message agrees with
    // the one in the question.
    if (!self || !project || !accepted || !shown()) co_return;
    project->attachGpsMatches(matches);
    showMessage(gpsCombinedMessage(n));
}

QCoro::Task<> TimelineImports::importAudioFromPicker() {
    QPointer<TimelineImports> self(this);
    QCoro::Task<QStringList> picking =
        openMediaFiles({MediaFileTypeGroup{QStringLiteral("audio"), timelineAudioExtensions()}});
    const QStringList picked = co_await std::move(picking);
    if (!self) co_return;
    const QStringList paths = withoutEmpty(picked);
    QPointer<ProjectState> project = panel().project();
    if (paths.isEmpty() || !project) co_return;
    // With an import service the whole list is handed over and this coroutine adds no message of
    // its own, which avoids reporting a failure twice. Without one, the files are imported one by
    // one below.
    if (MediaImportService* imports = importService()) {
        // The workspace places them and reports its own failures.
        QCoro::Task<> adding = imports->addAudioPaths(paths);
        co_await std::move(adding);
        co_return;
    }
    for (const auto& path : paths) {
        try {
            QCoro::Task<std::optional<AudioClip>> importing = project->importAudioFile(path);
            co_await std::move(importing);
        } catch (const std::exception&) {
            // Counted below: no clip came of it.
        }
        // The next round uses the project and the code after the loop uses the layer, so losing
        // either ends the import.
        if (!self || !project) co_return;
    }
    if (!shown()) co_return;
    if (!project->timeline().audioClips.empty()) {
        if (StudioState* studio = panel().studio()) studio->showAudioRightPanel();
    } else {
        showMessage(kAudioImportFailedMessage);
    }
}

// --- Files from the system ---

void TimelineImports::updateMediaDropPreview(QPointF panelPoint) {
    TimelinePanelState* state = panel().state();
    const ProjectState* project = panel().project();
    if (!state || !project) return;
    const TimelinePointer pointer = panel().pointerAt(panelPoint, panelPoint);
    const int k = videoTrackForDrop(pointer.track.y());
    const int c = highestVideoTrack();
    // A preview track exists only above the highest used one: with clips up to track 1, a pointer
    // over track 2 gives 2, while track 1 or 0 gives none. The time is filled in only along with a
    // new track.
    const std::optional<int> newTrack = k > c ? std::optional<int>(k) : std::nullopt;
    const std::optional<double> ms = newTrack ? std::optional<double>(mediaDropTimeAt(panelPoint.x())) : std::nullopt;
    const auto& current = state->mediaDropPreview();
    const bool sameMs = (!current.ms && !ms) || (current.ms && ms && std::abs(*current.ms - *ms) < timelineNoChangeMs);
    // Drag moves arrive in quick succession. Leaving early when the track is the same and the time
    // differs by less than the no-change limit saves a state update and a repaint for each of
    // them.
    if (current.hovering && current.newTrack == newTrack && sameMs) return;
    // Kept apart from the panel's preview so that they survive a leave, where handleMediaDrop can
    // still pick them up.
    lastNewTrack_ = newTrack;
    lastMs_ = ms;
    state->setMediaDropPreview({true, newTrack, ms});
    panel().repaintFront();
}

void TimelineImports::clearMediaDropPreview(bool clearLastPreview) {
    TimelinePanelState* state = panel().state();
    if (!state) return;
    const auto& current = state->mediaDropPreview();
    const bool lastSet = lastNewTrack_ || lastMs_;
    // Nothing to do when no preview is set, unless the caller also wants the remembered values
    // gone and there are some.
    if (!current.hovering && !current.newTrack && !current.ms && !(clearLastPreview && lastSet)) return;
    // A leave passes false and keeps the remembered track and time for a drop that may follow; the
    // drop itself passes true, so they cannot leak into the next drag.
    if (clearLastPreview) {
        lastNewTrack_.reset();
        lastMs_.reset();
    }
    state->setMediaDropPreview({});
    panel().repaintFront();
}

QCoro::Task<> TimelineImports::handleMediaDrop(QStringList paths, QPointF panelPoint) {
    TimelinePanelState* state = panel().state();
    const ProjectState* project = panel().project();
    if (!state || !project) co_return;
    // Qt sends no leave before a drop: while the files hover, the drop's own point on the tracks as
    // drawn decides (the last move may lie elsewhere, or never have come); after a leave, the last
    // preview does.
    const double d = mediaDropTimeAt(panelPoint.x());
    const double y = panel().pointerAt(panelPoint, panelPoint).track.y();
    int track = 0;
    double t = d;
    // The drawn row list is used here as it stands, including a previewed new track, so a drop on
    // that row lands on it. In the other branch a remembered track 2 at 4000 ms is used whatever
    // the drop point says, and the drop time only fills in for a missing remembered time.
    if (state->mediaDropPreview().hovering || !lastNewTrack_) {
        const auto& l = state->layout();
        track = videoTrackForY(y, l.lanes, l.videoTracks, project->timeline());
    } else {
        track = *lastNewTrack_;
        t = lastMs_.value_or(d);
    }
    // Must follow the choice above, since it resets the remembered values. It comes before the
    // import so that the preview row and block vanish at once instead of staying while files load.
    clearMediaDropPreview(true);
    QCoro::Task<> importing = importDroppedFiles(std::move(paths), track, t, y);
    co_await std::move(importing);
}

// Handles the kinds in a fixed order: GPS, then video, then audio, with the unsupported notice
// last. Files of each kind share the one drop time t. GPS files and audio dropped on the audio
// area are awaited here, while videos and other audio are passed to the import service and run on
// their own.
QCoro::Task<> TimelineImports::importDroppedFiles(QStringList files, int track, double t, double y) {
    QPointer<TimelineImports> self(this);
    const QStringList paths = withoutEmpty(files);
    QPointer<ProjectState> project = panel().project();
    const TimelinePanelState* state = panel().state();
    if (paths.isEmpty() || !project || !state) co_return;
    const auto& l = state->layout();
    // The audio target and area are settled before the first wait, because the layout can change
    // while files are probed and y would then point at something else.
    const auto target = audioDropTargetAt(*project, l, y);
    const bool inAudio = isInAudioArea(y, l.lanes);
    DroppedPathGroups groups;
    if (inAudio) {
        // Only here can a file such as a sound-only mp4 count as audio, at the price of probing it
        // first.
        QCoro::Task<DroppedPathGroups> sorting = classifyDroppedPathsForAudioArea(paths, probeStreams);
        groups = co_await std::move(sorting);
    } else {
        groups = classifyDroppedPaths(paths);
    }
    if (!self || !project || !shown()) co_return;

    if (!groups.gpsPaths.isEmpty()) {
        bool imported = false;
        for (const auto& path : groups.gpsPaths) {
            GpxImportOptions options;
            // Dropped GPS starts at the drop time, unlike picked GPS, which starts at the
            // playhead.
            options.timelineStartMs = t;
            std::optional<GpsAsset> asset;
            try {
                QCoro::Task<std::optional<GpsAsset>> importing = project->importGpxFile(path, options);
                asset = co_await std::move(importing);
            } catch (const std::exception&) {
                asset.reset();
            }
            if (!self || !project) co_return;
            if (!asset) continue;
            imported = true;
            QCoro::Task<> offering = offerGpsMatches(*asset);
            co_await std::move(offering);
            if (!self || !project) co_return;
        }
        if (!shown()) co_return;
        if (!imported) showMessage(kGpsImportFailedMessage);
    }

    if (!groups.videoPaths.isEmpty()) {
        std::optional<VideoImportPlacement> placement;
        // Track 0 sends no placement and leaves the position to the service. A drop on track 2 at
        // 4000 ms sends exactly those two values.
        if (track >= 1) placement = VideoImportPlacement{track, t};
        // Handed over: the workspace validates, places and reports on its own.
        if (MediaImportService* imports = importService())
            runInBackground(imports->addVideoPaths(groups.videoPaths, placement), "Importing dropped videos");
    }

    if (inAudio && !groups.audioPaths.isEmpty()) {
        bool produced = false;
        for (const auto& path : groups.audioPaths) {
            AudioImportOptions options;
            // Options are rebuilt for each file from the same target, so several files get the
            // same track choice and the same start time. Without a target only the start time is
            // set.
            if (target) {
                options.trackId = target->trackId;
                options.forceNewTrack = target->newTrackLane;
            }
            options.timelineStartMs = t;
            try {
                QCoro::Task<std::optional<AudioClip>> importing = project->importAudioFile(path, options);
                const std::optional<AudioClip> clip = co_await std::move(importing);
                // One successful file is enough to open the audio panel; the failure message needs
                // all of them to have produced nothing.
                produced = produced || clip.has_value();
            } catch (const std::exception&) {
                // No clip: counted below.
            }
            if (!self || !project) co_return;
        }
        if (!shown()) co_return;
        if (produced) {
            if (StudioState* studio = panel().studio()) studio->showAudioRightPanel();
        } else {
            showMessage(kAudioImportFailedMessage);
        }
        co_return;
    }
    // Audio dropped outside the audio area goes to the import service without the drop time. The
    // unsupported notice is shown only if there is neither audio nor video in the drop: one
    // unsupported file alone brings it up, the same file beside a video does not. GPS files do not
    // hold it back.
    if (!groups.audioPaths.isEmpty()) {
        if (MediaImportService* imports = importService()) runInBackground(imports->addAudioPaths(groups.audioPaths), "Importing dropped audio");
    } else if (!groups.unsupportedPaths.isEmpty() && groups.videoPaths.isEmpty()) {
        showMessage(kUnsupportedFileMessage);
    }
}

// --- AI music ---

QCoro::Task<> TimelineImports::dropAiTrack(AiMedia track, double timeMs) {
    // Taken before any wait: the message still shows when the panel is rebuilt meanwhile.
    QPointer<QWidget> host(panel().widget().window());
    // Once these pointers are taken, nothing below reads the layer's own members, so the download
    // and import can finish after the layer is gone.
    QPointer<AiAudioState> ai(static_cast<AiAudioState*>(aiAudio_.data()));
    QPointer<ProjectState> project(panel().project());
    std::optional<QString> failure;
    try {
        // Thrown so that a missing AI state takes the same path to the user as a failed download
        // or import.
        if (!ai) throw std::runtime_error("AI music is not available right now.");
        QCoro::Task<QString> fetching = ai->localFileFor(track);
        const QString path = co_await std::move(fetching);
        // Without a project there is nowhere to place the track, so this ends without a message.
        if (!project) co_return;
        // A rename while the track downloaded shows in the clip and the message.
        if (ai) track = ai->latest(track);
        AudioImportOptions options = generatedAiImportOptions(track);
        // A drop left of the timeline's start gives a negative time; -250 becomes 0.
        options.timelineStartMs = std::max(timeMs, 0.0);
        QCoro::Task<std::optional<AudioClip>> importing = project->importAudioFile(path, options);
        const std::optional<AudioClip> clip = co_await std::move(importing);
        // Asked once more because the title can also change during the import, and the message
        // should show the current one.
        if (ai) track = ai->latest(track);
        if (clip && host)
            MessageBar::showOn(host, QStringLiteral("Added \"%1\" to the timeline.").arg(track.title));
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure && host) MessageBar::showOn(host, userFacingFailure(*failure));
}

// --- Drag and drop ---

namespace {

// Links to anything other than local files are left out, so a drag made up of web addresses yields
// an empty list and is not accepted.
QStringList localPaths(const QMimeData& mime) {
    QStringList paths;
    for (const QUrl& url : mime.urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

}  // namespace

bool TimelineImports::dragMove(QDragMoveEvent& event) {
    const QMimeData* mime = event.mimeData();
    if (!mime || !panel().state() || !panel().project()) return false;
    // AI tracks are accepted without a drop preview, because they become audio clips and never
    // open a video track.
    if (mime->hasFormat(AiAudioDragPayload::mimeType())) {
        event.acceptProposedAction();
        return true;
    }
    if (!mime->hasUrls() || localPaths(*mime).isEmpty()) return false;
    event.acceptProposedAction();
    updateMediaDropPreview(event.position());
    return true;
}

// Keeps the remembered track and time, in case a drop still follows the leave.
void TimelineImports::dragLeave() { clearMediaDropPreview(false); }

bool TimelineImports::drop(QDropEvent& event) {
    const QMimeData* mime = event.mimeData();
    TimelinePanelState* state = panel().state();
    if (!mime || !state || !panel().project()) return false;
    // Tested before the file list, so a drag that carries both an AI track and files is placed as
    // an AI track.
    if (const auto payload = AiAudioDragPayload::fromMimeData(*mime)) {
        event.acceptProposedAction();
        const double t = state->msForLocalDx(panel().contentPointForPanel(event.position()).x());
        runInBackground(dropAiTrack(payload->media, t), "Placing a dropped AI track");
        return true;
    }
    const QStringList paths = localPaths(*mime);
    if (paths.isEmpty()) return false;
    event.acceptProposedAction();
    // The mime data belongs to the drag and may not outlive this event, so the paths and position
    // are copied out first and the slow work continues in the background.
    runInBackground(handleMediaDrop(paths, event.position()), "Importing dropped files");
    return true;
}

// Draws only while a drop would open a new video track and the layout has made room for its block;
// hovering over existing tracks paints nothing here.
void TimelineImports::paintTrackArea(QPainter& painter) {
    const TimelinePanelState* state = panel().state();
    if (!state || !state->layout().mediaDropBlock || !state->mediaDropPreview().newTrack) return;
    const auto& l = state->layout();
    const int track = *state->mediaDropPreview().newTrack;
    painter.setRenderHint(QPainter::Antialiasing);
    // The new track's row.
    const QRectF row(0, videoRowTop(l.lanes, l.videoTracks, track), l.contentWidth,
                     videoTrackHeight);
    QColor fill = QColor::fromRgba(kThemeAccentRgb);
    fill.setAlphaF(0.08f);
    QColor border = QColor::fromRgba(kThemeAccentRgb);
    border.setAlphaF(0.58f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    // A stroke is centred on its path, so pulling the edges in by half a pixel puts the 1-pixel
    // border on whole pixels and keeps it inside the row.
    painter.drawRoundedRect(row.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    // The "Create V" block at the drop time.
    const QRectF block = l.mediaDropBlock->rect;
    {
        // The inner scope ends the glow's lifetime before the block is painted over it.
        GlowLayers glow(painter);
        QColor haze = QColor::fromRgba(kThemeAccentRgb);
        haze.setAlphaF(0.18f);
        glow.add(block.adjusted(-12, -12, 12, 12), 6, [block, haze](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(haze);
            p.drawRoundedRect(block, 7, 7);
        });
    }
    QLinearGradient gradient(block.topLeft(), block.topRight());
    QColor sky = kThemeLink;
    sky.setAlphaF(0.28f);
    QColor deep = QColor::fromRgba(0xFF1E3A8A);
    deep.setAlphaF(0.84f);
    gradient.setColorAt(0, sky);
    gradient.setColorAt(1, deep);
    // Reuses the row's border colour with a higher opacity so that the block stands out from its
    // row.
    border.setAlphaF(0.72f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(gradient);
    painter.drawRoundedRect(block.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    QColor bar = QColor::fromRgba(kThemeAccentRgb);
    bar.setAlphaF(0.95f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(bar);
    // A 3-pixel accent bar inset by 5 at the top and bottom: a block 28 high gets a bar 18 high.
    painter.drawRoundedRect(QRectF(block.left(), block.top() + 5, 3, block.height() - 10), 2, 2);
    const QRectF icon(block.left() + 12, block.center().y() - 7, 14, 14);
    painter.drawPixmap(icon.toAlignedRect(), shellIcon(QStringLiteral("movie"), 14, QColor::fromRgba(0xFFE0F2FE), 2.0));
    const QFont font = designFont(kThemeFontCaption, QFont::ExtraBold);
    // Leaves 6 pixels after the icon and 10 before the right edge. For a block from 100 to 200 the
    // icon ends at 126 and the text gets 132 to 190, a width of 58. A block too narrow for the
    // icon would give a negative width, which is held at 0.
    const QRectF text(icon.right() + 6, block.top(), std::max(0.0, block.right() - 10 - icon.right() - 6), block.height());
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(0xFFE0F2FE));
    painter.drawText(text, int(Qt::AlignLeft | Qt::AlignVCenter),
                     QFontMetricsF(font).elidedText(l.mediaDropBlock->label, Qt::ElideRight, text.width()));
}

// The strip along the panel's top edge shows for file drags whether or not a new track is
// previewed, so a hover over existing tracks still gets a visible response.
void TimelineImports::paintTop(QPainter& painter) {
    if (!mediaDropHovering()) return;
    painter.fillRect(QRectF(0, 0, panel().widget().width(), 2), QColor::fromRgba(kThemeAccentRgb));
}

}  // namespace kestrovan
