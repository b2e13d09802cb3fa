#pragma once

#include "app/models/overlay_settings_enums.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"
#include "app/util/shared_list.h"
#include "app/overlays/snow_painting.h"

#include <QColor>
#include <QRectF>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace kestrovan {

// A run as a vertical rail spanning the recording's altitudes, a marker sliding down it, the rail above
// the marker glowing, snow spray behind it, a ring at top speed, and pills and a drop counter beside it.
class SnowDescentRailPainter : public CanvasPainter {
public:
    SnowDescentRailPainter(TelemetrySnapshot snapshot, SharedList<TelemetryTrackPoint> trackPoints,
                           SharedList<TelemetryAltitudePoint> altitudePoints, SpeedometerUnit speedUnit,
                           DirtbikeAltitudeUnit altitudeUnit, bool showSpeedReadout, bool showAltitudeReadout,
                           double visualIntensity, GaugeMarkingsSide readoutsSide, bool showTopSpeedBurst,
                           bool showVertDropCounter, bool showSnowSprayTail, bool showTerrainEnergyGlow,
                           bool showDifficultyZones, bool showLiftLineGates)
        : snapshot(snapshot), trackPoints(std::move(trackPoints)), altitudePoints(std::move(altitudePoints)),
          speedUnit(speedUnit), altitudeUnit(altitudeUnit), showSpeedReadout(showSpeedReadout),
          showAltitudeReadout(showAltitudeReadout), visualIntensity(visualIntensity), readoutsSide(readoutsSide),
          showTopSpeedBurst(showTopSpeedBurst), showVertDropCounter(showVertDropCounter),
          showSnowSprayTail(showSnowSprayTail), showTerrainEnergyGlow(showTerrainEnergyGlow),
          showDifficultyZones(showDifficultyZones), showLiftLineGates(showLiftLineGates) {}

    const TelemetrySnapshot snapshot;
    const SharedList<TelemetryTrackPoint> trackPoints;
    const SharedList<TelemetryAltitudePoint> altitudePoints;
    const SpeedometerUnit speedUnit;
    const DirtbikeAltitudeUnit altitudeUnit;
    const bool showSpeedReadout;
    const bool showAltitudeReadout;
    const double visualIntensity;
    const GaugeMarkingsSide readoutsSide;
    const bool showTopSpeedBurst;
    const bool showVertDropCounter;
    const bool showSnowSprayTail;
    // Carried with the settings; nothing in the frame depends on them yet.
    const bool showTerrainEnergyGlow;
    const bool showDifficultyZones;
    const bool showLiftLineGates;

    struct Geometry {
        double scale = 1;
        QRectF outer;  // O
        QRectF rail;   // L
        double cornerRadius = 0;
        bool drawable = false;
    };
    static Geometry geometryFor(QSizeF size, GaugeMarkingsSide readoutsSide);
    double intensity() const;

    struct AltitudeScale {
        double lo = 0, hi = 0, range = 0;
        bool valid = false;
    };
    AltitudeScale altitudeScale() const;
    static double yForAltitude(const QRectF& rail, const AltitudeScale& scale, double altitudeFt);

    std::optional<double> profileAltitudeAt(double timeMs) const;
    double smoothedAltitudeAt(double timeMs) const;
    double lowestAltitudeSince(double timeMs, double startMs, double from) const;
    // (phase, strength) of the top-speed ring, both 0..1; (0, 0) outside a burst.
    std::pair<double, double> topSpeedBurstAt(double timeMs) const;
    double verticalDropFt() const;
    double markerY(QSizeF size) const;
    // +1 throws the spray up the rail, -1 down it.
    int sprayDirection(QSizeF size) const;
    static int sprayStreakCount(double speedNorm, double intensity);

    QString formatRailAltitude(double altitudeFt) const;
    QString formatRailSpeed() const;

    struct Pill {
        QRectF rect;
        SnowTextLine text;
    };
    // The speed pill over the altitude pill, as shown; none when the band beside the rail is too narrow.
    std::vector<Pill> railPills(QSizeF size) const;
    struct DropCounter {
        QRectF box;
        bool compact = false;
        std::optional<SnowTextLine> label;
        SnowTextLine value;
    };
    std::optional<DropCounter> vertDropCounter(QSizeF size) const;

    void paint(QPainter& canvas, QSizeF size) const override;
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    struct Frame;
    Frame frameFor(QSizeF size) const;
    void paintRailTrack(QPainter& canvas, const Frame& f) const;
    void paintRailFill(QPainter& canvas, const Frame& f) const;
    void paintSprayTail(QPainter& canvas, const Frame& f) const;
    void paintRestingTrail(QPainter& canvas, const Frame& f) const;
    void paintRailMarker(QPainter& canvas, const Frame& f) const;
    void paintRailReadouts(QPainter& canvas, const Frame& f) const;
    void paintVertDropCounter(QPainter& canvas, const Frame& f) const;
};

}  // namespace kestrovan
