/*
 * Writes the filter graph text for ffmpeg's -filter_complex. A base chain turns input 0 into the
 * label [base], and overlayCompositeGraph() lays the overlay stream from input 1 over it to give
 * [out]. framingFilter() picks the crop, scale or reframe that baseVideoFilter() wraps, and the
 * solo segment functions join these steps for a single clip. Pieces are joined as plain strings,
 * so their leading or trailing commas, semicolons and labels are part of the contract between the
 * functions.
 */
#include "app/export/composite_filter_graph.h"

#include "app/export/ffmpeg_number_text.h"
#include "app/export/flat_crop_send_cmd.h"
#include "app/export/reframe_source.h"
#include "app/native_preview/native_spherical_export_request.h"
#include "app/native_preview/native_spherical_preview_calibration.h"
#include "app/models/reframe_evaluation.h"
#include "app/timeline/timeline_model.h"
#include "app/timeline/transition_look.h"
#include "app/util/enum_names.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {
namespace {

QString scaleTo(int outputHeight, int outputWidth) {
    return QStringLiteral("scale=%1:%2").arg(outputWidth).arg(outputHeight);
}

// Keeps the whole picture and centres it on black: 1440 × 1080 in a 1920 × 1080 output gets bars
// of 240 pixels left and right.
QString fitAndPad(int outputHeight, int outputWidth) {
    return QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,pad=%1:%2:(ow-iw)/2:(oh-ih)/2:color=black")
        .arg(outputWidth)
        .arg(outputHeight);
}

bool hasFlatKeyframes(const VideoClip& clip) { return clip.flatReframe && !clip.flatReframe->keyframes.empty(); }

}  // namespace

// The trailing comma lets the result stand directly before another filter. transpose=1 turns
// clockwise and transpose=2 counterclockwise, which is the same as 270 degrees clockwise.
QString rotationFilterPrefix(int degrees) {
    switch (degrees) {
    case 90:
        return QStringLiteral("transpose=1,");
    case 180:
        return QStringLiteral("hflip,vflip,");
    case 270:
        return QStringLiteral("transpose=2,");
    default:
        return {};
    }
}

// With keyframed reframing switched on, the clip is cropped to the viewport at its in point,
// whatever mode its own framing has.
ClipFraming effectiveFraming(const VideoClip& clip) {
    if (clip.flatReframe && clip.flatReframe->enabled && !clip.flatReframe->keyframes.empty()) {
        return ClipFraming{ClipFrameMode::crop, viewportAtSourceMs(clip.framing, *clip.flatReframe, clip.sourceInMs).cropRect};
    }
    return clip.framing;
}

// Picks one chain, in order: spherical, flat keyframes, fit, then a fixed crop. The spherical
// chain must bring its own trailing comma, as the scale is appended directly, while the flat chain
// is returned untouched and so must already end at the output size.
QString framingFilter(const std::optional<QString>& flatChain, const MediaAsset& asset, const VideoClip& clip,
                      const QString& sphericalChain, int outputHeight, int outputWidth) {
    if (!sphericalChain.isEmpty()) return sphericalChain + scaleTo(outputHeight, outputWidth);
    if (flatChain) return *flatChain;
    const ClipFraming framing = effectiveFraming(clip);
    if (framing.mode == ClipFrameMode::fit) return fitAndPad(outputHeight, outputWidth);
    const QSize source = sourcePixelSize(asset, clip);
    const int sw = source.width(), sh = source.height();
    const FractionRect& rect = framing.cropRect;
    // The rectangle is given in fractions of the source. From 0.25 to 0.75 of a 3840 wide picture
    // is a crop of 1920 at offset 960. The offset's limit is what the crop leaves over, so the
    // rectangle cannot run past the edge.
    const int cw = evenCropSize(static_cast<int>(std::round((rect.right() - rect.left) * sw)), sw);
    const int ch = evenCropSize(static_cast<int>(std::round((rect.bottom() - rect.top) * sh)), sh);
    const int cx = evenCropOffset(static_cast<int>(std::round(sw * rect.left)), std::max(sw - cw, 0));
    const int cy = evenCropOffset(static_cast<int>(std::round(sh * rect.top)), std::max(sh - ch, 0));
    const QString crop = QStringLiteral("crop=%1:%2:%3:%4,").arg(cw).arg(ch).arg(cx).arg(cy);
    // Without keyframes the crop fills the output and the excess is cut; with them it is shown
    // whole, with bars. For a 1000 × 1000 crop at 1920 × 1080, the first scales to 1920 × 1920 and
    // keeps the middle 1080 rows, the second scales to 1080 × 1080 between bars of 420.
    if (!hasFlatKeyframes(clip)) {
        return crop + QStringLiteral("scale=%1:%2:force_original_aspect_ratio=increase,crop=%1:%2")
                          .arg(outputWidth)
                          .arg(outputHeight);
    }
    return crop + fitAndPad(outputHeight, outputWidth);
}

