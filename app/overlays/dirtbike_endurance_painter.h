#pragma once

#include "app/models/dirtbike_endurance_settings.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"
#include "app/util/shared_list.h"
#include "app/overlays/dirtbike_painting.h"

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

struct DirtbikeEndurancePalette {
    uint32_t displayTopLeft, displayBottomRight, border, divider, label, primaryDigit, secondaryDigit;
    static const DirtbikeEndurancePalette& of(DirtbikeEnduranceColorTheme theme);
};

// Everything the dash shows at one instant, as texts.
struct DirtbikeEnduranceViewData {
    bool showAvg = true, showMax = true, showRt = true, showClock = true;
    QString speedText, avgText, maxText, dst1Text, rtText, clockText, clockSecondsText, meridiemText;

    static DirtbikeEnduranceViewData from(const DirtbikeEnduranceSettings& settings, const TelemetrySnapshot& snapshot,
                                          const SharedList<TelemetryTrackPoint>& track);
};

// Miles ridden since the last reset point passed (since the first track point without one), 0..9999.9.
double distanceSinceReset(const std::vector<double>& resetPointsMs, const TelemetrySnapshot& snapshot,
                          const std::vector<TelemetryTrackPoint>& track);
// Milliseconds since the last reset point passed (since 0 without one).
double runTimeSinceReset(const std::vector<double>& resetPointsMs, double positionMs);
// "HH:MM:SS", the hours at least two digits.
QString formatRunTime(double ms);
struct Clock12h {
    QString clockText, secondsText, meridiemText;
};
Clock12h formatClock12h(double secondsOfDay);
double wrapSecondsOfDay(double seconds);

// Seven-segment lettering. Segments are named a (top), b, c (right, top to bottom), d (bottom), e, f
// (left, bottom to top) and g (middle).
QString litSegments(QChar glyph);
double segmentGlyphWidth(QChar glyph, double height);
double segmentTextWidth(const QString& text, double height);
double fittedSegmentWidth(const QString& text, double height, double limit);
struct SegmentGlyphBox {
    QChar glyph;
    QRectF box;
};
// Where each glyph of a run lands in its rectangle: shrunk as a whole to fit its width, centred vertically.
std::vector<SegmentGlyphBox> segmentGlyphBoxes(const QRectF& rect, const QString& text, ModuleTextAlign align);
void paintSegmentText(QPainter& canvas, const QRectF& rect, const QString& text, ModuleTextAlign align, const QColor& colour);
void paintSegmentGlyph(QPainter& canvas, const QRectF& box, QChar glyph, const QColor& colour);
double dashLabelWidth(const QString& text, double size);
void paintClockIcon(QPainter& canvas, QPointF centre, const QColor& colour, double radius);
QPainterPath outerShellPath(QSizeF size);
QPainterPath innerBezelPath(QSizeF size);
QPainterPath shellWingPath(QSizeF size, bool right);

// An enduro trip computer: speed, average and top speed, a clock, run time and a resettable distance
// on a liquid-crystal display, optionally in its moulded housing.
class DirtbikeEndurancePainter : public CanvasPainter {
public:
    DirtbikeEndurancePainter(std::shared_ptr<const TelemetrySnapshot> snapshot,
                             std::shared_ptr<const DirtbikeEnduranceSettings> settings, SharedList<TelemetryTrackPoint> track)
        : snapshot(std::move(snapshot)), settings(std::move(settings)), track(std::move(track)) {}
    DirtbikeEndurancePainter(const TelemetrySnapshot& snapshot, const DirtbikeEnduranceSettings& settings,
                             SharedList<TelemetryTrackPoint> track)
        : DirtbikeEndurancePainter(std::make_shared<const TelemetrySnapshot>(snapshot),
                                   std::make_shared<const DirtbikeEnduranceSettings>(settings), std::move(track)) {}

    const std::shared_ptr<const TelemetrySnapshot> snapshot;
    const std::shared_ptr<const DirtbikeEnduranceSettings> settings;
    const SharedList<TelemetryTrackPoint> track;

    struct SegmentRun {
        QRectF rect;
        QString text;
        ModuleTextAlign align = ModuleTextAlign::left;
        QColor colour;
        bool operator==(const SegmentRun&) const = default;
    };
    struct Layout {
        QRectF display;
        QRectF content;
        std::vector<SegmentRun> runs;
        std::vector<DirtbikeLabel> labels;
        std::optional<QPointF> clockIcon;
        double clockIconRadius = 0;
    };
    DirtbikeEnduranceViewData viewData() const { return DirtbikeEnduranceViewData::from(*settings, *snapshot, track); }
    // What the display shows and where; none below the minimum size.
    std::optional<Layout> layout(QSizeF size) const;

    void paint(QPainter& canvas, QSizeF size) const override;
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    void paintShell(QPainter& canvas, QSizeF size, double surfaceOpacity) const;
};

}  // namespace kestrovan
