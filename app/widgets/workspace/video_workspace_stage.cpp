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

// ---- The stage

StageSurface VideoWorkspaceState::buildPreviewSurface() {
    // The first check that matches decides: loading, an active composition, no video, a spherical
    // clip, a native texture worth holding, and last the plain player. Opening and disposing the
    // native preview go through afterFrame, so neither happens while the surface is still being
    // worked out.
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
        // A copy, because the opening scheduled below runs later, when a project edit may have
        // left assetPointer dangling.
        const MediaAsset asset = *assetPointer;
        if (kindChangeWhileScrubbing(asset)) {
            surface.kind = StageSurfaceKind::heldNative;
            surface.textureId = nativeTextureId().value_or(0);
            surface.key = QString::number(surface.textureId);
            return surface;
        }
        if (!shouldUseNativePreview(asset)) {
            surface.kind = StageSurfaceKind::statusPanel;
            // The panel reads as checking only until the capabilities are loaded. An asset that
            // already failed skips that state, since waiting would not change its answer.
            surface.statusChecking = !nativeCapabilitiesLoaded() && !nativeFailedAssetIds().contains(asset.assetId);
            surface.statusStitchedEquirect = asset.spherical && isStitchedEquirectangularSource(*asset.spherical);
            surface.key = asset.assetId;
            return surface;
        }
        if (!playerPlaying() || project->viewportDragActive.value()) {
            const VideoClip clip = *sample.clip;
            const double sourceMs = sample.sourceTimeMs;
            // Several rebuilds can come before the deferred call runs. The flag lets only the
            // first one schedule it, so the asset, clip and source time used are those of that
            // first build.
            if (!nativeOpenScheduled_) {
                nativeOpenScheduled_ = true;
                afterFrame([this, asset, clip, sourceMs] {
                    nativeOpenScheduled_ = false;
                    // The viewport is worked out when the call runs, not when it was scheduled, so
                    // a drag in between is taken into account. Without a viewport nothing is
                    // opened.
                    const std::optional<SphericalViewport> viewport = previewViewportFor(clip, sourceMs);
                    if (viewport) work_.run(openOrUpdateNativePreview(asset, *viewport, sourceMs, clip), "Opening the native preview");
                });
            }
        }
        surface.kind = StageSurfaceKind::native;
        // Id 0 stands in until the native preview holds this very asset, so the texture of another
        // clip is not shown for it. The key is the asset id and stays the same when the real
        // texture arrives.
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
            // Checked again because the texture may have gone between the scheduling and this
            // call.
            if (nativeTextureId()) work_.run(disposeSphericalPreview(backgroundFallbackReason()), "Disposing the native preview");
        });
    }
    surface.kind = StageSurfaceKind::player;
    return surface;
}

}  // namespace kestrovan
