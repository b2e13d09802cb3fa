// Undo, redo, edit transactions, loading, the new project and the conversion for saving.

#include "app/state/project_state.h"

#include "app/models/aviation_overlay_settings.h"
#include "app/state/project_telemetry_reset.h"
#include "app/util/generate_id.h"

#include <algorithm>

namespace kestrovan {
namespace {

// In pixels per millisecond, so one second of the timeline is 40 pixels wide.
constexpr double kDefaultZoom = 0.04;

// Applies the rules of a media relink to one list of video and audio assets: video assets take the
// relinked asset of the same id; audio assets take the relinked one of the same id, or follow the
// new path of the video asset they were taken from.
struct RelinkRules {
    const Project& relinked;
    const std::vector<MediaAsset>& presentAssets;

    // Null means the relinked project does not list this asset, in which case the rules leave it
    // as it is.
    const MediaAsset* relinkedAsset(const QString& id) const {
        for (const auto& a : relinked.assets)
            if (a.assetId == id) return &a;
        return nullptr;
    }

    // True as soon as one asset is listed in the relinked project, even if its path is the same.
    // It lets the caller skip building a new list for snapshots that have none of them.
    bool changesVideo(const std::vector<MediaAsset>& assets) const {
        return std::any_of(assets.begin(), assets.end(), [&](const MediaAsset& a) { return relinkedAsset(a.assetId); });
    }

    std::vector<MediaAsset> video(const std::vector<MediaAsset>& assets) const {
        std::vector<MediaAsset> out = assets;
        for (auto& a : out)
            if (const MediaAsset* r = relinkedAsset(a.assetId)) a = *r;
        return out;
    }

    // Keeps everything of a snapshot's asset but where its file now lives.
    std::vector<MediaAsset> snapshotVideo(const std::vector<MediaAsset>& assets) const {
        std::vector<MediaAsset> out = assets;
        for (auto& a : out)
            if (const MediaAsset* r = relinkedAsset(a.assetId))
                a = a.copyWith({.filePath = r->filePath, .fileSizeBytes = r->fileSizeBytes, .fileMtimeMs = r->fileMtimeMs});
        return out;
    }

    // Returns the relinked audio asset, or no value when nothing applies to it. With wholeRecord
    // the relinked record replaces the asset entirely, as for the present project; without it just
    // the path, size and time are taken over, so a snapshot keeps its own other fields.
    std::optional<AudioAsset> audio(const AudioAsset& a, bool wholeRecord) const {
        for (const auto& r : relinked.audioAssets)
            if (r.id == a.id) return wholeRecord ? r : a.relinked(r.sourcePath, r.fileSizeBytes, r.fileMtimeMs);
        if (!a.sourceVideoAssetId) return std::nullopt;
        const MediaAsset* video = relinkedAsset(*a.sourceVideoAssetId);
        if (!video) return std::nullopt;
        const MediaAsset* present = nullptr;
        for (const auto& p : presentAssets)
            if (p.assetId == *a.sourceVideoAssetId) present = &p;
        // The video did not move, so the audio taken from it has no new path to follow.
        if (present && present->filePath == video->filePath) return std::nullopt;
        return a.relinked(video->filePath, video->fileSizeBytes, video->fileMtimeMs);
    }

