/*
 * Runs the commit path of the open project, answers lookups on it, keeps its view state and
 * forwards requests to the video workspace. The document's parts sit behind shared pointers to
 * const data: a change builds a new object and swaps the pointer, so whoever holds the old one is
 * unaffected. Timeline edits go through applyTimeline(), while playhead, scrub, zoom and preview
 * changes leave editRevision alone. The low-level setters for assets, telemetry, hidden rows and
 * the timeline neither count an edit nor announce one; their callers do that.
 */
#include "app/state/project_state.h"
#include "app/state/edit_tolerances.h"
#include "app/timeline/reframe_keyframe_layout.h"
#include "app/timeline/timeline_repairs.h"
#include "app/timeline/timeline_track_functions.h"

#include "app/analytics/desktop_analytics.h"
#include "app/state/project_telemetry_reset.h"
#include "app/telemetry/telemetry_dataset.h"
#include "app/util/generate_id.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// The scale is in pixels per millisecond, so the upper limit of 2.0 draws one second 2000 pixels
// wide. The lower limit keeps it above zero.
constexpr double kMinZoom = 1e-9;
constexpr double kMaxZoom = 2.0;

// Free tracks already numbered 1..n need no renumbering (and no copy of the timeline).
bool videoTracksDense(const Timeline& timeline) {
    std::vector<int> tracks;
    for (const auto& c : timeline.videoClips)
        if (c.trackIndex > 0) tracks.push_back(c.trackIndex);
    std::sort(tracks.begin(), tracks.end());
    // After sorting and dropping repeats, the entry at position i must be i + 1: tracks 2, 1, 2
    // become 1, 2 and pass, while 1, 3 fail at the second entry. Without any free track the list
    // is empty and counts as dense.
    tracks.erase(std::unique(tracks.begin(), tracks.end()), tracks.end());
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i] != int(i) + 1) return false;
    return true;
}

}  // namespace

// The shared parts start as empty objects and not as null, because the accessors dereference them
// unchecked.
ProjectState::ProjectState(DesktopAnalytics* analytics, ProjectTelemetryReset* telemetryState, QObject* parent)
    : QObject(parent),
      analytics_(analytics),
      telemetryState_(telemetryState),
      projectId_(generateId()),
      projectName_(QStringLiteral("Untitled Project")),
      assets_(std::make_shared<const std::vector<MediaAsset>>()),
      gpsAssets_(std::make_shared<const std::vector<GpsAsset>>()),
      gpsTelemetry_(std::make_shared<const GpsTelemetryMap>()),
      timeline_(std::make_shared<const Timeline>()),
      audioAssets_(std::make_shared<const std::vector<AudioAsset>>()),
      resolver_(std::make_shared<const TimelineResolver>()) {}

ProjectState::~ProjectState() = default;

// ---------------------------------------------------------------------------------------------
// Reads

ProjectDocument ProjectState::document() const {
    return {projectId_, projectName_, editRevision.value(), timeline_, resolver_, assets_, gpsAssets_, audioAssets_,
            gpsTelemetry_, canvas_, hiddenOverlayTracks_};
}

// Makes a new set each time instead of changing the present one, which documents handed out
// earlier may still share.
void ProjectState::setHiddenOverlayRows(std::set<int> rows) {
    hiddenOverlayTracks_ = std::make_shared<const std::set<int>>(std::move(rows));
}

void ProjectState::showOverlayRow(int row) {
    if (!hiddenOverlayTracks_->count(row)) return;
    std::set<int> rows = *hiddenOverlayTracks_;
    rows.erase(row);
    setHiddenOverlayRows(std::move(rows));
}

// The pointer leads into the present asset list; do not keep it across a call that replaces the
// list.
const MediaAsset* ProjectState::assetById(const QString& assetId) const {
    for (const auto& a : *assets_)
        if (a.assetId == assetId) return &a;
    return nullptr;
}

