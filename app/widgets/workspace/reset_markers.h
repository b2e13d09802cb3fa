#pragma once

// The reset points of the dirt-bike trip gauge and endurance dash, as markers above the seek slider.

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrovan {

enum class ResetMarkerKind { trip, enduranceOdo, enduranceRt };

QString resetMarkerKindName(ResetMarkerKind kind);    // "trip", "enduranceOdo", "enduranceRt"
QString resetMarkerLabel(ResetMarkerKind kind);       // "Trip", "ODO", "RT"
QString resetMarkerLetter(ResetMarkerKind kind);      // "T", "O", "R"
QColor resetMarkerColor(ResetMarkerKind kind);

struct SelectedResetMarker {
    ResetMarkerKind kind = ResetMarkerKind::trip;
    double timeMs = 0;
    bool operator==(const SelectedResetMarker&) const = default;
    // Same kind and within 0.5 ms.
    bool matches(ResetMarkerKind otherKind, double otherMs) const;
};

struct ResetMarker {
    ResetMarkerKind kind = ResetMarkerKind::trip;
    double timeMs = 0;
    bool operator==(const ResetMarker&) const = default;
    // "reset-marker-" + kind name + "-" + the rounded time.
    QString key() const;
};

// The listed points: trip, then ODO, then RT (each only when shown), within 0 … length, sorted by time.
std::vector<ResetMarker> listResetMarkers(const std::vector<double>& tripMs, const std::vector<double>& odoMs,
                                          const std::vector<double>& rtMs, bool showTrip, bool showOdo, bool showRt,
                                          double lengthMs);

// Whole minutes (at least two digits, no wrap at 60) ":" seconds modulo 60.
QString formatPlaybackTime(int64_t ms);

}  // namespace kestrovan
