// The workspace's operations behind the parts of its screen: the files handed over at start, reset markers, the rotate button, the
// tray and overlay drags onto the stage, What's New and the telemetry status pair.

#include "app/widgets/workspace/video_workspace_state.h"

#include "app/overlays/overlay_kind_rules.h"
#include "app/models/overlay_catalog.h"
#include "app/models/overlay_placement.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "app/util/background_task.h"
#include "app/widgets/dialogs/workspace_dialogs.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// Carries out the workspace's on-screen actions, from launch files and reset markers to clip
// rotation, tray content and overlay drags. The methods read the states in held_, each of which
// may be null, and change them directly; work that has to wait goes through work_, afterFrame or a
// timer and checks its assumptions again when it runs. Overlay drags share the most state:
// hovering sets dropPreview, a drop schedules its clearing, and a drop during playback leaves its
// commit to a timer or to a flush, whichever comes first.
bool hasPointNear(const std::vector<double>& points, double ms) {
    return std::any_of(points.begin(), points.end(), [ms](double p) { return std::abs(p - ms) <= 0.5; });
}

}  // namespace

// ---- Files handed over at start

QCoro::Task<void> VideoWorkspaceState::openLaunchFiles(QStringList files) {
    auto alive = aliveToken();
    // Awaited before the import because reopening replaces the whole project. In the other order,
    // imported clips would make the reopen skip itself.
    QCoro::Task<void> reopening = reopenLatestProject();
    co_await std::move(reopening);
    if (!*alive || !mounted_) co_return;
    QCoro::Task<void> importing = handleDroppedFiles(std::move(files));
    co_await std::move(importing);
}

// ---- Reset markers

void VideoWorkspaceState::selectResetMarker(ResetMarkerKind kind, double ms) {
    selectedResetMarker_ = SelectedResetMarker{kind, ms};
    emit changed();
    if (player() && playerDurationMs() > 0) {
        // Only the seek is limited, not the stored selection: a marker at 12500 ms in a 10000 ms
        // video stays selected at 12500 while the player goes to 10000.
        const double target = std::clamp(ms, 0.0, double(playerDurationMs()));
        // The player and time are passed as arguments, not captured. A coroutine started from a
        // temporary lambda outlives that lambda and its captures, whereas parameters are kept in
        // the coroutine frame.
        work_.run([](PreviewPlayer* player, int64_t at) -> QCoro::Task<void> {
            QCoro::Task<void> seeking = player->seek(at);
            co_await std::move(seeking);
        }(player(), int64_t(std::llround(target))), "Seeking to a reset marker");
    }
}

void VideoWorkspaceState::removeResetMarker(ResetMarkerKind kind, double ms) {
    StudioState* studio = held_.studio;
    if (!studio) return;
    switch (kind) {
    case ResetMarkerKind::trip: studio->removeTripResetPointNear(ms); break;
    case ResetMarkerKind::enduranceOdo: studio->removeOdoResetPointNear(ms); break;
    case ResetMarkerKind::enduranceRt: studio->removeRtResetPointNear(ms); break;
    }
    // Removing some other marker leaves the selection as it is.
    if (selectedResetMarker_ && selectedResetMarker_->matches(kind, ms)) {
        selectedResetMarker_.reset();
        emit changed();
    }
}

void VideoWorkspaceState::removeSelectedResetMarker() {
    if (!selectedResetMarker_) return;
    // Copied because removeResetMarker may clear the optional while its values are still in use.
    const SelectedResetMarker selected = *selectedResetMarker_;
    removeResetMarker(selected.kind, selected.timeMs);
    // Still set when the studio is missing or the match failed. Clearing it here means the
    // selection is gone on every path, with changed() emitted once.
    if (selectedResetMarker_) {
        selectedResetMarker_.reset();
        emit changed();
    }
}

