#pragma once

#include "app/map/map_overlay_painter.h"
#include "app/models/aviation_overlay_settings.h"
#include "app/models/stopwatch_overlay_data.h"
#include "app/models/text_overlay_data.h"
#include "app/util/shared_list.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"
#include "app/overlays/text_overlay_animation.h"

#include <QString>

#include <memory>
#include <optional>

namespace kestrovan {

// Everything one overlay draws from at one instant. The snapshot is already calibrated.
struct OverlayPainterRequest {
    QString overlayId;
    AviationOverlaySettings settings;
    TelemetrySnapshot snapshot;
    SharedList<TelemetryTrackPoint> trackPoints;
    SharedList<TelemetryAltitudePoint> altitudeProfile;
    std::optional<StopwatchOverlayData> stopwatchData;
    std::optional<double> stopwatchTimeMs;
    std::optional<double> referenceHeight;
    std::optional<TextOverlayData> textData;
    std::optional<TextClipTiming> textTiming;
    std::shared_ptr<const MapBasemap> mapBasemap;  // the export and the tray bring one when held
};

// The stopwatch drawn when a clip brings no content: it runs from the start of its clip.
const StopwatchOverlayData& defaultFactoryStopwatch();
inline constexpr double kDefaultStopwatchTimeMs = 24800;
inline constexpr double kDefaultTextReferenceHeight = 200;
const TextOverlayData& defaultFactoryText();
inline constexpr TextClipTiming kDefaultTextTiming{1000, 3000};

// The painter of an overlay id, or none for an id no overlay has. The live view and the export both
// come here, so both draw the same picture from the same inputs. Keeps nothing between calls.
std::unique_ptr<CanvasPainter> createOverlayPainter(const OverlayPainterRequest& request);

}  // namespace kestrovan
