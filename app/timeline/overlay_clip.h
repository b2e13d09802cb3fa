#pragma once

#include "app/models/stopwatch_overlay_data.h"
#include "app/models/text_overlay_data.h"
#include "app/timeline/timeline_clips.h"

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrovan {

// An overlay (gauge, map, stopwatch, text title ...) placed on an overlay row. Compared by identity
// only (no operator==).
struct OverlayClip {
    QString clipId;
    QString overlayId;  // overlay kind from the catalogue: "map", "stopwatch", "textOverlay" ...
    int trackIndex = 0;  // overlay row, from 0
    double timelineStartMs = 0;
    double timelineEndMs = 0;
    OverlaySurface surface = OverlaySurface::video;  // only video overlays are rendered into exports
    QPointF offset;                                  // top-left corner, fractions of the video frame
    QSizeF size{0.2, 0.2};                           // fractions of the video frame
    OverlayDataRange dataRange = OverlayDataRange::overlaySpan;
    OverlayTelemetryPolicy telemetryPolicy;
    std::optional<TextOverlayData> text;
    std::optional<StopwatchOverlayData> stopwatch;

    struct Changes {
        std::optional<int> trackIndex;
        std::optional<double> timelineStartMs, timelineEndMs;
        std::optional<QPointF> offset;
        std::optional<QSizeF> size;
        std::optional<OverlayDataRange> dataRange;
        std::optional<OverlayTelemetryPolicy> telemetryPolicy;
        std::optional<TextOverlayData> text;
        std::optional<StopwatchOverlayData> stopwatch;
    };
    OverlayClip copyWith(const Changes& c) const;  // clipId, overlayId and surface kept

    // A "stopwatch" overlay without its object gets the default stopwatch data. A text title that is
    // not well-formed throws JsonTypeError.
    static OverlayClip fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

}  // namespace kestrovan