// The pointer leads into the committed timeline and can dangle after the next commit, so copy what
// is needed before calling applyTimeline().
const VideoClip* ProjectState::videoClipById(const QString& clipId) const {
    for (const auto& c : timeline_->videoClips)
        if (c.clipId == clipId) return &c;
    return nullptr;
}

ActiveSample ProjectState::activeSampleAt(double timelineMs) const {
    ActiveSample sample = resolver_->activeSampleAt(timelineMs);
    if (sample.assetId || timeline_->videoClips.empty()) return sample;
    // The very end of the last clip still shows that clip's last frame.
    const auto sorted = timeline_->sortedVideoClips();
    // Every clip's end counts, not just the last one's: where a gap starts at 5000 ms, the clip
    // ending there still shows. Going backwards lets the later clip in the sorted order win when
    // two ends fit.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        if (std::abs(it->timelineEndMs() - timelineMs) < kTouchMs) {
            ActiveSample end;
            end.assetId = it->assetId;
            end.sourceTimeMs = it->sourceOutMs;
            // The clip is copied because the sorted list is local and gone once this returns.
            end.clip = std::make_shared<const VideoClip>(*it);
            return end;
        }
    }
    return sample;
}

ActiveSample ProjectState::activeSampleAtPlayhead() const {
    // A scrub preview, while there is one, takes the place of the playhead.
    return activeSampleAt(scrubPreviewMs_.value_or(playheadMs_));
}

double ProjectState::timelineEndMs() const { return timeline_->endMs(); }

bool ProjectState::hasTimelineVideo() const { return !timeline_->videoClips.empty(); }

// ---------------------------------------------------------------------------------------------
// Commit pipeline

void ProjectState::applyTimeline(Timeline next, CommitOptions options) {
    // Has to come before the installation: the snapshot is taken of the present state, and later
    // it would hold the new timeline.
    if (options.recordHistory) pushHistory();
    Timeline normalized = normalizeTimeline(std::move(next));
    // Checked against the normalised timeline, as the pruning may just have removed the selected
    // transition.
    revalidateSelection(normalized);
    installTimeline(std::make_shared<const Timeline>(std::move(normalized)));
    // While a transaction is open no edit is counted here, so the steps of a drag do not each
    // raise the revision.
    if (options.persistentEdit && !history_.hasOpenTransaction()) markEdited();
    // Comes last, so that listeners find the timeline, resolver, selection and revision already in
    // agreement.
    if (options.notify) notifyListeners();
}

// Timeline and resolver are replaced together; assigning timeline_ alone would leave time lookups
// answering from the former clips.
void ProjectState::installTimeline(std::shared_ptr<const Timeline> timeline) {
    timeline_ = std::move(timeline);
    resolver_ = std::make_shared<const TimelineResolver>(timeline_);
}

void ProjectState::markEdited() { editRevision.setValue(editRevision.value() + 1); }

// Not a pure function of its argument: the overlay step also rewrites this project's hidden rows.
// Call it only for a timeline that is about to be installed.
Timeline ProjectState::normalizeTimeline(Timeline timeline) {
    if (!videoTracksDense(timeline)) timeline = timeline.normalizeVideoTracks();
    normalizeOverlayTracks(timeline);
    pruneTransitions(timeline);
    return timeline;
}

