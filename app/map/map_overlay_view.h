#pragma once

#include "app/models/map_overlay_settings.h"
#include "app/util/shared_list.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"

#include <QWidget>

namespace kestrovan {

// The live map overlay. It keeps what it is shown with; drawing tiles and trail belongs to the map
// overlay itself and is not here yet. `live` (video surface only) lets it start building basemaps.
class MapOverlayView : public QWidget {
    Q_OBJECT
public:
    MapOverlayView(SharedList<TelemetryTrackPoint> trackPoints, TelemetrySnapshot snapshot, MapOverlaySettings settings,
                   bool live, QWidget* parent = nullptr)
        : QWidget(parent), trackPoints(std::move(trackPoints)), snapshot(snapshot), settings(std::move(settings)),
          live(live) {
        // Its repaints stay within its own layer.
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }

    const SharedList<TelemetryTrackPoint> trackPoints;
    const TelemetrySnapshot snapshot;
    const MapOverlaySettings settings;
    const bool live;
};

}  // namespace kestrovan
