#pragma once

// The ffmpeg filter graphs of the export: the base picture of a clip (turned, framed, reframed) with
// the overlay frames laid over it, and the pieces the timeline road adds (held frames, blends).

#include "app/export/overlay_atlas.h"
#include "app/models/clip_framing.h"

#include <QString>

#include <optional>

namespace kestrovan {

struct MediaAsset;
struct NativeSphericalPreviewCalibration;
struct TimelineTransition;
struct VideoClip;

// "transpose=1," for 90, "hflip,vflip," for 180, "transpose=2," for 270, else nothing.
QString rotationFilterPrefix(int degrees);

// The clip's framing; a clip with enabled flat keyframes is cropped as at its first frame.
ClipFraming effectiveFraming(const VideoClip& clip);

// The chain from the decoded picture to the output size: a 360 chain scaled, a moving flat crop, a
// fitted and padded picture, or a static crop that fills the frame (fitted and padded when the clip
// has flat keyframes the command file could not carry).
QString framingFilter(const std::optional<QString>& flatChain, const MediaAsset& asset, const VideoClip& clip,
                      const QString& sphericalChain, int outputHeight, int outputWidth);

// The base picture, labelled "[base]"; a reframed two-lens recording stacks its lenses first.
QString baseVideoFilter(const MediaAsset* asset, const QString& chain, const VideoClip* clip,
                        const NativeSphericalPreviewCalibration& calibration, const QString& rotationPrefix);

// The base chain with the overlay frames (input 1: the overlay stream at `fps`, in the atlas's pipe
// format) laid over: a one-part atlas at the region's corner, the parts of a stacked atlas each cut
// out and laid at its own place. `outputTail` ends the output chain (a hardware upload).
QString overlayCompositeGraph(const QString& baseChain, const OverlayAtlas& atlas, int fps, const QString& outputTail = {});

// The graph of one timeline segment's clip stretch; `tailFilter` (edge fades or held frames) follows
// the framing.
QString soloSegmentFilterGraph(const std::optional<QString>& flatChain, const MediaAsset& asset, const QString& tailFilter,
                               const VideoClip& clip, const NativeSphericalPreviewCalibration& calibration,
                               const QString& sphericalChain, const OverlayAtlas& atlas, int fps, int rotationDegrees,
                               int outputHeight, int outputWidth, bool native, const QString& outputTail = {});

// The same clip stretch without overlays: a transition's half, whose overlays are laid over the blend.
QString soloSegmentPictureGraph(const std::optional<QString>& flatChain, const MediaAsset& asset, const QString& tailFilter,
                                const VideoClip& clip, const NativeSphericalPreviewCalibration& calibration,
                                const QString& sphericalChain, int rotationDegrees, int outputHeight, int outputWidth, bool native,
                                const QString& outputTail = {});

// Repeats the first frame for `startMs` and the last for `endMs`, where a transition half reaches
// past its media.
QString tpadTail(double startMs = 0, double endMs = 0);

// The blend of a transition segment's two halves (the outgoing and the incoming input, each the
// window's length) as the stage draws it (TransitionLook): xfade over the whole window, its custom
// transition for dips, wipes and pushes, its fade paced along the curve for dissolves; in YUV 4:4:4
// so that a wipe's edge and a push's pixels are not cut to the chroma grid. Ends unlabelled.
QString transitionBlendFilter(const TimelineTransition& transition, double windowStartMs, double cutMs, double windowEndMs,
                              const QString& outgoingInput = QStringLiteral("[0:v]"),
                              const QString& incomingInput = QStringLiteral("[1:v]"));

}  // namespace kestrovan
