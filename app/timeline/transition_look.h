#pragma once

// What a transition between two clips looks like at every moment of its window. The stage's
// compositor and the export's blend both draw from this one description, so the preview never shows
// a frame the exported file does not hold.
//
// Times inside the window are its linear fraction r (0 at the window's start, 1 at its end); the
// transition's curve turns r into the progress q. With outgoing picture A and incoming picture B:
// - cross and additive dissolves: A × (1 − q) + B × q;
// - dips: A fades to the colour by the cut, then B comes out of it; each half eases on its own
//   fraction through the curve;
// - wipe: B shows where the wipe coordinate c (from the side the direction names, at the pixel's
//   centre) lies before the edge e = q × (1 + 2f) − f, with a smooth ramp of half-width f =
//   softness × 0.25 (at least 0.0005): B's weight is 1 − smoothstep(e − f, e + f, c);
// - push: A moves out by q frames along the direction and B follows from the opposite side, both by
//   whole output pixels.

#include "app/timeline/timeline_clips.h"

#include <QString>

namespace kestrovan {

struct TransitionLook {
    TimelineTransitionKind kind = TimelineTransitionKind::crossDissolve;  // edge fades look as dissolves
    TimelineTransitionCurve curve = TimelineTransitionCurve::linear;
    QString direction = QStringLiteral("left");  // wipe and push: "left", "right", "up" or "down"
    double softness = 0.25;                      // wipe: 0 to 1
    double cutFraction = 0.5;                    // dips: where the cut lies in the window, 0 to 1

    // An authored transition over its window and the cut the window is centred on.
    static TransitionLook of(const TimelineTransition& transition, double windowStartMs, double cutMs, double windowEndMs);
    // Where a cut lies in a window, as a dip's `cutFraction`.
    static double cutFractionOf(double windowStart, double cut, double windowEnd);

    // q for the window fraction r (clamped to [0, 1]).
    double progressAt(double r) const;

    // How much of each picture is seen (dissolves and dips) over the background colour.
    struct Mix {
        double outgoing = 1;
        double incoming = 0;
        bool whiteBackground = false;
    };
    Mix mixAt(double r) const;

    // The wipe's half-width and its edge at r, in output fractions.
    double wipeFeather() const;
    double wipeEdgeAt(double r) const;
    // The incoming picture's weight at wipe coordinate `c` (0 to 1 from the side the wipe starts at).
    double wipeIncomingWeight(double r, double c) const;
    // The wipe coordinate's axis as the compositor names it: 0 x, 1 1 − x, 2 y, 3 1 − y.
    int wipeDirectionCode() const;

    // The push's moves of both pictures, in whole output pixels.
    struct PixelOffsets {
        int outgoingX = 0, outgoingY = 0, incomingX = 0, incomingY = 0;
    };
    PixelOffsets pushOffsetsAt(double r, int width, int height) const;

    // The same look as the expression of ffmpeg's xfade filter with transition=custom, for inputs in
    // limited-range YUV 4:4:4 (the dips' black and white are written as such). xfade's P runs from
    // 1 to 0 across the blend, so r = 1 − P. Holds no colon, so it can stand quoted in a graph, and
    // no stored variable (st/ld), which xfade's slice threads would share.
    QString xfadeExpression() const;
};

}  // namespace kestrovan
