/*
 * Pins the fixed values that overlay previews are drawn from: accent colours, box sizes, reference
 * heights for text, a running stopwatch and a set of telemetry readings. A change to one of these
 * samples shows up here as a changed number. The last test paints the decorative map into a
 * transparent image and reads single pixels of it.
 */
#include "app/overlays/map_overlay_preview_painter.h"
#include "app/widgets/common/overlay_preview_samples.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace kestrovan {
namespace {

TEST(OverlayPreviewSamples, AccentColoursAndPreviewBoxes) {
    EXPECT_EQ(categoryAccentColor(OverlayCategoryId::aviation), QColor::fromRgba(0xFF38BDF8));
    EXPECT_EQ(categoryAccentColor(OverlayCategoryId::text), QColor::fromRgba(0xFFF472B6));
    EXPECT_EQ(categoryAccentColor(OverlayCategoryId::fourByFour), QColor::fromRgba(0xFF84CC16));

    // The boxes checked in full have a shorter side of 360, and the other side follows the
    // overlay's shape. An unknown id falls back to the square.
    EXPECT_EQ(overlayPreviewSize(QStringLiteral("textOverlay")), QSizeF(1000, 360));
    EXPECT_EQ(overlayPreviewSize(QStringLiteral("airspeed")), QSizeF(360, 360));
    EXPECT_EQ(overlayPreviewSize(QStringLiteral("unknown")), QSizeF(360, 360));
    EXPECT_NEAR(overlayPreviewSize(QStringLiteral("snowDescentRail")).height(), 1720, 0.1);
    EXPECT_NEAR(overlayPreviewSize(QStringLiteral("lapTimer")).width(), 775.38, 0.01);
    // The stopwatch's box depends on its data as well as its id: the strip design is 2.6 times as
    // wide as high, 360 × 2.6 = 936, and without data the box is square.
    const auto strip = StopwatchOverlayData{}.copyWith({.design = StopwatchDesign::strip});
    EXPECT_EQ(overlayPreviewSize(QStringLiteral("stopwatch"), strip), QSizeF(936, 360));
    EXPECT_EQ(overlayPreviewSize(QStringLiteral("stopwatch")), QSizeF(360, 360));

    EXPECT_NEAR(swatchTextReferenceHeight(360), 2314.29, 0.01);
    // The reference height is twice the room given, 90 × 2 = 180. With no height or an infinite
    // one there is nothing to double, and 200 is used.
    EXPECT_EQ(textViewReferenceHeight(90), 180);
    EXPECT_EQ(textViewReferenceHeight(std::nullopt), 200);
    EXPECT_EQ(textViewReferenceHeight(std::numeric_limits<double>::infinity()), 200);
}

TEST(OverlayPreviewSamples, SwatchStopwatchRunsFromZeroInItsOwnLook) {
    const auto given = StopwatchOverlayData{}.copyWith(
        {.design = StopwatchDesign::strip,
         .precision = StopwatchPrecision::hundredths,
         .markers = std::vector<StopwatchMarker>{{.timeMs = 9000}, {.timeMs = 12000, .action = StopwatchAction::stop}}});
    const auto swatch = swatchStopwatchData(given);
    ASSERT_TRUE(swatch);
    EXPECT_EQ(swatch->design, StopwatchDesign::strip);
    EXPECT_EQ(swatch->precision, StopwatchPrecision::hundredths);
    // The given markers stop at 12000 ms, yet this reading is still running with 24800 ms on it.
    // The swatch therefore keeps the design and precision but not the timing of the markers.
    const StopwatchReading reading = StopwatchReading::at(*swatch, kPreviewStopwatchTimeMs);
    EXPECT_EQ(reading.elapsedMs, 24800);
    EXPECT_TRUE(reading.running);
    EXPECT_FALSE(swatchStopwatchData(std::nullopt));
}

TEST(OverlayPreviewSamples, SampleTelemetry) {
    EXPECT_EQ(sampleTelemetrySnapshot().headingDeg, 138);
    EXPECT_EQ(sampleTelemetrySnapshot().drivingGForce, (DrivingGForce{0.32, -0.24}));
    ASSERT_EQ(sampleTrackPoints().size(), 5u);
    EXPECT_EQ(sampleTrackPoints().back().ctsMs, 42000);
    EXPECT_EQ(sampleAltitudeProfile()[3].altitudeFt, 5180);
}

TEST(MapOverlayPreview, DrawsTheDecorativeMapAndNeverRepaints) {
    QImage image(360, 360, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it must be cleared before the corner can be checked
    // for zero alpha.
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    MapOverlayPreviewPainter().paint(canvas, QSizeF(360, 360));
    canvas.end();
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);                            // rounded corner
    EXPECT_EQ(image.pixelColor(18, 18).rgb(), QColor(0x16, 0x20, 0x33).rgb());  // ground
    EXPECT_EQ(image.pixelColor(340, 330).rgb(), QColor(0x16, 0x4E, 0x63).rgb()); // water
    EXPECT_EQ(image.pixelColor(40, 320).rgb(), QColor(0x16, 0x65, 0x34).rgb());  // park
    EXPECT_FALSE(MapOverlayPreviewPainter().shouldRepaint(MapOverlayPreviewPainter()));
}

}  // namespace
}  // namespace kestrovan
