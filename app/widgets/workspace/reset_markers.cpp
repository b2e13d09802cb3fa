/*
 * Turns the reset times of three sources into one time-ordered list of markers, and gives each
 * kind its names, letter and colour. A marker is recognised in two ways: key builds a text from
 * the kind and the rounded time, while matches compares the times with a tolerance. Nothing here
 * keeps state.
 */
#include "app/widgets/workspace/reset_markers.h"

#include "app/widgets/common/theme.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {

QString resetMarkerKindName(ResetMarkerKind kind) {
    switch (kind) {
    case ResetMarkerKind::trip: return QStringLiteral("trip");
    case ResetMarkerKind::enduranceOdo: return QStringLiteral("enduranceOdo");
    case ResetMarkerKind::enduranceRt: return QStringLiteral("enduranceRt");
    }
    // Only a value outside the enum gets here and yields a null string. With no default case, the
    // compiler can warn when a new kind is left out.
    return {};
}

QString resetMarkerLabel(ResetMarkerKind kind) {
    switch (kind) {
    case ResetMarkerKind::trip: return QStringLiteral("Trip");
    case ResetMarkerKind::enduranceOdo: return QStringLiteral("ODO");
    case ResetMarkerKind::enduranceRt: return QStringLiteral("RT");
    }
    return {};
}

QString resetMarkerLetter(ResetMarkerKind kind) {
    switch (kind) {
    case ResetMarkerKind::trip: return QStringLiteral("T");
    case ResetMarkerKind::enduranceOdo: return QStringLiteral("O");
    case ResetMarkerKind::enduranceRt: return QStringLiteral("R");
    }
    return {};
}

QColor resetMarkerColor(ResetMarkerKind kind) {
    switch (kind) {
    case ResetMarkerKind::trip: return kThemeAccent;
    case ResetMarkerKind::enduranceOdo: return kThemeAmber;
    case ResetMarkerKind::enduranceRt: return kThemeSuccessText;
    }
    // A value outside the enum gives an invalid colour.
    return {};
}

bool SelectedResetMarker::matches(ResetMarkerKind otherKind, double otherMs) const {
    // The limit itself counts: 1000 matches 1000.5 but not 1000.6.
    return kind == otherKind && std::abs(timeMs - otherMs) <= 0.5;
}

QString ResetMarker::key() const {
    // A trip reset at 1499.6 gives "reset-marker-trip-1500". Two points of one kind that round to
    // the same millisecond share a key.
    return QStringLiteral("reset-marker-") + resetMarkerKindName(kind) + QLatin1Char('-') + QString::number(std::llround(timeMs));
}

std::vector<ResetMarker> listResetMarkers(const std::vector<double>& tripMs, const std::vector<double>& odoMs,
                                          const std::vector<double>& rtMs, bool showTrip, bool showOdo, bool showRt,
                                          double lengthMs) {
    std::vector<ResetMarker> out;
    // Both ends of the range are kept, NaN fails the comparison, and duplicate times stay in the
    // list.
    auto add = [&](const std::vector<double>& points, ResetMarkerKind kind, bool shown) {
        if (!shown) return;
        for (double ms : points)
            if (ms >= 0 && ms <= lengthMs) out.push_back({kind, ms});
    };
    add(tripMs, ResetMarkerKind::trip, showTrip);
    add(odoMs, ResetMarkerKind::enduranceOdo, showOdo);
    add(rtMs, ResetMarkerKind::enduranceRt, showRt);
    // Being stable, the sort keeps the order of the add calls for equal times: trip, then ODO,
    // then RT.
    std::stable_sort(out.begin(), out.end(), [](const ResetMarker& a, const ResetMarker& b) { return a.timeMs < b.timeMs; });
    return out;
}

QString formatPlaybackTime(int64_t ms) {
    // The rest of a second is cut off: 3725900 ms is 3725 s and reads "62:05". Negative times read
    // "00:00".
    const int64_t totalSeconds = std::max<int64_t>(0, ms) / 1000;
    return QStringLiteral("%1:%2").arg(totalSeconds / 60, 2, 10, QLatin1Char('0')).arg(totalSeconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace kestrovan
