#pragma once

#include "app/models/dirtbike_speedometer_settings.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"
#include "app/overlays/dirtbike_painting.h"

#include <QColor>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

namespace kestrovan {

// What one frame of the speedometer shows, in the chosen unit.
struct DirtbikeSpeedViewData {
    double speed = 0;  // at least 0; NaN when the snapshot's speed is not a number
    double maxSpeed = 80;
    QString unitLabel;
    bool showDigitalReadout = true;
    double opacity = 1;
    bool overspeed = false;

    static DirtbikeSpeedViewData from(const DirtbikeSpeedometerSettings& settings, const TelemetrySnapshot& snapshot);
    // Needle, arc and bar position, 0..1 (0 for a speed that is not a number).
    double fraction() const;
    // The whole-number speed; "--" when it is not a number.
    QString speedText() const;
    QColor accent() const;
};

// The current speed as a round dial, a digital panel with a bar graph, or a flat arc.
class DirtbikeSpeedometerPainter : public CanvasPainter {
public:
    DirtbikeSpeedometerPainter(std::shared_ptr<const TelemetrySnapshot> snapshot,
                               std::shared_ptr<const DirtbikeSpeedometerSettings> settings)
        : snapshot(std::move(snapshot)), settings(std::move(settings)) {}
    DirtbikeSpeedometerPainter(const TelemetrySnapshot& snapshot, const DirtbikeSpeedometerSettings& settings)
        : DirtbikeSpeedometerPainter(std::make_shared<const TelemetrySnapshot>(snapshot),
                                     std::make_shared<const DirtbikeSpeedometerSettings>(settings)) {}

    // Held by identity: a painter made over other objects repaints even when their values are equal.
    const std::shared_ptr<const TelemetrySnapshot> snapshot;
    const std::shared_ptr<const DirtbikeSpeedometerSettings> settings;

    static constexpr int hudSegmentCount = 18;
    struct DialTick {
        double value = 0;
        double angleDeg = 0;  // clockwise from 3 o'clock
        bool major = false;
        bool redZone = false;
    };
    static std::vector<DialTick> dialTicks(double maxSpeed);
    // How many of the bar graph's segments are lit at a needle fraction.
    static int litHudSegments(double fraction);
    // Every segment's colour in order (unlit ones white at low alpha).
    static std::vector<QColor> hudSegmentColours(double fraction);

    DirtbikeSpeedViewData viewData() const { return DirtbikeSpeedViewData::from(*settings, *snapshot); }
    // The texts of the chosen style at a canvas size, the dial's scale numbers included.
    std::vector<DirtbikeLabel> labels(QSizeF size) const;
    std::vector<DirtbikeLabel> dialScaleLabels(QSizeF size) const;
    std::vector<DirtbikeLabel> readoutLabels(QSizeF size) const;

    void paint(QPainter& canvas, QSizeF size) const override;
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    static QString shellKey(const char* part, QSizeF size, const DirtbikeSpeedViewData& view);
    void paintClassicDial(QPainter& canvas, QSizeF size, const DirtbikeSpeedViewData& view) const;
    void paintDigitalHud(QPainter& canvas, QSizeF size, const DirtbikeSpeedViewData& view) const;
    void paintRallyMinimal(QPainter& canvas, QSizeF size, const DirtbikeSpeedViewData& view) const;
};

}  // namespace kestrovan
