#pragma once

// The UI's client of the host's native previews on "kestrovan/native_preview": 360-degree and flat
// video rendered into engine textures (a main preview and a hover preview), and JPEG stills at
// chosen viewports. It keeps no state; each user makes its own, and all talk to the one host service.

#include "app/native_preview/native_base_video_exporter.h"
#include "app/native_preview/native_preview_requests.h"
#include "engine/method_channel.h"

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace kestrovan {

class MethodChannelNativePreviewBackend : public NativeBaseVideoExporter {
public:
    static const QString& channelName();  // "kestrovan/native_preview"

    explicit MethodChannelNativePreviewBackend(BinaryMessenger* messenger);

    // Never fails for a missing host handler, a host error or an odd reply: those are unavailable.
    QCoro::Task<NativePreviewCapabilities> capabilities() const;

    // The opens fail with their "did not return a texture." message when the host answers anything but
    // a map; host errors reach the caller as NativeCallError, a missing host as MissingHostHandlerError.
    QCoro::Task<NativePreviewFrame> open(const NativeSphericalPreviewOpenRequest& request) const;
    QCoro::Task<NativePreviewFrame> openHover(const NativeSphericalPreviewOpenRequest& request) const;
    QCoro::Task<NativePreviewFrame> openFlatHoverVideo(const QString& sourcePath, int width, int height) const;
    // The native preview test mode's flat player, always 960 x 840.
    QCoro::Task<NativePreviewFrame> openFlatVideo(const QString& sourcePath, bool useGpuSurface) const;

    QCoro::Task<void> seek(double sourceTimeMs, const QString& assetId) const;
    // Answers whether the hover frame is there; a null reply counts as yes. The tolerance is sent only
    // when above 0.
    QCoro::Task<bool> seekHover(double sourceTimeMs, std::optional<double> toleranceMs = std::nullopt) const;
    QCoro::Task<void> setViewport(const SphericalViewport& viewport) const;
    QCoro::Task<void> setHoverViewport(const SphericalViewport& viewport) const;
    QCoro::Task<void> setCalibration(const NativeSphericalPreviewCalibration& calibration) const;
    QCoro::Task<void> setHoverCalibration(const NativeSphericalPreviewCalibration& calibration) const;
    QCoro::Task<void> play() const;
    QCoro::Task<void> pause() const;
    // One flag per requested frame: whether the host wrote that still.
    QCoro::Task<std::vector<bool>> snapshotStills(const NativeSphericalStillsRequest& request) const;
    // The host's frame counters; an empty map when it answers anything else.
    QCoro::Task<QVariantMap> debugFrameStats() const;
    QCoro::Task<void> dispose() const;
    QCoro::Task<void> disposeHover() const;

    // Asks the host for a reframed base video and completes once the file is written. The host's
    // "exportProgress" calls reach `progress` (clamped to 0..1) through a handler installed on the
    // channel for this export only, so one export runs at a time. Host errors arrive as NativeCallError.
    QCoro::Task<void> exportBaseVideo(NativeSphericalExportRequest request, std::function<void(double)> progress) override;
    // Asks the host to stop the export writing `outputPath`; does not wait for its answer.
    void cancelExportBaseVideo(const QString& outputPath) override;

protected:
    const MethodChannel& channel() const { return channel_; }

private:
    MethodChannel channel_;
};

}  // namespace kestrovan
