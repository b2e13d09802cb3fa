/*
 * Works out which parts of a clip's source range an edit at one point would touch.
 * reframeAffordanceFor sorts the keyframes and takes one of three paths: no keyframes at all, a
 * point close enough to a keyframe to stand for it, or a pending point away from them. The last
 * two settle bounds and flags, then have buildReframeSpans cut the range, telling it through a
 * predicate which spans change. Their helpers rely on the sorted, non-empty list made there, and
 * no state is kept.
 */
#include "app/insta360/reframe_affordance.h"

#include "app/models/reframe_evaluation.h"
#include "app/util/enum_text.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

constexpr double kAnchorReachMs = 80.0;

// Doubles always show a decimal place: 1200 prints as "1200.0".
QString number(double v) {
    // Below 1e15 a double holds whole numbers exactly, so one decimal loses nothing. Other values
    // take the 17-digit form, which is enough to read back the same finite double.
    if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15) return QString::number(v, 'f', 1);
    return QString::number(v, 'g', 17);
}

QString boolean(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Needs index below k.size(). The keyframe's own time replaces the requested one as the active
// time, so a request 30 ms off still reports the keyframe.
ReframeAffordanceState keyframeAffordance(const QString& clipId, const std::vector<ReframeKeyframe>& k, size_t index,
                                          double sourceIn, double sourceOut) {
    const size_t n = k.size();
    const bool hasPrev = index > 0;
    const bool hasNext = index + 1 < n;
    const bool inHeld = hasPrev && isHoldSpan(k[index - 1], k[index]);
    const bool outHeld = hasNext && isHoldSpan(k[index], k[index + 1]);

    ReframeAffordanceState s;
    s.clipId = clipId;
    s.activeSourceMs = k[index].sourceTimeMs;
    s.pending = false;
    // With keyframes at 1000, 2000 and 3000 and the middle one active, the bounds are 1000 to
    // 3000, or 2000 to 3000 when the span before it is held. A held span after it does not shorten
    // the end.
    s.boundsStartMs = !hasPrev ? sourceIn : inHeld ? k[index].sourceTimeMs : k[index - 1].sourceTimeMs;
    s.boundsEndMs = hasNext ? k[index + 1].sourceTimeMs : sourceOut;
    s.whole = !hasPrev && !hasNext;
    s.head = !hasPrev;
    s.tail = !hasNext;
    s.lockOwner = outHeld;
    s.inLocked = false;
    // Span i runs from keyframe i to i + 1, so the active keyframe touches spans index - 1 and
    // index. A held span before it stays locked, but the one after it is marked as changing even
    // when held.
    s.spans = buildReframeSpans(
        k, sourceIn, sourceOut, index == 0,
        [&](size_t i) { return i == index || (index > 0 && i == index - 1 && !inHeld); }, index == n - 1);
    return s;
}

ReframeAffordanceState pendingAffordance(const QString& clipId, const std::vector<ReframeKeyframe>& k, double active,
                                         double sourceIn, double sourceOut) {
    std::optional<size_t> p, q;
    for (size_t i = 0; i < k.size(); ++i) {
        if (k[i].sourceTimeMs < active) p = i;
        if (k[i].sourceTimeMs > active && !q) q = i;
    }
    ReframeAffordanceState s;
    s.clipId = clipId;
    s.activeSourceMs = active;
    s.pending = true;
    s.lockOwner = false;
    // Inside a held span the bounds shrink to the point itself and no span is marked as changing.
    if (p && q && isHoldSpan(k[*p], k[*q])) {
        s.whole = false;
        s.boundsStartMs = active;
        s.boundsEndMs = active;
        s.head = false;
        s.tail = false;
        s.inLocked = true;
        s.spans = buildReframeSpans(k, sourceIn, sourceOut, false, [](size_t) { return false; }, false);
        return s;
    }
    s.boundsStartMs = p ? k[*p].sourceTimeMs : sourceIn;
    s.boundsEndMs = q ? k[*q].sourceTimeMs : sourceOut;
    s.head = !p;
    s.tail = !q;
    s.whole = s.head && s.tail;
    s.inLocked = false;
    // Only the span that contains the point changes: the one starting at p, or the head or tail
    // piece when there is no keyframe on that side.
    s.spans = buildReframeSpans(k, sourceIn, sourceOut, s.head, [&](size_t i) { return p && i == *p; }, s.tail);
    return s;
}

}  // namespace

QString ReframeSpanState::toString() const {
    return QStringLiteral("ReframeSpanState(") + number(startMs) + QStringLiteral("→") + number(endMs) +
           QStringLiteral(", ReframeSpanKind.") + enumText(kind) + QStringLiteral(", locked=") + boolean(locked) +
           QStringLiteral(", head=") + boolean(head) + QStringLiteral(", tail=") + boolean(tail) + QStringLiteral(")");
}

