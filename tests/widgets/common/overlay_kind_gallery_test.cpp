// Paints every overlay kind the editor knows into one picture per kind, from one fixed reading, and
// keeps the pictures under the build folder (test-screenshots/overlay_kind_gallery) so that a change
// to how kinds are wired can be compared pixel for pixel with the pictures of the code before it.

#include "app/models/overlay_catalog.h"
#include "app/overlays/kinds/overlay_kind_registry.h"
#include "app/overlays/aviation_gauge_painter_for.h"
#include "app/overlays/overlay_painter_factory.h"
#include "app/widgets/common/overlay_preview_samples.h"

#include "tests/support/widget_lookup.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// The library's sample reading, so every kind shows a plausible value.
OverlayPainterRequest galleryRequest(const QString& id) {
    OverlayPainterRequest r;
    r.overlayId = id;
    r.settings = AviationOverlaySettings::defaults();
    r.snapshot = sampleTelemetrySnapshot();
    r.trackPoints = sampleTrackPoints();
    r.altitudeProfile = sampleAltitudeProfile();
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
    // Every kind the registry holds, the ones the library does not offer included.
    for (const OverlayKind* kind : overlayKinds())
        kinds.emplace_back(kind->definition.id, kind->listed ? kind->definition.previewAspectRatio : 1.0);
    ASSERT_GT(kinds.size(), overlayDefinitions().size());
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
