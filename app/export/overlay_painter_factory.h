#pragma once

#include "app/models/aviation_overlay_settings.h"
#include "app/models/stopwatch_overlay_data.h"
#include "app/models/text_overlay_data.h"
#include "app/util/shared_list.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/widgets/text_overlay_animation.h"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

class QPainter;

namespace kestrovan {

// Paints one overlay into a canvas of the given size. Immutable, so frames may paint on any thread.
class OverlayPainter {
public:
    virtual ~OverlayPainter() = default;
    virtual void paint(QPainter& canvas, QSizeF size) const = 0;
};

// Everything a painter of one overlay in one frame draws from.
struct OverlayPainterInputs {
    SharedList<TelemetryAltitudePoint> altitudeProfile;
    AviationOverlaySettings settings;
    QString overlayId;
    TelemetrySnapshot snapshot;
    std::optional<StopwatchOverlayData> stopwatch;
    std::optional<double> stopwatchElapsedMs;
    std::optional<double> textReferenceHeight;
    std::optional<TextOverlayData> text;
    std::optional<TextClipTiming> textTiming;
    SharedList<TelemetryTrackPoint> trackPoints;
    std::optional<QImage> mapBasemap;
};

// Makes the painter of an overlay id; none for an id it does not know. The export and the preview
// share one factory, so both draw the same pixels.
class OverlayPainterFactory {
public:
    virtual ~OverlayPainterFactory() = default;
    virtual std::unique_ptr<OverlayPainter> createOverlayPainter(const OverlayPainterInputs& inputs) const = 0;
};

}  // namespace kestrovan
