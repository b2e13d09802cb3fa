// Bringing media into the open project: the video picker, desktop drops, the video and audio imports,
// the probe of a new video file, and the background telemetry load with its GPS match prompts.

#include "app/widgets/workspace/workspace_media_import.h"

#include "app/audio/ffmpeg_report_parsers.h"
#include "app/audio/media_stream_probe.h"
#include "app/insta360/insta360_companion_files.h"
#include "app/insta360/insta360_container_probe.h"
#include "app/insta360/insta360_source_path.h"
#include "app/spherical/gopro_max_container_probe.h"
#include "app/spherical/spherical_container_probe.h"
#include "app/state/project_asset_info_store.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/telemetry/mp4_box_reader.h"
#include "app/util/background_task.h"
#include "app/util/rotation_degrees.h"
#include "app/widgets/workspace/workspace_hub.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <qcoro/qcoroprocess.h>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// An empty path and a folder both count as absent, so callers can pass a picker's or a drop's path
// without a check of their own.
bool importFileExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// What a camera container tells about a new file beyond its picture.
struct ContainerFacts {
    std::optional<Insta360AssetInfo> insta360;  // kept only for a 360 recording or one with a trailer
    std::optional<SphericalAssetInfo> spherical;
    double durationMs = 0;                      // the container's own, when the movie box gave none
};

// The duration is handed on even when the asset info is dropped: an .insv that is neither a 360
// recording nor carries a trailer still gets its length from here when the import found none
// elsewhere.
QCoro::Task<ContainerFacts> probeInsta360Container(QString path) {
    QCoro::Task<Insta360ContainerProbeResult> probing = Insta360ContainerProbe::probe(path);
    const Insta360ContainerProbeResult probed = co_await std::move(probing);
    ContainerFacts facts;
    facts.durationMs = probed.durationMs;
    const Insta360AssetInfo info = probed.toAssetInfo();
    if (info.kind == Insta360SourceKind::sphericalInsv || info.hasInstTrailer) facts.insta360 = info;
    co_return facts;
}

QCoro::Task<ContainerFacts> probeGoProMaxContainer(QString path) {
    QCoro::Task<GoProMaxContainerProbeResult> probing = GoProMaxContainerProbe::probe(path);
    const GoProMaxContainerProbeResult probed = co_await std::move(probing);
    // The values follow the field order of ContainerFacts: no Insta360 info, the spherical info,
    // then the duration.
    co_return ContainerFacts{std::nullopt, probed.toSphericalAssetInfo(), probed.durationMs};
}

QCoro::Task<ContainerFacts> probeSphericalContainer(QString path) {
    QCoro::Task<SphericalContainerProbeResult> probing = SphericalContainerProbe::probe(path);
    const SphericalContainerProbeResult probed = co_await std::move(probing);
    // The 0 stands for "no duration from this container", so an import whose other probes found no
    // length keeps 0 for these files.
    co_return ContainerFacts{std::nullopt, probed.toSphericalAssetInfo(), 0};
}

// The camera containers, one row each. Each row knows its files by extension, so at most one probe
// reads a file: `probe` describes a new file, `refresh` brings a stored asset's facts up to date
// through the project (it does nothing when the asset already holds what the probe finds).
struct ContainerProbeRow {
    QStringList extensions;  // lower case, with the dot
    QCoro::Task<ContainerFacts> (*probe)(QString path);
    QCoro::Task<MediaAsset> (*refresh)(MediaAsset asset, AssetInfoStore& store);
};

// Compares in lower case, so "CLIP.INSV" finds the ".insv" row. The rows are static, which keeps
// the returned pointer valid across a caller's co_await. Null means that no container probe
// applies, and callers then go on with the plain video facts.
const ContainerProbeRow* containerProbeFor(const QString& path) {
    static const std::vector<ContainerProbeRow> rows{
        {{QStringLiteral(".insv")}, &probeInsta360Container, &applyInsta360ContainerProbe},
        {{QStringLiteral(".360")}, &probeGoProMaxContainer, &applyGoProMaxProbe},
        {{QStringLiteral(".mp4"), QStringLiteral(".mov"), QStringLiteral(".m4v")}, &probeSphericalContainer,
         &applySphericalContainerProbe},
    };
    const QString lower = path.toLower();
    for (const ContainerProbeRow& row : rows)
        for (const QString& extension : row.extensions)
            if (lower.endsWith(extension)) return &row;
    return nullptr;
}

// The project id is part of the key because the same asset id in another project must not count as
// checked. The line break keeps the two parts apart: "ab" with "c" and "a" with "bc" would
// otherwise give one key.
QString assetFactsKey(const ProjectState& project, const QString& assetId) { return project.projectId() + QLatin1Char('\n') + assetId; }

// Backslashes become slashes first, so "C:\clips\a.mp4" gives "a.mp4" on every platform. A path
// without a separator comes back whole.
QString fileNameOf(const QString& path) {
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return normalized.section(QLatin1Char('/'), -1);
}

}  // namespace

WorkspaceMediaImport::WorkspaceMediaImport(WorkspaceHub& hub, const WorkspaceParts& parts) : hub_(hub), parts_(parts) {}

// The flag is shared with the tokens that suspended steps hold. Clearing it here is how they
// learn, after their wait, that this object's members may no longer be touched.
WorkspaceMediaImport::~WorkspaceMediaImport() { *alive_ = false; }

// Pairs the workspace's flag with this object's own. A coroutine takes the token before its first
// wait and tests it before it reads any member again.
WorkspaceMediaImport::Life WorkspaceMediaImport::lifeToken() const { return {hub_.aliveToken(), alive_}; }

