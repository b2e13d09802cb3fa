/*
 * Turns overlay placements into pixel boxes, picks which overlays show at a frame's time, and
 * paints them into the bytes of one piped overlay frame. A frame's layouts become painters on the
 * calling loop, through one shared request, and the painters then draw on a worker thread, either
 * into a single RGBA canvas or into one yuva420p picture per atlas part. The yuva420p road also
 * remembers the parts and the frame it made last, so unchanged overlays are not drawn again. Those
 * records are chosen and replaced on the loop, in the order frames arrive there, while workers
 * fill them and wait for one another. Painting errors travel back as text and are thrown again
 * once the result reaches the caller.
 */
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

// Stands in where painting gave no bytes and left no message of its own, for instance when an
// image could not be allocated.
const char* const kReadBackFailure = "Failed to read composite overlay RGBA bytes.";

// What a worker hands back: bytes on success, otherwise empty bytes with the reason. Both empty
// also counts as a failure, see paintedBytes.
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
        // The pixel is read as one native 32-bit value and written back byte by byte as R, G, B,
        // A, so the result does not depend on the machine's byte order. The whole pixel is read
        // before its first byte is overwritten.
        QRgb pixel;
        std::memcpy(&pixel, out, sizeof pixel);
        const int alpha = qAlpha(pixel);
        if (alpha == 0) continue;  // premultiplied transparent is already all zero
        // Opaque pixels have the same colours in both forms and need only the reordering. At alpha
        // 128 a premultiplied red of 64 becomes 128.
        if (alpha != 255) pixel = qUnpremultiply(pixel);
        out[0] = uchar(qRed(pixel));
        out[1] = uchar(qGreen(pixel));
        out[2] = uchar(qBlue(pixel));
        out[3] = uchar(alpha);
    }
}

// One box per layout at the same index, including layouts that no painter draws; the painting
// below pairs boxes and painters by index.
std::vector<QRectF> boxesOf(const std::vector<CompositeOverlayLayout>& layouts) {
    std::vector<QRectF> boxes;
    boxes.reserve(layouts.size());
    for (const CompositeOverlayLayout& layout : layouts) boxes.emplace_back(layout.x, layout.y, layout.width, layout.height);
    return boxes;
}

using FramePainters = std::vector<std::shared_ptr<const CanvasPainter>>;

// Draws straight into the atlas canvas. With several parts, an overlay that reaches into two of
// them is painted once for each, and each time the clip lets through just the piece that belongs
// there.
void paintOverlays(QImage& canvas, const OverlayAtlas& atlas, const std::vector<QRectF>& boxes, const FramePainters& painters) {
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
            // A one-part atlas takes every overlay and lets the canvas edge cut it. In a stacked
            // atlas, overlays outside the part are skipped, and so is a box of zero width or
            // height, which intersects nothing.
            if (stacked && !box.intersects(QRectF(target.x, target.y, target.width, target.height))) continue;
            painter.save();
            // Set before the translation, so the rectangle is in atlas pixels. Without it an
            // overlay reaching past its part would spill into the part stacked above or below.
            if (stacked) painter.setClipRect(QRect(0, part.atlasY, target.width, target.height));
            // Moves from output pixels to the part's rows in the atlas. A box at (1010, 620) in a
            // part whose target starts at (1000, 600) and whose atlasY is 200 is painted at (10,
            // 220).
            painter.translate(box.x() - target.x, box.y() - target.y + part.atlasY);
            overlay->paint(painter, box.size());
            painter.restore();
        }
    }
}

// The overlays drawn into one part of the atlas, in paint order, with their boxes (output pixels).
struct PartOverlays {
    std::vector<QRectF> boxes;
    FramePainters painters;
};

// Makes the same choice of overlays as paintOverlays, but as a list that can be kept and compared
// with a later frame's. Overlays without a painter are dropped here, so the code that uses the
// list dereferences its painters unchecked.
PartOverlays partOverlays(const OverlayAtlas& atlas, const OverlayAtlasPart& part, const std::vector<QRectF>& boxes,
                          const FramePainters& painters) {
    const OverlayRegion& target = part.target;
    const QRectF area(target.x, target.y, target.width, target.height);
    PartOverlays overlays;
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (!painters[i] || (atlas.parts.size() > 1 && !boxes[i].intersects(area))) continue;
        overlays.boxes.push_back(boxes[i]);
        overlays.painters.push_back(painters[i]);
    }
    return overlays;
}

