#pragma once

#include "app/models/four_by_four_tilt_settings.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"

#include <QColor>
#include <QPointF>
#include <QString>

#include <vector>

namespace kestrovan {

enum class FourByFourGaugeMode { pitch, roll, dual };

// The 4x4 inclinometers: one dial for pitch or roll, or both side by side with a title.
class FourByFourPitchRollPainter : public CanvasPainter {
public:
    struct Dial {
        bool pitch = true;
        QPointF centre;
        double radius = 0;
    };
    struct Layout {
        std::vector<Dial> dials;
        double titleScale = 0;  // dual only: k
    };

    FourByFourPitchRollPainter(TelemetrySnapshot snapshot, FourByFourTiltSettings settings, FourByFourGaugeMode mode);

    const TelemetrySnapshot& snapshot() const { return snapshot_; }
    const FourByFourTiltSettings& settings() const { return settings_; }
    FourByFourGaugeMode mode() const { return mode_; }

    // Dials for a box; none when the box is 40 wide or less, or 24 high or less.
    Layout layout(QSizeF size) const;
    double rangeDeg(bool pitch) const;
    double measuredDeg(bool pitch) const;
    // The angle drawn: the measured one (0 when not finite) clamped to the dial.
    double drawnDeg(bool pitch) const;
    // 0..1: how far the drawn angle is towards the end of the dial.
    double severity(bool pitch) const;
    QColor severityColour(bool pitch) const;
    // The measured angle, not clamped: "+60.0°"; "--" when not finite.
    QString readoutText(bool pitch) const;
    // Scale values from −n in steps of 5 up to n, n the rounded range.
    std::vector<int> scaleValues(bool pitch) const;

    void paint(QPainter& canvas, QSizeF size) const override;
    bool shouldRepaint(const CanvasPainter& old) const override;

private:
    void paintDial(QPainter& canvas, const Dial& dial) const;
    TelemetrySnapshot snapshot_;
    FourByFourTiltSettings settings_;
    FourByFourGaugeMode mode_;
};

}  // namespace kestrovan