// Checks three things: the state object still exists, it is still the bound one, and it still
// holds the project with that id. The id matters because a bound object could have taken on
// another project during a wait. This reads hub_, so after a wait the life token has to be tested
// first.
bool WorkspaceMediaImport::onProject(const QPointer<ProjectState>& project, const QString& projectId) const {
    return project && hub_.held().project == project && project->projectId() == projectId;
}

// ---- Picker and drops

QCoro::Task<void> WorkspaceMediaImport::openVideoPickerNow() {
    auto alive = lifeToken();
    if (!hub_.services().pickVideoFile) co_return;
    std::optional<QString> path;
    try {
        QCoro::Task<std::optional<QString>> picking = hub_.services().pickVideoFile(hub_.dialogContext());
        path = co_await std::move(picking);
    } catch (...) {
        // The error is taken while the handler is active, so that both the report and the message
        // can use it. The report goes out even when the workspace is off screen; the message needs
        // it mounted.
        const std::exception_ptr error = std::current_exception();
        if (!*alive) co_return;
        hub_.reportCapturedFailure(error, FailureOperation::mediaImport);
        qWarning("Video picker failed: %s", qPrintable(exceptionText(error)));
        if (hub_.isMounted()) hub_.showMessage(QStringLiteral("Could not open file picker: ") + exceptionText(error));
        co_return;
    }
    // No path means that the user closed the picker, which ends the step without a message.
    if (!*alive || !path) co_return;
    if (!importFileExists(*path)) {
        if (hub_.isMounted()) hub_.showMessage(QStringLiteral("Selected file could not be read."));
        co_return;
    }
    if (!hub_.isMounted()) co_return;
    // The picked file goes to the studio state, not through the import methods below. Without a
    // bound studio state nothing happens.
    if (StudioState* studio = hub_.held().studio) studio->setVideo(*path);
}

// Filters the whole drop before importing. In a mixed drop the unsuitable files are left out
// without a word, and the hint appears when nothing usable remains. After the last wait no member
// is read, so this step holds no token.
QCoro::Task<void> WorkspaceMediaImport::handleDroppedFiles(QStringList paths) {
    QStringList kept;
    for (const QString& path : paths)
        if (isImportableVideoPath(path) && importFileExists(path)) kept << path;
    if (kept.isEmpty()) {
        if (hub_.isMounted()) hub_.showMessage(QStringLiteral("Drop a video file (MP4, MOV, M4V, INSV, or GoPro .360) to open it."));
        co_return;
    }
    QCoro::Task<void> adding = addVideoPaths(kept, std::nullopt);
    co_await std::move(adding);
}

// ---- Video import

QCoro::Task<> WorkspaceMediaImport::addVideoPaths(QStringList paths, std::optional<VideoImportPlacement> placement) {
    auto alive = lifeToken();
    // The batch belongs to the project open now; once another one opens, the rest is dropped.
    const QPointer<ProjectState> project(hub_.held().project);
    // Without a project the id stays empty and stillOn() turns false at the first check, so the
    // batch ends before anything is imported.
    const QString projectId = project ? project->projectId() : QString();
    // The life token comes first because onProject() reads members. The captured references point
    // at locals of this coroutine's frame, which live on through its waits.
    const auto stillOn = [&] { return *alive && onProject(project, projectId); };
    // The path is a copy because the resolved one replaces it. If resolving throws, the assignment
    // never happens and the path as given is used.
    for (QString path : paths) {
        // The camera path is resolved here once; every later step of this import works on it.
        try {
            QCoro::Task<QString> resolving = resolveInsta360SourcePath(path);
            path = co_await std::move(resolving);
        } catch (...) {
        }
        if (!stillOn()) co_return;
        // Tested after resolving, since the resolved path may name another file than the one
        // passed in. One bad entry is skipped and the batch goes on.
        if (!isImportableVideoPath(path) || !importFileExists(path)) continue;
        // One ffmpeg report answers the audio-only question and then serves the video probe.
        std::optional<QString> report;
        if (isMp4OrMovPath(path)) {
            QCoro::Task<std::optional<QString>> reading = readFfmpegReport(path);
            report = co_await std::move(reading);
            if (!stillOn()) co_return;
        }
        // A movie file that holds just sound becomes an audio clip. It does not move the video
        // placement, so the next video lands where this one would have.
        if (report && isAudioOnlyMediaReport(path, *report)) {
            QCoro::Task<void> importing = addAudioPaths({path});
            co_await std::move(importing);
            if (!stillOn()) co_return;
            continue;
        }
        // Moves the placement to the end of the clip just added, on the same track. A clip that
        // starts at 10000 ms and uses its source from 2000 to 8000 puts the next one at 10000 +
        // 6000 = 16000. The max keeps a clip whose out point lies before its in point from pulling
        // the next one backwards. Without a placement the project chooses the position for each
        // file.
        const auto advancePast = [&](const VideoClip* clip) {
            if (!clip || !placement) return;
            placement = VideoImportPlacement{placement->trackIndex,
                                             clip->timelineStartMs + std::max(0.0, clip->sourceOutMs - clip->sourceInMs)};
        };
        // With no file open, the clip is imported first and the player then loads the project's
        // media. The question is asked anew for each path, so once that reload has opened a file,
        // the rest of the batch takes the other branch.
        if (!parts_.player().currentFilePath()) {
            QCoro::Task<std::optional<QString>> importing = importCameraFile(path, placement, report);
            const std::optional<QString> clipId = co_await std::move(importing);
            if (!stillOn()) co_return;
            if (!clipId) continue;
            advancePast(project->videoClipById(*clipId));
            QCoro::Task<void> reloading = parts_.player().reloadLoadedProjectMedia();
            co_await std::move(reloading);
            if (!stillOn()) co_return;
        } else {
            QCoro::Task<void> adding = addVideoToOpenMedia(path, placement, report);
            co_await std::move(adding);
            if (!stillOn()) co_return;
        }
    }
}

