#pragma once

#include "app/models/overlay_catalog.h"
#include "app/models/stopwatch_overlay_data.h"
#include "app/util/shared_list.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"

#include <QColor>
#include <QSizeF>
#include <QString>

#include <optional>

namespace kestrovan {

// Library tiles and swatch frames share one accent per category.
QColor categoryAccentColor(OverlayCategoryId category);

// Fixed telemetry the swatches draw from, so every kind shows a plausible reading without a recording.
const TelemetrySnapshot& sampleTelemetrySnapshot();
const SharedList<TelemetryTrackPoint>& sampleTrackPoints();
const SharedList<TelemetryAltitudePoint>& sampleAltitudeProfile();
inline constexpr double kPreviewStopwatchTimeMs = 24800;

// Width over height of an overlay's preview; the stopwatch is wide only in its strip design.
double overlayPreviewAspectRatio(const QString& overlayId, const std::optional<StopwatchOverlayData>& stopwatch = {});
// 360 on the shorter side: 360·a × 360 for a ≥ 1, else 360 × 360/a.
QSizeF overlayPreviewSize(const QString& overlayId, const std::optional<StopwatchOverlayData>& stopwatch = {});

// A swatch's stopwatch: the given look, running from 0, so it always shows 24.8 s.
std::optional<StopwatchOverlayData> swatchStopwatchData(const std::optional<StopwatchOverlayData>& stopwatch);
// The text swatch's reference height: the default "Your text" fills 45 % of the preview height.
double swatchTextReferenceHeight(double previewHeight);
// What a live text view with no reference height lays out against: twice its available height, or
// 200 when unbounded or not a number.
double textViewReferenceHeight(std::optional<double> maxHeight);

}  // namespace kestrovan
