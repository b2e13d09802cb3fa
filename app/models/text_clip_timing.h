#pragma once

namespace kestrovan {

// Where in its clip a title's frame lies; callers may pass times outside the clip.
struct TextClipTiming {
    double clipLocalMs = 0;
    double clipDurationMs = 0;
    bool operator==(const TextClipTiming&) const = default;
};

// Lengths of the in, hold and out phases of one clip.
struct TextPhaseDurations {
    double inMs = 0;
    double holdMs = 0;
    double outMs = 0;

    // A hold of at least 2000 ms is wanted; a shorter clip shrinks all three in proportion.
    static TextPhaseDurations forClip(double inMs, double outMs, double clipMs);
    bool operator==(const TextPhaseDurations&) const = default;
};

}  // namespace kestrovan
