/*
 * Computes a transition's look twice from the same fields: as numbers for one moment, and as an
 * ffmpeg expression evaluated for each pixel. Both take their curve, dip cut, wipe feather and
 * push direction from the same rules, so a change to the arithmetic in a numeric method needs the
 * same change in the expression text. The numeric path runs from the window fraction through
 * progressAt to weights, a wipe edge or pixel offsets.
 */
#include "app/timeline/transition_look.h"

#include "app/timeline/timeline_model.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// Eases in and out with zero slope at both ends: 0.25 gives 0.15625 and 0.5 stays 0.5.
double lookSmoothstep(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// A dip's cut kept inside the window, so each half has some length.
double clampedCut(double fraction) { return std::isfinite(fraction) ? std::clamp(fraction, 0.001, 0.999) : 0.5; }

// Fixed notation with a decimal point in every locale, so the expression never receives an
// exponent or a decimal comma.
QString lookNumber(double value) { return QString::number(value, 'f', 9); }

bool isDipKind(TimelineTransitionKind kind) {
    return kind == TimelineTransitionKind::dipToBlack || kind == TimelineTransitionKind::dipToWhite;
}

}  // namespace

TransitionLook TransitionLook::of(const TimelineTransition& transition, double windowStartMs, double cutMs, double windowEndMs) {
    TransitionLook look;
    look.kind = transition.kind;
    look.curve = transition.curve;
    const std::string_view name = toName(transition.direction.value_or(TimelineTransitionDirection::left));
    look.direction = QString::fromLatin1(name.data(), qsizetype(name.size()));
    look.softness = std::clamp(transition.softness, 0.0, 1.0);
    look.cutFraction = cutFractionOf(windowStartMs, cutMs, windowEndMs);
    return look;
}

double TransitionLook::cutFractionOf(double windowStart, double cut, double windowEnd) {
    // A cut at 1250 in a window from 1000 to 2000 gives 0.25. An empty or reversed window gives
    // the middle, which also avoids dividing by zero.
    return windowEnd > windowStart ? clampedCut((cut - windowStart) / (windowEnd - windowStart)) : 0.5;
}

double TransitionLook::progressAt(double r) const {
    // A fraction that is not finite counts as the end of the window, so the incoming picture
    // shows.
    r = std::clamp(std::isfinite(r) ? r : 1.0, 0.0, 1.0);
    return curve == TimelineTransitionCurve::smoothstep ? lookSmoothstep(r) : r;
}

TransitionLook::Mix TransitionLook::mixAt(double r) const {
    Mix mix;
    mix.whiteBackground = kind == TimelineTransitionKind::dipToWhite;
    if (isDipKind(kind)) {
        r = std::clamp(std::isfinite(r) ? r : 1.0, 0.0, 1.0);
        // With the cut at 0.25 and a linear curve, r = 0.125 is halfway through the first part and
        // leaves the outgoing picture at 0.5. At r = 0.25 both weights are 0 and only the colour
        // is seen.
        const double c = clampedCut(cutFraction);
        if (r < c) {
            mix.outgoing = 1 - progressAt(r / c);
            mix.incoming = 0;
        } else {
            mix.outgoing = 0;
            mix.incoming = progressAt((r - c) / (1 - c));
        }
        return mix;
    }
    // Both pictures keep full weight here because the wipe edge or the push offsets decide which
    // one a pixel shows.
    if (kind == TimelineTransitionKind::wipe || kind == TimelineTransitionKind::push) return {1, 1, false};
    const double q = progressAt(r);
    mix.outgoing = 1 - q;
    mix.incoming = q;
    return mix;
}

// The lower limit keeps the ramp's width above zero, since wipeIncomingWeight divides by it.
double TransitionLook::wipeFeather() const { return std::max(softness * 0.25, 0.0005); }

double TransitionLook::wipeEdgeAt(double r) const {
    const double f = wipeFeather();
    // The edge travels from -f to 1 + f, so the whole ramp lies outside the picture at both ends:
    // the incoming weight is 0 everywhere at the start and 1 everywhere at the end.
    return progressAt(r) * (1 + 2 * f) - f;
}

double TransitionLook::wipeIncomingWeight(double r, double c) const {
    const double f = wipeFeather();
    const double e = wipeEdgeAt(r);
    return 1 - lookSmoothstep((c - (e - f)) / (2 * f));
}

// The switch in xfadeExpression reads these codes too, so the numbers must change together.
int TransitionLook::wipeDirectionCode() const {
    if (direction == QLatin1String("right")) return 0;
    if (direction == QLatin1String("left")) return 1;
    if (direction == QLatin1String("down")) return 2;
    return 3;
}

TransitionLook::PixelOffsets TransitionLook::pushOffsetsAt(double r, int width, int height) const {
    int dx = 0, dy = 1;
    if (direction == QLatin1String("left")) dx = -1, dy = 0;
    else if (direction == QLatin1String("right")) dx = 1, dy = 0;
    else if (direction == QLatin1String("up")) dx = 0, dy = -1;
    const double q = progressAt(r);
    PixelOffsets offsets;
    offsets.outgoingX = int(std::lround(q * dx * width));
    offsets.outgoingY = int(std::lround(q * dy * height));
    // Derived from the rounded outgoing offset, not rounded separately, so the pictures meet
    // without a gap or overlap. Halfway through a linear push to the left at width 1920, the
    // outgoing picture is at -960 and the incoming one at 960.
    offsets.incomingX = offsets.outgoingX - dx * width;
    offsets.incomingY = offsets.outgoingY - dy * height;
    return offsets;
}