// Closes gaps between the overlay rows and carries the hidden rows along. With clips on rows 0, 2
// and 5 these become 0, 1 and 2; hidden rows 2 and 3 become just 1, since row 3 holds no clip.
bool ProjectState::normalizeOverlayTracks(Timeline& timeline) {
    auto& clips = timeline.overlayClips;
    std::vector<int> rows;
    rows.reserve(8);
    for (const auto& c : clips)
        if (std::find(rows.begin(), rows.end(), c.trackIndex) == rows.end()) rows.push_back(c.trackIndex);
    std::sort(rows.begin(), rows.end());
    // The position in the sorted list is the new number. The search finds an exact match only for
    // rows in the list, so hidden rows are tested for membership first.
    auto newIndexOf = [&](int row) { return int(std::lower_bound(rows.begin(), rows.end(), row) - rows.begin()); };

    bool renumbered = false;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] != int(i)) renumbered = true;

    const bool hiddenStale = std::any_of(hiddenOverlayTracks_->begin(), hiddenOverlayTracks_->end(), [&](int row) {
        return !std::binary_search(rows.begin(), rows.end(), row);
    });
    if (renumbered || hiddenStale) {
        std::set<int> hidden;
        for (int row : *hiddenOverlayTracks_)
            if (std::binary_search(rows.begin(), rows.end(), row)) hidden.insert(newIndexOf(row));
        setHiddenOverlayRows(std::move(hidden));
    }

    const bool hadPolicies = !timeline.overlayTelemetryPolicies.empty();
    if (renumbered || hadPolicies) {
        for (auto& c : clips) {
            const int oldRow = c.trackIndex;
            const int newRow = newIndexOf(oldRow);
            // Row policies are keyed by the old row number, so they are looked up before the clip
            // gets its new one. A clip that has a preferred policy of its own keeps it.
            if (hadPolicies && !c.telemetryPolicy.isPreferred()) {
                const auto it = timeline.overlayTelemetryPolicies.constFind(oldRow);
                if (it != timeline.overlayTelemetryPolicies.constEnd() && it->isPreferred()) c.telemetryPolicy = *it;
            }
            c.trackIndex = newRow;
        }
    }
    const bool moved = resolveOverlayOverlaps(clips);
    // A timeline without overlays still has one row.
    const int rowCount = std::max<int>(1, int(rows.size()));
    // Speaks of the timeline only: a rewrite of the hidden rows alone gives false.
    const bool changed = renumbered || hadPolicies || moved || rowCount != timeline.overlayTrackCount;
    // The policies now live on the clips, so a second pass finds none to hand down.
    timeline.overlayTelemetryPolicies.clear();
    timeline.overlayTrackCount = rowCount;
    return changed;
}

double ProjectState::nearestFreeOverlayStartMs(const QString& clipId, int row, double lengthMs,
                                               double wantedStartMs) const {
    // Measures against the committed overlays; the static overload takes a list that is not
    // installed yet.
    return nearestFreeOverlayStartMs(clipId, row, lengthMs, wantedStartMs, timeline_->overlayClips);
}

// The namespace prefix is needed here and in the forwards below: without it the name would find
// the member itself and recurse without end.
bool ProjectState::resolveOverlayOverlaps(std::vector<OverlayClip>& clips) { return kestrovan::resolveOverlayOverlaps(clips); }

double ProjectState::nearestFreeOverlayStartMs(const QString& clipId, int row, double lengthMs, double wantedStartMs,
                                               const std::vector<OverlayClip>& clips) {
    return kestrovan::nearestFreeOverlayStartMs(clipId, row, lengthMs, wantedStartMs, clips);
}

bool ProjectState::pruneTransitions(Timeline& timeline) { return kestrovan::pruneTransitions(timeline); }

void ProjectState::revalidateSelection(const Timeline& timeline) { selection_.revalidate(timeline); }

void ProjectState::selectedAudioTrackCheck(const std::vector<AudioTrack>& tracks) { selection_.keepAudioTrackIn(tracks); }

// ---------------------------------------------------------------------------------------------
// Playback, view and workspace glue

void ProjectState::setPlaying(bool playing) {
    if (playing == isPlaying_) return;
    isPlaying_ = playing;
    notifyListeners();
}

void ProjectState::setPlayheadMs(double timelineMs) {
    const double t = std::max(0.0, timelineMs);
    // Placing the playhead ends a scrub preview, which would otherwise go on hiding the new
    // position from activeSampleAtPlayhead().
    if (scrubPreviewMs_) {
        scrubPreviewMs_.reset();
        notifyListeners();
    }
    // Movement is announced through playheadNotifier and not changed(), so playback does not make
    // every listener rebuild. The comparison is with the stored position, so small steps add up
    // and get through.
    if (std::abs(t - playheadMs_) >= kTouchMs) {
        playheadMs_ = t;
        playheadNotifier.setValue(t);
    }
}

