#pragma once

// The texts of the "GPS match found" and "GPS source" dialogs: names of GPS sources, durations,
// coverage and time ranges of proposed and attached GPS bindings.

#include "app/state/gps_telemetry_match.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrovan {

// "GPS data" for none; the display name when set; else the file name of its path.
QString gpsName(const GpsAsset* asset);
// The text after the last "/" or "\"; "GPS data" when that is empty.
QString displayFileName(const QString& path);
// Whole seconds, never below 0: "m:ss" below an hour, else "h:mm:ss".
QString formatGpsDuration(double ms);
// How much of the matched clip the GPS covers: "partial coverage", "full clip coverage" (98 % and
// up) or "<n>% clip coverage".
QString clipCoverageText(const GpsTelemetryMatch& match);
// "Embedded video GPS" for GPS taken from a video file, else "GPX file" (also for none).
QString gpsSourceLabel(const GpsAsset* asset);
// ISO 8601 in UTC with "T" and "Z"; milliseconds only when not zero.
QString utcTimeText(int64_t epochMs);
// The length of the union of the matches' GPS ranges.
double mergedRangeLengthMs(const std::vector<GpsTelemetryMatch>& matches);

// The "GPS" line: the names of the distinct GPS assets, in order of first appearance.
QString gpsMatchSourcesText(const std::vector<GpsTelemetryMatch>& matches);
// The "Matches" line: "<n> video(s) · <summed overlap> total", n distinct clips.
QString gpsMatchesText(const std::vector<GpsTelemetryMatch>& matches);
// The "Leftover" line, only when the matches involve exactly one GPS asset.
std::optional<QString> gpsLeftoverText(const std::vector<GpsTelemetryMatch>& matches);
// A match row's second and third lines.
QString gpsMatchOverlapText(const GpsTelemetryMatch& match);
QString gpsMatchRangesText(const GpsTelemetryMatch& match);

// The "Coverage" line of an attached binding: "<covered> of <clip duration>".
QString gpsBindingCoverageText(const VideoClip& clip, const ExternalTelemetryBinding& binding);
// "<in>-<out>" of two times.
QString gpsRangeText(double inMs, double outMs);

}  // namespace kestrovan
