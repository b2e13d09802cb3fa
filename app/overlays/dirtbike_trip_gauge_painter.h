#pragma once

#include "app/models/dirtbike_trip_gauge_settings.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"
#include "app/util/shared_list.h"
#include "app/overlays/dirtbike_painting.h"

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

// The track's odometer at a time, in miles or (kph) kilometres.
double odometerAt(const std::vector<TelemetryTrackPoint>& track, SpeedometerUnit unit, double timeMs);

// The last reset point not later than the time, if any (the points ascending).
std::optional<double> lastResetPointAtOrBefore(const std::vector<double>& resetPointsMs, double timeMs);

// The ease-out curve of the reset spin: the cubic Bézier (0.215, 0.61) (0.355, 1.0) at x in 0..1.
double tripResetEase(double x);

// The trip since the last reset point passed, and the roller's spin back from the trip it closed.
struct DirtbikeTripMetrics {
    double distance = 0;
    double displayDistance = 0;
    double previousDistance = 0;
    bool resetting = false;

    static DirtbikeTripMetrics compute(const TelemetrySnapshot& snapshot, const std::vector<TelemetryTrackPoint>& track,
                                       const std::vector<double>& resetPointsMs, SpeedometerUnit unit);
};

struct DirtbikeTripViewData {
    double distance = 0;
    double displayDistance = 0;
    QString unitLabel;
    bool resetting = false;
    double opacity = 1;

    static DirtbikeTripViewData from(const DirtbikeTripGaugeSettings& settings, const TelemetrySnapshot& snapshot,
                                     const std::vector<TelemetryTrackPoint>& track);
};

// One decimal below 100, whole numbers from there; "--" when not a number.
QString formatTripDistance(double distance);

// Where wheel i (0..3 whole-number wheels from the left, 4 the tenths wheel) stands for a value in
// tenths: its digit plus the carry that turns it while the wheel to its right runs from 9 to 10.
double rollerWheelPosition(int wheel, double tenths);

struct TripRollerTheme {
    uint32_t shellTop, shellBottom, wheelFace, tenthsFace, frame, caption, digit, tenthsDigit;
    static const TripRollerTheme& of(DirtbikeTripRollerStyle style);
};

// How a one-line label shrinks into a width: sizes tried from the start size down by 0.9 each, at most
// six, stopping at the first that fits or is 8 or less.
struct TripFittedLabel {
    double size = 0;
    int layouts = 0;
    bool drawn = false;
    static TripFittedLabel fit(const QString& text, double startSize, double maxWidth);
};

// The trip meter: a mechanical roller counter, a digital panel or a rally strip.
class DirtbikeTripGaugePainter : public CanvasPainter {
public:
    DirtbikeTripGaugePainter(std::shared_ptr<const TelemetrySnapshot> snapshot,
                             std::shared_ptr<const DirtbikeTripGaugeSettings> settings,
                             SharedList<TelemetryTrackPoint> track)
        : snapshot(std::move(snapshot)), settings(std::move(settings)), track(std::move(track)) {}
    DirtbikeTripGaugePainter(const TelemetrySnapshot& snapshot, const DirtbikeTripGaugeSettings& settings,
                             SharedList<TelemetryTrackPoint> track)
        : DirtbikeTripGaugePainter(std::make_shared<const TelemetrySnapshot>(snapshot),
                                   std::make_shared<const DirtbikeTripGaugeSettings>(settings), std::move(track)) {}

    const std::shared_ptr<const TelemetrySnapshot> snapshot;
    const std::shared_ptr<const DirtbikeTripGaugeSettings> settings;
    const SharedList<TelemetryTrackPoint> track;

    static bool isCompact(QSizeF size) { return size.height() < 66 || size.width() < 170; }
    DirtbikeTripViewData viewData() const { return DirtbikeTripViewData::from(*settings, *snapshot, track.items()); }
    // The texts of the chosen style (the roller's digits and the rally strip's fitted line excepted).
    std::vector<DirtbikeLabel> labels(QSizeF size) const;
    // The colour of a roller wheel's digits (wheel 4 the tenths).
    QColor rollerDigitColour(int wheel, bool resetting) const;
    // The rally strip's one line of text.
    QString rallyText() const;

    void paint(QPainter& canvas, QSizeF size) const override;
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    void paintClassicRoller(QPainter& canvas, QSizeF size, const DirtbikeTripViewData& view) const;
    void paintDigitalPanel(QPainter& canvas, QSizeF size, const DirtbikeTripViewData& view) const;
    void paintRallyStrip(QPainter& canvas, QSizeF size, const DirtbikeTripViewData& view) const;
    // The wheels' faces and decimal point without a distance (the unchanging layer), else their digits.
    void paintRollerWheels(QPainter& canvas, bool resetting, const QRectF& rect, const TripRollerTheme& theme,
                           double opacity, std::optional<double> displayDistance) const;
};

// A digit wheel's window: digit floor(position) raised by its fraction, the next one rising below it.
void paintRollingDigit(QPainter& canvas, const QColor& colour, const QRectF& rect, double position);

// Repaint rule of the gauges holding a track: a new or longer track, or a different last point.
bool dirtbikeTrackChanged(const SharedList<TelemetryTrackPoint>& now, const SharedList<TelemetryTrackPoint>& before,
                          bool compareSpeed);

}  // namespace kestrovan