void ProjectState::setScrubPreviewMs(std::optional<double> timelineMs) {
    // Clamped before the comparisons, so two different negative times count as the same preview at
    // 0.
    if (timelineMs) timelineMs = std::max(0.0, *timelineMs);
    if (!timelineMs && !scrubPreviewMs_) return;
    if (timelineMs && scrubPreviewMs_ && std::abs(*timelineMs - *scrubPreviewMs_) < kTouchMs) return;
    scrubPreviewMs_ = timelineMs;
    notifyListeners();
}

void ProjectState::setTimelineZoom(double pxPerMs) {
    const double z = std::clamp(pxPerMs, kMinZoom, kMaxZoom);
    // Written as a negated >= so that NaN, which passes through the clamp, is turned away too; a
    // plain < would let it be stored.
    if (!(std::abs(z - timelinePxPerMs_) >= 1e-6)) return;
    timelinePxPerMs_ = z;
    timelineZoomSet_ = true;
    viewRevision.setValue(viewRevision.value() + 1);
    notifyListeners();
}

void ProjectState::setTransitionDurationPreview(std::optional<QString> transitionId, std::optional<double> durationMs) {
    if (transitionId == transitionDurationPreviewId_ && durationMs == transitionDurationPreviewMs_) return;
    transitionDurationPreviewId_ = std::move(transitionId);
    transitionDurationPreviewMs_ = durationMs;
    notifyListeners();
}

// Raises the revision on every call, even for equal clips, and leaves the committed timeline and
// changed() out of it.
void ProjectState::setOverlayPreviewClips(std::optional<std::vector<OverlayClip>> clips) {
    overlayPreviewClips_ = std::move(clips);
    overlayPreviewRevision.setValue(overlayPreviewRevision.value() + 1);
}

ProjectState::WorkspaceCallbacks ProjectState::WorkspaceCallbacks::over(MediaImportService& imports, PreviewService& preview) {
    WorkspaceCallbacks c;
    c.seekTimelineMsCallback = [&preview](double timelineMs) { return preview.seekTimelineMs(timelineMs); };
    c.requestTimelinePreviewSeekCallback = [&preview](double timelineMs) { preview.requestTimelinePreviewSeek(timelineMs); };
    c.pausePlaybackCallback = [&preview] { return preview.pausePlayback(); };
    c.togglePlayPauseCallback = [&preview] { return preview.togglePlayPause(); };
    c.addVideoPathsCallback = [&imports](QStringList paths, std::optional<VideoImportPlacement> placement) {
        return imports.addVideoPaths(std::move(paths), placement);
    };
    c.addAudioPathsCallback = [&imports](QStringList paths) { return imports.addAudioPaths(std::move(paths)); };
    c.removeClipCallback = [&preview](const QString& clipId) { preview.removeClip(clipId); };
    c.reloadLoadedProjectMediaCallback = [&preview] { return preview.reloadLoadedProjectMedia(); };
    c.reloadTimelinePlaylistForEditedClipsCallback = [&preview] { return preview.reloadTimelinePlaylistForEditedClips(); };
    c.requestAudioPreviewSyncCallback = [&preview](bool hardSync) { return preview.requestAudioPreviewSync(hardSync); };
    return c;
}

// Replaces the whole set, including one installed by another owner.
void ProjectState::installWorkspaceCallbacks(WorkspaceCallbacks callbacks, const void* owner) {
    workspaceCallbacks_ = std::move(callbacks);
    workspaceOwner_ = owner;
}

void ProjectState::clearWorkspaceCallbacks(const void* owner) {
    // Covers a handover: when workspace B installs before A is torn down, A's late clear carries
    // the wrong owner and leaves B's operations in place.
    if (owner != workspaceOwner_) return;
    workspaceCallbacks_ = {};
    workspaceOwner_ = nullptr;
}

