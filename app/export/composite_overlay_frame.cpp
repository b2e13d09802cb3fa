#include "app/export/composite_overlay_frame.h"

#include "app/export/overlay_frame_yuva.h"
#include "app/export/timeline_composite_segments.h"
#include "app/models/overlay_catalog.h"
#include "app/overlays/overlay_kind_rules.h"
#include "app/timeline/timeline_resolver.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kestrovan {
namespace {

const char* const kReadBackFailure = "Failed to read composite overlay RGBA bytes.";

struct PaintedFrame {
    QByteArray bytes;
    QString error;
};

// Painted premultiplied (QPainter's fast path) straight into the bytes that go down the pipe, then
// turned into straight RGBA in place: no second image and no copy.
void toStraightRgba(QByteArray& bytes) {
    auto* pixels = reinterpret_cast<uchar*>(bytes.data());
    const qsizetype count = bytes.size() / 4;
    for (qsizetype i = 0; i < count; ++i) {
        uchar* out = pixels + 4 * i;
        QRgb pixel;
        std::memcpy(&pixel, out, sizeof pixel);
        const int alpha = qAlpha(pixel);
        if (alpha == 0) continue;  // premultiplied transparent is already all zero
        if (alpha != 255) pixel = qUnpremultiply(pixel);
        out[0] = uchar(qRed(pixel));
        out[1] = uchar(qGreen(pixel));
        out[2] = uchar(qBlue(pixel));
        out[3] = uchar(alpha);
    }
}

std::vector<QRectF> boxesOf(const std::vector<CompositeOverlayLayout>& layouts) {
    std::vector<QRectF> boxes;
    boxes.reserve(layouts.size());
    for (const CompositeOverlayLayout& layout : layouts) boxes.emplace_back(layout.x, layout.y, layout.width, layout.height);
    return boxes;
}

void paintOverlays(QImage& canvas, const OverlayAtlas& atlas, const std::vector<QRectF>& boxes,
                   const std::vector<std::unique_ptr<CanvasPainter>>& painters) {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool stacked = atlas.parts.size() > 1;
    for (size_t i = 0; i < boxes.size(); ++i) {
        const CanvasPainter* overlay = painters[i].get();
        if (!overlay) continue;
        const QRectF& box = boxes[i];
        for (const OverlayAtlasPart& part : atlas.parts) {
            const OverlayRegion& target = part.target;
            if (stacked && !box.intersects(QRectF(target.x, target.y, target.width, target.height))) continue;
            painter.save();
            if (stacked) painter.setClipRect(QRect(0, part.atlasY, target.width, target.height));
            painter.translate(box.x() - target.x, box.y() - target.y + part.atlasY);
            overlay->paint(painter, box.size());
            painter.restore();
        }
    }
}

// The picture painted for the yuva420p pipe, one per painting thread and kept between frames: a
// frame-sized image made anew each frame would be faulted in page by page every time.
QImage& reusedCanvas(int width, int height) {
    thread_local QImage canvas;
    if (canvas.width() != width || canvas.height() != height) canvas = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    return canvas;
}

PaintedFrame paintFrame(const OverlayAtlas& atlas, const std::vector<QRectF>& boxes,
                        const std::vector<std::unique_ptr<CanvasPainter>>& painters, OverlayFrameFormat format) {
    if (format == OverlayFrameFormat::yuva420p) {
        QImage& canvas = reusedCanvas(atlas.width, atlas.height);
        if (canvas.isNull()) return {};
        paintOverlays(canvas, atlas, boxes, painters);
        return {yuva420pFromPremultiplied(canvas), {}};
    }
    QByteArray bytes(overlayFrameBytes(format, atlas.width, atlas.height), '\0');
    {
        QImage canvas(reinterpret_cast<uchar*>(bytes.data()), atlas.width, atlas.height, atlas.width * 4,
                      QImage::Format_ARGB32_Premultiplied);
        if (canvas.isNull()) return {};
        paintOverlays(canvas, atlas, boxes, painters);
    }
    toStraightRgba(bytes);
    return {bytes, {}};
}

PaintedFrame paintGuarded(const OverlayAtlas& atlas, const std::vector<QRectF>& boxes,
                          const std::vector<std::unique_ptr<CanvasPainter>>& painters, OverlayFrameFormat format) {
    try {
        return paintFrame(atlas, boxes, painters, format);
    } catch (const std::exception& error) {
        return {{}, QString::fromUtf8(error.what())};
    }
}

QByteArray paintedBytes(PaintedFrame frame) {
    if (!frame.error.isEmpty()) throw std::runtime_error(frame.error.toStdString());
    if (frame.bytes.isEmpty()) throw std::runtime_error(kReadBackFailure);
    return frame.bytes;
}

}  // namespace

