#pragma once

#include "app/export/overlay_atlas.h"
#include "app/export/overlay_painter_factory.h"
#include "app/map/map_basemap_provider.h"
#include "app/timeline/overlay_clip.h"

#include <QByteArray>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

class TimelineResolver;
struct TimelineCompositeExportSegment;

// One overlay's placement (output pixels) and inputs in one frame. Unset inputs fall back to the
// frame's own telemetry or the painter's defaults.
struct CompositeOverlayLayout {
    QString overlayId;
    double x = 0, y = 0, width = 0, height = 0;
    std::optional<TelemetrySnapshot> snapshot;
    std::optional<SharedList<TelemetryTrackPoint>> trackPoints;
    std::optional<SharedList<TelemetryAltitudePoint>> altitudeProfile;
    std::optional<StopwatchOverlayData> stopwatch;
    std::optional<double> clipLocalMs;
    std::optional<TextOverlayData> text;
    std::optional<TextClipTiming> textTiming;
    std::optional<double> textReferenceHeight;
};

// What the timeline road knows about one output frame.
struct TimelineCompositeFrame {
    TelemetrySnapshot snapshot = TelemetrySnapshot::zero;
    SharedList<TelemetryTrackPoint> trackPoints;
    SharedList<TelemetryAltitudePoint> altitudeProfile;
    std::vector<CompositeOverlayLayout> layouts;  // paint order
};

// Gauges that are always laid out square.
bool isSquareGauge(const QString& overlayId);

// The editor-side placement of a catalogue overlay (single-video road).
struct OverlayPlacement {
    QString overlayId;
    bool enabled = false;
    OverlaySurface surface = OverlaySurface::video;
    QPointF offset;  // fractions of the frame
    QSizeF size;     // fractions of the frame
};

std::vector<CompositeOverlayLayout> compositeOverlayLayouts(int outputHeight, int outputWidth,
                                                            const std::vector<OverlayPlacement>& placements);

// A clip's telemetry for one frame.
struct OverlayClipTelemetry {
    TelemetrySnapshot snapshot;
    SharedList<TelemetryTrackPoint> trackPoints;
    SharedList<TelemetryAltitudePoint> altitudeProfile;
};

struct TimelineLayoutOptions {
    std::function<std::optional<OverlayClipTelemetry>(const OverlayClip&)> telemetryViewFor;
    std::function<TelemetrySnapshot(const TelemetrySnapshot&)> calibrateSnapshot;
    std::optional<double> timelineMs;
};

std::vector<CompositeOverlayLayout> timelineOverlayLayouts(const std::vector<OverlayClip>& clips, int outputHeight,
                                                           int outputWidth, const TimelineLayoutOptions& options = {});

// Called with at least one layout; stops at the frame's edges.
OverlayRegion overlayRegionFor(const std::vector<CompositeOverlayLayout>& layouts, int outputHeight, int outputWidth);

// Overlay clips with start ≤ t < end, lowest row first, so higher rows paint over lower ones.
std::vector<OverlayClip> activeOverlayClipsAt(const TimelineResolver& resolver, double timelineMs);

// The segment showing output frame `frame` and the timeline time that frame samples: never at or
// past the end of the segment's clip. None past the last segment.
struct TimelineFrameTime {
    const TimelineCompositeExportSegment* segment = nullptr;
    double timelineMs = 0;
};
std::optional<TimelineFrameTime> timelineFrameTime(const std::vector<TimelineCompositeExportSegment>& segments, int frame,
                                                   double frameDurationMs);

// The frame-wide inputs of the overlay renderer.
struct OverlayFrameInputs {
    SharedList<TelemetryAltitudePoint> altitudeProfile;
    AviationOverlaySettings settings;
    std::vector<CompositeOverlayLayout> layouts;
    QString projectId;
    OverlayAtlas atlas;  // the piped frame: the region, or the stacked parts of far-apart overlays
    TelemetrySnapshot snapshot = TelemetrySnapshot::zero;
    SharedList<TelemetryTrackPoint> trackPoints;
};

// Paints one frame's overlays into the atlas (each overlay into the part that holds its box, cut at
// the part's edges) and answers atlas.width × atlas.height × 4 bytes of straight (not
// premultiplied) RGBA, rows top to bottom: ffmpeg's overlay filter blends "rgba" input as straight
// alpha, so premultiplied bytes would darken every soft edge. Painting runs on a worker thread; map
// leases are taken on the calling loop and released once whatever happens.
QCoro::Task<QByteArray> renderCompositeOverlayFrame(OverlayFrameInputs inputs, const OverlayPainterFactory& factory,
                                                    MapBasemapProvider* basemaps = nullptr);

// The same painting done synchronously on the calling thread (no map basemaps).
QByteArray paintCompositeOverlayFrame(const OverlayFrameInputs& inputs, const OverlayPainterFactory& factory,
                                      const std::vector<std::optional<QImage>>& basemaps = {});

// Frames without overlays: one zero buffer of the piped frame's size, made once per export.
class EmptyOverlayFrame {
public:
    explicit EmptyOverlayFrame(const OverlayAtlas& atlas);
    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

}  // namespace kestrovan
