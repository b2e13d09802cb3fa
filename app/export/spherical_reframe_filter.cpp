/*
 * Turns a 360 clip's viewport keyframes into v360 filter text, or into a list of views for a
 * native render. sphericalReframeFilter first builds a static chain, then asks
 * sphericalSendCommands for movement; if there is some and its file can be written, a chain that
 * starts unrotated and is steered by that file takes its place. Filter and commands must carry the
 * same instance name, since sendcmd finds its target by it. The native samples take their views
 * from viewportAtSourceMs, not from the interpolation in this file.
 */
#include "app/export/spherical_reframe_filter.h"

#include "app/export/reframe_source.h"
#include "app/native_preview/native_spherical_export_request.h"
#include "app/native_preview/native_spherical_preview_calibration.h"
#include "app/models/project_assets.h"
#include "app/models/reframe_evaluation.h"
#include "app/timeline/timeline_clips.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kestrovan {
namespace {

constexpr int kMaxViewSamples = 216000;  // one hour at 60 fps
// Angles closer than this count as equal, so rounding noise writes no commands.
constexpr double kChangeDeg = 0.01;
const QString kV360Instance = QStringLiteral("v360@reframe");

QString degrees(double value) { return QString::number(value, 'f', 2); }

// The vertical field of view that goes with a horizontal one at an aspect ratio.
double verticalFovDeg(double horizontalFovDeg, double aspect) {
    // Written as a negation so that a NaN aspect is caught too.
    if (!(aspect > 0)) aspect = 1;
    // The tangents of the half angles scale with the aspect, not the angles themselves: 90 degrees
    // at 16:9 gives tan 45 / 1.778 = 0.5625, a vertical field of about 58.7 degrees.
    const double half = horizontalFovDeg / 2 * std::numbers::pi / 180;
    return 2 * std::atan(std::tan(half) / aspect) * 180 / std::numbers::pi;
}

// The difference brought into [-180, 180] by whole turns.
double shortestTurn(double d) {
    while (d > 180) d -= 360;
    while (d < -180) d += 360;
    return d;
}

// v360 turns roll the other way from the preview's renderers; +0 stays +0.
double v360Roll(double rollDeg) { return 0.0 - rollDeg; }

// The reference can point into the clip, so it must not outlive it.
const Insta360ClipSettings& settingsOf(const VideoClip& clip) {
    return clip.insta360 ? *clip.insta360 : Insta360ClipSettings::defaults();
}

}  // namespace

QString v360Filter(const SphericalViewport& viewport, int outputHeight, std::optional<double> inputFovDeg,
                   const QString& inputProjection, const QString& outputProjection, int outputWidth) {
    const SphericalViewport v = viewport.normalized();
    // A height below 1 cannot be divided by and a zero width gives a zero aspect; both are treated
    // as square.
    double aspect = outputHeight < 1 ? 1.0 : static_cast<double>(outputWidth) / outputHeight;
    if (!(aspect > 0)) aspect = 1;
    QString text = kV360Instance + QStringLiteral("=input=") + inputProjection + QStringLiteral(":output=") +
                   outputProjection + QStringLiteral(":yaw=") + degrees(v.yawDeg) + QStringLiteral(":pitch=") +
                   degrees(v.pitchDeg) + QStringLiteral(":roll=") + degrees(v360Roll(v.rollDeg)) + QStringLiteral(":h_fov=") +
                   degrees(v.fovDeg) + QStringLiteral(":v_fov=") + degrees(verticalFovDeg(v.fovDeg, aspect)) +
                   QStringLiteral(":w=") + QString::number(outputWidth) + QStringLiteral(":h=") +
                   QString::number(outputHeight) + QStringLiteral(":interp=lanczos");
    if (inputFovDeg)
        text += QStringLiteral(":ih_fov=") + degrees(*inputFovDeg) + QStringLiteral(":iv_fov=") + degrees(*inputFovDeg);
    return text;
}

QString v360OutputProjection(const Insta360ClipSettings& settings, double startMs, double endMs) {
    if (!settings.enabled) return QStringLiteral("flat");
    // The commands never change the projection, so the widest view has to decide it for the whole
    // clip. The default view counts as well, even when keyframes cover the range.
    double widest = settings.defaultViewport.normalized().fovDeg;
    for (const ReframeKeyframe& keyframe : settings.keyframes) {
        if (keyframe.sourceTimeMs >= startMs && keyframe.sourceTimeMs <= endMs)
            widest = std::max(widest, keyframe.viewport.normalized().fovDeg);
    }
    return widest >= 125 ? QStringLiteral("sg") : QStringLiteral("flat");
}

