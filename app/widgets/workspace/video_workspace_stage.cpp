// The workspace's side of the composition world (the calls it hands the composition part into the
// player and the native 360 preview) and the one place that decides what the stage shows.

#include "app/composition/preview_composition_controller.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/util/background_task.h"
#include "app/widgets/workspace/video_workspace_state.h"

namespace kestrovan {

namespace {

QString backgroundFallbackReason() { return QStringLiteral("video_background_fallback"); }

}  // namespace

std::unique_ptr<WorkspaceCompositionPreview> VideoWorkspaceState::makeCompositionWorld() {
    WorkspaceCompositionPreview::PlayerWorld player;
    player.player = [this] { return this->player(); };
    player.playing = [this] { return playerPlaying(); };
    player.setPlaying = [this](bool playing) { playerPreview_->setPlayerPlaying(playing); };
    player.mediaLoading = [this] { return mediaLoading(); };
    player.volume = [this] { return volume(); };
    player.timelineMs = [this] { return timelineMs(); };
    player.loadedClipIndex = [this] { return loadedClipIndex(); };
    player.seekTargetMs = [this] { return seekTargetMs(); };
    player.setSeekTargetMs = [this](std::optional<double> timelineMs) { playerPreview_->setSeekTargetMs(timelineMs); };
    player.nextSeekGeneration = [this] { return playerPreview_->beginSeekGeneration(); };
    player.seekGeneration = [this] { return seekGeneration(); };
    player.notePositionAt = [this](int64_t atMs) { playerPreview_->notePositionAt(atMs); };
    player.applyVolumes = [this] { return applyVolumes(); };
    player.seekTimelineMs = [this](double timelineMs) { return seekTimelineMs(timelineMs); };
    player.pausePlayback = [this] { return pausePlayback(); };
    player.syncAudioPreview = [this](double timelineMs, bool forcePause, bool hardSync) {
        return syncAudioPreview(timelineMs, forcePause, hardSync);
    };
    player.setPlaybackView = [this](int64_t positionMs, double timelineMs, bool publish) {
        setPlaybackView(positionMs, timelineMs, publish);
    };
    player.publishPlaybackViewThrottled = [this] { publishPlaybackViewThrottled(); };
    player.playlistFor = [this](const std::vector<VideoClip>& sorted) {
        const ProjectState* project = held_.project;
        return project ? playlistFor(sorted, *project) : std::vector<PreviewMediaItem>{};
    };
    player.playlistIndexOf = [this](const std::vector<VideoClip>& sorted, int clipIndex) { return playlistIndexOf(sorted, clipIndex); };
    player.openPlaylist = [this](std::vector<PreviewMediaItem> items, int index) { return openInPlayer(std::move(items), index, false); };
    player.adoptLoadedClip = [this](int index) {
        playerPreview_->setLoadedClipIndex(index);
        adoptClipAtIndex(index);
    };
    player.jumpToClip = [this](int index) { return jumpToClip(index); };

    WorkspaceCompositionPreview::NativeWorld native;
    native.assetId = [this] { return nativeAssetId(); };
    native.textureId = [this] { return nativeTextureId(); };
    native.opening = [this] { return nativeOpening(); };
    native.playHold = [this] { return nativePlayHold(); };
    native.trace = [this](const QString& line) { trace(line); };
    return std::make_unique<WorkspaceCompositionPreview>(*this, std::move(player), std::move(native));
}

// ---- The stage

StageSurface VideoWorkspaceState::buildPreviewSurface() {
    StageSurface surface;
    if (mediaLoading()) {
        surface.kind = StageSurfaceKind::spinner;
        return surface;
    }
    compositionWorld_->scheduleCompositionSync();
    if (compositionActive()) {
        surface.kind = StageSurfaceKind::composition;
        surface.textureId = compositionController()->session()->textureId;
        surface.aspect = compositionController()->sessionAspect();
        surface.key = QString::number(surface.textureId);
        return surface;
    }
    const StudioState* studio = held_.studio;
    if (!studio || !studio->videoPath() || studio->videoPath()->isEmpty()) {
        surface.kind = StageSurfaceKind::emptyCard;
        return surface;
    }
    ProjectState* project = held_.project;
    const ActiveSample sample = project ? project->activeSampleAt(timelineMs()) : ActiveSample{};
    const MediaAsset* assetPointer = sample.clip && project ? project->assetById(sample.clip->assetId) : nullptr;
    if (sample.clip && assetPointer && isSphericalAsset(*assetPointer)) {
        const MediaAsset asset = *assetPointer;
        if (kindChangeWhileScrubbing(asset)) {
            surface.kind = StageSurfaceKind::heldNative;
            surface.textureId = nativeTextureId().value_or(0);
            surface.key = QString::number(surface.textureId);
            return surface;
        }
        if (!shouldUseNativePreview(asset)) {
            surface.kind = StageSurfaceKind::statusPanel;
            surface.statusChecking = !nativeCapabilitiesLoaded() && !nativeFailedAssetIds().contains(asset.assetId);
            surface.statusStitchedEquirect = asset.spherical && isStitchedEquirectangularSource(*asset.spherical);
            surface.key = asset.assetId;
            return surface;
        }
        if (!playerPlaying() || project->viewportDragActive.value()) {
            const VideoClip clip = *sample.clip;
            const double sourceMs = sample.sourceTimeMs;
            if (!nativeOpenScheduled_) {
                nativeOpenScheduled_ = true;
                afterFrame([this, asset, clip, sourceMs] {
                    nativeOpenScheduled_ = false;
                    const std::optional<SphericalViewport> viewport = previewViewportFor(clip, sourceMs);
                    if (viewport) runInBackground(openOrUpdateNativePreview(asset, *viewport, sourceMs, clip), "Opening the native preview");
                });
            }
        }
        surface.kind = StageSurfaceKind::native;
        surface.textureId = nativeAssetId() == asset.assetId ? nativeTextureId().value_or(0) : 0;
        surface.key = asset.assetId;
        return surface;
    }
    if (nativeTextureId() && keepNativeTexture(assetPointer)) {
        compositionWorld_->writeFallbackTrace(QStringLiteral("hold"));
        surface.kind = StageSurfaceKind::heldNative;
        surface.textureId = *nativeTextureId();
        surface.key = QString::number(surface.textureId);
        return surface;
    }
    if (nativeTextureId()) {
        compositionWorld_->writeFallbackTrace(QStringLiteral("schedule dispose"));
        afterFrame([this] {
            if (nativeTextureId()) runInBackground(disposeSphericalPreview(backgroundFallbackReason()), "Disposing the native preview");
        });
    }
    surface.kind = StageSurfaceKind::player;
    return surface;
}

}  // namespace kestrovan
