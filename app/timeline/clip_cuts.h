#pragma once

// Whether a clip covers a timeline time, and whether a cut at that time leaves two halves long
// enough to keep: the split tool offers a cut only where these say yes.

#include "app/timeline/overlay_clip.h"
#include "app/timeline/overlay_telemetry_source.h"
#include "app/timeline/timeline_clips.h"

namespace kestrovan {

struct AudioClip;

// start <= t < start + duration; false for a time that is not a number. (The video and GPS forms
// live with the telemetry source choice, which needs them too.)
bool audioClipCoversTime(const AudioClip& clip, double timelineMs);

// Every half must be longer than this; text overlays need a readable second.
inline constexpr double kMinSplitPartMs = 50.0;
inline constexpr double kMinTextSplitPartMs = 1000.0;

bool canSplitVideoClipAt(const VideoClip& clip, double timelineMs);
bool canSplitAudioClipAt(const AudioClip& clip, double timelineMs);
bool canSplitGpsClipAt(const GpsStagingClip& clip, double timelineMs);
bool canSplitOverlayClipAt(const OverlayClip& clip, double timelineMs);

}  // namespace kestrovan