// A part's picture in the pipe's yuva420p planes, at the part's own size.
QByteArray paintPartPlanes(const OverlayAtlasPart& part, const PartOverlays& overlays, int index) {
    // One picture per part and painting thread, kept between frames: a new image each frame would be
    // faulted in page by page every time.
    thread_local std::vector<QImage> canvases;
    // Grown on demand, as each pool thread has its own list and may meet the parts in any order.
    // The slot is the part's index, so parts of different sizes do not keep replacing each other's
    // image.
    if (canvases.size() <= size_t(index)) canvases.resize(size_t(index) + 1);
    QImage& canvas = canvases[size_t(index)];
    const OverlayRegion& target = part.target;
    if (canvas.width() != target.width || canvas.height() != target.height) {
        canvas = QImage(target.width, target.height, QImage::Format_ARGB32_Premultiplied);
    }
    if (canvas.isNull()) return {};
    // The kept image still holds the last picture this thread painted into it, and painters blend
    // over what is there.
    canvas.fill(Qt::transparent);
    {
        // The painter lives in its own scope so that it has finished with the image before the
        // planes are read from it.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (size_t i = 0; i < overlays.boxes.size(); ++i) {
            const QRectF& box = overlays.boxes[i];
            painter.save();
            // The part's own picture starts at row 0, so atlasY plays no role here; it comes in
            // when placePartPlanes copies the planes. The picture's edges do the clipping.
            painter.translate(box.x() - target.x, box.y() - target.y);
            overlays.painters[i]->paint(painter, box.size());
            painter.restore();
        }
    }
    return yuva420pFromPremultiplied(canvas);
}

// Copies a part's planes into the frame's at the part's rows (an even row: see onChromaGrid).
void placePartPlanes(QByteArray& frame, const OverlayAtlas& atlas, const OverlayAtlasPart& part, const QByteArray& planes) {
    const int width = part.target.width, height = part.target.height;
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    const int frameChromaWidth = (atlas.width + 1) / 2, frameChromaHeight = (atlas.height + 1) / 2;
    const qsizetype frameLuma = qsizetype(atlas.width) * atlas.height, frameChroma = qsizetype(frameChromaWidth) * frameChromaHeight;
    const qsizetype partLuma = qsizetype(width) * height, partChroma = qsizetype(chromaWidth) * chromaHeight;
    auto* out = reinterpret_cast<uchar*>(frame.data());
    const auto* in = reinterpret_cast<const uchar*>(planes.constData());
    // Copies whole source rows to the left edge of the target, so a part may be narrower than the
    // atlas but not wider. What lies to the right of a narrower part keeps the zeros the frame was
    // made with, hence zero alpha.
    const auto copyRows = [](uchar* to, int toStride, const uchar* from, int fromStride, int rows) {
        for (int row = 0; row < rows; ++row) std::memcpy(to + qsizetype(row) * toStride, from + qsizetype(row) * fromStride, size_t(fromStride));
    };
    // One chroma row covers two luma rows: a part at row 200 has its chroma at row 100. An odd
    // atlasY would shift the colours against the picture by a row.
    const int chromaRow = part.atlasY / 2;
    copyRows(out + qsizetype(part.atlasY) * atlas.width, atlas.width, in, width, height);
    copyRows(out + frameLuma + qsizetype(chromaRow) * frameChromaWidth, frameChromaWidth, in + partLuma, chromaWidth, chromaHeight);
    copyRows(out + frameLuma + frameChroma + qsizetype(chromaRow) * frameChromaWidth, frameChromaWidth, in + partLuma + partChroma,
             chromaWidth, chromaHeight);
    copyRows(out + frameLuma + 2 * frameChroma + qsizetype(part.atlasY) * atlas.width, atlas.width, in + partLuma + 2 * partChroma,
             width, height);
}