// `placement` refers to a local of the calling coroutine and is moved on for its next file. The
// caller therefore has to await this task to its end; started as background work, it could write
// to a frame that is gone.
QCoro::Task<void> WorkspaceMediaImport::addVideoToOpenMedia(QString path, std::optional<VideoImportPlacement>& placement,
                                                           std::optional<QString> ffmpegReport) {
    auto alive = lifeToken();
    const QPointer<ProjectState> project(hub_.held().project);
    if (!project) co_return;
    const QString projectId = project->projectId();
    // A file can be open in the player while the timeline has no clips. It is imported first, so
    // that it has its own clip ahead of the new file, and the player is told which clip its open
    // file now belongs to.
    if (const std::optional<QString> openFile = parts_.player().currentFilePath(); openFile && project->timeline().videoClips.empty()) {
        QCoro::Task<std::optional<QString>> importing = importVideoFile(*openFile, std::nullopt);
        const std::optional<QString> heldClip = co_await std::move(importing);
        if (!*alive || !onProject(project, projectId)) co_return;
        if (heldClip) parts_.player().adoptOpenFileClip(*heldClip);
    }
    // Counted after the open file's own import, so a difference later comes from the new path. If
    // that path was already in the project, importCameraFile returns the existing clip, the count
    // stays the same and no playlist reload is asked for.
    const size_t before = project->timeline().videoClips.size();
    QCoro::Task<std::optional<QString>> importing = importCameraFile(path, placement, ffmpegReport);
    const std::optional<QString> clipId = co_await std::move(importing);
    if (!*alive || !onProject(project, projectId)) co_return;
    const VideoClip* clip = clipId ? project->videoClipById(*clipId) : nullptr;
    if (clip && project->timeline().videoClips.size() != before) {
        // The player's playlist is rebuilt with the new clip (the reload waits while playback runs).
        parts_.composition().requestPlaylistReload();
    }
    // The batch lands end to end: the next file goes after the last clip of this one.
    if (placement) {
        // The path may have several clips, and the last in timeline order decides. It is looked up
        // again by id so that `last` points at the project's clip and not into the sorted
        // sequence, which may end with the loop. If no clip uses the path, the placement stays as
        // it was.
        const VideoClip* last = nullptr;
        for (const VideoClip& c : project->timeline().sortedVideoClips()) {
            const MediaAsset* asset = project->assetById(c.assetId);
            if (asset && asset->filePath == path) last = project->videoClipById(c.clipId);
        }
        if (last)
            placement = VideoImportPlacement{placement->trackIndex,
                                             last->timelineStartMs + std::max(0.0, last->sourceOutMs - last->sourceInMs)};
    }
}

// The entry for a single path that has not been resolved yet. It resolves the path as
// addVideoPaths does, then passes no ffmpeg report, so probeVideoFile decides for itself whether
// to run ffmpeg. Without a project the result is empty.
QCoro::Task<std::optional<QString>> WorkspaceMediaImport::importVideoFile(QString path, std::optional<VideoImportPlacement> placement) {
    auto alive = lifeToken();
    const QPointer<ProjectState> project(hub_.held().project);
    const QString projectId = project ? project->projectId() : QString();
    try {
        QCoro::Task<QString> resolving = resolveInsta360SourcePath(path);
        path = co_await std::move(resolving);
    } catch (...) {
    }
    if (!*alive || !onProject(project, projectId)) co_return std::nullopt;
    QCoro::Task<std::optional<QString>> importing = importCameraFile(path, placement, std::nullopt);
    co_return co_await std::move(importing);
}