void VideoWorkspaceState::validateSelectedResetMarker() {
    const StudioState* studio = held_.studio;
    if (!selectedResetMarker_ || !studio) return;
    const AviationOverlaySettings& settings = studio->overlaySettings();
    const SelectedResetMarker selected = *selectedResetMarker_;
    const std::vector<double>& points = selected.kind == ResetMarkerKind::trip           ? settings.tripGauge.tripResetPointsMs
                                        : selected.kind == ResetMarkerKind::enduranceOdo ? settings.endurance.odoResetPointsMs
                                                                                         : settings.endurance.rtResetPointsMs;
    // Half a millisecond of tolerance absorbs rounding: a selection at 1000 still matches a point
    // at 1000.4, but not one at 1001.
    if (hasPointNear(points, selected.timeMs)) return;
    // The clearing waits until after the frame, and by then another marker may have been selected.
    // The comparison with the captured copy keeps that newer selection.
    afterFrame([this, selected] {
        if (selectedResetMarker_ != selected) return;
        selectedResetMarker_.reset();
        emit changed();
    });
}

// ---- Rotate

void VideoWorkspaceState::rotateCurrentClip() {
    ProjectState* project = held_.project;
    StudioState* studio = held_.studio;
    if (!studio) return;
    const VideoClip* target = nullptr;
    std::optional<VideoClip> held;
    if (project) {
        // Targets are tried in order: the clip under the scrub preview or the playhead, then the
        // current clip, then the first clip on the timeline.
        const ActiveSample sample = project->scrubPreviewMs() ? project->activeSampleAt(*project->scrubPreviewMs())
                                                              : project->activeSampleAtPlayhead();
        if (sample.clip) target = project->videoClipById(sample.clip->clipId);
        if (!target && currentClipId()) target = project->videoClipById(*currentClipId());
        if (!target) {
            const std::vector<VideoClip> sorted = project->timeline().sortedVideoClips();
            // The sorted list is a local copy, so the clip is looked up by id to get a pointer
            // that stays valid after this block.
            if (!sorted.empty()) target = project->videoClipById(sorted.front().clipId);
        }
    }
    // With no clip to store the rotation on, only the preview turns.
    if (!target) {
        studio->rotatePreviewClockwise();
        return;
    }
    // Keeps the result within 0 to 359, also for negative input: 270 becomes 360 and then 0, while
    // -180 becomes -90 and then 270.
    const int rotation = ((target->userRotation + 90) % 360 + 360) % 360;
    // Copied first, since the project is about to change the clip that target points into.
    const QString clipId = target->clipId;
    project->setClipRotation(clipId, rotation);
    studio->setPreviewRotation(rotation);
}

// ---- Displayed time and the tray

double VideoWorkspaceState::displayedTimeMs(double timelineMs) const {
    const ProjectState* project = held_.project;
    if (!project) return timelineMs;
    // A scrub preview wins over the playhead, and the playhead wins over the time passed in. Only
    // that last one is clamped to the timeline.
    if (project->scrubPreviewMs()) return *project->scrubPreviewMs();
    if (project->isScrubbing()) return project->playheadMs();
    const double end = project->timelineEndMs();
    // An empty timeline has no end to clamp to, so the time passes through unchanged.
    return end > 0 ? std::clamp(timelineMs, 0.0, end) : timelineMs;
}

int64_t VideoWorkspaceState::playbackLengthMs() const {
    const ProjectState* project = held_.project;
    const double end = project ? project->timeline().endMs() : 0;
    return end > 0 ? int64_t(std::llround(end)) : playerDurationMs();
}

std::vector<OverlayDefinition> VideoWorkspaceState::trayOverlays() const {
    std::vector<OverlayDefinition> out;
    const StudioState* studio = held_.studio;
    if (!studio) return out;
    for (const OverlayDefinition& definition : overlayDefinitions()) {
        if (!studio->isOverlayEnabled(definition.id)) continue;
        if (studio->overlayState(definition.id).surface == OverlaySurface::tray) out.push_back(definition);
    }
    return out;
}

