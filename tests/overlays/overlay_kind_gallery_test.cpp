// Paints every overlay kind the editor knows into one picture per kind, from one fixed reading, and
// keeps the pictures under the build folder (test-screenshots/overlay_kind_gallery) so that a change
// to how kinds are wired can be compared pixel for pixel with the pictures of the code before it.

#include "app/models/overlay_catalog.h"
#include "app/overlays/aviation_gauge_painter_for.h"
#include "app/overlays/overlay_painter_factory.h"

#include "tests/support/widget_lookup.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

OverlayPainterRequest galleryRequest(const QString& id) {
    OverlayPainterRequest r;
    r.overlayId = id;
    r.settings = AviationOverlaySettings::defaults();
    TelemetrySnapshot& s = r.snapshot;
    s.positionMs = 42000;
    s.speedMph = 72;
    s.speedKmh = 116;
    s.altitudeFt = 5240;
    s.pitchDeg = 7;
    s.rollDeg = -11;
    s.headingDeg = 138;
    s.turnRateDegPerSec = 2.4;
    s.verticalSpeedFpm = 420;
    s.odometerMiles = 12.4;
    s.trackX = 48;
    s.trackY = 30;
    s.drivingGForce = DrivingGForce{0.32, -0.24};
    s.gForce = 1.18;
    s.gForceX = -0.22;
    s.gForceY = 0.34;
    s.fourByFourPitchDeg = 9;
    s.fourByFourRollDeg = -14;
    s.timeOfDaySeconds = 51978;
    r.trackPoints = std::vector<TelemetryTrackPoint>{
        {0, 0, 34, 8, 0.25, 0, 39.000305, -106.0},
        {10000, 18, 18, 13, 0.45, 0.2, 39.000162, -105.999792},
        {20000, 38, 32, 19, 0.68, 0.5, 39.000287, -105.999561},
        {30000, 58, 10, 24, 0.86, 0.9, 39.00009, -105.99933},
        {42000, 76, 28, 21, 0.74, 1.2, 39.000251, -105.999122},
    };
    r.altitudeProfile = std::vector<TelemetryAltitudePoint>{{0, 4920}, {10000, 5010}, {20000, 4970}, {30000, 5180}, {42000, 5240}};
    return r;
}

// The kind's picture at 480 pixels on its longer side, in the shape the library previews it.
QImage paintedKind(const CanvasPainter& painter, double aspect) {
    const QSize size = aspect >= 1 ? QSize(480, int(480 / aspect)) : QSize(int(480 * aspect), 480);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    canvas.setRenderHint(QPainter::Antialiasing);
    painter.paint(canvas, QSizeF(size));
    canvas.end();
    return image;
}

int paintedPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) count += qAlpha(line[x]) != 0;
    }
    return count;
}

TEST(OverlayKindGallery, EveryKindPaintsAPictureOfItsOwn) {
    std::vector<std::pair<QString, double>> kinds;
    for (const OverlayDefinition& definition : overlayDefinitions()) kinds.emplace_back(definition.id, definition.previewAspectRatio);
    kinds.emplace_back(QStringLiteral("fourByFourPitchRoll"), 1.0);
    ASSERT_EQ(kinds.size(), 26u);
    for (const auto& [id, aspect] : kinds) {
        const std::unique_ptr<CanvasPainter> painter = createOverlayPainter(galleryRequest(id));
        ASSERT_TRUE(painter) << id.toStdString();
        const QImage image = paintedKind(*painter, aspect);
        // Without a basemap the map draws its route alone, and the default title is a line of small text.
        EXPECT_GT(paintedPixels(image), image.width() * image.height() / 400) << id.toStdString();
        EXPECT_TRUE(image.save(testkit::screenPicturePath(QStringLiteral("overlay_kind_gallery"), id))) << id.toStdString();
    }
}

TEST(OverlayKindGallery, TheTrayGaugesPaintTheirCompactFaces) {
    const AviationOverlaySettings settings = AviationOverlaySettings::defaults();
    const TelemetrySnapshot snapshot = galleryRequest(QString()).snapshot;
    for (const OverlayDefinition& definition : overlayDefinitions()) {
        const std::unique_ptr<CanvasPainter> compact = aviationGaugePainterFor(true, definition.id, settings, snapshot);
        EXPECT_EQ(bool(compact), isAviationGaugeId(definition.id)) << definition.id.toStdString();
        if (!compact) continue;
        const QImage image = paintedKind(*compact, 1.0);
        EXPECT_GT(paintedPixels(image), image.width() * image.height() / 50) << definition.id.toStdString();
        EXPECT_TRUE(image.save(testkit::screenPicturePath(QStringLiteral("overlay_kind_gallery"), definition.id + "-compact")));
    }
    EXPECT_FALSE(aviationGaugePainterFor(true, QStringLiteral("fighterHud"), settings, snapshot));
}

}  // namespace
}  // namespace kestrovan
