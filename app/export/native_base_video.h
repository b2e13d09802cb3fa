#pragma once

// Reframed 360 clips whose picture the host renders natively ("exportBaseVideo" on the native
// preview channel): the export asks for the base video, waits for the file, then lays overlays and
// sound over it with ffmpeg. Without a host (tests, other front ends) ffmpeg's v360 reframes them.

#include "app/native_preview/native_base_video_exporter.h"
#include "app/native_preview/native_spherical_export_request.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace kestrovan {

class OverlayExportController;
struct MediaAsset;
struct VideoClip;

// Whether this clip's base video comes from the host: only with a renderer plugged in.
bool usesNativeRoad(const NativeBaseVideoExporter* exporter, const MediaAsset& asset, const VideoClip& clip);

// Asks the host for the clip's reframed picture at the output size; answers `outputPath`. While it
// runs, a cancel of `controller` stops the host's render, and a host failure after a cancel ends the
// run as canceled.
QCoro::Task<QString> renderNativeBaseVideo(NativeBaseVideoExporter& exporter, MediaAsset asset,
                                           NativeSphericalPreviewCalibration calibration, VideoClip clip, int fps,
                                           std::function<void(double)> progress, QString outputPath, int outputHeight,
                                           int outputWidth, OverlayExportController* controller = nullptr);

}  // namespace kestrovan