OverlayTrayContent VideoWorkspaceState::trayContent() const {
    OverlayTrayContent content;
    content.overlays = trayOverlays();
    const StudioState* studio = held_.studio;
    const TelemetryState* telemetry = held_.telemetry;
    if (studio) content.settings = studio->overlaySettings();
    if (!telemetry) return content;
    const double t = displayedTimeMs(timelineMs());
    TelemetrySnapshot snapshot;
    const ProjectState* project = held_.project;
    const ActiveSample sample = project ? project->activeSampleAt(t) : ActiveSample{};
    // Over a clip, telemetry is looked up by the asset's source time, which differs from timeline
    // time once a clip is moved or trimmed. With no asset at that time, the player position is
    // used instead.
    if (sample.assetId) snapshot = telemetry->snapshotForAsset(*sample.assetId, std::round(sample.sourceTimeMs));
    else snapshot = telemetry->snapshotAt(double(playerPosition()));
    content.snapshot = studio ? studio->calibrateSnapshot(snapshot) : snapshot;
    if (const std::optional<TelemetryDataset>& dataset = telemetry->activeDataset())
        content.trackPoints = dataset->trackPointsFor(telemetry->dataMode());
    content.altitudeProfile = telemetry->activeAltitudeProfile();
    return content;
}

// The stage selection counts only while the timeline has no overlay clips and the overlay is still
// on the video. Otherwise nothing is reported, though the stored id is kept.
std::optional<QString> VideoWorkspaceState::surfaceSelection() const {
    const ProjectState* project = held_.project;
    const StudioState* studio = held_.studio;
    if (!selectedStageOverlayId_ || !studio) return std::nullopt;
    if (project && !project->timeline().overlayClips.empty()) return std::nullopt;
    for (const OverlayDefinition& definition : studio->videoOverlays())
        if (definition.id == *selectedStageOverlayId_) return selectedStageOverlayId_;
    return std::nullopt;
}

void VideoWorkspaceState::renameProject(QWidget* context) {
    ProjectState* project = held_.project;
    if (!project || !services_.askProjectName) return;
    // The project can be destroyed while the name dialog is open, independently of the workspace,
    // so it is guarded separately from the alive token.
    QPointer<ProjectState> guarded(project);
    auto alive = alive_;
    work_.run([](VideoWorkspaceState* self, QPointer<ProjectState> project, std::shared_ptr<bool> alive,
              QWidget* context) -> QCoro::Task<void> {
        QCoro::Task<std::optional<QString>> asking = self->services_.askProjectName(context, project->projectName());
        const std::optional<QString> name = co_await std::move(asking);
        if (!*alive || !project || !name) co_return;
        const QString trimmed = name->trimmed();
        // A name of spaces only is treated like a cancelled dialog.
        if (trimmed.isEmpty()) co_return;
        project->setProjectName(trimmed);
    }(this, guarded, alive, dialogContext(context)), "Renaming the project");
}

// ---- What's New

void VideoWorkspaceState::showWhatsNewIfDue() {
    if (whatsNewOffered_) return;
    UpdateState* updates = held_.updates;
    if (!updates || !updates->shouldShowWhatsNew()) return;
    // Set before the dialog is scheduled, so repeated calls before the next frame cannot queue a
    // second one.
    whatsNewOffered_ = true;
    // Copied because the dialog opens later, when the snapshot may have changed. The dereference
    // relies on shouldShowWhatsNew having returned true.
    const UpdateReleaseNotes notes = *updates->snapshot()->releaseNotes;
    const QString version = updates->runningVersion();
    QPointer<UpdateState> guarded(updates);
    afterFrame([this, notes, version, guarded] {
        // Without a dialog the notes are not marked as seen.
        if (!services_.showWhatsNew) return;
        auto alive = alive_;
        work_.run([](VideoWorkspaceState* self, std::shared_ptr<bool> alive, QPointer<UpdateState> updates, QString version,
                  UpdateReleaseNotes notes) -> QCoro::Task<void> {
            QCoro::Task<void> showing = self->services_.showWhatsNew(self->messageHost_, version, notes, [self, alive](const QString& url) {
                if (*alive) self->viewChangelog(url);
            });
            co_await std::move(showing);
            // However it closed, this version's notes have been seen.
            if (updates) updates->markWhatsNewSeen();
        }(this, alive, guarded, version, notes), "Showing What's New");
    });
}