namespace {

CompositeOverlayLayout placeLayout(const QString& overlayId, const ExportOverlayKind* kind, QPointF offset, QSizeF size,
                                   int outputHeight, int outputWidth) {
    CompositeOverlayLayout layout;
    layout.overlayId = overlayId;
    layout.kind = kind;
    layout.width = size.width() * outputWidth;
    layout.height = size.height() * outputHeight;
    const bool square = kind ? kind->definition && kind->definition->squareLocked : isSquareLockedOverlayId(overlayId);
    if (square) layout.width = layout.height = std::max(layout.width, layout.height);
    layout.x = offset.x() * outputWidth;
    layout.y = offset.y() * outputHeight;
    return layout;
}

}  // namespace

std::vector<CompositeOverlayLayout> compositeOverlayLayouts(int outputHeight, int outputWidth,
                                                            const std::vector<OverlayPlacement>& placements) {
    std::vector<CompositeOverlayLayout> layouts;
    for (const OverlayPlacement& placement : placements) {
        if (!placement.enabled || placement.surface != OverlaySurface::video) continue;
        layouts.push_back(placeLayout(placement.overlayId, nullptr, placement.offset, placement.size, outputHeight, outputWidth));
    }
    return layouts;
}

CompositeOverlayLayout timelineOverlayLayout(const OverlayClip& clip, const ExportOverlayKind* kind, int outputHeight,
                                             int outputWidth, const TimelineLayoutOptions& options) {
    CompositeOverlayLayout layout = placeLayout(clip.overlayId, kind, clip.offset, clip.size, outputHeight, outputWidth);
    layout.clipId = clip.clipId;
    if (options.telemetryViewFor) {
        if (const auto view = options.telemetryViewFor(clip)) {
            layout.snapshot = options.calibrateSnapshot ? options.calibrateSnapshot(view->snapshot) : view->snapshot;
            layout.trackPoints = view->trackPoints;
            layout.altitudeProfile = view->altitudeProfile;
        }
    }
    layout.stopwatch = clip.stopwatch;
    layout.clipLocalMs = options.timelineMs.value_or(clip.timelineStartMs) - clip.timelineStartMs;
    layout.text = clip.text;
    if (clip.text) {
        if (options.timelineMs) {
            layout.textTiming = TextClipTiming{*options.timelineMs - clip.timelineStartMs,
                                               std::max(0.0, clip.timelineEndMs - clip.timelineStartMs)};
        }
        layout.textReferenceHeight = outputHeight;
    }
    return layout;
}

std::vector<CompositeOverlayLayout> timelineOverlayLayouts(const std::vector<OverlayClip>& clips, int outputHeight,
                                                           int outputWidth, const TimelineLayoutOptions& options) {
    std::vector<CompositeOverlayLayout> layouts;
    for (const OverlayClip& clip : clips) {
        if (clip.surface != OverlaySurface::video) continue;
        layouts.push_back(timelineOverlayLayout(clip, nullptr, outputHeight, outputWidth, options));
    }
    return layouts;
}

