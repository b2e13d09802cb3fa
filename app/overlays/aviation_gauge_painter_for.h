#pragma once

#include "app/models/aviation_overlay_settings.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"

#include <QString>

#include <memory>

namespace kestrovan {

// The round aircraft instruments: the kinds that draw a compact face for the tray.
bool isAviationGaugeId(const QString& overlayId);

// The gauge painter of a round instrument's id, none for any other id. `compact` (the tray's small cards)
// trims captions and readouts of the airspeed and vertical speed gauges.
std::unique_ptr<CanvasPainter> aviationGaugePainterFor(bool compact, const QString& overlayId,
                                                       const AviationOverlaySettings& settings,
                                                       const TelemetrySnapshot& snapshot);

}  // namespace kestrovan