// A leading slash means a path for the account service to open, and http or https goes to openUrl.
// Other schemes are ignored.
void VideoWorkspaceState::viewChangelog(const QString& url) {
    if (url.startsWith(QLatin1Char('/'))) {
        if (services_.account.openWebPath) work_.run([](auto open, QString path) -> QCoro::Task<void> {
            QCoro::Task<bool> opening = open(path);
            co_await std::move(opening);
        }(services_.account.openWebPath, url), "Opening the changelog");
        return;
    }
    if (url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"))) {
        if (services_.openUrl) services_.openUrl(QUrl(url));
    }
}

void VideoWorkspaceState::noteTelemetryStatus() {
    const TelemetryState* telemetry = held_.telemetry;
    if (!telemetry) return;
    const std::pair<int, int> pair{int(telemetry->status()), int(telemetry->dataMode())};
    if (lastTelemetryPair_ == pair) return;
    // Recorded before the ready test, so a move from loading to ready counts as a change, as does
    // a switch of data mode while ready.
    lastTelemetryPair_ = pair;
    if (telemetry->status() != TelemetryLoadStatus::ready) return;
    afterFrame([this] {
        if (StudioState* studio = held_.studio) studio->applyAutoSpeedometerMax(held_.telemetry);
    });
}

// ---- Overlay drags

void VideoWorkspaceState::updateOverlayDropPreview(const QString& overlayId, QPointF point, std::optional<QSizeF> dropSize) {
    StudioState* studio = held_.studio;
    // An unknown overlay id also removes a preview left by an earlier move.
    if (!studio || !overlayDefinitionById(overlayId)) {
        clearOverlayDropPreview();
        return;
    }
    if (ProjectState* project = held_.project) project->overlayPreviewDropHoverActive.setValue(true);
    const QSizeF size = dropSize.value_or(studio->overlayState(overlayId).size);
    // The pointer marks the overlay's centre, so half the size is taken off: at (400, 300) a 200
    // by 100 overlay starts at (300, 250), before it is fitted into the frame.
    const QPointF offset = overlayOffsetInsideFrame(point - QPointF(size.width() / 2, size.height() / 2), size);
    const OverlayDropPreview preview{overlayId, offset, size};
    // Drag moves arrive constantly, and an unchanged preview is not published again.
    if (dropPreview.value() && *dropPreview.value() == preview) return;
    dropPreview.setValue(preview);
}

void VideoWorkspaceState::clearOverlayDropPreview() {
    dropClearTimer_.reset();
    if (ProjectState* project = held_.project) project->overlayPreviewDropHoverActive.setValue(false);
    if (dropPreview.value()) dropPreview.setValue(std::nullopt);
}

void VideoWorkspaceState::scheduleOverlayDropPreviewClear() {
    dropClearTimer_ = services_.timers->start(dropPreviewClearDelayMs, [this] {
        dropClearTimer_.reset();
        clearOverlayDropPreview();
    });
}

void VideoWorkspaceState::dropTrayOverlayOnPreview(const QString& overlayId, QPointF point) {
    // Scheduled before the studio check, so the hover preview goes away even when the drop does
    // nothing.
    scheduleOverlayDropPreviewClear();
    StudioState* studio = held_.studio;
    if (!studio) return;
    studio->moveOverlayToVideo(overlayId, point);
    selectPreviewOverlay(overlayId);
}