OverlayRegion overlayRegionFor(const std::vector<CompositeOverlayLayout>& layouts, int outputHeight, int outputWidth) {
    double minX = layouts.front().x, minY = layouts.front().y;
    double maxX = layouts.front().x + layouts.front().width, maxY = layouts.front().y + layouts.front().height;
    for (const CompositeOverlayLayout& layout : layouts) {
        minX = std::min(minX, layout.x);
        minY = std::min(minY, layout.y);
        maxX = std::max(maxX, layout.x + layout.width);
        maxY = std::max(maxY, layout.y + layout.height);
    }
    const int left = std::clamp(static_cast<int>(std::floor(minX)), 0, outputWidth);
    const int top = std::clamp(static_cast<int>(std::floor(minY)), 0, outputHeight);
    const int right = std::clamp(static_cast<int>(std::ceil(maxX)), 0, outputWidth);
    const int bottom = std::clamp(static_cast<int>(std::ceil(maxY)), 0, outputHeight);
    return {left, top, std::max(right - left, 1), std::max(bottom - top, 1)};
}

std::vector<OverlayClip> activeOverlayClipsAt(const TimelineResolver& resolver, double timelineMs) {
    std::vector<OverlayClip> active;
    for (const OverlayClip& clip : resolver.timeline().overlayClips) {
        if (overlayClipShowsAt(clip, timelineMs)) active.push_back(clip);
    }
    std::stable_sort(active.begin(), active.end(),
                     [](const OverlayClip& a, const OverlayClip& b) { return a.trackIndex < b.trackIndex; });
    return active;
}

std::optional<TimelineFrameTime> timelineFrameTime(const std::vector<TimelineCompositeExportSegment>& segments, int frame,
                                                   double frameDurationMs) {
    const auto after = std::upper_bound(segments.begin(), segments.end(), frame,
                                        [](int n, const TimelineCompositeExportSegment& s) { return n < s.startFrame; });
    if (after == segments.begin()) return std::nullopt;
    const TimelineCompositeExportSegment& segment = *std::prev(after);
    if (frame >= segment.startFrame + segment.frameCount) return std::nullopt;
    const double clipLength = segment.clip.sourceOutMs - segment.clip.sourceInMs;
    const double offset = std::min((frame - segment.startFrame) * frameDurationMs, std::max(0.0, clipLength - 0.001));
    return TimelineFrameTime{&segment, segment.clip.timelineStartMs + offset};
}

const ExportOverlayKind& ExportOverlayKinds::kind(const QString& overlayId) {
    const auto found = kinds_.find(overlayId);
    if (found != kinds_.end()) return found->second;
    ExportOverlayKind kind;
    kind.definition = overlayDefinitionById(overlayId);
    kind.makePainter = makers_ ? makers_(overlayId) : OverlayPainterMaker();
    kind.drawsMapBasemap = overlayKindRules(overlayId).drawsMapBasemap;
    return kinds_.emplace(overlayId, std::move(kind)).first->second;
}

OverlayFramePainter::OverlayFramePainter(const AviationOverlaySettings& settings, OverlayAtlas atlas, QString projectId,
                                         OverlayPainterMakers makers)
    : OverlayFramePainter(settings, std::move(atlas), std::move(projectId), std::make_shared<ExportOverlayKinds>(std::move(makers))) {}

OverlayFramePainter::OverlayFramePainter(const AviationOverlaySettings& settings, OverlayAtlas atlas, QString projectId,
                                         std::shared_ptr<ExportOverlayKinds> kinds)
    : atlas_(std::move(atlas)), projectId_(std::move(projectId)), kinds_(std::move(kinds)) {
    request_.settings = settings;
}

const ExportOverlayKind& OverlayFramePainter::kindOf(const CompositeOverlayLayout& layout) {
    return layout.kind ? *layout.kind : kinds_->kind(layout.overlayId);
}