// Paints a whole frame without looking at earlier ones. An image that could not be made gives an
// empty result without a message, which paintedBytes turns into the general failure.
PaintedFrame paintFrame(const OverlayAtlas& atlas, const std::vector<QRectF>& boxes, const FramePainters& painters,
                        OverlayFrameFormat format) {
    if (format == OverlayFrameFormat::yuva420p) {
        QByteArray bytes(atlas.frameBytes(), '\0');
        for (size_t p = 0; p < atlas.parts.size(); ++p) {
            const OverlayAtlasPart& part = atlas.parts[p];
            const QByteArray planes = paintPartPlanes(part, partOverlays(atlas, part, boxes, painters), int(p));
            if (planes.isEmpty()) return {};
            placePartPlanes(bytes, atlas, part, planes);
        }
        return {bytes, {}};
    }
    // The zero fill is the transparent background that the overlays are blended onto; the canvas
    // is not cleared again.
    QByteArray bytes(overlayFrameBytes(format, atlas.width, atlas.height), '\0');
    {
        // The image writes into `bytes` itself and does not own it. Its stride is exactly four
        // bytes a pixel, so toStraightRgba can walk the buffer without minding row ends, and it is
        // gone before that conversion starts.
        QImage canvas(reinterpret_cast<uchar*>(bytes.data()), atlas.width, atlas.height, atlas.width * 4,
                      QImage::Format_ARGB32_Premultiplied);
        if (canvas.isNull()) return {};
        paintOverlays(canvas, atlas, boxes, painters);
    }
    toStraightRgba(bytes);
    return {bytes, {}};
}

// Turns a standard exception into text, so that its message gets from the worker to the loop
// unchanged.
PaintedFrame paintGuarded(const OverlayAtlas& atlas, const std::vector<QRectF>& boxes, const FramePainters& painters,
                          OverlayFrameFormat format) {
    try {
        return paintFrame(atlas, boxes, painters, format);
    } catch (const std::exception& error) {
        return {{}, QString::fromUtf8(error.what())};
    }
}

// The other half of paintGuarded: runs on the caller's side and throws there. A painter's own
// message goes before the general one.
QByteArray paintedBytes(PaintedFrame frame) {
    if (!frame.error.isEmpty()) throw std::runtime_error(frame.error.toStdString());
    if (frame.bytes.isEmpty()) throw std::runtime_error(kReadBackFailure);
    return frame.bytes;
}

}  // namespace

namespace {

// Sizes and offsets are fractions of the frame, each scaled by its own axis. Where a kind is
// given, its catalogue row alone decides about the square, and a kind without a row is not square;
// the id is looked up just where no kind is given.
CompositeOverlayLayout placeLayout(const QString& overlayId, const ExportOverlayKind* kind, QPointF offset, QSizeF size,
                                   int outputHeight, int outputWidth) {
    CompositeOverlayLayout layout;
    layout.overlayId = overlayId;
    layout.kind = kind;
    layout.width = size.width() * outputWidth;
    layout.height = size.height() * outputHeight;
    const bool square = kind ? kind->definition && kind->definition->squareLocked : isSquareLockedOverlayId(overlayId);
    // The longer side wins and the top left corner stays. A size of 0.1 × 0.1 on 1920 × 1080 gives
    // 192 × 108, which becomes 192 × 192 and so grows downwards.
    if (square) layout.width = layout.height = std::max(layout.width, layout.height);
    layout.x = offset.x() * outputWidth;
    layout.y = offset.y() * outputHeight;
    return layout;
}

}  // namespace

// Keeps the order of the placements, which becomes the paint order. Kind and telemetry stay unset,
// so the painter looks the kind up by id and uses the frame's telemetry.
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
            // Calibration is applied to the clip's own telemetry here. A clip without its own
            // leaves the snapshot unset and gets the frame's as it stands.
            layout.snapshot = options.calibrateSnapshot ? options.calibrateSnapshot(view->snapshot) : view->snapshot;
            layout.trackPoints = view->trackPoints;
            layout.altitudeProfile = view->altitudeProfile;
        }
    }
    layout.stopwatch = clip.stopwatch;
    // Time since the clip's start: 1500 ms for a clip that starts at 4000 when the frame is at
    // 5500. Without a timeline time the clip is laid out as at its first moment, 0.
    layout.clipLocalMs = options.timelineMs.value_or(clip.timelineStartMs) - clip.timelineStartMs;
    layout.text = clip.text;
    if (clip.text) {
        // Without a timeline time the timing stays unset rather than zero. A clip whose end lies
        // before its start counts as having no length.
        if (options.timelineMs) {
            layout.textTiming = TextClipTiming{*options.timelineMs - clip.timelineStartMs,
                                               std::max(0.0, clip.timelineEndMs - clip.timelineStartMs)};
        }
        layout.textReferenceHeight = outputHeight;
    }
    return layout;
}

