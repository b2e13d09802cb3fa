#pragma once

#include "app/export/overlay_atlas.h"
#include "app/map/map_basemap_provider.h"
#include "app/timeline/overlay_clip.h"
#include "app/overlays/overlay_painter_factory.h"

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

// Makes the painter of one overlay at one instant: the export uses createOverlayPainter, so it draws
// what the editor draws; tests inject their own.
using OverlayPainterMaker = std::function<std::unique_ptr<CanvasPainter>(const OverlayPainterRequest&)>;

// What every frame of one export paints with: the overlay settings, the piped frame's atlas (the
// region, or the stacked parts of far-apart overlays), the project (for map tiles) and the painter
// maker. The settings are held once, in the one painter request that each overlay of each frame is
// filled into from its layout.
class OverlayFramePainter {
public:
    OverlayFramePainter(const AviationOverlaySettings& settings, OverlayAtlas atlas, QString projectId = {},
                        OverlayPainterMaker makePainter = createOverlayPainter);

    const AviationOverlaySettings& settings() const { return request_.settings; }
    const OverlayAtlas& atlas() const { return atlas_; }
    const QString& projectId() const { return projectId_; }

    // The painters of a frame's layouts in paint order (none where the maker knows no painter), made
    // on the calling thread. The layouts' own inputs are moved into the request, the frame's stand in
    // where a layout has none; `basemaps` holds the map basemap of each layout, if any.
    std::vector<std::unique_ptr<CanvasPainter>> paintersFor(TimelineCompositeFrame frame,
                                                            const std::vector<std::shared_ptr<const MapBasemap>>& basemaps);

private:
    OverlayPainterRequest request_;
    OverlayAtlas atlas_;
    QString projectId_;
    OverlayPainterMaker makePainter_;
};

// Paints one frame's overlays into the atlas (each overlay into the part that holds its box, cut at
// the part's edges) and answers atlas.width × atlas.height × 4 bytes of straight (not
// premultiplied) RGBA, rows top to bottom: ffmpeg's overlay filter blends "rgba" input as straight
// alpha, so premultiplied bytes would darken every soft edge. Map leases are taken and the painters
// made on the calling loop, painting runs on a worker thread, and the leases are released once
// whatever happens. Several frames may be in flight on one painter.
QCoro::Task<QByteArray> renderCompositeOverlayFrame(OverlayFramePainter& painter, TimelineCompositeFrame frame,
                                                    MapBasemapProvider* basemaps = nullptr);

// The same painting done synchronously on the calling thread (no map basemaps).
QByteArray paintCompositeOverlayFrame(OverlayFramePainter& painter, TimelineCompositeFrame frame,
                                      const std::vector<std::shared_ptr<const MapBasemap>>& basemaps = {});

// Frames without overlays: one zero buffer of the piped frame's size, made once per export.
class EmptyOverlayFrame {
public:
    explicit EmptyOverlayFrame(const OverlayAtlas& atlas);
    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

}  // namespace kestrovan