QString TransitionLook::xfadeExpression() const {
    // Texts of r and of the curve applied to a fraction.
    const QString r = QStringLiteral("(1-P)");
    const auto eased = [this](const QString& u) {
        return curve == TimelineTransitionCurve::smoothstep ? QStringLiteral("(%1*%1*(3-2*%1))").arg(u) : u;
    };
    // The smoothstep r * r * (3 - 2 * r) with r = 1 - P put in: the last factor becomes 1 + 2 * P.
    const QString q = curve == TimelineTransitionCurve::smoothstep ? QStringLiteral("((1-P)*(1-P)*(1+2*P))") : r;

    if (isDipKind(kind)) {
        const double c = clampedCut(cutFraction);
        // PLANE is 0 for luma, which takes 235 or 16, while both chroma planes take the neutral
        // 128.
        const QString colour = kind == TimelineTransitionKind::dipToWhite ? QStringLiteral("if(PLANE,128,235)")
                                                                              : QStringLiteral("if(PLANE,128,16)");
        const QString outgoingPart = QStringLiteral("clip(%1/%2,0,1)").arg(r, lookNumber(c));
        const QString incomingPart = QStringLiteral("clip((%1-%2)/%3,0,1)").arg(r, lookNumber(c), lookNumber(1 - c));
        return QStringLiteral("if(lt(%1,%2),A+(%3-A)*%4,%3+(B-%3)*%5)")
            .arg(r, lookNumber(c), colour, eased(outgoingPart), eased(incomingPart));
    }
    if (kind == TimelineTransitionKind::wipe) {
        const double f = wipeFeather();
        QString coordinate;
        switch (wipeDirectionCode()) {
        case 0:
            coordinate = QStringLiteral("((X+0.5)/W)");
            break;
        case 1:
            coordinate = QStringLiteral("(1-(X+0.5)/W)");
            break;
        case 2:
            coordinate = QStringLiteral("((Y+0.5)/H)");
            break;
        default:
            coordinate = QStringLiteral("(1-(Y+0.5)/H)");
            break;
        }
        const QString edge = QStringLiteral("(%1*%2-%3)").arg(q, lookNumber(1 + 2 * f), lookNumber(f));
        // The same ramp position as in wipeIncomingWeight. It needs no clip because the expression
        // uses it only after both outer cases are ruled out, where it lies between 0 and 1.
        const QString ramp = QStringLiteral("((%1-%2+%3)/%4)").arg(coordinate, edge, lookNumber(f), lookNumber(2 * f));
        // Most pixels lie clear of the ramp and take the short branches.
        return QStringLiteral("if(lte(%1,%2-%3),B,if(gte(%1,%2+%3),A,A+(B-A)*(1-%4*%4*(3-2*%4))))")
            .arg(coordinate, edge, lookNumber(f), ramp);
    }
    if (kind == TimelineTransitionKind::push) {
        // A finished push over a frame of one by one pixel yields the bare direction: left gives
        // -1 and 0.
        const PixelOffsets unit = TransitionLook{TimelineTransitionKind::push, TimelineTransitionCurve::linear, direction}
                                      .pushOffsetsAt(1, 1, 1);
        const int dx = unit.outgoingX, dy = unit.outgoingY;
        // The filter's pixel functions carry the plane in their name, such as a0 or b2, so the
        // plane is chosen by nested tests.
        const auto sample = [](char input, const QString& x, const QString& y) {
            return QStringLiteral("if(eq(PLANE,0),%1%2,if(eq(PLANE,1),%1%3,%1%4))")
                .arg(QChar::fromLatin1(input))
                .arg(QStringLiteral("0(%1,%2)").arg(x, y), QStringLiteral("1(%1,%2)").arg(x, y), QStringLiteral("2(%1,%2)").arg(x, y));
        };
        if (dx != 0) {
            // The column to read for output column X. Pushing left with W = 100 and progress 0.25,
            // X = 80 gives 105, which is outside the outgoing picture, so column 5 of the incoming
            // one is read.
            const QString from = QStringLiteral("(X-round(%1*%2*W))").arg(dx).arg(q);
            return QStringLiteral("if(between(%1,0,W-1),%2,%3)")
                .arg(from, sample('a', from, QStringLiteral("Y")), sample('b', QStringLiteral("(%1+%2*W)").arg(from).arg(dx), QStringLiteral("Y")));
        }
        const QString from = QStringLiteral("(Y-round(%1*%2*H))").arg(dy).arg(q);
        return QStringLiteral("if(between(%1,0,H-1),%2,%3)")
            .arg(from, sample('a', QStringLiteral("X"), from), sample('b', QStringLiteral("X"), QStringLiteral("(%1+%2*H)").arg(from).arg(dy)));
    }
    return QStringLiteral("A+(B-A)*%1").arg(q);
}

}  // namespace kestrovan