// Filters by surface alone. The choice by time and the order by row are activeOverlayClipsAt's
// work, and the order given is kept as the paint order.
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
    // Rounded outwards so that partly covered edge pixels stay inside: a box from 10.4 to 20.2
    // gives columns 10 up to 21, a width of 11. Clamping afterwards cuts off what hangs over the
    // frame.
    const int left = std::clamp(static_cast<int>(std::floor(minX)), 0, outputWidth);
    const int top = std::clamp(static_cast<int>(std::floor(minY)), 0, outputHeight);
    const int right = std::clamp(static_cast<int>(std::ceil(maxX)), 0, outputWidth);
    const int bottom = std::clamp(static_cast<int>(std::ceil(maxY)), 0, outputHeight);
    // At least one pixel each way, also when every box is empty or lies outside the frame, so that
    // the region never has a zero size.
    return {left, top, std::max(right - left, 1), std::max(bottom - top, 1)};
}

std::vector<OverlayClip> activeOverlayClipsAt(const TimelineResolver& resolver, double timelineMs) {
    std::vector<OverlayClip> active;
    for (const OverlayClip& clip : resolver.timeline().overlayClips) {
        if (overlayClipShowsAt(clip, timelineMs)) active.push_back(clip);
    }
    // Stable, so clips on the same row keep the timeline's order and do not swap places from one
    // frame to the next.
    std::stable_sort(active.begin(), active.end(),
                     [](const OverlayClip& a, const OverlayClip& b) { return a.trackIndex < b.trackIndex; });
    return active;
}

std::optional<TimelineFrameTime> timelineFrameTime(const std::vector<TimelineCompositeExportSegment>& segments, int frame,
                                                   double frameDurationMs) {
    // Finds the first segment that starts after the frame; the one before it is the candidate.
    // This needs segments sorted by startFrame. With starts at 0 and 100, frame 100 belongs to the
    // second segment.
    const auto after = std::upper_bound(segments.begin(), segments.end(), frame,
                                        [](int n, const TimelineCompositeExportSegment& s) { return n < s.startFrame; });
    if (after == segments.begin()) return std::nullopt;
    const TimelineCompositeExportSegment& segment = *std::prev(after);
    // Catches a gap between segments as well as the end of the last one.
    if (frame >= segment.startFrame + segment.frameCount) return std::nullopt;
    const double clipLength = segment.clip.sourceOutMs - segment.clip.sourceInMs;
    // Held just short of the clip's end. At 40 ms a frame, frame 25 of a 1000 ms clip would fall
    // on 1000 and is sampled at 999.999, so an overlay that ends together with the clip still
    // shows there.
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
    // Nodes of a std::map do not move when others are added, so layouts can keep pointers to the
    // kinds handed out here.
    return kinds_.emplace(overlayId, std::move(kind)).first->second;
}

// Builds a table of its own. Layouts resolved through another table still work, as their kind
// pointer goes first in kindOf.
OverlayFramePainter::OverlayFramePainter(const AviationOverlaySettings& settings, OverlayAtlas atlas, QString projectId,
                                         OverlayPainterMakers makers)
    : OverlayFramePainter(settings, std::move(atlas), std::move(projectId), std::make_shared<ExportOverlayKinds>(std::move(makers))) {}

OverlayFramePainter::OverlayFramePainter(const AviationOverlaySettings& settings, OverlayAtlas atlas, QString projectId,
                                         std::shared_ptr<ExportOverlayKinds> kinds)
    : atlas_(std::move(atlas)), projectId_(std::move(projectId)), kinds_(std::move(kinds)) {
    // The one copy of the settings, which settings() reads back. paintersFor refills the request
    // around it and must leave it alone.
    request_.settings = settings;
}

const ExportOverlayKind& OverlayFramePainter::kindOf(const CompositeOverlayLayout& layout) {
    return layout.kind ? *layout.kind : kinds_->kind(layout.overlayId);
}

