#pragma once

#include "app/models/aviation_overlay_settings.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"

#include <QString>

#include <memory>

namespace kestrovan {

// The six round aircraft instruments by overlay id.
bool isAviationGaugeId(const QString& overlayId);

// The gauge painter of an aviation id, none for any other id. `compact` (the tray's small cards)
// trims captions and readouts of the airspeed and vertical speed gauges.
std::unique_ptr<CanvasPainter> aviationGaugePainterFor(bool compact, const QString& overlayId,
                                                       const AviationOverlaySettings& settings,
                                                       const TelemetrySnapshot& snapshot);

}  // namespace kestrovan
