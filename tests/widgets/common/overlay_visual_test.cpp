/*
 * Checks how an overlay's definition becomes a widget: the map id gives a map view, a known
 * overlay gives a surface that holds a painter, and an unknown id gives a box with no size.
 * Further tests cover how the text's reference height follows the surface's size, when a new
 * painter causes a repaint, and how a preview swatch fills its content from samples and defaults.
 * The built widgets have no parent, so the tests own them through unique_ptr.
 */
#include "app/widgets/common/overlay_visual.h"

#include "app/map/map_overlay_view.h"
#include "app/overlays/airspeed_gauge_painter.h"
#include "app/overlays/attitude_gauge_painter.h"
#include "app/overlays/fighter_hud_painter.h"
#include "app/overlays/overlay_painter_factory.h"
#include "app/widgets/common/paint_surface.h"
#include "app/overlays/stopwatch_overlay_painter.h"
#include "app/overlays/text_overlay_canvas_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <memory>

namespace kestrovan {
namespace {

// The category defaults to aviation even for the map and the stopwatch below, which still get
// their own widgets, so in those cases the id decides what is built.
OverlayDefinition definition(const char* id, OverlayCategoryId category = OverlayCategoryId::aviation) {
    return {QString::fromLatin1(id), category, {}, {}};
}

TEST(OverlayVisual, ChoosesMapViewGaugeViewPainterOrEmptyBox) {
    OverlayVisual visual;
    visual.definition = definition("map");
    visual.live = true;
    // The same visual is reused with other definitions further down, so this flag still holds when
    // the airspeed painter is asked whether it is compact.
    visual.compact = true;
    std::unique_ptr<QWidget> map(visual.build());
    auto* mapView = qobject_cast<MapOverlayView*>(map.get());
    ASSERT_TRUE(mapView);
    EXPECT_TRUE(mapView->live());

    visual.definition = definition("airspeed");
    std::unique_ptr<QWidget> gauge(visual.build());
    auto* surface = qobject_cast<PaintSurface*>(gauge.get());
    ASSERT_TRUE(surface);
    EXPECT_TRUE(surface->hasHeightForWidth());
    EXPECT_TRUE(dynamic_cast<const AirspeedGaugePainter*>(surface->painter())->compact());

    visual.definition = definition("stopwatch");
    std::unique_ptr<QWidget> stopwatch(visual.build());
    EXPECT_TRUE(dynamic_cast<const StopwatchOverlayPainter*>(qobject_cast<PaintSurface*>(stopwatch.get())->painter()));

    visual.definition = definition("speedo");
    std::unique_ptr<QWidget> empty(visual.build());
    // An id without a painter still gives a widget rather than null. Its maximum size of zero
    // keeps it from taking up room.
    EXPECT_FALSE(qobject_cast<PaintSurface*>(empty.get()));
    EXPECT_EQ(empty->maximumSize(), QSize(0, 0));

    // "fighterHud" is not one of the gauges this visual can build, so it too ends as the empty
    // box.
    std::unique_ptr<QWidget> notAGauge(AviationGaugeVisual{QStringLiteral("fighterHud"), {}, {}, false}.build());
    EXPECT_EQ(notAGauge->maximumSize(), QSize(0, 0));
}

TEST(OverlayVisual, TextWithoutReferenceHeightUsesTwiceItsRoom) {
    OverlayVisual visual;
    visual.definition = definition("textOverlay", OverlayCategoryId::text);
    std::unique_ptr<QWidget> view(visual.build());
    auto* surface = qobject_cast<PaintSurface*>(view.get());
    ASSERT_TRUE(surface);
    // Looks the painter up again on each call instead of keeping a pointer, because a resize may
    // put a new painter in the surface.
    const auto referenceHeight = [&] {
        return dynamic_cast<const TextOverlayCanvasPainter*>(surface->painter())->painter().referenceHeight();
    };
    EXPECT_EQ(referenceHeight(), 200);
    surface->resize(300, 90);
    // Qt holds back the resize event of a hidden widget until it is shown. Before that the height
    // is the default 200; afterwards it is twice the room, 90 × 2 = 180.
    surface->show();
    EXPECT_EQ(referenceHeight(), 180);

    // A height that is given wins over the one worked out from the room.
    visual.referenceHeight = 50;
    std::unique_ptr<QWidget> given(visual.build());
    EXPECT_EQ(dynamic_cast<const TextOverlayCanvasPainter*>(qobject_cast<PaintSurface*>(given.get())->painter())
                  ->painter()
                  .referenceHeight(),
              50);
}

TEST(OverlayVisual, SurfaceRepaintsOnlyWhenTheRuleSaysSo) {
    PaintSurface surface(std::make_unique<AttitudeGaugePainter>(5, 6, 1));
    // setPainter reports whether a repaint is needed: equal readings give false, and changing the
    // second one from 6 to 7 gives true.
    EXPECT_FALSE(surface.setPainter(std::make_unique<AttitudeGaugePainter>(5, 6, 1)));
    EXPECT_TRUE(surface.setPainter(std::make_unique<AttitudeGaugePainter>(5, 7, 1)));
    PaintSurface hud(std::make_unique<FighterHudPainter>(TelemetrySnapshot{}, AviationOverlaySettings{}));
    // The inputs are equal here too, yet the answer is true: the rule belongs to the painter, and
    // this one does not skip the repaint.
    EXPECT_TRUE(hud.setPainter(std::make_unique<FighterHudPainter>(TelemetrySnapshot{}, AviationOverlaySettings{})));
}

TEST(OverlayPreviewSwatch, DrawsFromSamplesAndDefaultsNeverTheProject) {
    OverlayPreviewSwatch swatch{definition("textOverlay", OverlayCategoryId::text), {}, true, std::nullopt};
    // This is the text reference height for a preview box 360 high, not the 200 that a visual
    // without a height falls back to.
    EXPECT_NEAR(*swatch.contentVisual().referenceHeight, 2314.29, 0.01);

    const auto strip = StopwatchOverlayData{}.copyWith({.design = StopwatchDesign::strip});
    OverlayPreviewSwatch sw{definition("stopwatch", OverlayCategoryId::carTrack), {}, true, strip};
    const OverlayVisual content = sw.contentVisual();
    EXPECT_EQ(content.stopwatchTimeMs, 24800);
    EXPECT_EQ(content.settings, AviationOverlaySettings::defaults());
    EXPECT_EQ(content.snapshot.headingDeg, 138);
    // The painter is made from the swatch's own content, so the status text checked below depends
    // on the sample time and stopwatch data together.
    const auto painter = createOverlayPainter({.overlayId = content.definition.id,
                                               .settings = content.settings,
                                               .snapshot = content.snapshot,
                                               .stopwatchData = content.stopwatchData,
                                               .stopwatchTimeMs = content.stopwatchTimeMs});
    EXPECT_EQ(dynamic_cast<const StopwatchOverlayPainter*>(painter.get())->statusText(), QStringLiteral("TIME"));

    // A framed swatch shows its backdrop and accent border.
    OverlayPreviewSwatch gauge{definition("airspeed"), {}, true, std::nullopt};
    std::unique_ptr<QWidget> widget(gauge.build());
    widget->resize(200, 200);
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, which would otherwise fill the corner
    // that has to stay transparent.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);  // rounded corner
    // Three pixels below the middle of the top edge, where the frame must be nearly opaque.
    EXPECT_GT(image.pixelColor(100, 3).alpha(), 200);
}

}  // namespace
}  // namespace kestrovan