// Expects a resolved path, because a file already in the project is recognised by comparing the
// stored path as text. Returns the id of the existing or the new clip, and nothing when the
// project changed during a wait or the new asset has no clip.
QCoro::Task<std::optional<QString>> WorkspaceMediaImport::importCameraFile(QString path, std::optional<VideoImportPlacement> placement,
                                                                          std::optional<QString> ffmpegReport) {
    auto alive = lifeToken();
    const QPointer<ProjectState> project(hub_.held().project);
    if (!project) co_return std::nullopt;
    const QString projectId = project->projectId();
    const auto stillOn = [&] { return *alive && onProject(project, projectId); };

    // Already in the project: refresh its 360 information and reload its telemetry when needed.
    for (const VideoClip& clip : project->timeline().videoClips) {
        const MediaAsset* stored = project->assetById(clip.assetId);
        if (!stored || stored->filePath != path) continue;
        // Copied before the wait, because the timeline may change meanwhile and leave `clip` and
        // `stored` dangling. For the same reason each way out after the wait returns instead of
        // continuing the loop.
        const QString clipId = clip.clipId;
        QCoro::Task<MediaAsset> refreshing = refreshAssetFacts(*stored);
        const MediaAsset asset = co_await std::move(refreshing);
        if (!stillOn()) co_return std::nullopt;
        // Comes after the refresh, which may be what found out that the asset is spherical.
        if (asset.isSpherical()) project->ensureSphericalSettings(clipId);
        parts_.player().queueThumbnail(asset);
        if (TelemetryState* telemetry = hub_.held().telemetry; telemetry && shouldReextractTelemetry(asset, *telemetry))
            hub_.backgroundWork().run(loadImportedVideoTelemetry(asset.assetId, asset.filePath, asset, std::nullopt), "Loading imported telemetry");
        co_return clipId;
    }

    // The general probe gives size, rotation, length and recording start; the container probe
    // after it adds the 360 facts. If the container probe throws, `container` stays empty and the
    // file is imported as an ordinary video.
    QCoro::Task<VideoProbe> probing = probeVideoFile(path, ffmpegReport);
    const VideoProbe probe = co_await std::move(probing);
    if (!stillOn()) co_return std::nullopt;
    ContainerFacts container;
    if (const ContainerProbeRow* row = containerProbeFor(path)) {
        ++containerProbeRuns_;
        try {
            QCoro::Task<ContainerFacts> reading = row->probe(path);
            container = co_await std::move(reading);
        } catch (...) {
        }
    }
    if (!stillOn()) co_return std::nullopt;
    double durationMs = probe.durationMs;
    // Written as a negation so that a NaN also falls back to the container's length, not just 0 or
    // a negative value.
    if (!(durationMs > 0)) durationMs = container.durationMs;
    const QFileInfo info(path);
    const int64_t sizeBytes = info.size();
    const int64_t mtimeMs = info.lastModified().toMSecsSinceEpoch();
    placementsAsked_.push_back(placement);
    // No wait lies between the last project check and this call, so the asset goes into the
    // project that the import began with. Keep any new co_await above that check.
    const MediaAsset asset = project->addVideoAsset(path, probe.width, probe.height, probe.rotation, durationMs, sizeBytes, mtimeMs,
                                                    probe.recordingStartEpochMs, container.insta360, container.spherical, placement);
    // The facts were read a moment ago, so the file is marked as checked and the next
    // refreshAssetFacts does not probe it again.
    noteAssetFactsCurrent(asset);
    parts_.player().queueThumbnail(asset);
    if (probe.ffmpegSkipped) {
        // Playback kept ffmpeg from running: the recording start is read once playback stops.
        deferredProbeAssetIds_.insert(asset.assetId);
    }
    // GPS tracks inside videos whose telemetry is already loaded are entered into the project
    // first. The match search below works on the project's GPS assets, so in the other order it
    // could miss them.
    if (TelemetryState* telemetry = hub_.held().telemetry) {
        for (const MediaAsset& other : project->assets()) {
            if (const std::optional<TelemetryDataset> dataset = telemetry->datasetForAsset(other.assetId))
                project->upsertEmbeddedVideoGps(*dataset, other);
        }
    }
    // Looked up now and handed to the background load, which otherwise searches for itself.
    const std::vector<GpsTelemetryMatch> matches = project->gpsMatchesForVideoAsset(asset.assetId);
    hub_.backgroundWork().run(loadImportedVideoTelemetry(asset.assetId, path, asset, matches), "Loading imported telemetry");
    std::optional<QString> clipId;
    // The first clip of the asset in timeline order is the one returned, and the one that gets
    // spherical settings here.
    for (const VideoClip& clip : project->timeline().sortedVideoClips()) {
        if (clip.assetId != asset.assetId) continue;
        clipId = clip.clipId;
        if (asset.isSpherical()) project->ensureSphericalSettings(clip.clipId);
        break;
    }
    co_return clipId;
}

// ---- The stored facts of the project's assets

bool WorkspaceMediaImport::assetFactsCurrent(const MediaAsset& asset) const {
    // An asset counts as current when this object checked it in the bound project and its file
    // still has the same path, size and modification time. A file replaced on disk or an asset
    // moved to another path is therefore probed again.
    const ProjectState* project = hub_.held().project;
    if (!project) return false;
    const auto known = factsCheckedAssets_.find(assetFactsKey(*project, asset.assetId));
    return known != factsCheckedAssets_.end() && known->second == AssetFileStamp::of(asset.filePath);
}

void WorkspaceMediaImport::noteAssetFactsCurrent(const MediaAsset& asset) {
    // Files the stamp under the project bound now, so a caller that has waited must first make
    // sure that the project is still the one it started with.
    if (const ProjectState* project = hub_.held().project)
        factsCheckedAssets_[assetFactsKey(*project, asset.assetId)] = AssetFileStamp::of(asset.filePath);
}