std::vector<std::unique_ptr<CanvasPainter>> OverlayFramePainter::paintersFor(TimelineCompositeFrame frame,
                                                                              const std::vector<std::shared_ptr<const MapBasemap>>& basemaps) {
    std::vector<std::unique_ptr<CanvasPainter>> painters(frame.layouts.size());
    OverlayPainterRequest& r = request_;
    for (size_t i = 0; i < frame.layouts.size(); ++i) {
        CompositeOverlayLayout& layout = frame.layouts[i];
        const ExportOverlayKind& kind = kindOf(layout);
        if (!kind.makePainter) continue;
        r.overlayId = layout.overlayId;
        r.snapshot = layout.snapshot ? *layout.snapshot : frame.snapshot;
        r.trackPoints = layout.trackPoints ? std::move(*layout.trackPoints) : frame.trackPoints;
        r.altitudeProfile = layout.altitudeProfile ? std::move(*layout.altitudeProfile) : frame.altitudeProfile;
        r.stopwatchData = std::move(layout.stopwatch);
        r.stopwatchTimeMs = layout.clipLocalMs;
        r.referenceHeight = layout.textReferenceHeight;
        r.textData = std::move(layout.text);
        r.textTiming = layout.textTiming;
        r.mapBasemap = i < basemaps.size() ? basemaps[i] : nullptr;
        painters[i] = kind.makePainter(r);
    }
    return painters;
}

QByteArray paintCompositeOverlayFrame(OverlayFramePainter& painter, TimelineCompositeFrame frame,
                                      const std::vector<std::shared_ptr<const MapBasemap>>& basemaps, OverlayFrameFormat format) {
    const std::vector<QRectF> boxes = boxesOf(frame.layouts);
    const auto painters = painter.paintersFor(std::move(frame), basemaps);
    return paintedBytes(paintGuarded(painter.atlas(), boxes, painters, format));
}

QCoro::Task<QByteArray> renderCompositeOverlayFrame(OverlayFramePainter& painter, TimelineCompositeFrame frame,
                                                    MapBasemapProvider* basemaps, OverlayFrameFormat format) {
    // Leases are held for the whole frame and released once, also when painting fails.
    std::vector<std::shared_ptr<MapBasemapLease>> leases(frame.layouts.size());
    std::vector<std::shared_ptr<const MapBasemap>> images(frame.layouts.size());
    struct ReleaseAll {
        std::vector<std::shared_ptr<MapBasemapLease>>& leases;
        ~ReleaseAll() {
            for (auto& lease : leases) {
                if (lease) lease->release();
            }
        }
    } releaseAll{leases};

    if (basemaps) {
        for (size_t i = 0; i < frame.layouts.size(); ++i) {
            const CompositeOverlayLayout& layout = frame.layouts[i];
            if (!painter.kindOf(layout).drawsMapBasemap) continue;
            leases[i] = co_await acquireMapBasemapLease(basemaps, painter.settings().mapSettings, QSizeF(layout.width, layout.height),
                                                        painter.projectId(), layout.snapshot.value_or(frame.snapshot),
                                                        layout.trackPoints.value_or(frame.trackPoints));
            if (leases[i]) images[i] = leases[i]->basemap();
        }
    }
    // Made between two suspensions: the frames in flight take turns with the one request.
    const std::vector<QRectF> boxes = boxesOf(frame.layouts);
    const auto painters = painter.paintersFor(std::move(frame), images);
    const OverlayAtlas& atlas = painter.atlas();
    co_return paintedBytes(co_await QtConcurrent::run(
        [&atlas, &boxes, &painters, format] { return paintGuarded(atlas, boxes, painters, format); }));
}

EmptyOverlayFrame::EmptyOverlayFrame(const OverlayAtlas& atlas) : bytes_(atlas.frameBytes(), '\0') {}

}  // namespace kestrovan