// Goes through the layouts with one request. The result has an entry for each layout, null where
// the kind has no maker, so indices keep matching boxesOf.
std::vector<std::shared_ptr<const CanvasPainter>> OverlayFramePainter::paintersFor(
    TimelineCompositeFrame frame, const std::vector<std::shared_ptr<const MapBasemap>>& basemaps) {
    std::vector<std::shared_ptr<const CanvasPainter>> painters(frame.layouts.size());
    OverlayPainterRequest& r = request_;
    for (size_t i = 0; i < frame.layouts.size(); ++i) {
        CompositeOverlayLayout& layout = frame.layouts[i];
        const ExportOverlayKind& kind = kindOf(layout);
        if (!kind.makePainter) continue;
        // The request still holds the previous overlay's inputs, so each field is assigned for
        // every layout, unset values included. A field skipped here would carry one overlay's text
        // or track into the next.
        r.overlayId = layout.overlayId;
        r.snapshot = layout.snapshot ? *layout.snapshot : frame.snapshot;
        // A layout's own list can be moved out, as this frame is a private copy. The frame's list
        // is copied, because later layouts may fall back to it too.
        r.trackPoints = layout.trackPoints ? std::move(*layout.trackPoints) : frame.trackPoints;
        r.altitudeProfile = layout.altitudeProfile ? std::move(*layout.altitudeProfile) : frame.altitudeProfile;
        r.stopwatchData = std::move(layout.stopwatch);
        r.stopwatchTimeMs = layout.clipLocalMs;
        r.referenceHeight = layout.textReferenceHeight;
        r.textData = std::move(layout.text);
        r.textTiming = layout.textTiming;
        // The list may be shorter than the layouts, or empty as on the synchronous road.
        r.mapBasemap = i < basemaps.size() ? basemaps[i] : nullptr;
        painters[i] = kind.makePainter(r);
    }
    return painters;
}

// Boxes and painters are set on the loop before the worker starts and then stay as they are.
// Planes and error belong to the worker that paints the part, and others read them after waiting.
struct OverlayFramePainter::PaintedPart {
    std::vector<QRectF> boxes;  // what the part was painted from, in paint order
    FramePainters painters;
    // Set on the export's loop once the painting that fills `planes` is under way; answers when it is done.
    std::function<void()> waitUntilPainted;
    QByteArray planes;  // empty when the painting failed, `error` then says why
    QString error;
};

// Shared by the frame that composed it and the frames that repeat it. The list of parts is its
// identity: the same records in the same order mean the same bytes.
struct OverlayFramePainter::ComposedFrame {
    std::vector<std::shared_ptr<PaintedPart>> parts;
    std::function<void()> waitUntilComposed;  // as PaintedPart::waitUntilPainted
    QByteArray bytes;                         // empty when composing failed, `error` then says why
    QString error;
};

namespace {

using PaintedPart = OverlayFramePainter::PaintedPart;
using ComposedFrame = OverlayFramePainter::ComposedFrame;

// Whether the part painted from `was` shows what these overlays would paint now.
bool keepsPicture(const PaintedPart& was, const PartOverlays& now) {
    // Compared in paint order, so two overlays changing places count as a change. The record
    // compared with is the one that really painted the picture, however many frames have reused
    // it, so small steps cannot add up unnoticed.
    if (was.boxes != now.boxes || was.painters.size() != now.painters.size()) return false;
    for (size_t i = 0; i < now.painters.size(); ++i) {
        if (now.painters[i]->shouldRepaint(*was.painters[i])) return false;
    }
    return true;
}

// Paints the parts marked in `paintHere` into their records, waits for the others (painted by an
// earlier frame) and lays them all into one frame.
PaintedFrame paintParts(const OverlayAtlas& atlas, const std::vector<std::shared_ptr<PaintedPart>>& parts,
                        const std::vector<bool>& paintHere) {
    // A frame's own parts are painted before it waits for others. Errors are kept in each part, so
    // one failure does not leave the remaining parts unpainted for later frames that share them.
    for (size_t p = 0; p < parts.size(); ++p) {
        if (!paintHere[p]) continue;
        PaintedPart& part = *parts[p];
        try {
            part.planes = paintPartPlanes(atlas.parts[p], PartOverlays{part.boxes, part.painters}, int(p));
            if (part.planes.isEmpty()) part.error = QString::fromLatin1(kReadBackFailure);
        } catch (const std::exception& error) {
            part.error = QString::fromUtf8(error.what());
        }
    }
    QByteArray bytes(atlas.frameBytes(), '\0');
    for (size_t p = 0; p < parts.size(); ++p) {
        const PaintedPart& part = *parts[p];
        // Testing `paintHere` first keeps the worker from waiting for itself, and from reading a
        // wait function the loop may still be setting.
        if (!paintHere[p] && part.waitUntilPainted) part.waitUntilPainted();
        if (part.planes.isEmpty()) return {{}, part.error.isEmpty() ? QString::fromLatin1(kReadBackFailure) : part.error};
        placePartPlanes(bytes, atlas, atlas.parts[p], part.planes);
    }
    return {bytes, {}};
}

}  // namespace

