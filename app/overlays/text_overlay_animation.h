#pragma once

#include "app/models/text_clip_timing.h"
#include "app/models/text_overlay_data.h"

#include <optional>

namespace kestrovan {

// The drawing parameters of a classic title at one moment. A pure function of the animations and
// the timing, so the preview and the export agree frame by frame.
struct TextAnimState {
    double opacity = 1;
    double translateXEm = 0;  // positive to the right
    double translateYEm = 0;  // positive downwards
    double scale = 1;         // about the canvas centre
    double rotationRad = 0;   // clockwise on screen
    double blurEm = 0;        // Gaussian sigma
    double wipeFraction = 1;  // uncovered share of the text box
    TextAnimDirection wipeDirection = TextAnimDirection::up;
    double revealFraction = 1;  // typewriter: share of the code units shown
    bool lineStagger = false;
    bool lineStaggerOut = false;
    double inProgress = 1;
    double outProgress = 0;
    double trackingExtraEm = 0;
    double glitchAmount = 0;
    double shakeAmount = 0;
    TextLoopKind loopKind = TextLoopKind::none;
    double loopPhase = 0;     // radians
    double loopStrength = 0;  // 0..1

    static TextAnimState at(const TextOverlayAnimations& animations, const TextClipTiming& timing);
    bool operator==(const TextAnimState&) const = default;

    // Every field but the two progresses.
    struct Changes {
        std::optional<double> opacity, translateXEm, translateYEm, scale, rotationRad, blurEm, wipeFraction;
        std::optional<TextAnimDirection> wipeDirection;
        std::optional<double> revealFraction;
        std::optional<bool> lineStagger, lineStaggerOut;
        std::optional<double> trackingExtraEm, glitchAmount, shakeAmount;
        std::optional<TextLoopKind> loopKind;
        std::optional<double> loopPhase, loopStrength;
    };
    TextAnimState copyWith(const Changes& changes) const;
};

// fract(sin(a × 12.9898 + b × 78.233) × 43758.5453): the shared hash of the classic effects, 0..1.
double textHash(double a, double b);

}  // namespace kestrovan