// Wraps a chain so that it reads input 0 and ends in "[base];". Timestamps are reset to start at
// 0, where the overlay stream starts too. Only a reframed sphericalInsv source that is not yet
// stitched takes the two-lens branch; a null asset or clip, or any other source, gets the
// single-stream form.
QString baseVideoFilter(const MediaAsset* asset, const QString& chain, const VideoClip* clip,
                        const NativeSphericalPreviewCalibration& calibration, const QString& rotationPrefix) {
    if (asset && clip && asset->insta360 && asset->insta360->kind == Insta360SourceKind::sphericalInsv) {
        if (asset->spherical && isStitchedEquirectangularSource(*asset->spherical)) {
            return QStringLiteral("[0:v]setpts=PTS-STARTPTS,") + rotationPrefix + chain + QStringLiteral("[base];");
        }
        if (isReframedSpherical(*asset, *clip)) {
            // v360's dfisheye reads the back lens from the left half and the front lens from the right.
            const double r = calibration.backRotationDeg * std::numbers::pi / 180;
            // Below 0.0001 radians, about 0.006 degrees, the turn is skipped and the cheaper graph
            // is used. The rotated lens keeps its size, because hstack needs both inputs equally
            // high. rotationPrefix has no part in either two-lens form.
            if (std::abs(r) >= 0.0001) {
                return QStringLiteral("[0:v:1]rotate=") + fixedDecimals(r) +
                       QStringLiteral(":ow=iw:oh=ih:fillcolor=black[rear];[rear][0:v:0]hstack=inputs=2,setpts=PTS-STARTPTS,") +
                       chain + QStringLiteral("[base];");
            }
            return QStringLiteral("[0:v:1][0:v:0]hstack=inputs=2,setpts=PTS-STARTPTS,") + chain + QStringLiteral("[base];");
        }
    }
    return QStringLiteral("[0:v]setpts=PTS-STARTPTS,") + rotationPrefix + chain + QStringLiteral("[base];");
}

// baseChain must end in "[base];", since the text simply continues after it. outputTail is added
// once, after the last overlay, so a hardware upload comes after all blending.
QString overlayCompositeGraph(const QString& baseChain, const OverlayAtlas& atlas, int fps, const QString& outputTail) {
    const auto overlayAt = [](const OverlayRegion& target) {
        return QStringLiteral("overlay=x=%1:y=%2:format=yuv420").arg(target.x).arg(target.y);
    };
    // The stream leaves out repeated frames; "fps" brings back each frame at the export's rate (a
    // reference, not a copy), so the overlay meets the frames it met when every one was sent, also
    // after a video that ends first.
    const QString overlayStream = QStringLiteral("[1:v]fps=%1").arg(fps);
    // The frame comes in the blend's own yuva420p (see OverlayAtlas::pipeFormat), except a stacked
    // frame off the chroma grid: that is cut in RGBA, where any row is exact, and each part converted
    // on its own.
    if (atlas.parts.size() == 1) {
        return baseChain + overlayStream + QStringLiteral("[atlas];[base][atlas]") + overlayAt(atlas.parts.front().target) + outputTail +
               QStringLiteral("[out]");
    }
    const bool converted = atlas.pipeFormat() == OverlayFrameFormat::yuva420p;
    const int count = int(atlas.parts.size());
    // A filter output can be read only once, so the stream is split into as many copies as there
    // are parts. Each copy is cropped at x 0 and the part's own row in the stack.
    QString graph = baseChain + overlayStream + QStringLiteral(",split=%1").arg(count);
    for (int i = 0; i < count; ++i) graph += QStringLiteral("[atlas%1]").arg(i);
    graph += QLatin1Char(';');
    for (int i = 0; i < count; ++i) {
        const OverlayAtlasPart& part = atlas.parts[size_t(i)];
        graph += QStringLiteral("[atlas%1]crop=%2:%3:0:%4%5[ovl%1];")
                     .arg(i)
                     .arg(part.target.width)
                     .arg(part.target.height)
                     .arg(part.atlasY)
                     .arg(converted ? QString() : QStringLiteral(",format=yuva420p"));
    }
    // Chains the overlays, each taking the previous result. Two parts give [base][ovl0] to
    // [over1], then [over1][ovl1] to [out], so a later part lies above an earlier one.
    for (int i = 0; i < count; ++i) {
        graph += (i == 0 ? QStringLiteral("[base]") : QStringLiteral("[over%1]").arg(i)) + QStringLiteral("[ovl%1]").arg(i) +
                 overlayAt(atlas.parts[size_t(i)].target);
        graph += i + 1 < count ? QStringLiteral("[over%1];").arg(i + 1) : outputTail + QStringLiteral("[out]");
    }
    return graph;
}