QByteArray paintCompositeOverlayFrame(OverlayFramePainter& painter, TimelineCompositeFrame frame,
                                      const std::vector<std::shared_ptr<const MapBasemap>>& basemaps, OverlayFrameFormat format) {
    // Taken before the frame is moved into paintersFor. This road neither reads nor replaces the
    // remembered parts.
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
            // Other frames may run on the loop while this one waits for a lease. The layout stays
            // valid, since the coroutine owns its frame.
            leases[i] = co_await acquireMapBasemapLease(basemaps, painter.settings().mapSettings, QSizeF(layout.width, layout.height),
                                                        painter.projectId(), layout.snapshot.value_or(frame.snapshot),
                                                        layout.trackPoints.value_or(frame.trackPoints));
            if (leases[i]) images[i] = leases[i]->basemap();
        }
    }
    // Made between two suspensions: the frames in flight take turns with the one request.
    const std::vector<QRectF> boxes = boxesOf(frame.layouts);
    const FramePainters painters = painter.paintersFor(std::move(frame), images);
    const OverlayAtlas& atlas = painter.atlas();
    if (format != OverlayFrameFormat::yuva420p) {
        // The worker borrows boxes and painters from the coroutine, which stays suspended until
        // painting is done. The atlas belongs to the painter, which must outlive the task.
        co_return paintedBytes(co_await QtConcurrent::run(
            [&atlas, &boxes, &painters, format] { return paintGuarded(atlas, boxes, painters, format); }));
    }

    // Most overlays keep their picture for many frames (a title once it is in, a gauge whose reading
    // holds): a part none of whose overlays changes is taken from the frame that painted it last.
    // The choice is made here, on the loop, in the order the frames are asked for; the painting
    // itself may still be under way on a worker, and this frame's worker waits for it.
    std::vector<std::shared_ptr<PaintedPart>>& last = painter.lastParts();
    last.resize(atlas.parts.size());
    std::vector<std::shared_ptr<PaintedPart>> parts(atlas.parts.size());
    std::vector<bool> paintHere(atlas.parts.size(), false);
    for (size_t p = 0; p < atlas.parts.size(); ++p) {
        PartOverlays now = partOverlays(atlas, atlas.parts[p], boxes, painters);
        // An unused slot is null, as all of them are for the first frame, and leads to painting.
        if (last[p] && keepsPicture(*last[p], now)) {
            parts[p] = last[p];
            continue;
        }
        auto fresh = std::make_shared<PaintedPart>();
        fresh->boxes = std::move(now.boxes);
        fresh->painters = std::move(now.painters);
        // The record is put in place before it has been painted, so the next frame can already
        // share it instead of painting the same picture a second time.
        parts[p] = last[p] = fresh;
        paintHere[p] = true;
    }
    // A frame of nothing but the parts of the frame before is that frame's bytes, not a new copy.
    std::shared_ptr<ComposedFrame>& lastFrame = painter.lastFrame();
    // Compares records, not pixels. A part made fresh in this frame cannot equal an old one, so a
    // repeating frame has nothing to paint.
    const bool repeats = lastFrame && lastFrame->parts == parts;
    const std::shared_ptr<ComposedFrame> composed = repeats ? lastFrame : std::make_shared<ComposedFrame>();
    if (!repeats) {
        composed->parts = parts;
        lastFrame = composed;
    }
    // The worker holds the records by shared pointer, because a later frame may replace them in
    // `last` while this one is still painting.
    QFuture<PaintedFrame> painting = QtConcurrent::run([&atlas, parts, paintHere, composed, repeats] {
        if (repeats) {
            if (composed->waitUntilComposed) composed->waitUntilComposed();
            return PaintedFrame{composed->bytes, composed->error};
        }
        PaintedFrame frame = paintParts(atlas, parts, paintHere);
        // Stored for frames that repeat this one. QByteArray shares its data, so this does not
        // copy the picture.
        composed->bytes = frame.bytes;
        composed->error = frame.error;
        return frame;
    });
    const auto waitForPainting = [painting]() mutable { painting.waitForFinished(); };
    // The future exists only once the run has started, so the wait functions are set afterwards.
    // No suspension lies in between, so no other frame on the loop can pick up a record without
    // them.
    if (!repeats) composed->waitUntilComposed = waitForPainting;
    for (size_t p = 0; p < parts.size(); ++p) {
        if (paintHere[p]) parts[p]->waitUntilPainted = waitForPainting;
    }
    // The leases are still held here, as the coroutine's locals live until the painting has
    // finished or its error is thrown.
    co_return paintedBytes(co_await painting);
}

EmptyOverlayFrame::EmptyOverlayFrame(const OverlayAtlas& atlas) : bytes_(atlas.frameBytes(), '\0') {}

}  // namespace kestrovan
