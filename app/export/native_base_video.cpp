/*
 * Has the host render the picture of one reframed 360 clip into a file. The source is checked
 * first, then the clip's range, viewport samples and calibration go into a single request, which
 * the exporter is awaited on. The controller, when one is passed, holds the exporter's address and
 * the output path just for the length of that wait. Failures are therefore caught, the
 * registration is cleared, and only then is the error thrown on.
 */
#include "app/export/native_base_video.h"

#include "app/export/export_canceled.h"
#include "app/export/export_controller.h"
#include "app/util/native_call_error.h"
#include "app/export/spherical_reframe_filter.h"
#include "app/timeline/timeline_model.h"

#include <QFileInfo>

#include <exception>
#include <stdexcept>

namespace kestrovan {
namespace {

bool isEquirect(const MediaAsset& asset) { return asset.spherical && isStitchedEquirectangularSource(*asset.spherical); }
bool isGoProMaxRaw(const MediaAsset& asset) { return asset.spherical && asset.spherical->kind == SphericalSourceKind::goproMaxRaw; }

}  // namespace

bool usesNativeRoad(const NativeBaseVideoExporter* exporter, const MediaAsset& asset, const VideoClip& clip) {
    return exporter && usesNativeBaseVideo(asset, clip);
}

QCoro::Task<QString> renderNativeBaseVideo(NativeBaseVideoExporter& exporter, MediaAsset asset,
                                           NativeSphericalPreviewCalibration calibration, VideoClip clip, int fps,
                                           std::function<void(double)> progress, QString outputPath, int outputHeight,
                                           int outputWidth, OverlayExportController* controller) {
    const bool equirect = isEquirect(asset);
    const bool gopro = isGoProMaxRaw(asset);
    if (!equirect && !gopro && !(asset.insta360 && asset.insta360->kind == Insta360SourceKind::sphericalInsv)) {
        throw std::runtime_error("Native spherical export requires a 360 video source.");
    }
    const std::optional<QString> paired = asset.insta360 ? asset.insta360->pairedLensPath : std::nullopt;
    // Both lenses count as present either as two video tracks in one file or as a second file that
    // exists on disk now. One track plus a paired path whose file has gone gives false, and the
    // run ends before the host is asked.
    const bool lenses = (asset.insta360 && asset.insta360->videoTrackCount >= 2) || (paired && QFileInfo::exists(*paired));
    if (!equirect && !gopro && !lenses) {
        throw std::runtime_error(
            "This video does not expose both Insta360 lens streams. Kestrovan cannot export Insta360 videos on this computer/source yet.");
    }
    NativeSphericalExportRequest request;
    request.sourcePath = asset.filePath;
    request.pairedLensPath = paired;
    // The checks above leave an Insta360 source with both lenses as the only one that can reach
    // the last case.
    request.sourceKind = equirect ? NativeSphericalPreviewSourceKind::stitchedEquirectangular
                         : gopro  ? NativeSphericalPreviewSourceKind::goproMaxRaw
                                  : NativeSphericalPreviewSourceKind::originalInsv;
    request.outputPath = outputPath;
    request.width = outputWidth;
    request.height = outputHeight;
    request.fps = fps;
    request.sourceInMs = clip.sourceInMs;
    request.durationMs = clip.durationMs();
    request.viewportSamples = nativeViewportSamples(clip, fps);
    request.calibration = calibration;
    if (controller) controller->setNativeBaseVideoInFlight(&exporter, outputPath);
    bool hostFailed = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> rendering = exporter.exportBaseVideo(std::move(request), std::move(progress));
        co_await std::move(rendering);
    } catch (const NativeCallError&) {
        // Remembered apart from other errors, because only a host error may turn into a cancel
        // below; anything else is passed on unchanged even after a cancel.
        hostFailed = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after success and failure alike, so the controller is not left pointing at an exporter
    // whose render has ended.
    if (controller) controller->setNativeBaseVideoInFlight(nullptr, {});
    // The host answers a cancel with its own failure: the run ends canceled, not failed.
    if (hostFailed && controller && controller->cancelRequested()) throw ExportCanceled();
    if (failure) std::rethrow_exception(failure);
    co_return outputPath;
}

}  // namespace kestrovan
