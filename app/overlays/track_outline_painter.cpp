#include "app/overlays/track_outline_painter.h"

#include "app/overlays/aviation_gauge_painting.h"
#include "app/overlays/module_text.h"
#include "app/overlays/snow_painting.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kestrovan {

namespace {

constexpr std::array<QPointF, 11> kTrackPlaceholderLoop{{{0.08, 0.72}, {0.17, 0.89}, {0.38, 0.92}, {0.72, 0.81},
                                                          {0.87, 0.62}, {0.82, 0.38}, {0.68, 0.21}, {0.41, 0.08},
                                                          {0.2, 0.16}, {0.11, 0.35}, {0.08, 0.72}}};

QPointF trackPlaceholderPoint(QPointF fraction, QSizeF size) {
    return {fraction.x() * (size.width() - 24) + 12, fraction.y() * (size.height() - 24) + 12};
}

bool trackPointsCloserThan(QPointF a, QPointF b, double distance) {
    return std::abs(a.x() - b.x()) < distance && std::abs(a.y() - b.y()) < distance;
}

void strokeTrackSegment(QPainter& canvas, QPointF a, QPointF b, const QColor& colour, double width) {
    canvas.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    canvas.drawLine(a, b);
}

}  // namespace

QPointF TrackOutlinePainter::Frame::mapToCanvas(double xMeters, double yMeters) const {
    const double x = (finiteOr0(xMeters) - minX) / rangeX * (size.width() - 2 * padding) + padding;
    const double y = (1 - (finiteOr0(yMeters) - minY) / rangeY) * (size.height() - 2 * padding) + padding;
    return {x, y};
}

double TrackOutlinePainter::scaleFor(QSizeF size) {
    return std::clamp(std::min(size.width(), size.height()) / 240, 0.6, 4.0);
}

TrackOutlinePainter::Frame TrackOutlinePainter::frameFor(QSizeF size) const {
    Frame frame;
    frame.size = size;
    frame.scale = scaleFor(size);
    frame.padding = 12 * frame.scale;
    if (trackPoints.empty()) return frame;
    double minX = finiteOr0(trackPoints.front().xMeters), maxX = minX;
    double minY = finiteOr0(trackPoints.front().yMeters), maxY = minY;
    for (const TelemetryTrackPoint& p : trackPoints) {
        minX = std::min(minX, finiteOr0(p.xMeters));
        maxX = std::max(maxX, finiteOr0(p.xMeters));
        minY = std::min(minY, finiteOr0(p.yMeters));
        maxY = std::max(maxY, finiteOr0(p.yMeters));
    }
    frame.minX = minX;
    frame.minY = minY;
    frame.rangeX = maxX - minX < 0.01 ? 1 : maxX - minX;
    frame.rangeY = maxY - minY < 0.01 ? 1 : maxY - minY;
    return frame;
}

QPointF TrackOutlinePainter::dotCentre(QSizeF size) const {
    if (trackPoints.size() < 2) return trackPlaceholderPoint(kTrackPlaceholderLoop[4], size);
    return frameFor(size).mapToCanvas(snapshot.trackX, snapshot.trackY);
}

QColor TrackOutlinePainter::segmentColor(double speedNorm) {
    return mixColours(QColor::fromRgba(0xFF22C55E), QColor::fromRgba(0xFFEF4444), finiteOr0(speedNorm));
}

