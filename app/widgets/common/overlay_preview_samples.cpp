/*
 * Supplies the fixed inputs of overlay previews: accent colours, sample telemetry, preview sizes
 * and text reference heights. The samples are function-local statics, built on the first call and
 * handed out by const reference, so callers share one instance. Preview sizes follow from an
 * aspect ratio, which comes from the overlay's definition except for the stopwatch, where the
 * design decides.
 */
#include "app/widgets/common/overlay_preview_samples.h"

#include "app/models/text_overlay_data.h"

#include <cmath>

namespace kestrovan {

QColor categoryAccentColor(OverlayCategoryId category) {
    // With no default case, a compiler that checks enum switches can point out a category added
    // without a colour. Text takes the colour after the switch.
    switch (category) {
    case OverlayCategoryId::maps: return QColor::fromRgba(0xFF34D399);
    case OverlayCategoryId::aviation: return QColor::fromRgba(0xFF38BDF8);
    case OverlayCategoryId::dirtbike: return QColor::fromRgba(0xFFF97316);
    case OverlayCategoryId::carTrack: return QColor::fromRgba(0xFFFACC15);
    case OverlayCategoryId::fourByFour: return QColor::fromRgba(0xFF84CC16);
    case OverlayCategoryId::snowboarding: return QColor::fromRgba(0xFFA78BFA);
    case OverlayCategoryId::text: break;
    }
    return QColor::fromRgba(0xFFF472B6);
}

const TelemetrySnapshot& sampleTelemetrySnapshot() {
    static const TelemetrySnapshot s = [] {
        TelemetrySnapshot t;
        // This time and the altitude below equal the last entry of sampleAltitudeProfile, and the
        // track samples end at the same time, so keep them in step.
        t.positionMs = 42000;
        t.speedMph = 72;
        // The same speed as above: 72 × 1.609 is about 116.
        t.speedKmh = 116;
        t.altitudeFt = 5240;
        t.pitchDeg = 7;
        t.rollDeg = -11;
        t.headingDeg = 138;
        t.turnRateDegPerSec = 2.4;
        t.verticalSpeedFpm = 420;
        t.odometerMiles = 12.4;
        t.trackX = 48;
        t.trackY = 30;
        t.drivingGForce = DrivingGForce{0.32, -0.24};
        t.gForce = 1.18;
        t.gForceX = -0.22;
        t.gForceY = 0.34;
        t.fourByFourPitchDeg = 9;
        t.fourByFourRollDeg = -14;
        t.fourByFourTiltSource = FourByFourTiltSource::grav;
        t.timeOfDaySeconds = 51978;
        return t;
    }();
    return s;
}

const SharedList<TelemetryTrackPoint>& sampleTrackPoints() {
    static const SharedList<TelemetryTrackPoint> points(std::vector<TelemetryTrackPoint>{
        {0, 0, 34, 8, 0.25, 0, 39.000305, -106.0},
        {10000, 18, 18, 13, 0.45, 0.2, 39.000162, -105.999792},
        {20000, 38, 32, 19, 0.68, 0.5, 39.000287, -105.999561},
        {30000, 58, 10, 24, 0.86, 0.9, 39.00009, -105.99933},
        {42000, 76, 28, 21, 0.74, 1.2, 39.000251, -105.999122},
    });
    return points;
}

const SharedList<TelemetryAltitudePoint>& sampleAltitudeProfile() {
    static const SharedList<TelemetryAltitudePoint> profile(std::vector<TelemetryAltitudePoint>{
        {0, 4920}, {10000, 5010}, {20000, 4970}, {30000, 5180}, {42000, 5240}});
    return profile;
}

double overlayPreviewAspectRatio(const QString& id, const std::optional<StopwatchOverlayData>& stopwatch) {
    if (id == QLatin1String("stopwatch"))
        return stopwatch && stopwatch->design == StopwatchDesign::strip ? 2.6 : 1.0;
    // An id without a definition gets a square preview.
    const OverlayDefinition* definition = overlayDefinitionById(id);
    return definition ? definition->previewAspectRatio : 1.0;
}

QSizeF overlayPreviewSize(const QString& id, const std::optional<StopwatchOverlayData>& stopwatch) {
    const double a = overlayPreviewAspectRatio(id, stopwatch);
    // A strip stopwatch at 2.6 gives 936 × 360, and a ratio of 0.5 gives 360 × 720.
    return a >= 1 ? QSizeF(360 * a, 360) : QSizeF(360, 360 / a);
}

std::optional<StopwatchOverlayData> swatchStopwatchData(const std::optional<StopwatchOverlayData>& stopwatch) {
    if (!stopwatch) return std::nullopt;
    // The copy keeps the look but swaps all markers for a single one at 0.
    return stopwatch->copyWith({.markers = std::vector<StopwatchMarker>{StopwatchMarker{.timeMs = 0}}});
}

// Dividing by the default font fraction cancels it out later: for a preview 360 high, that
// fraction of the result is 360 × 0.45 = 162.
double swatchTextReferenceHeight(double previewHeight) { return previewHeight * 0.45 / TextOverlayStyle{}.fontSizeFrac; }

double textViewReferenceHeight(std::optional<double> maxHeight) {
    // Infinity and NaN are treated like a missing height, so they never reach the layout. A height
    // of 150 gives 300.
    if (!maxHeight || !std::isfinite(*maxHeight)) return 200;
    return 2 * *maxHeight;
}

}  // namespace kestrovan
