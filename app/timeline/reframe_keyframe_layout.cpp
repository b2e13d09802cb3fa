/*
 * Converts a clip's 360 keyframes between their stored layout and source time, with
 * laidOutFromInPoint as the test in both directions. Reading adds the in point when the test
 * holds; storing subtracts it when the source-time list itself would pass, so the next read adds
 * it back.
 */
#include "app/timeline/reframe_keyframe_layout.h"

namespace kestrovan {
namespace {

std::vector<ReframeKeyframe> shifted(std::vector<ReframeKeyframe> keyframes, double deltaMs) {
    for (auto& k : keyframes) k.sourceTimeMs += deltaMs;
    return keyframes;
}

}  // namespace

std::vector<ReframeKeyframe> sourceTimeReframeKeyframes(const VideoClip& clip) {
    if (!clip.insta360) return {};
    const auto& stored = clip.insta360->keyframes;
    if (laidOutFromInPoint(stored, clip.sourceInMs)) return shifted(stored, clip.sourceInMs);
    return stored;
}

Insta360ClipSettings storedReframeSettings(const Insta360ClipSettings& settings,
                                           std::vector<ReframeKeyframe> sourceTimeKeyframes, double sourceInMs) {
    // With an in point of 3000 and a keyframe at 1000, -2000 is stored; that still passes the test
    // on reading, and adding 3000 gives 1000 again.
    if (laidOutFromInPoint(sourceTimeKeyframes, sourceInMs))
        sourceTimeKeyframes = shifted(std::move(sourceTimeKeyframes), -sourceInMs);
    Insta360ClipSettings out = settings;
    out.keyframes = std::move(sourceTimeKeyframes);
    return out;
}

VideoClip withSourceInMs(const VideoClip& clip, double sourceInMs) {
    VideoClip out = clip;
    out.sourceInMs = sourceInMs;
    // The source times come from the old clip, because its layout can only be told with the old in
    // point.
    if (clip.insta360 && !clip.insta360->keyframes.empty())
        out.insta360 = storedReframeSettings(*clip.insta360, sourceTimeReframeKeyframes(clip), sourceInMs);
    return out;
}

std::vector<ReframeKeyframe> sourceTimeKeyframesOf(const VideoClip& clip) {
    if (clip.insta360 && clip.insta360->enabled) return sortedReframeKeyframes(sourceTimeReframeKeyframes(clip));
    return reframeKeyframesOf(clip);
}

}  // namespace kestrovan