// Each request holds a copy of the operation it was made to: a new installation during the wait does
// not reach it.
QCoro::Task<> ProjectState::seekPreview(double timelineMs) {
    if (auto seek = workspaceCallbacks_.seekTimelineMsCallback) co_await seek(timelineMs);
}

void ProjectState::requestTimelinePreviewSeek(double timelineMs) {
    if (auto request = workspaceCallbacks_.requestTimelinePreviewSeekCallback) request(timelineMs);
}

QCoro::Task<> ProjectState::pausePreview() {
    if (auto pause = workspaceCallbacks_.pausePlaybackCallback) co_await pause();
}

QCoro::Task<> ProjectState::togglePlayback() {
    if (auto toggle = workspaceCallbacks_.togglePlayPauseCallback) co_await toggle();
}

QCoro::Task<> ProjectState::syncAudioPreview() {
    // The argument always asks for a hard sync.
    if (auto sync = workspaceCallbacks_.requestAudioPreviewSyncCallback) co_await sync(true);
}

QCoro::Task<> ProjectState::reloadProjectMedia() {
    if (auto reload = workspaceCallbacks_.reloadLoadedProjectMediaCallback) co_await reload();
}

QCoro::Task<> ProjectState::reloadPreviewPlaylist() {
    if (auto reload = workspaceCallbacks_.reloadTimelinePlaylistForEditedClipsCallback) co_await reload();
}

QCoro::Task<> ProjectState::addVideoPaths(const QStringList& paths, std::optional<VideoImportPlacement> placement) {
    // A QCoro task starts running at once, and the operation takes the list by value, so the
    // caller's list is copied before the first wait and may be a temporary.
    if (auto add = workspaceCallbacks_.addVideoPathsCallback) co_await add(paths, placement);
}

QCoro::Task<> ProjectState::addAudioPaths(const QStringList& paths) {
    if (auto add = workspaceCallbacks_.addAudioPathsCallback) co_await add(paths);
}

void ProjectState::dispose() {
    // The list is of base pointers because the notifiers carry different value types.
    for (ValueNotifierBase* n : std::initializer_list<ValueNotifierBase*>{&playheadNotifier, &editRevision,
                                                                          &viewRevision, &overlayPreviewRevision})
        n->disconnect();
    // The null receiver and method cut every connection to changed(), whoever made it. Setters
    // still work afterwards, only unheard.
    disconnect(this, &ProjectState::changed, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Document changes outside the timeline

void ProjectState::setProjectName(const QString& name) {
    // Setting the same name again counts no edit. A new name counts as one but records no undo
    // step.
    if (name == projectName_) return;
    projectName_ = name;
    markEdited();
    notifyListeners();
}

void ProjectState::setAssets(std::vector<MediaAsset> assets) {
    assets_ = std::make_shared<const std::vector<MediaAsset>>(std::move(assets));
}

// The pointer must not be null, as gpsTelemetryByAssetId() dereferences it.
void ProjectState::setGpsTelemetry(std::shared_ptr<const GpsTelemetryMap> telemetry) {
    gpsTelemetry_ = std::move(telemetry);
    ++gpsTelemetryRevision_;
    // The cached datasets belong to the former telemetry, so they go with it.
    gpsDatasetCache_.clear();
}

// Returns false and changes nothing for an unknown id. Otherwise it commits even when the change
// hands back an equal clip, so callers that want no empty undo step have to compare first.
bool ProjectState::commitClip(const QString& clipId, const std::function<VideoClip(const VideoClip&)>& change,
                              CommitOptions options) {
    const VideoClip* clip = videoClipById(clipId);
    if (!clip) return false;
    // The installed timeline is const and may be shared with snapshots and documents, so the edit
    // is made on a copy.
    Timeline next = *timeline_;
    for (auto& c : next.videoClips)
        if (c.clipId == clipId) {
            c = change(c);
            break;
        }
    applyTimeline(std::move(next), options);
    return true;
}

}  // namespace kestrovan