SphericalViewport interpolateExportViewport(const ReframeKeyframe& a, const ReframeKeyframe& b, double fraction) {
    // A hold span keeps the first view until its very end, then jumps to the second.
    if (isHoldSpan(a, b)) return fraction >= 1 ? b.viewport : a.viewport;
    const double c = std::clamp(fraction, 0.0, 1.0);
    // The later keyframe's mode governs the span leading up to it, and anything but "linear" is
    // eased.
    const double w = b.interpolation == QLatin1String("linear") ? c : smoothstep(c);
    const SphericalViewport& va = a.viewport;
    const SphericalViewport& vb = b.viewport;
    SphericalViewport v;
    // From 170 to -170 the difference of -340 becomes 20, so halfway the yaw is 180 and at the end
    // 190. Results can thus leave [-180, 180], and users of them have to wrap or normalize.
    v.yawDeg = va.yawDeg + shortestTurn(vb.yawDeg - va.yawDeg) * w;
    v.rollDeg = va.rollDeg + shortestTurn(vb.rollDeg - va.rollDeg) * w;
    v.pitchDeg = va.pitchDeg + (vb.pitchDeg - va.pitchDeg) * w;
    v.fovDeg = va.fovDeg + (vb.fovDeg - va.fovDeg) * w;
    v.distortion = va.distortion + (vb.distortion - va.distortion) * w;
    // An id cannot be blended, so it switches at the halfway weight.
    v.fovPresetId = w >= 0.5 ? vb.fovPresetId : va.fovPresetId;
    return v;
}

namespace {

// The list must be sorted by time and not empty, which both callers ensure. Times outside the
// keyframes hold the nearest end view.
SphericalViewport viewportInSorted(const std::vector<ReframeKeyframe>& sorted, double t) {
    if (t <= sorted.front().sourceTimeMs) return sorted.front().viewport;
    if (t >= sorted.back().sourceTimeMs) {
        // Going through the interpolation keeps the yaw unwrapped, as the span before it left it:
        // after 170 and -170 the view stays at 190 instead of jumping to -170.
        if (sorted.size() >= 2) return interpolateExportViewport(sorted[sorted.size() - 2], sorted.back(), 1);
        return sorted.back().viewport;
    }
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
        const ReframeKeyframe& a = sorted[i];
        const ReframeKeyframe& b = sorted[i + 1];
        // The first matching span wins, so a time exactly on an inner keyframe belongs to the span
        // that ends there.
        if (a.sourceTimeMs <= t && t <= b.sourceTimeMs) {
            const double span = b.sourceTimeMs - a.sourceTimeMs;
            return interpolateExportViewport(a, b, span > 0 ? (t - a.sourceTimeMs) / span : 0.0);
        }
    }
    return sorted.back().viewport;  // only for a time that is not a number
}

}  // namespace

SphericalViewport exportViewportAt(const Insta360ClipSettings& settings, double sourceMs) {
    if (!settings.enabled || settings.keyframes.empty()) return settings.defaultViewport;
    // This sorts on each call; sphericalSendCommands sorts once and samples the sorted list
    // directly.
    return viewportInSorted(sortedReframeKeyframes(settings.keyframes), sourceMs);
}

SphericalViewport zeroRotation(const SphericalViewport& viewport) {
    SphericalViewport::Changes level;
    level.yawDeg = level.pitchDeg = level.rollDeg = 0.0;
    return viewport.copyWith(level);
}

