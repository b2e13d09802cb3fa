#pragma once

// The one rule by which preview, export and splitting agree on the view a clip shows at a source
// time, for 360-degree keyframes and for flat crop keyframes.

#include "app/models/clip_framing.h"

#include <QString>

namespace kestrovan {

// The span from `earlier` to `later` holds still: the earlier keyframe locks or the later one holds.
template <typename K>
bool isHoldSpan(const K& earlier, const K& later) {
    return earlier.lockAfter || later.interpolation == QLatin1String("hold");
}

double smoothstep(double t);
// An angle wrapped into (-180, 180].
double wrapDegrees(double angle);
// The shorter way round from a to b; a difference of exactly 180 is taken as it is.
double lerpAngleDeg(double a, double b, double u);

SphericalViewport interpolateSphericalViewport(const SphericalViewport& a, const SphericalViewport& b,
                                               const QString& interpolation, double t);
FlatReframeViewport interpolateFlatViewport(const FlatReframeViewport& a, const FlatReframeViewport& b,
                                            const QString& interpolation, double t);

// The view of 360 settings at a source time (keyframe times as stored).
SphericalViewport viewportAtSourceMs(const Insta360ClipSettings& settings, double sourceMs);

// The framing's crop rectangle with roll 0: the base view of a flat clip.
FlatReframeViewport flatViewportFromFraming(const ClipFraming& framing);
// The view of flat settings at a source time; disabled or empty settings give the framing's view.
FlatReframeViewport viewportAtSourceMs(const ClipFraming& framing, const FlatClipReframeSettings& settings,
                                       double sourceMs);

}  // namespace kestrovan