namespace {

QString soloSegmentBase(const std::optional<QString>& flatChain, const MediaAsset& asset, const QString& tailFilter,
                        const VideoClip& clip, const NativeSphericalPreviewCalibration& calibration,
                        const QString& sphericalChain, int rotationDegrees, int outputHeight, int outputWidth, bool native) {
    // tailFilter goes after the scaling, so frames it adds, such as those of tpadTail(), already
    // have the output size. A native picture is only scaled, and its null asset and clip below
    // keep it on the plain branch.
    const QString scaleChain =
        (native ? scaleTo(outputHeight, outputWidth)
                : framingFilter(flatChain, asset, clip, sphericalChain, outputHeight, outputWidth)) +
        tailFilter;
    return native ? baseVideoFilter(nullptr, scaleChain, nullptr, calibration, rotationFilterPrefix(rotationDegrees))
                  : baseVideoFilter(&asset, scaleChain, &clip, calibration, rotationFilterPrefix(rotationDegrees));
}

}  // namespace

QString soloSegmentFilterGraph(const std::optional<QString>& flatChain, const MediaAsset& asset, const QString& tailFilter,
                               const VideoClip& clip, const NativeSphericalPreviewCalibration& calibration,
                               const QString& sphericalChain, const OverlayAtlas& atlas, int fps, int rotationDegrees,
                               int outputHeight, int outputWidth, bool native, const QString& outputTail) {
    const QString base = soloSegmentBase(flatChain, asset, tailFilter, clip, calibration, sphericalChain, rotationDegrees,
                                         outputHeight, outputWidth, native);
    return overlayCompositeGraph(base, atlas, fps, outputTail);
}

QString soloSegmentPictureGraph(const std::optional<QString>& flatChain, const MediaAsset& asset, const QString& tailFilter,
                                const VideoClip& clip, const NativeSphericalPreviewCalibration& calibration,
                                const QString& sphericalChain, int rotationDegrees, int outputHeight, int outputWidth, bool native,
                                const QString& outputTail) {
    // The segment without overlays. The null filter passes frames through unchanged and gives
    // outputTail, which starts with a comma, a filter to follow.
    return soloSegmentBase(flatChain, asset, tailFilter, clip, calibration, sphericalChain, rotationDegrees, outputHeight,
                           outputWidth, native) +
           QStringLiteral("[base]null") + outputTail + QStringLiteral("[out]");
}

// Holds the first frame for startMs and the last for endMs. Zero or negative lengths add nothing,
// so the result may be empty, and each piece starts with a comma to follow an existing chain.
QString tpadTail(double startMs, double endMs) {
    QString tail;
    if (startMs > 0) tail += QStringLiteral(",tpad=start_mode=clone:start_duration=") + fixedDecimals(startMs / 1000);
    if (endMs > 0) tail += QStringLiteral(",tpad=stop_mode=clone:stop_duration=") + fixedDecimals(endMs / 1000);
    return tail;
}

// Blends two halves that cover just the transition window, hence the xfade offset of 0. The result
// has no output label, so the caller can continue the chain.
QString transitionBlendFilter(const TimelineTransition& transition, double windowStartMs, double cutMs, double windowEndMs,
                              const QString& outgoingInput, const QString& incomingInput) {
    const TransitionLook look = TransitionLook::of(transition, windowStartMs, cutMs, windowEndMs);
    const QString d = fixedDecimals(std::max(0.0, windowEndMs - windowStartMs) / 1000);
    // Both halves start at 0, as the overlay stream laid over the blend does.
    QString half = QStringLiteral("setpts=PTS-STARTPTS,settb=AVTB");
    const bool dissolve = look.kind == TimelineTransitionKind::crossDissolve ||
                          look.kind == TimelineTransitionKind::additiveDissolve;
    if (dissolve && look.curve == TimelineTransitionCurve::smoothstep) {
        // xfade's own fade is this blend at an even pace, and far cheaper than an expression per
        // pixel; moving both halves' frames along the curve makes its pace the curve's. The frames
        // keep their order and are put back on the even rate after the blend.
        half += QStringLiteral(",setpts='%1*(T/%1)*(T/%1)*(3-2*(T/%1))/TB'").arg(d);
    }
    // Full chroma resolution gives every plane the same size, so the blend works on the same pixel
    // positions in each. xfade also needs both inputs in one format and time base.
    half += QStringLiteral(",format=yuv444p");
    const QString inputs = outgoingInput + half + QStringLiteral("[a];") + incomingInput + half + QStringLiteral("[b];[a][b]");
    if (dissolve) {
        // Frame n is put at n divided by the frame rate, which undoes the uneven times set above.
        return inputs + QStringLiteral("xfade=transition=fade:duration=") + d + QStringLiteral(":offset=0,setpts=N/FRAME_RATE/TB");
    }
    // The quotes keep commas inside the expression from being read as the end of the filter.
    return inputs + QStringLiteral("xfade=transition=custom:duration=") + d + QStringLiteral(":offset=0:expr='") +
           look.xfadeExpression() + QLatin1Char('\'');
}

}  // namespace kestrovan