    // Rebuilds the list in the same order, with untouched assets copied over. The changed flag is
    // raised but not cleared here, so the caller has to start it at false.
    std::vector<AudioAsset> audioList(const std::vector<AudioAsset>& assets, bool wholeRecord, bool& changed) const {
        std::vector<AudioAsset> out;
        out.reserve(assets.size());
        for (const auto& a : assets) {
            auto r = audio(a, wholeRecord);
            changed = changed || r.has_value();
            out.push_back(r ? *r : a);
        }
        return out;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Snapshots

std::shared_ptr<const Timeline> ProjectState::timelineForSnapshot() const {
    // Preview overlays are not part of the edit and must not end up in undo steps or saved
    // projects. Without any, the timeline is shared rather than copied.
    if (previewOverlayClipIds_.empty()) return timeline_;
    auto copy = std::make_shared<Timeline>(*timeline_);
    auto& clips = copy->overlayClips;
    clips.erase(std::remove_if(clips.begin(), clips.end(),
                               [&](const OverlayClip& c) { return previewOverlayClipIds_.count(c.clipId) > 0; }),
                clips.end());
    // The track count is worked out again without the previews: clips left on tracks 0 and 3 give
    // 4 tracks, and no clips at all still give 1.
    int highest = -1;
    for (const auto& c : clips) highest = std::max(highest, c.trackIndex);
    copy->overlayTrackCount = std::max(highest + 1, 1);
    return copy;
}

ProjectEditSnapshot ProjectState::captureEditSnapshot() const {
    ProjectEditSnapshot s;
    // The large parts are shared by pointer, which keeps a snapshot cheap. It also means these
    // objects must be replaced rather than changed in place, or older undo steps would change with
    // them.
    s.assets = assets_;
    s.gpsAssets = gpsAssets_;
    s.gpsTelemetryByAssetId = gpsTelemetry_;
    s.audioAssets = audioAssets_;
    s.timeline = timelineForSnapshot();
    s.canvas = canvas_;
    s.playheadMs = playheadMs_;
    selection_.writeInto(s);
    s.hiddenOverlayTracks = *hiddenOverlayTracks_;
    return s;
}

void ProjectState::pushHistory() {
    // Checked first so that no snapshot is built while steps are not being recorded.
    if (!history_.recordsSteps()) return;
    appendUndoSnapshot(captureEditSnapshot());
}

void ProjectState::appendUndoSnapshot(ProjectEditSnapshot snapshot) { history_.append(std::move(snapshot)); }

void ProjectState::undo() {
    // Sent before the history is looked at, so listeners hear of the request even when there is
    // nothing to undo, and whatever they finish first is seen by the checks below.
    emit historyStepStarting();
    if (!history_.canUndo()) return;
    // Taken before the restore, so that afterHistoryRestore can tell whether the video clips
    // changed. The history calls back to capture the present state and to restore the chosen step.
    const QString signature = videoClipSignature();
    if (!history_.undo([this] { return captureEditSnapshot(); }, [this](const ProjectEditSnapshot& s) { restoreEditSnapshot(s); }))
        return;
    afterHistoryRestore(signature);
}

void ProjectState::redo() {
    emit historyStepStarting();
    if (!history_.canRedo()) return;
    const QString signature = videoClipSignature();
    if (!history_.redo([this] { return captureEditSnapshot(); }, [this](const ProjectEditSnapshot& s) { restoreEditSnapshot(s); }))
        return;
    afterHistoryRestore(signature);
}

void ProjectState::restoreEditSnapshot(const ProjectEditSnapshot& snapshot) {
    assets_ = snapshot.assets;
    gpsAssets_ = snapshot.gpsAssets;
    audioAssets_ = snapshot.audioAssets;

    // A snapshot read from a saved project may lack the document of a GPS asset it lists; the
    // present document is kept then, so the telemetry is never lost to an undo.
    auto telemetry = std::make_shared<GpsTelemetryMap>(*snapshot.gpsTelemetryByAssetId);
    // Fills the gaps in the snapshot's documents from the present ones. It has to run before
    // setGpsTelemetry, which replaces the map that is read here.
    for (const auto& gps : *gpsAssets_) {
        if (telemetry->count(gps.assetId)) continue;
        const auto present = gpsTelemetry_->find(gps.assetId);
        if (present != gpsTelemetry_->end()) telemetry->insert(*present);
    }
    setGpsTelemetry(std::move(telemetry));

    canvas_ = snapshot.canvas;
    // Snapshots hold no preview overlays, so the ids of the present previews would refer to clips
    // missing from the restored timeline.
    previewOverlayClipIds_.clear();
    previewDraftId_.reset();
    installTimeline(snapshot.timeline);

    // The playhead stays where it is rather than going to the snapshot's position, and is pulled
    // back if the restored timeline is shorter: at 50000 with a new end of 30000 it moves to
    // 30000.
    playheadMs_ = std::clamp(playheadMs_, 0.0, timeline_->endMs());
    playheadNotifier.setValue(playheadMs_);
    scrubPreviewMs_.reset();

    selection_.restoreFrom(snapshot);
    setHiddenOverlayRows(snapshot.hiddenOverlayTracks);
    // Comes after the timeline is installed, because the restored selection is checked against the
    // clips that now exist.
    revalidateSelection(*timeline_);

    markEdited();
    notifyListeners();
}

QString ProjectState::videoClipSignature() const {
    // Describes which media the video clips play, and where. Two equal signatures mean the restore
    // changed other things, such as overlays or the canvas. The 17 digits are enough to tell any
    // two different doubles apart.
    QStringList parts;
    for (const auto& c : timeline_->sortedVideoClips())
        parts.append(QStringList{c.clipId, c.assetId, QString::number(c.sourceInMs, 'g', 17),
                                 QString::number(c.sourceOutMs, 'g', 17), QString::number(c.timelineStartMs, 'g', 17)}
                         .join('|'));
    return parts.join(';');
}

void ProjectState::afterHistoryRestore(const QString& signatureBefore) {
    // Reloading the media is needed just when the video clips differ; otherwise a seek is enough
    // to show the restored state.
    if (videoClipSignature() == signatureBefore)
        workspaceWork_.run(seekPreview(playheadMs_), "Seeking the preview");
    else
        workspaceWork_.run(reloadProjectMedia(), "Reloading the project media");
}

void ProjectState::beginEditTransaction() {
    // A begin inside an open transaction is ignored, so the baseline stays that of the first one
    // and the whole gesture becomes one undo step.
    if (history_.hasOpenTransaction()) return;
    history_.beginTransaction(captureEditSnapshot());
}

void ProjectState::endEditTransaction(bool assumeChanged, bool notify, bool persistentEdit) {
    // Ends the transaction and gets back the state from its beginning; without an open transaction
    // there is nothing to do.
    std::optional<ProjectEditSnapshot> opened = history_.endTransaction();
    if (!opened) return;
    ProjectEditSnapshot baseline = std::move(*opened);
    const ProjectEditSnapshot present = captureEditSnapshot();
    const bool changed = !present.sameFingerprint(baseline);
    // With equal fingerprints no step is recorded, unless the caller vouches for a change and no
    // preview overlay is showing. Previews are left out of both snapshots, so they do not count as
    // a change by themselves.
    if (!changed && !(assumeChanged && previewOverlayClipIds_.empty())) return;
    // The baseline goes onto the undo stack, not the present state, as undo has to lead back to
    // before the transaction.
    appendUndoSnapshot(std::move(baseline));
    if (persistentEdit) markEdited();
    if (notify) notifyListeners();
}

void ProjectState::cancelEditTransaction() { history_.cancelTransaction(); }

void ProjectState::clearHistory() { history_.clear(); }

bool ProjectState::historyReferencesAsset(const QString& assetId) const { return history_.referencesVideoAsset(assetId); }

// ---------------------------------------------------------------------------------------------
// Relink

bool ProjectState::relinkMedia(const Project& relinked, int editRevisionAtStart) {
    // The relink was prepared from an earlier state. If another project is open or an edit has
    // been made since, the result is refused and nothing is touched.
    if (relinked.projectId != projectId_ || editRevisionAtStart != editRevision.value()) return false;
    const RelinkRules rules{relinked, *assets_};
    bool audioChanged = false;
    auto audio = rules.audioList(*audioAssets_, true, audioChanged);
    setAssets(rules.video(*assets_));
    audioAssets_ = std::make_shared<const std::vector<AudioAsset>>(std::move(audio));

    // Snapshots keep their own assets but learn where the files now are, so an undo never brings
    // back a missing path.
    history_.forEachStep(
        [&](ProjectEditSnapshot& s) {
            bool changed = false;
            if (rules.changesVideo(*s.assets)) {
                s.assets = std::make_shared<const std::vector<MediaAsset>>(rules.snapshotVideo(*s.assets));
                changed = true;
            }
            bool audioTouched = false;
            auto list = rules.audioList(*s.audioAssets, false, audioTouched);
            // A new list is put in just when something in it changed, so that snapshots go on
            // sharing the others.
            if (audioTouched) {
                s.audioAssets = std::make_shared<const std::vector<AudioAsset>>(std::move(list));
                changed = true;
            }
            // The fingerprint describes the contents before the relink and would mislead a later
            // sameFingerprint comparison.
            if (changed) s.forgetFingerprint();
        },
        false);
    markEdited();
    notifyListeners();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Saving and loading

std::optional<QString> ProjectState::projectThumbnailPath() const {
    // The first video clip in timeline order whose asset has a thumbnail supplies the picture. If
    // none has, any asset of the project may, even one not on the timeline.
    for (const auto& c : timeline_->sortedVideoClips()) {
        const MediaAsset* a = assetById(c.assetId);
        if (a && a->thumbnailPath && !a->thumbnailPath->isEmpty()) return a->thumbnailPath;
    }
    for (const auto& a : *assets_)
        if (a.thumbnailPath && !a.thumbnailPath->isEmpty()) return a.thumbnailPath;
    return std::nullopt;
}

Project ProjectState::toProject(const AviationOverlaySettings& aviation) const {
    Project p;
    p.schemaVersion = 7;
    p.projectId = projectId_;
    p.name = projectName_;
    p.assets = *assets_;
    // Uses the snapshot form, so overlays that are still previews are not saved.
    p.timeline = *timelineForSnapshot();
    p.aviation = aviation;
    p.canvas = canvas_;
    p.thumbnailPath = projectThumbnailPath();
    // Undo and redo steps are saved with the project, so they are available again after loading.
    for (const auto& s : history_.undoStack()) p.editHistory.undoStack.push_back(s.toData());
    for (const auto& s : history_.redoStack()) p.editHistory.redoStack.push_back(s.toData());
    for (const auto& [id, doc] : *gpsTelemetry_) p.gpsTelemetryByAssetId.insert(id, doc);
    p.audioAssets = *audioAssets_;
    p.gpsAssets = *gpsAssets_;
    p.timelinePxPerMs = timelinePxPerMs_;
    return p;
}

std::vector<ProjectEditSnapshot> ProjectState::snapshotsFromData(const std::vector<ProjectEditSnapshotData>& data,
                                                                 const std::shared_ptr<const GpsTelemetryMap>& telemetry) {
    return EditHistory::snapshotsFromData(data, telemetry);
}

void ProjectState::resetSession() {
    // Clears what belongs to the session rather than to the project's content. It empties the
    // history as well, so loadProject has to call it before putting in the saved steps.
    previewOverlayClipIds_.clear();
    previewDraftId_.reset();
    playheadMs_ = 0;
    scrubPreviewMs_.reset();
    playheadNotifier.setValue(0.0);
    selection_.clearSnapshotIds();
    setHiddenOverlayRows({});
    clearHistory();
}

void ProjectState::loadProject(const Project& project) {
    projectId_ = project.projectId;
    projectName_ = project.name;
    setAssets(project.assets);
    gpsAssets_ = std::make_shared<const std::vector<GpsAsset>>(project.gpsAssets);
    audioAssets_ = std::make_shared<const std::vector<AudioAsset>>(project.audioAssets);
    auto telemetry = std::make_shared<GpsTelemetryMap>();
    for (auto it = project.gpsTelemetryByAssetId.cbegin(); it != project.gpsTelemetryByAssetId.cend(); ++it)
        telemetry->emplace(it.key(), it.value());
    // Set before the history is rebuilt, since the saved steps are given this map for their GPS
    // documents.
    setGpsTelemetry(telemetry);
    // A project saved without a canvas gets one derived from its assets and timeline.
    canvas_ = project.canvas ? project.canvas : std::optional<ProjectCanvas>(defaultCanvasFor(project.assets, project.timeline));
    if (project.timelinePxPerMs) {
        // Keeps a saved zoom positive and within range: 0 becomes 1e-9 and 5 becomes 2. The flag
        // records that the zoom came from the project, while a missing value falls back to the
        // default with the flag cleared.
        timelinePxPerMs_ = std::clamp(*project.timelinePxPerMs, 1e-9, 2.0);
        timelineZoomSet_ = true;
    } else {
        timelinePxPerMs_ = kDefaultZoom;
        timelineZoomSet_ = false;
    }
    resetSession();
    history_.replace(snapshotsFromData(project.editHistory.undoStack, gpsTelemetry_),
                     snapshotsFromData(project.editHistory.redoStack, gpsTelemetry_));
    Timeline timeline = project.timeline;
    // Works on a copy, so the project passed in stays unchanged, and runs before the timeline is
    // applied.
    repairOverlappingVideoClips(timeline);
    // Loading is not an edit: it adds no undo step and does not count as a change to save, but the
    // listeners have to be told.
    applyTimeline(std::move(timeline), {.notify = true, .persistentEdit = false, .recordHistory = false});
}

// Gives the empty project a new id, so that a relink begun for the previous project is refused by
// the id check in relinkMedia.
void ProjectState::resetToNewProject() {
    projectId_ = generateId();
    projectName_ = QStringLiteral("Untitled Project");
    setAssets({});
    gpsAssets_ = std::make_shared<const std::vector<GpsAsset>>();
    setGpsTelemetry(std::make_shared<const GpsTelemetryMap>());
    audioAssets_ = std::make_shared<const std::vector<AudioAsset>>();
    canvas_.reset();
    timelinePxPerMs_ = kDefaultZoom;
    timelineZoomSet_ = false;
    // Comes before the empty timeline is applied, so no selection, preview or undo step of the old
    // project outlives it.
    resetSession();
    if (telemetryState_) telemetryState_->resetForProject();
    applyTimeline(Timeline{}, {.notify = true, .persistentEdit = false, .recordHistory = false});
}

}  // namespace kestrovan