std::optional<QString> sphericalSendCommands(const Insta360ClipSettings& settings, double durationMs, double offsetMs,
                                             double fps, double aspect) {
    // The negated tests also turn away NaN.
    if (!settings.enabled || !(fps > 0) || !(durationMs > 0)) return std::nullopt;
    const std::vector<ReframeKeyframe> sorted = sortedReframeKeyframes(settings.keyframes);
    if (sorted.size() < 2) return std::nullopt;
    const SphericalViewport first = sorted.front().viewport.normalized();
    // Comparing with the first keyframe is enough: if none differs from it noticeably, the static
    // filter already shows the view.
    const bool moves = std::any_of(sorted.begin(), sorted.end(), [&](const ReframeKeyframe& k) {
        const SphericalViewport v = k.viewport.normalized();
        return std::abs(v.yawDeg - first.yawDeg) > kChangeDeg || std::abs(v.pitchDeg - first.pitchDeg) > kChangeDeg ||
               std::abs(v.rollDeg - first.rollDeg) > kChangeDeg || std::abs(v.fovDeg - first.fovDeg) > kChangeDeg;
    });
    if (!moves) return std::nullopt;

    const double frameMs = 1000.0 / fps;
    // Both ends are sampled: 2000 ms at 25 fps gives 2000 / 40 + 1 = 51 samples, at 0 to 2000 ms.
    double samples = std::floor(durationMs / frameMs) + 1;
    double stepMs = frameMs;
    // Past the limit the step grows so that the last sample still falls on the clip's end: two
    // hours at 60 fps would take 432,001 samples, and get 216,000 about 33.3 ms apart.
    if (samples > kMaxViewSamples) {
        samples = kMaxViewSamples;
        stepMs = durationMs / (kMaxViewSamples - 1);
    }
    const auto n = static_cast<int>(samples);
    if (n <= 1) return std::nullopt;

    QString text;
    // An entry reads like "1.040 v360@reframe yaw 12.500", time in seconds, with semicolons
    // between entries.
    const auto put = [&](double s, const char* key, double value) {
        if (!text.isEmpty()) text += QLatin1Char(';');
        text += QString::number(s, 'f', 3) + QLatin1Char(' ') + kV360Instance + QLatin1Char(' ') +
                QLatin1String(key) + QLatin1Char(' ') + QString::number(value, 'f', 3);
    };
    // v360's yaw, pitch and roll commands add to its current rotation in this ffmpeg, so each change
    // undoes the last written orientation (in reverse order) before it writes the new one.
    std::optional<double> lastYaw, lastPitch, lastRoll, lastFov;
    for (int i = 0; i < n; ++i) {
        const double t = std::min(i * stepMs, durationMs);
        // Only the keyframe lookup is shifted by the offset; the time written to the file counts
        // from the clip's start.
        const SphericalViewport v = viewportInSorted(sorted, t + offsetMs);
        const double s = t / 1000.0;
        const bool firstWrite = !lastYaw;
        // The comparison is with the last written view, not the previous sample, so a slow drift
        // adds up until it is large enough to write.
        const bool changed = firstWrite || std::abs(v.yawDeg - *lastYaw) >= kChangeDeg ||
                             std::abs(v.pitchDeg - *lastPitch) >= kChangeDeg ||
                             std::abs(v.rollDeg - *lastRoll) >= kChangeDeg;
        if (changed) {
            // Going from yaw 30, pitch 10, roll 0 to yaw 40 writes pitch -10, yaw -30, yaw 40,
            // pitch 10. Turns near zero are left out because adding them changes nothing.
            if (!firstWrite) {
                if (std::abs(wrapDegrees(*lastRoll)) >= kChangeDeg) put(s, "roll", wrapDegrees(0.0 - v360Roll(*lastRoll)));
                if (std::abs(*lastPitch) >= kChangeDeg) put(s, "pitch", -*lastPitch);
                if (std::abs(wrapDegrees(-*lastYaw)) >= kChangeDeg) put(s, "yaw", wrapDegrees(-*lastYaw));
            }
            const double yaw = wrapDegrees(v.yawDeg);
            const double pitch = std::clamp(v.pitchDeg, -90.0, 90.0);
            const double roll = wrapDegrees(v360Roll(v.rollDeg));
            if (firstWrite || std::abs(yaw) >= kChangeDeg) put(s, "yaw", yaw);
            if (firstWrite || std::abs(pitch) >= kChangeDeg) put(s, "pitch", pitch);
            if (firstWrite || std::abs(roll) >= kChangeDeg) put(s, "roll", roll);
            // The unwrapped values are kept, since the next sample is compared unwrapped; wrapping
            // happens when a command is written.
            lastYaw = v.yawDeg;
            lastPitch = v.pitchDeg;
            lastRoll = v.rollDeg;
        }
        // Field of view is written as a plain value with nothing to undo. The vertical one follows
        // from the horizontal, so both go out together.
        if (!lastFov || std::abs(v.fovDeg - *lastFov) >= kChangeDeg) {
            const double hFov = v.normalized().fovDeg;
            put(s, "h_fov", hFov);
            put(s, "v_fov", verticalFovDeg(hFov, aspect));
            lastFov = v.fovDeg;
        }
    }
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QString sphericalReframeFilter(const MediaAsset& asset, const NativeSphericalPreviewCalibration& calibration,
                               const VideoClip& clip, double fps, const QString& commandFilePath, int outputHeight,
                               int outputWidth) {
    // A chain returned further down ends in a comma, so the next filter can follow directly; the
    // empty text here adds nothing.
    if (!isReframedSpherical(asset, clip)) return {};
    const bool equirect = asset.spherical && isStitchedEquirectangularSource(*asset.spherical);
    if (!equirect && (!asset.insta360 || asset.insta360->videoTrackCount <= 1))
        throw std::runtime_error(
            "Insta360 export requires a two-lens .insv source. This file does not expose both video tracks.");
    const Insta360ClipSettings& settings = settingsOf(clip);
    // Keyframe times count either from the clip's start or in source time. For a clip cut from
    // 5000 to 9000 ms of its source, the range starts at 0 in the first case and runs from 5000 to
    // 9000 in the second. startMs is also the offset for the commands.
    const bool relative = keyframesAreClipRelative(clip);
    const double startMs = relative ? 0.0 : clip.sourceInMs;
    const double endMs = relative ? clip.durationMs() : clip.sourceOutMs;
    const SphericalViewport startView = viewportAtSourceMs(settings, startMs);

    // v360 spreads its input field of view over the whole lens frame; the lens covers maxTheta at
    // radiusScale of it.
    const std::optional<double> inputFov =
        equirect ? std::nullopt : std::optional(calibration.maxThetaDeg / calibration.radiusScale);
    const QString inputProjection = equirect ? QStringLiteral("equirect") : QStringLiteral("dfisheye");
    const QString outputProjection = v360OutputProjection(settings, startMs, endMs);
    // Built before anything that can fail, so each early return below has a usable chain.
    const QString staticChain =
        v360Filter(startView, outputHeight, inputFov, inputProjection, outputProjection, outputWidth) + QLatin1Char(',');

    const double aspect = outputHeight < 1 ? 16.0 / 9.0 : static_cast<double>(outputWidth) / outputHeight;
    const auto commands = sphericalSendCommands(settings, clip.durationMs(), startMs, fps, aspect);
    const auto escaped = escapeFilterPath(commandFilePath);
    if (!commands || !escaped) return staticChain;
    // The file has to exist before the chain that names it is handed out.
    if (!writeReframeCommandFile(commandFilePath, *commands)) return staticChain;
    // The filter starts unrotated: the command file's first instant writes the whole orientation.
    return QStringLiteral("sendcmd=f='") + *escaped + QStringLiteral("',") +
           v360Filter(zeroRotation(startView), outputHeight, inputFov, inputProjection, outputProjection, outputWidth) +
           QLatin1Char(',');
}

bool usesNativeBaseVideo(const MediaAsset& asset, const VideoClip& clip) {
    if (!isReframedSpherical(asset, clip)) return false;
    // A spherical record of another kind does not settle the answer; the asset can still qualify
    // by its Insta360 kind.
    if (asset.spherical && (isStitchedEquirectangularSource(*asset.spherical) ||
                            asset.spherical->kind == SphericalSourceKind::goproMaxRaw))
        return true;
    return asset.insta360 && asset.insta360->kind == Insta360SourceKind::sphericalInsv;
}

std::vector<SphericalViewport> nativeViewportSamples(const VideoClip& clip, double fps) {
    const Insta360ClipSettings& settings = settingsOf(clip);
    // fps must be above zero, as nothing here checks it.
    const double frameMs = 1000.0 / fps;
    const double durationMs = clip.durationMs();
    // Unlike the commands, this counts frames, not both ends: 1000 ms at 25 fps gives 25 views,
    // 1010 ms gives 26, and an empty clip still gives one.
    const auto n = static_cast<size_t>(std::max(1.0, std::ceil(durationMs / frameMs)));
    const bool relative = keyframesAreClipRelative(clip);
    std::vector<SphericalViewport> samples;
    samples.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // The last view stays just inside the clip even if rounding lifts its time to the end, and
        // the inner max keeps an empty clip at 0.
        double t = std::min(static_cast<double>(i) * frameMs, std::max(0.0, durationMs - 0.001));
        if (!relative) t += clip.sourceInMs;
        samples.push_back(viewportAtSourceMs(settings, t).normalized());
    }
    return samples;
}

}  // namespace kestrovan