QString ReframeAffordanceState::toString() const {
    QStringList spanTexts;
    for (const auto& s : spans) spanTexts.append(s.toString());
    return QStringLiteral("ReframeAffordanceState(clip=") + clipId + QStringLiteral(", active=") +
           number(activeSourceMs) + QStringLiteral(", pending=") + boolean(pending) + QStringLiteral(", whole=") +
           boolean(whole) + QStringLiteral(", bounds=") + number(boundsStartMs) + QStringLiteral("→") +
           number(boundsEndMs) + QStringLiteral(", head=") + boolean(head) + QStringLiteral(", tail=") + boolean(tail) +
           QStringLiteral(", lockOwner=") + boolean(lockOwner) + QStringLiteral(", inLocked=") + boolean(inLocked) +
           QStringLiteral(", spans=[") + spanTexts.join(QStringLiteral(", ")) + QStringLiteral("])");
}

std::optional<size_t> nearestKeyframeIndex(const std::vector<ReframeKeyframe>& sortedKeyframes, double x) {
    std::optional<size_t> best;
    double bestDistance = 0;
    for (size_t i = 0; i < sortedKeyframes.size(); ++i) {
        const double d = std::abs(sortedKeyframes[i].sourceTimeMs - x);
        // Written as a negation so that a NaN distance is rejected too; exactly 80 ms still
        // counts.
        if (!(d <= kAnchorReachMs)) continue;
        if (!best || d <= bestDistance) {  // the later keyframe wins a tie
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

std::vector<ReframeSpanState> buildReframeSpans(const std::vector<ReframeKeyframe>& k, double sourceInMs,
                                                double sourceOutMs, bool headChanging,
                                                const std::function<bool(size_t)>& isChanging, bool tailChanging) {
    std::vector<ReframeSpanState> spans;
    if (k.empty()) return spans;
    spans.reserve(k.size() + 1);
    // Keyframes at 1000 and 3000 in a range of 0 to 5000 give 0-1000, 1000-3000 and 3000-5000. An
    // outer piece is left out when the keyframe lies on or beyond that edge.
    if (sourceInMs < k.front().sourceTimeMs)
        spans.push_back({sourceInMs, k.front().sourceTimeMs,
                         headChanging ? ReframeSpanKind::changing : ReframeSpanKind::glide, false, true, false});
    for (size_t i = 0; i + 1 < k.size(); ++i) {
        const bool held = isHoldSpan(k[i], k[i + 1]);
        // Changing outranks held in the kind; the locked flag still tells that the span is held.
        const ReframeSpanKind kind =
            isChanging(i) ? ReframeSpanKind::changing : held ? ReframeSpanKind::locked : ReframeSpanKind::glide;
        spans.push_back({k[i].sourceTimeMs, k[i + 1].sourceTimeMs, kind, held, false, false});
    }
    if (k.back().sourceTimeMs < sourceOutMs)
        spans.push_back({k.back().sourceTimeMs, sourceOutMs,
                         tailChanging ? ReframeSpanKind::changing : ReframeSpanKind::glide, false, false, true});
    return spans;
}

ReframeAffordanceState reframeAffordanceFor(const QString& clipId, std::vector<ReframeKeyframe> keyframes,
                                            std::optional<double> anchorSourceMs, double sourceInMs,
                                            double sourceOutMs, double activeSourceMs) {
    const auto k = sortedReframeKeyframes(std::move(keyframes));
    if (k.empty()) {
        ReframeAffordanceState s;
        s.clipId = clipId;
        s.activeSourceMs = activeSourceMs;
        s.pending = true;
        s.whole = true;
        s.boundsStartMs = sourceInMs;
        s.boundsEndMs = sourceOutMs;
        s.head = true;
        s.tail = true;
        s.spans.push_back({sourceInMs, sourceOutMs, ReframeSpanKind::changing, false, true, true});
        return s;
    }
    std::optional<size_t> index;
    // The anchor decides before the active time: with keyframes at 1000 and 1300, an anchor of
    // 1010 and an active time of 1290 select the one at 1000. An anchor with no keyframe in reach
    // is ignored.
    if (anchorSourceMs) index = nearestKeyframeIndex(k, *anchorSourceMs);
    if (!index) index = nearestKeyframeIndex(k, activeSourceMs);
    if (index) return keyframeAffordance(clipId, k, *index, sourceInMs, sourceOutMs);
    return pendingAffordance(clipId, k, activeSourceMs, sourceInMs, sourceOutMs);
}

}  // namespace kestrovan