// Reads the file system at each call; it is the comparison with an earlier stamp that reveals a
// change.
WorkspaceMediaImport::AssetFileStamp WorkspaceMediaImport::AssetFileStamp::of(const QString& path) {
    const QFileInfo info(path);
    return {path, info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// Takes the asset by value, because a pointer into the project might not survive the wait. The
// changed facts reach the project through the store, and the returned copy carries them too. When
// nothing had to be probed, or the probe threw, the asset comes back as it was given.
QCoro::Task<MediaAsset> WorkspaceMediaImport::refreshAssetFacts(MediaAsset asset) {
    auto alive = lifeToken();
    const QPointer<ProjectState> project(hub_.held().project);
    if (!project || assetFactsCurrent(asset)) co_return asset;
    const QString projectId = project->projectId();
    if (const ContainerProbeRow* row = containerProbeFor(asset.filePath)) {
        // Lives in this coroutine's frame because the probe uses it by reference throughout the
        // wait.
        ProjectAssetInfoStore store(*project);
        ++containerProbeRuns_;
        // The probe's task is named: GCC 12 may destroy a by-value argument inside co_await twice.
        try {
            QCoro::Task<MediaAsset> refreshing = row->refresh(asset, store);
            asset = co_await std::move(refreshing);
        } catch (...) {
        }
        // Leaves before the note below, which would otherwise mark the asset as checked under
        // whichever project is bound by then.
        if (!*alive || !onProject(project, projectId)) co_return asset;
    }
    // Also reached when the probe threw or when no probe fits the extension. Such a file is not
    // tried again until its path, size or modification time changes.
    noteAssetFactsCurrent(asset);
    co_return asset;
}

// Not a coroutine itself: it hands back the other overload's task, and the path moves into that
// task's own frame.
QCoro::Task<std::optional<QString>> WorkspaceMediaImport::importVideoFile(QString path) {
    return importVideoFile(std::move(path), std::nullopt);
}

// Works in two passes: first the paths, then the facts. `project` must not be null and should be
// the bound one, since the fact checks go through the hub's project. False means that the
// workspace or the project went away during a wait, true that both passes finished.
QCoro::Task<bool> WorkspaceMediaImport::refreshProjectAssets(ProjectState* project) {
    auto alive = lifeToken();
    QPointer<ProjectState> guard(project);
    const auto stillHere = [&] { return *alive && guard; };
    // A copy of the clips, so that edits to the timeline during the waits do not disturb the
    // loops. Each asset is looked up again by id, and one that has since been removed is skipped.
    const std::vector<VideoClip> sorted = project->timeline().sortedVideoClips();
    // Proxies that the native preview made stand for their camera file; a path resolved before stays.
    std::map<QString, QString> movedPaths;
    for (const VideoClip& clip : sorted) {
        const MediaAsset* asset = project->assetById(clip.assetId);
        // Clips cut from one asset share its path, so an asset already found to have moved is not
        // resolved again. An asset whose facts are current is left alone as well.
        if (!asset || !importFileExists(asset->filePath) || movedPaths.count(asset->assetId) || assetFactsCurrent(*asset)) continue;
        // Path and id are copied because the asset pointer may be stale after the wait.
        const QString path = asset->filePath;
        const QString assetId = asset->assetId;
        QString resolved = path;
        try {
            QCoro::Task<QString> resolving = resolveInsta360SourcePath(path);
            resolved = co_await std::move(resolving);
        } catch (...) {
        }
        if (!stillHere()) co_return false;
        // The new path is taken if it differs and its file is there; otherwise the asset keeps the
        // path that is known to exist.
        if (resolved != path && importFileExists(resolved)) movedPaths[assetId] = resolved;
    }
    // Applied before the second pass, because refreshAssetFacts picks its probe by the extension
    // of the stored path and stamps that same file.
    if (!movedPaths.empty()) project->setAssetFilePaths(movedPaths);
    for (const VideoClip& clip : sorted) {
        const MediaAsset* stored = project->assetById(clip.assetId);
        if (!stored || !importFileExists(stored->filePath)) continue;
        QCoro::Task<MediaAsset> refreshing = refreshAssetFacts(*stored);
        // The result is not needed, since the refresh writes to the project itself. A second clip
        // of the same asset costs little, as its facts are current by then.
        co_await std::move(refreshing);
        if (!stillHere()) co_return false;
    }
    co_return true;
}

// Lays the report over what the movie box gave. Duration and size are replaced when the report has
// them, the recording start is set in any case, and the rotation is taken from the report if the
// box gave 0.
void WorkspaceMediaImport::applyFfmpegReport(VideoProbe& probe, const QString& report) {
    probe.recordingStartEpochMs = parseFfmpegCreationTime(report);
    if (probe.rotation == 0) probe.rotation = normalizeRotation(parseFfmpegRotationDegrees(report), RotationSnap::quarterTurn);
    static const QRegularExpression duration(QStringLiteral("Duration:\\s*(\\d+):(\\d+):(\\d+(?:\\.\\d+)?)"));
    const QRegularExpressionMatch d = duration.match(report);
    // "Duration: 01:02:03.50" becomes 3600000 + 120000 + 3500 = 3723500 ms. Without a match the
    // earlier duration stays.
    if (d.hasMatch())
        probe.durationMs = d.captured(1).toDouble() * 3600000 + d.captured(2).toDouble() * 60000 + d.captured(3).toDouble() * 1000;
    // At least two digits are required before the x, so a codec tag such as "0x31637661" in the
    // same line is not taken for a picture size, while "1920x1080" is. The dot does not cross line
    // ends, which keeps the search within the video stream's line.
    static const QRegularExpression size(QStringLiteral("Video:.*?(\\d{2,5})x(\\d{2,5})"));
    const QRegularExpressionMatch s = size.match(report);
    if (s.hasMatch()) {
        probe.width = s.captured(1).toInt();
        probe.height = s.captured(2).toInt();
    }
}

// A missing service, a failed run and an empty answer all come back as no report, so callers have
// one case to handle. After the wait it touches nothing but its own local.
QCoro::Task<std::optional<QString>> WorkspaceMediaImport::readFfmpegReport(QString path) {
    if (!hub_.services().runFfmpegInfo) co_return std::nullopt;
    std::optional<QString> report;
    try {
        QCoro::Task<std::optional<QString>> running = hub_.services().runFfmpegInfo(path);
        report = co_await std::move(running);
    } catch (...) {
    }
    co_return report;
}

// Goes from cheap to costly: the movie box is read directly, then a report already at hand is
// used, and ffmpeg runs last. Each step starts from the values of the one before, so a missing
// report still leaves the box's facts.
QCoro::Task<WorkspaceMediaImport::VideoProbe> WorkspaceMediaImport::probeVideoFile(QString path, std::optional<QString> ffmpegReport) {
    auto alive = lifeToken();
    VideoProbe probe;
    try {
        if (const std::optional<QByteArray> moov = readMp4MoovBox(path)) {
            const Mp4MoovMetadata metadata = Mp4MoovMetadata::parse(*moov);
            probe.durationMs = metadata.durationMs;
            probe.width = metadata.width;
            probe.height = metadata.height;
            probe.rotation = normalizeRotation(metadata.rotationDegrees, RotationSnap::quarterTurn);
        }
    } catch (...) {
        // Drops values that were filled in before the failure, so that the tests below do not take
        // a half-read box for a complete one.
        probe = {};
    }
    // A report the import already read costs nothing more, even while playing.
    if (ffmpegReport) {
        applyFfmpegReport(probe, *ffmpegReport);
        co_return probe;
    }
    const ProjectState* project = hub_.held().project;
    const bool playing = parts_.player().playerPlaying() || (project && project->isPlaying());
    // ffmpeg is put off during playback if the box gave length, width and height. If one of them
    // is missing it runs even then, because the asset would otherwise be created without it.
    if (playing && probe.durationMs > 0 && probe.width > 0 && probe.height > 0) {
        probe.ffmpegSkipped = true;
        co_return probe;
    }
    QCoro::Task<std::optional<QString>> reading = readFfmpegReport(path);
    const std::optional<QString> report = co_await std::move(reading);
    if (!*alive || !report) co_return probe;
    applyFfmpegReport(probe, *report);
    co_return probe;
}

// Once playback has stopped, the imports that skipped ffmpeg get their recording start.
void WorkspaceMediaImport::runDeferredProbes() {
    // While something still plays, the waiting ids stay in the set for a later call.
    if (deferredProbeAssetIds_.isEmpty() || parts_.player().playerPlaying()) return;
    if (const ProjectState* project = hub_.held().project; !project || project->isPlaying()) return;
    // The set is emptied before any work starts, so imports made from now on collect in a fresh
    // one.
    const QSet<QString> ids = std::exchange(deferredProbeAssetIds_, {});
    for (const QString& assetId : ids) {
        if (probedLaterAssetIds_.contains(assetId)) continue;
        // Marked before the lookup and before the result is known, so each asset gets one late
        // probe at most, even if that probe finds nothing.
        probedLaterAssetIds_.insert(assetId);
        const MediaAsset* asset = hub_.held().project->assetById(assetId);
        if (!asset) continue;
        hub_.backgroundWork().run(probeCreationTimeLater(assetId, asset->filePath), "Reading the recording start");
    }
}

QCoro::Task<void> WorkspaceMediaImport::probeCreationTimeLater(QString assetId, QString path) {
    auto alive = lifeToken();
    QPointer<ProjectState> project(hub_.held().project);
    if (!project || !hub_.services().runFfmpegInfo) co_return;
    const QString projectId = project->projectId();
    QCoro::Task<std::optional<QString>> reading = readFfmpegReport(path);
    const std::optional<QString> report = co_await std::move(reading);
    if (!*alive || !hub_.isMounted() || !onProject(project, projectId) || !report) co_return;
    const std::optional<int64_t> start = parseFfmpegCreationTime(*report);
    const MediaAsset* asset = project->assetById(assetId);
    // A start that became known meanwhile is not overwritten, and an asset whose file path changed
    // does not receive the old file's time.
    if (!start || !asset || asset->filePath != path || asset->recordingStartEpochMs) co_return;
    // `updated` is used from here on, because replacing the asset may invalidate the pointer into
    // the project.
    const MediaAsset updated = asset->copyWith({.recordingStartEpochMs = *start});
    project->replaceMediaAsset(updated);
    TelemetryState* telemetry = hub_.held().telemetry;
    if (!telemetry) co_return;
    const auto isCurrent = [this, alive, project, projectId, assetId, path] {
        return *alive && importIsCurrent(project, projectId, assetId, path, [] { return true; });
    };
    // With the recording start stored, the GPS matches are searched again. The user is asked if
    // the video has no GPS points of its own loaded.
    const std::optional<TelemetryDataset> dataset = telemetry->datasetForAsset(assetId);
    if (!dataset || dataset->gps.empty()) {
        QCoro::Task<void> offering = offerMatchingGpsForVideo(updated, isCurrent, project->gpsMatchesForVideoAsset(assetId));
        co_await std::move(offering);
    }
}

bool WorkspaceMediaImport::isImportableAudioPath(const QString& path) {
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // Everything after the last dot counts as the extension, even when that dot sits in a folder
    // name: "a.b/clip" gives "b/clip", which is not in the set. The set includes mp4 and mov
    // because addVideoPaths sends sound-only movie files here.
    if (dot < 0) return false;
    static const QSet<QString> extensions{"wav", "aiff", "aif", "flac", "mp3", "aac", "m4a",
                                          "mp4", "mov", "ogg", "oga", "opus", "webm"};
    return extensions.contains(path.mid(dot + 1).toLower());
}

QCoro::Task<> WorkspaceMediaImport::addAudioPaths(QStringList paths) {
    auto alive = lifeToken();
    const QPointer<ProjectState> project(hub_.held().project);
    if (!project || paths.isEmpty()) co_return;
    const QString projectId = project->projectId();
    for (const QString& path : paths) {
        if (!isImportableAudioPath(path)) continue;
        std::optional<AudioClip> clip;
        try {
            QCoro::Task<std::optional<AudioClip>> importing = project->importAudioFile(path);
            clip = co_await std::move(importing);
        } catch (...) {
        }
        // The project is checked after each file, so the rest of the batch is dropped once another
        // project is open. A file that fails to import brings a message and the loop goes on.
        if (!*alive || !onProject(project, projectId)) co_return;
        if (!clip && hub_.isMounted())
            hub_.showMessage(QStringLiteral("Could not import audio from ") + path.section(QLatin1Char('/'), -1) +
                             QStringLiteral(". Check that the file has a decodable audio stream."));
    }
    // The audio preview is synced once, after the whole batch, at the place where the playhead
    // stands by then.
    if (!*alive || !hub_.isMounted()) co_return;
    const double at = hub_.held().project ? hub_.held().project->playheadMs() : 0;
    QCoro::Task<void> syncing = parts_.player().syncAudioPreview(at, true, true);
    co_await std::move(syncing);
}

// ---- Telemetry of an imported video and its GPS prompts

bool WorkspaceMediaImport::importIsCurrent(ProjectState* project, const QString& projectId, const QString& assetId,
                                          const QString& path, const std::function<bool()>& stillWanted) const {
    // Says whether the result of a long step still has a place to go. An empty stillWanted counts
    // as yes. The asset must still exist with the same path, so work for a removed or moved file
    // is dropped. Reads hub_, so callers test their life token first.
    if (!hub_.isMounted() || !project || hub_.held().project != project || project->projectId() != projectId) return false;
    if (stillWanted && !stillWanted()) return false;
    const MediaAsset* asset = project->assetById(assetId);
    return asset && asset->filePath == path;
}

QCoro::Task<void> WorkspaceMediaImport::loadImportedVideoTelemetry(QString assetId, QString path, MediaAsset asset,
                                                                  std::optional<std::vector<GpsTelemetryMatch>> existingMatches) {
    auto alive = lifeToken();
    QPointer<ProjectState> project(hub_.held().project);
    QPointer<TelemetryState> telemetry(hub_.held().telemetry);
    if (!project || !telemetry) co_return;
    const QString projectId = project->projectId();
    // Taken before the first wait, so that it describes this request. isCurrent combines it with
    // the project and asset checks and is asked again after each wait.
    const TelemetryState::Predicate stillWanted = telemetry->stillWantedCheck(assetId);
    const std::function<bool()> isCurrent = [this, alive, project, telemetry, projectId, assetId, path, stillWanted] {
        return *alive && telemetry && importIsCurrent(project, projectId, assetId, path, stillWanted);
    };
    if (!isCurrent()) co_return;

    std::optional<GpsAsset> embedded;
    bool ownGps = false;
    const bool sphericalInsv = asset.insta360 && asset.insta360->kind == Insta360SourceKind::sphericalInsv;
    if (!sphericalInsv) {
        // Without matches from the import, which is the case for a file that was already in the
        // project, they are searched here.
        std::vector<GpsTelemetryMatch> matches = existingMatches ? *existingMatches : project->gpsMatchesForVideoAsset(assetId);
        try {
            QCoro::Task<bool> loading = telemetry->loadDatasetForAsset(assetId, path);
            co_await std::move(loading);
        } catch (...) {
        }
        if (!isCurrent()) co_return;
        const std::optional<TelemetryDataset> dataset = telemetry->datasetForAsset(assetId);
        ownGps = dataset && !dataset->gps.empty();
        // On this path a dataset is passed on even without GPS points, while the .insv branch
        // below passes it on just when it has some.
        if (dataset) embedded = project->upsertEmbeddedVideoGps(*dataset, asset);
        telemetry->activateLoadedDataset(assetId, true);
        if (StudioState* studio = hub_.held().studio) studio->applyAutoSpeedometerMax(telemetry);
        if (!ownGps) {
            QCoro::Task<void> offering = offerMatchingGpsForVideo(asset, isCurrent, matches);
            co_await std::move(offering);
            if (!isCurrent()) co_return;
        }
    } else {
        const QStringList gpxFiles = Insta360CompanionFiles::sidecarGpxFiles(path);
        if (!gpxFiles.isEmpty()) {
            std::vector<QString> gpsAssetIds;
            for (const QString& gpx : gpxFiles) {
                try {
                    GpxImportOptions options;
                    // No staging clip is requested, because the imported tracks are attached to
                    // this video after the loop.
                    options.createStagingClip = false;
                    options.isCurrent = isCurrent;
                    QCoro::Task<std::optional<GpsAsset>> importing = project->importGpxFile(gpx, options);
                    const std::optional<GpsAsset> imported = co_await std::move(importing);
                    if (imported) gpsAssetIds.push_back(imported->assetId);
                } catch (...) {
                    // A GPX beside the video that cannot be read is skipped.
                }
                if (!isCurrent()) co_return;
            }
            // Attached in one call once all files are read, before the search for further matches
            // below, so that GPS bound here is not offered again.
            if (!gpsAssetIds.empty()) project->autoAttachGpsForVideoAsset(assetId, gpsAssetIds);
        }
        // The imports and the attaching may have changed the stored asset, so the current one
        // replaces the copy passed in. That copy stays in use if the lookup finds nothing.
        if (const MediaAsset* now = project->assetById(assetId)) asset = *now;
        try {
            // The length is passed in seconds: 90500 ms becomes 90.5.
            QCoro::Task<bool> loading = telemetry->loadInsta360Telemetry(assetId, path, asset.durationMs / 1000.0, asset.frameRate);
            co_await std::move(loading);
        } catch (...) {
        }
        if (!isCurrent()) co_return;
        const std::optional<TelemetryDataset> dataset = telemetry->datasetForAsset(assetId);
        ownGps = dataset && !dataset->gps.empty();
        if (ownGps) {
            embedded = project->upsertEmbeddedVideoGps(*dataset, asset);
            telemetry->activateLoadedDataset(assetId, true);
            if (StudioState* studio = hub_.held().studio) studio->applyAutoSpeedometerMax(telemetry);
        }
        if (!ownGps) {
            // Searched at this point and not taken from the import, since the GPX files just read
            // may have added matches.
            QCoro::Task<void> offering = offerMatchingGpsForVideo(asset, isCurrent, project->gpsMatchesForVideoAsset(assetId));
            co_await std::move(offering);
            if (!isCurrent()) co_return;
        }
    }
    if (embedded) {
        QCoro::Task<void> offering = offerVideoGpsToMatchingVideos(*embedded, assetId, isCurrent);
        co_await std::move(offering);
    }
    // Comes last, after the questions were answered, so that one save covers the telemetry and any
    // GPS attached on the way.
    if (isCurrent()) hub_.backgroundWork().run(parts_.session().autosave(true), "Saving the imported telemetry");
}

// The same GPS asset with both ends of the source range less than 1 ms apart counts as bound
// already. 1000.4 against 1000.9 is the same range, 1000 against 1001 is not. The tolerance
// absorbs rounding in the stored times.
bool WorkspaceMediaImport::gpsMatchAlreadyBound(const GpsTelemetryMatch& match, const VideoClip& clip) {
    if (!match.gpsAsset) return false;
    return std::any_of(clip.externalTelemetryBindings.begin(), clip.externalTelemetryBindings.end(), [&](const ExternalTelemetryBinding& b) {
        return b.gpsAssetId == match.gpsAsset->assetId && std::abs(b.videoSourceInMs - match.videoSourceInMs) < 1 &&
               std::abs(b.videoSourceOutMs - match.videoSourceOutMs) < 1;
    });
}

QString WorkspaceMediaImport::gpsSourcesQuestion(int n) {
    return QStringLiteral("Use %1 matching GPS %2 for this video?").arg(n).arg(n == 1 ? QStringLiteral("source") : QStringLiteral("sources"));
}

QString WorkspaceMediaImport::gpsVideosQuestion(const QString& name, int n) {
    return QStringLiteral("Use %1 for %2 matching %3?").arg(name).arg(n).arg(n == 1 ? QStringLiteral("video") : QStringLiteral("videos"));
}

namespace {

// Reads the clip afresh from the project, because bindings may have been added since the match was
// found. A match without a clip, or whose clip is gone, stays in the list.
std::vector<GpsTelemetryMatch> withoutBound(const std::vector<GpsTelemetryMatch>& matches, const ProjectState& project) {
    std::vector<GpsTelemetryMatch> out;
    for (const GpsTelemetryMatch& match : matches) {
        const VideoClip* clip = match.videoClip ? project.videoClipById(match.videoClip->clipId) : nullptr;
        if (clip && WorkspaceMediaImport::gpsMatchAlreadyBound(match, *clip)) continue;
        out.push_back(match);
    }
    return out;
}

}  // namespace

QCoro::Task<void> WorkspaceMediaImport::offerMatchingGpsForVideo(MediaAsset asset, std::function<bool()> isCurrent,
                                                                std::vector<GpsTelemetryMatch> matches) {
    auto alive = lifeToken();
    ProjectState* project = hub_.held().project;
    if (!isCurrent() || !project) co_return;
    if (TelemetryState* telemetry = hub_.held().telemetry) {
        // Asked again here although callers check too, because a dataset with GPS may have been
        // loaded since the matches were found. A video with its own GPS gets no question.
        const std::optional<TelemetryDataset> dataset = telemetry->datasetForAsset(asset.assetId);
        if (dataset && !dataset->gps.empty()) co_return;
    }
    matches = withoutBound(matches, *project);
    if (matches.empty() || !hub_.isMounted() || !hub_.services().askGpsMatch) co_return;
    // The question counts GPS sources, not matches: three matches that come from two tracks ask
    // about 2 sources.
    QSet<QString> gpsIds;
    for (const GpsTelemetryMatch& match : matches)
        if (match.gpsAsset) gpsIds.insert(match.gpsAsset->assetId);
    QCoro::Task<bool> asking = hub_.services().askGpsMatch(hub_.dialogContext(), matches, gpsSourcesQuestion(int(gpsIds.size())), *project);
    const bool agreed = co_await std::move(asking);
    // The dialog can stay open for long, so everything is checked again before the project is
    // changed. isCurrent also confirms that the bound project is still the one the question was
    // about, which is why it can be fetched from the hub afterwards.
    if (!*alive || !agreed || !hub_.isMounted() || !isCurrent()) co_return;
    hub_.held().project->attachGpsMatches(matches);
    hub_.showMessage(QStringLiteral("GPS combined with ") + fileNameOf(asset.filePath) + QStringLiteral("."));
}

// The reverse of offerMatchingGpsForVideo: one video's GPS track is offered to the other videos it
// matches. Videos that already have GPS points loaded are left out, as is the video that the track
// came from.
QCoro::Task<void> WorkspaceMediaImport::offerVideoGpsToMatchingVideos(GpsAsset gpsAsset, QString videoAssetId,
                                                                     std::function<bool()> isCurrent) {
    auto alive = lifeToken();
    ProjectState* project = hub_.held().project;
    if (!isCurrent() || !project) co_return;
    std::vector<GpsTelemetryMatch> matches;
    for (const GpsTelemetryMatch& match : project->gpsMatchesForGpsAsset(gpsAsset.assetId)) {
        // Matches without a video asset are dropped here, and the count of video ids below relies
        // on that when it reads videoAsset without a check.
        if (!match.videoAsset || match.videoAsset->assetId == videoAssetId) continue;
        if (TelemetryState* telemetry = hub_.held().telemetry) {
            const std::optional<TelemetryDataset> dataset = telemetry->datasetForAsset(match.videoAsset->assetId);
            if (dataset && !dataset->gps.empty()) continue;
        }
        matches.push_back(match);
    }
    matches = withoutBound(matches, *project);
    if (matches.empty() || !hub_.isMounted() || !hub_.services().askGpsMatch) co_return;
    QSet<QString> videoIds;
    for (const GpsTelemetryMatch& match : matches) videoIds.insert(match.videoAsset->assetId);
    // Counts videos, not clips: two matching clips cut from one video make 1. The same number
    // appears in the question and in the closing message.
    const int n = int(videoIds.size());
    const QString name = gpsAsset.displayName && !gpsAsset.displayName->isEmpty() ? *gpsAsset.displayName : fileNameOf(gpsAsset.filePath);
    QCoro::Task<bool> asking = hub_.services().askGpsMatch(hub_.dialogContext(), matches, gpsVideosQuestion(name, n), *project);
    const bool agreed = co_await std::move(asking);
    if (!*alive || !agreed || !hub_.isMounted() || !isCurrent()) co_return;
    hub_.held().project->attachGpsMatches(matches);
    hub_.showMessage(QStringLiteral("GPS combined with %1 matching %2.").arg(n).arg(n == 1 ? QStringLiteral("video") : QStringLiteral("videos")));
}

}  // namespace kestrovan
