#pragma once

// The export's reframing of 360-degree clips through ffmpeg's v360 filter: a static view, or one the
// filter's sendcmd commands move frame by frame, and the per-frame views the host renders natively.

#include "app/models/clip_framing.h"
#include "app/timeline/reframe_keyframe_layout.h"

#include <QString>

#include <optional>
#include <vector>

namespace kestrovan {

struct MediaAsset;
struct NativeSphericalPreviewCalibration;
struct VideoClip;

// The v360 filter (instance "v360@reframe") for one view; `inputFovDeg` is the lens field of view of
// a dual-fisheye input, none for equirectangular.
QString v360Filter(const SphericalViewport& viewport, int outputHeight, std::optional<double> inputFovDeg,
                   const QString& inputProjection, const QString& outputProjection, int outputWidth);

// "sg" (stereographic) when the widest view within [startMs, endMs] reaches 125 degrees, else "flat".
QString v360OutputProjection(const Insta360ClipSettings& settings, double startMs, double endMs);

// Views as the export interpolates them: yaw and roll the short way round, not normalized.
SphericalViewport interpolateExportViewport(const ReframeKeyframe& a, const ReframeKeyframe& b, double fraction);
SphericalViewport exportViewportAt(const Insta360ClipSettings& settings, double sourceMs);

SphericalViewport zeroRotation(const SphericalViewport& viewport);

// Commands for the "v360@reframe" instance, one sample per output frame (at most 216,000), holding
// only changes; none when the view never moves. Each change of orientation first rotates back by the
// last written yaw, pitch and roll, then writes the new ones.
std::optional<QString> sphericalSendCommands(const Insta360ClipSettings& settings, double durationMs, double offsetMs,
                                             double fps, double aspect);

// The chain that reframes a 360 clip into the output size, empty for clips that are not reframed 360
// clips. Its commands go to `commandFilePath`; when they cannot, the clip keeps its first view.
// Throws std::runtime_error for a dual-fisheye source without both lens streams.
QString sphericalReframeFilter(const MediaAsset& asset, const NativeSphericalPreviewCalibration& calibration,
                               const VideoClip& clip, double fps, const QString& commandFilePath, int outputHeight,
                               int outputWidth);

// Whether the host renders this clip's reframed base video (stitched equirectangular, GoPro MAX raw
// and Insta360 360 files); dual-fisheye files that only v360 can reframe answer false.
bool usesNativeBaseVideo(const MediaAsset& asset, const VideoClip& clip);

// One normalized view per output frame, for the host's render.
std::vector<SphericalViewport> nativeViewportSamples(const VideoClip& clip, double fps);

}  // namespace kestrovan
