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
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

class TimelineResolver;
struct ExportOverlayKind;
struct OverlayDefinition;
struct TimelineCompositeExportSegment;

// One overlay's placement (output pixels) and inputs in one frame. Unset inputs fall back to the
// frame's own telemetry or the painter's defaults.
struct CompositeOverlayLayout {
    QString overlayId;
    QString clipId;  // the overlay clip placed, empty for a catalogue placement
    const ExportOverlayKind* kind = nullptr;  // resolved once for the job; looked up by id where unset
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

// One overlay clip's layout; `kind` is the clip's resolved kind, or null to look it up.
CompositeOverlayLayout timelineOverlayLayout(const OverlayClip& clip, const ExportOverlayKind* kind, int outputHeight,
                                             int outputWidth, const TimelineLayoutOptions& options = {});

// The layouts of the clips on the video.
std::vector<CompositeOverlayLayout> timelineOverlayLayouts(const std::vector<OverlayClip>& clips, int outputHeight,
                                                           int outputWidth, const TimelineLayoutOptions& options = {});

// Called with at least one layout; stops at the frame's edges.
OverlayRegion overlayRegionFor(const std::vector<CompositeOverlayLayout>& layouts, int outputHeight, int outputWidth);

// start ≤ t < end: a clip is not drawn at its own end time.
inline bool overlayClipShowsAt(const OverlayClip& clip, double timelineMs) {
    return clip.timelineStartMs <= timelineMs && timelineMs < clip.timelineEndMs;
}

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

// The maker of an overlay kind's painters, none for a kind no painter draws: the export uses the
// editor's own (overlayPainterMakerFor), so it draws what the editor draws; tests inject their own.
using OverlayPainterMakers = std::function<OverlayPainterMaker(const QString& overlayId)>;

// An overlay kind as the export draws it: its catalog row and the maker of its painters.
struct ExportOverlayKind {
    const OverlayDefinition* definition = nullptr;  // null outside the catalog
    OverlayPainterMaker makePainter;                // none where no painter draws the kind
    bool drawsMapBasemap = false;                   // paints over a basemap the export leases per frame
};

// The kinds of one export, each resolved when first asked for and kept, so that a frame's layouts
// point at their kind instead of looking its id up again at every frame. Used on the export's own
// loop only; the kinds keep their addresses for as long as the table lives.
class ExportOverlayKinds {
public:
    explicit ExportOverlayKinds(OverlayPainterMakers makers = overlayPainterMakerFor) : makers_(std::move(makers)) {}
    const ExportOverlayKind& kind(const QString& overlayId);

private:
    OverlayPainterMakers makers_;
    std::map<QString, ExportOverlayKind> kinds_;
};

// What every frame of one export paints with: the overlay settings, the piped frame's atlas (the
// region, or the stacked parts of far-apart overlays), the project (for map tiles) and the painter
// maker. The settings are held once, in the one painter request that each overlay of each frame is
// filled into from its layout.
class OverlayFramePainter {
public:
    OverlayFramePainter(const AviationOverlaySettings& settings, OverlayAtlas atlas, QString projectId = {},
                        OverlayPainterMakers makers = overlayPainterMakerFor);
    // Paints with the kinds the job's layouts were resolved to.
    OverlayFramePainter(const AviationOverlaySettings& settings, OverlayAtlas atlas, QString projectId,
                        std::shared_ptr<ExportOverlayKinds> kinds);

    const AviationOverlaySettings& settings() const { return request_.settings; }
    const OverlayAtlas& atlas() const { return atlas_; }
    const QString& projectId() const { return projectId_; }
    // The layout's resolved kind, or its id's kind from this painter's table.
    const ExportOverlayKind& kindOf(const CompositeOverlayLayout& layout);

    // The painters of a frame's layouts in paint order (none where the maker knows no painter), made
    // on the calling thread. The layouts' own inputs are moved into the request, the frame's stand in
    // where a layout has none; `basemaps` holds the map basemap of each layout, if any.
    std::vector<std::shared_ptr<const CanvasPainter>> paintersFor(TimelineCompositeFrame frame,
                                                                  const std::vector<std::shared_ptr<const MapBasemap>>& basemaps);

    // The piped frame's parts as the last frame asked for painted them, one per atlas part: a part
    // whose overlays all keep their picture (their painters' repaint rules) and their boxes is not
    // painted or converted again. Used by the export's own loop only.
    struct PaintedPart;
    std::vector<std::shared_ptr<PaintedPart>>& lastParts() { return lastParts_; }
    // The last frame composed from its parts: a frame made of the very same parts is its bytes again.
    struct ComposedFrame;
    std::shared_ptr<ComposedFrame>& lastFrame() { return lastFrame_; }

private:
    OverlayPainterRequest request_;
    OverlayAtlas atlas_;
    QString projectId_;
    std::shared_ptr<ExportOverlayKinds> kinds_;
    std::vector<std::shared_ptr<PaintedPart>> lastParts_;
    std::shared_ptr<ComposedFrame> lastFrame_;
};

// Paints one frame's overlays into the atlas (each overlay into the part that holds its box, cut at
// the part's edges) and answers the frame in `format`: for straight RGBA atlas.width × atlas.height
// × 4 bytes, rows top to bottom (ffmpeg's overlay filter blends "rgba" input as straight alpha, so
// premultiplied bytes would darken every soft edge); the export asks for its atlas's pipe format.
// Map leases are taken and the painters made on the calling loop, painting runs on a worker thread,
// and the leases are released once whatever happens. Several frames may be in flight on one painter.
// In yuva420p a part of the atlas whose overlays keep their boxes and, by their repaint rules, their
// picture since the frame asked for before is not painted again: its planes are that frame's.
QCoro::Task<QByteArray> renderCompositeOverlayFrame(OverlayFramePainter& painter, TimelineCompositeFrame frame,
                                                    MapBasemapProvider* basemaps = nullptr,
                                                    OverlayFrameFormat format = OverlayFrameFormat::straightRgba);

// The same painting done synchronously on the calling thread (no map basemaps).
QByteArray paintCompositeOverlayFrame(OverlayFramePainter& painter, TimelineCompositeFrame frame,
                                      const std::vector<std::shared_ptr<const MapBasemap>>& basemaps = {},
                                      OverlayFrameFormat format = OverlayFrameFormat::straightRgba);

// Frames without overlays: one zero buffer of the piped frame's size, made once per export (all
// zero is fully transparent in either format).
class EmptyOverlayFrame {
public:
    explicit EmptyOverlayFrame(const OverlayAtlas& atlas);
    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

}  // namespace kestrovan