void TrackOutlinePainter::paint(QPainter& canvas, QSizeF size) const {
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    if (trackPoints.size() < 2) {
        paintPlaceholderLoop(canvas, size);
        canvas.restore();
        return;
    }
    const Frame frame = frameFor(size);
    const double s = frame.scale;
    const auto& points = trackPoints.items();

    std::vector<QPointF> mapped;
    mapped.reserve(points.size());
    for (const TelemetryTrackPoint& p : points) mapped.push_back(frame.mapToCanvas(p.xMeters, p.yMeters));

    // A long ride has far more points than pixels: points closer to the last one drawn than a quarter of
    // the line's width (half a pixel at least) change nothing a person can see, but every join costs the
    // stroker an arc.
    const double underLineStep = std::max(0.5, 0.25 * s);
    const double segmentStep = std::max(0.5, 0.25 * 5 * s);
    // The under-line goes out in pieces: one path across the whole canvas with thousands of edges is
    // slow to rasterise, and the speed line covers it wherever two pieces meet.
    std::vector<QPointF> underLine{mapped[0]};
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(argbWithAlpha(0xFFFFFFFF, 0.14), s));
    for (std::size_t i = 1; i < mapped.size(); ++i) {
        const bool last = i + 1 == mapped.size();
        if (!last && trackPointsCloserThan(mapped[i], underLine.back(), underLineStep)) continue;
        underLine.push_back(mapped[i]);
        if (underLine.size() == 128 || last) {
            canvas.drawPolyline(underLine.data(), static_cast<int>(underLine.size()));
            underLine = {underLine.back()};
        }
    }

    // Each segment takes its start point's colour. Consecutive segments of one opaque colour are drawn as
    // one polyline with round joins, which covers exactly what their round-capped segments cover. Where
    // the colour changes within half the line's width, the later segment's cap would paint over the
    // change anyway: a run shorter than that keeps going in its first colour.
    const QPen segmentPen(Qt::black, 5 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const double shortestRun = 2.5 * s;
    std::size_t runStart = 0;
    while (runStart + 1 < points.size()) {
        // Compared as the 8-bit colours the canvas stores: QColor keeps 16 bits a channel, so nearly
        // every interpolated colour would differ from its neighbour's and end the run.
        const QRgb colour = segmentColor(points[runStart].speedNorm).rgba();
        std::vector<QPointF> run{mapped[runStart]};
        double runLength = 0;
        std::size_t i = runStart + 1;
        for (;; ++i) {
            const QPointF step = mapped[i] - mapped[i - 1];
            runLength += std::abs(step.x()) + std::abs(step.y());
            const bool runEnds = i + 1 >= points.size() ||
                                 (runLength >= shortestRun && segmentColor(points[i].speedNorm).rgba() != colour);
            if (runEnds || !trackPointsCloserThan(mapped[i], run.back(), segmentStep)) run.push_back(mapped[i]);
            if (runEnds) break;
        }
        QPen pen = segmentPen;
        pen.setColor(QColor::fromRgba(colour));
        canvas.setPen(pen);
        canvas.drawPolyline(run.data(), static_cast<int>(run.size()));
        runStart = i;
    }

    canvas.setPen(Qt::NoPen);
    canvas.setBrush(QColor::fromRgba(0xFFF8FAFC));
    canvas.drawEllipse(dotCentre(size), 4.5 * s, 4.5 * s);
    canvas.restore();
}

void TrackOutlinePainter::paintPlaceholderLoop(QPainter& canvas, QSizeF size) const {
    const double s = scaleFor(size);
    for (std::size_t i = 0; i + 1 < kTrackPlaceholderLoop.size(); ++i)
        strokeTrackSegment(canvas, trackPlaceholderPoint(kTrackPlaceholderLoop[i], size),
                           trackPlaceholderPoint(kTrackPlaceholderLoop[i + 1], size), segmentColor(i / 10.0), 5 * s);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(QColor::fromRgba(0xFFF8FAFC));
    canvas.drawEllipse(dotCentre(size), 4.5 * s, 4.5 * s);
}

bool TrackOutlinePainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* previous = dynamic_cast<const TrackOutlinePainter*>(&old);
    return !previous || !trackPoints.sharesItemsWith(previous->trackPoints) ||
           paintedValueChanged(snapshot.trackX, previous->snapshot.trackX) ||
           paintedValueChanged(snapshot.trackY, previous->snapshot.trackY);
}

}  // namespace kestrovan