// Size is chosen in order: measured title text, the size carried by the drag, the project's size
// for kinds that must look square on screen, then the overlay's size in the studio.
QSizeF VideoWorkspaceState::overlayDropSize(const OverlayTimelineDragPayload& payload) {
    ProjectState* project = held_.project;
    StudioState* studio = held_.studio;
    if (!project || !studio) return {};
    if (payload.text) {
        // A drag asks on every move; the title is measured once.
        if (!measuredDropTitle_ || !(measuredDropTitle_->text == *payload.text) || measuredDropTitle_->asked != payload.size)
            measuredDropTitle_ = MeasuredDropTitle{*payload.text, payload.size, project->newTextOverlayClipSize(*payload.text, payload.size)};
        return measuredDropTitle_->size;
    }
    if (payload.size) return *payload.size;
    if (overlayKindRules(payload.overlayId).newClipSquareOnScreen) return *project->newOverlayClipSize(payload.overlayId);
    return studio->overlayState(payload.overlayId).size;
}

std::optional<QString> VideoWorkspaceState::dropOverlayOnPreview(const OverlayTimelineDragPayload& payload, QPointF point) {
    ProjectState* project = held_.project;
    StudioState* studio = held_.studio;
    if (!project || !studio) return std::nullopt;
    const QSizeF size = overlayDropSize(payload);
    const QPointF offset = overlayOffsetInsideFrame(point - QPointF(size.width() / 2, size.height() / 2), size);
    // Read once, so the options for adding the clip and the branch below cannot disagree.
    const bool playing = project->isPlaying();
    OverlayAddOptions options;
    options.offset = offset;
    options.size = size;
    options.preferFreeTrack = true;
    options.recordHistory = true;
    // During playback the clip is added without notification or a persistent edit, and
    // deferOverlayCommitWhilePlaying completes the change later.
    options.notify = !playing;
    options.persistentEdit = !playing;
    const OverlayClip clip = project->addOverlayClip(payload.overlayId, payload.text, 0, project->playheadMs(), options);
    scheduleOverlayDropPreviewClear();
    if (playing) {
        selectedStageOverlayId_.reset();
        project->selectOverlayClip(clip.clipId, false);
        deferOverlayCommitWhilePlaying();
    } else {
        // The stage selection is cleared first, so the new timeline clip is the only thing
        // selected.
        selectPreviewOverlay(std::nullopt);
        project->selectOverlayClip(clip.clipId);
        studio->openOverlayPanel();
    }
    return clip.clipId;
}

void VideoWorkspaceState::selectPreviewOverlay(std::optional<QString> overlayId) {
    if (!mounted_) return;
    // changed() is emitted only for a real change, but the studio is told below even when the same
    // overlay is picked again.
    if (overlayId != selectedStageOverlayId_) {
        selectedStageOverlayId_ = overlayId;
        emit changed();
    }
    if (overlayId)
        if (StudioState* studio = held_.studio) studio->selectOverlay(*overlayId);
}

void VideoWorkspaceState::deferOverlayCommitWhilePlaying() {
    QPointer<ProjectState> project(held_.project);
    // Registered once per workspace, as the callback works for every later drop by looking at the
    // timer.
    if (!overlayCommitRegistered_) {
        overlayCommitRegistered_ = true;
        // The window may close before playback stops: the flush commits the drop before the last save.
        addDeferredCommit(this, [this] {
            // The timer doubles as the pending mark. With none running there is nothing to commit,
            // and false says so.
            if (!overlayCommitTimer_) return false;
            overlayCommitTimer_.reset();
            ProjectState* now = held_.project;
            if (!now) return false;
            now->commitOverlayChange();
            return true;
        });
    }
    overlayCommitTimer_ = services_.timers->start(overlayCommitDelayMs, [this, project] {
        // Cleared before committing, so a later flush does not commit the same drop again.
        overlayCommitTimer_.reset();
        // A drop belongs to the project it was made in, so nothing is committed if another has
        // taken its place.
        if (!mounted_ || !project || held_.project != project) return;
        // Still playing, so the wait starts over. The commit happens on the first expiry that
        // finds playback stopped.
        if (project->isPlaying()) {
            deferOverlayCommitWhilePlaying();
            return;
        }
        project->commitOverlayChange();
        if (StudioState* studio = held_.studio) studio->openOverlayPanel();
        emit changed();
    });
}

}  // namespace kestrovan
