#pragma once

#include "app/models/aviation_overlay_settings.h"
#include "app/models/overlay_catalog.h"
#include "app/models/stopwatch_overlay_data.h"
#include "app/models/text_overlay_data.h"
#include "app/util/shared_list.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/overlays/text_overlay_animation.h"

#include <QMargins>

#include <optional>

class QWidget;

namespace kestrovan {

// The live view of one aviation gauge: a square paint surface, or an empty 0 × 0 box for another id.
struct AviationGaugeVisual {
    QString overlayId;
    TelemetrySnapshot snapshot;
    AviationOverlaySettings settings;
    bool compact = false;  // the overlay tray's small cards only

    QWidget* build(QWidget* parent = nullptr) const;
};

// The live view of one overlay kind on the video, in the tray, in drag previews and in swatches.
struct OverlayVisual {
    OverlayDefinition definition;
    AviationOverlaySettings settings;
    bool compact = false;  // reaches only the aviation gauges
    TelemetrySnapshot snapshot;
    SharedList<TelemetryTrackPoint> trackPoints;
    SharedList<TelemetryAltitudePoint> altitudeProfile;
    bool live = false;  // reaches only the map
    QString projectId;  // the open project, handed down to the map; reaches only the map
    std::optional<TextOverlayData> textData;
    std::optional<StopwatchOverlayData> stopwatchData;
    std::optional<double> stopwatchTimeMs;
    std::optional<TextClipTiming> textTiming;
    std::optional<double> referenceHeight;

    QWidget* build(QWidget* parent = nullptr) const;
    // Hands new inputs to a view a visual of the same overlay built before: the view stays, and its
    // painter's repaint rule decides whether it draws again. False when a new view must be built.
    bool updateInPlace(QWidget* built) const;
};

// A library tile's picture of an overlay kind, drawn from the sample telemetry and the default
// settings (never the project's), framed in its category's accent.
struct OverlayPreviewSwatch {
    OverlayDefinition definition;
    QMargins padding;
    bool framed = true;
    std::optional<StopwatchOverlayData> stopwatchData;

    // The visual the swatch shows for every kind but the map.
    OverlayVisual contentVisual() const;
    QWidget* build(QWidget* parent = nullptr) const;
};

}  // namespace kestrovan
