// The stage against the export: on a timeline of several clips the stage must show, at every
// timeline time, the overlays the export writes for that time, where it writes them and with the
// telemetry it writes.

#include "app/export/composite_overlay_frame.h"
#include "app/export/overlay_atlas.h"
#include "app/export/project_frame_telemetry.h"
#include "app/export/timeline_composite_frame.h"
#include "app/export/timeline_composite_segments.h"
#include "app/main/export_job_builder.h"
#include "app/state/snapshot_calibration.h"
#include "app/widgets/stage/crop_editor.h"
#include "tests/support/fake_telemetry_sources.h"
#include "tests/support/qt_printers.h"
#include "tests/support/stage_harness.h"
#include "tests/support/telemetry_state_test_access.h"

#include <QDir>
#include <QHash>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kestrovan::testkit {
namespace stage_against_export {

constexpr int kW = 960;
constexpr int kH = 540;
constexpr double kExportFrameMs = 10;  // every time below is a frame time of the export

QString screenshotPath(const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/stage_overlay_layer";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

OverlayClip placedClip(OverlayClip c, QPointF offset, QSizeF size) {
    c.offset = offset;
    c.size = size;
    return c;
}

// Three clips with telemetry of their own: two flat files that play from late in their sources (so
// the player's position is never the timeline time) with a dissolve between them, then a 360 clip.
//   a  first   0 – 4 s   source 10 – 14 s   5 m/s
//   b  second  4 – 8 s   source 2 – 6 s     12 m/s   (dissolve a → b over 3.5 – 4.5 s)
//   c  pano    8 – 12 s  source 5 – 9 s     20 m/s   (360)
// Over them: a speed gauge over every cut, an altitude gauge from the middle of b, a title over a and
// the start of b, and a stopwatch from inside a to inside c.
struct SeveralClipStage : StageHarness {
    SeveralClipStage() {
        host->resize(kW + 2 * int(kStageFrameMargin), kH + 2 * int(kStageFrameMargin));
        layers->setStageRect(host->rect());
        layers->setFrameSize(QSizeF(kW, kH));
        Project p;
        p.projectId = "ride";
        const auto asset = [&](const QString& id, int width, int height) {
            MediaAsset a = mediaAsset(id, width, height, 60000);
            a.filePath = support.filePath(id + ".mp4");
            touchMediaFile(a.filePath);
            return a;
        };
        MediaAsset pano = asset("pano", 3840, 1920);
        pano.spherical = SphericalAssetInfo{};
        p.assets = {asset("first", 1920, 1080), asset("second", 1920, 1080), pano};
        p.timeline.videoClips = {videoClip("a", 0, 10000, 14000, 0, "first"), videoClip("b", 4000, 2000, 6000, 0, "second"),
                                 videoClip("c", 8000, 5000, 9000, 0, "pano")};
        TimelineTransition dissolve;
        dissolve.transitionId = "dissolve";
        dissolve.outgoingClipId = QString("a");
        dissolve.incomingClipId = QString("b");
        dissolve.durationMs = 1000;
        p.timeline.transitions = {dissolve};
        OverlayClip title = placedClip(overlayClip("title", 2, 500, 5000, "textOverlay"), {0.1, 0.62}, {0.6, 0.2});
        TextOverlayData text = defaultTextOverlay();
        text.content = "Coast Loop";
        title.text = text;
        OverlayClip watch = placedClip(overlayClip("watch", 3, 2000, 10000, "stopwatch"), {0.36, 0.05}, {0.26, 0.12});
        watch.stopwatch = StopwatchOverlayData{};
        p.timeline.overlayClips = {placedClip(overlayClip("speed", 0, 1000, 11000, "airspeed"), {0.04, 0.05}, {0.2, 0.2}),
                                   placedClip(overlayClip("alt", 1, 6000, 12000, "altitude"), {0.74, 0.05}, {0.2, 0.2}), title,
                                   watch};
        project.loadProject(p);
        TelemetryStateTestAccess::addDataset(telemetry, "first", drivingDataset(60000, 100, 5, 47.0));
        TelemetryStateTestAccess::addDataset(telemetry, "second", drivingDataset(60000, 100, 12, 46.0));
        TelemetryStateTestAccess::addDataset(telemetry, "pano", drivingDataset(60000, 100, 20, 45.0));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // The stage at timeline time t as the player publishes it: its position in the file of the clip
    // under t, and t.
    void showTimelineMs(double t) {
        const ActiveSample sample = project.activeSampleAt(t);
        project.setPlayheadMs(t);
        state->playbackView.setValue(PlaybackViewState{std::llround(sample.clip ? sample.sourceTimeMs : t), t});
        layer().rebuild();
    }

    // The overlay layer alone, painted offscreen over a transparent frame of the output size.
    QImage paintStage() {
        QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // A render places the top-left of what it draws (the layer's mask: its cards) at the offset.
        const QRect drawn = layer().mask().isEmpty() ? layer().rect() : layer().mask().boundingRect();
        const QPoint frameOrigin{int(kStageFrameMargin), int(kStageFrameMargin)};
        layer().render(&image, drawn.topLeft() - frameOrigin, QRegion(drawn), QWidget::DrawChildren);
        return image;
    }

    struct ExportedFrame {
        TimelineCompositeFrame frame;
        QImage image;
    };

    // The export's frame for timeline time t, planned and painted by the timeline road's own pieces.
    ExportedFrame exportFrameAt(double t) {
        const auto job = std::make_shared<const ExportJob>(takeExportJob(project, &studio, &telemetry));
        const ProjectDocument& document = job->document;
        QHash<QString, MediaAsset> assets;
        for (const MediaAsset& a : *document.assets) assets.insert(a.assetId, a);
        const std::vector<TimelineCompositeExportSegment> segments =
            buildTimelineCompositeSegments(assets, *document.resolver, document.timeline->transitions, kExportFrameMs);
        int frameIndex = -1;
        for (int n = 0; frameIndex < 0; ++n) {
            const std::optional<TimelineFrameTime> time = timelineFrameTime(segments, n, kExportFrameMs);
            if (!time) break;
            if (std::abs(time->timelineMs - t) < 1e-6) frameIndex = n;
        }
        EXPECT_GE(frameIndex, 0) << "no export frame at " << t;

        ProjectFrameTelemetry frameTelemetry(job);
        TimelineFrameContext context;
        context.outputHeight = kH;
        context.outputWidth = kW;
        context.document = &document;
        context.segments = &segments;
        context.frameDurationMs = kExportFrameMs;
        context.settings = job->settings;
        context.calibrateSnapshot = [settings = job->settings](const TelemetrySnapshot& s) { return calibrateSnapshot(settings, s); };
        context.telemetry = &frameTelemetry;
        context.kinds = std::make_shared<ExportOverlayKinds>();
        ExportedFrame exported;
        exported.frame = buildTimelineCompositeFrame(context, frameIndex);

        OverlayFramePainter painter(job->settings, OverlayAtlas(OverlayRegion{0, 0, kW, kH}), document.projectId, context.kinds);
        const QByteArray rgba = paintCompositeOverlayFrame(painter, exported.frame);
        exported.image = QImage(reinterpret_cast<const uchar*>(rgba.constData()), kW, kH, kW * 4, QImage::Format_RGBA8888)
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        return exported;
    }
};

// Inked pixels inside `box`, and solid ones outside every box of `boxes` (grown by 2 px for soft
// edges; the card's faint shadow around its box is the stage's own).
int inkInside(const QImage& image, const QRectF& box) {
    int ink = 0;
    const QRect r = box.toAlignedRect().intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ink += qAlpha(image.pixel(x, y)) > 0;
    return ink;
}

// The share of pixels inside `box` whose colour differs by more than a soft edge would between two pictures.
double differingShare(const QImage& a, const QImage& b, const QRectF& box) {
    const QRect r = box.toAlignedRect().intersected(a.rect());
    int differing = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                                    std::abs(qAlpha(p) - qAlpha(q))});
            differing += d > 64;
        }
    return r.isEmpty() ? 0 : double(differing) / (r.width() * r.height());
}

int inkOutside(const QImage& image, const std::vector<QRectF>& boxes) {
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) < 128) continue;
            bool inside = false;
            for (const QRectF& box : boxes) inside = inside || box.adjusted(-2, -2, 2, 2).contains(QPointF(x + 0.5, y + 0.5));
            ink += !inside;
        }
    return ink;
}

TEST(StageAgainstExport, EveryTimelineTimeShowsTheOverlaysTheExportWritesWhereAndWithWhatItWrites) {
    SeveralClipStage s;
    struct Case {
        double timelineMs;
        const char* where;
        QStringList overlayIds;  // paint order, as the export writes them
    };
    const std::vector<Case> cases = {
        {2500, "inside the first clip", {"airspeed", "textOverlay", "stopwatch"}},
        {4200, "inside the dissolve, past the cut", {"airspeed", "textOverlay", "stopwatch"}},
        {5990, "inside the second clip, just before the altitude gauge starts", {"airspeed", "stopwatch"}},
        {6010, "just after the altitude gauge starts", {"airspeed", "altitude", "stopwatch"}},
        {9000, "inside the 360 clip", {"airspeed", "altitude", "stopwatch"}},
        {11500, "inside the 360 clip after the speed gauge ends", {"altitude"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.where) + " at " + std::to_string(int(c.timelineMs)) + " ms");
        const SeveralClipStage::ExportedFrame exported = s.exportFrameAt(c.timelineMs);
        s.showTimelineMs(c.timelineMs);

        QStringList exportedIds;
        for (const CompositeOverlayLayout& layout : exported.frame.layouts) exportedIds << layout.overlayId;
        EXPECT_EQ(exportedIds, c.overlayIds) << "the export's own plan";
        QStringList stageIds;
        const std::vector<VideoOverlayCard*> cards = s.layer().cards();
        for (const VideoOverlayCard* card : cards) stageIds << card->config().definition.id;
        ASSERT_EQ(stageIds, exportedIds) << "the stage shows what the export writes";

        const QImage stage = s.paintStage();
        std::vector<QRectF> boxes;
        for (size_t i = 0; i < cards.size(); ++i) {
            const VideoOverlayCardConfig& config = cards[i]->config();
            const CompositeOverlayLayout& layout = exported.frame.layouts[i];
            SCOPED_TRACE(layout.overlayId.toStdString());
            const QRectF box = cards[i]->boxInWidget().translated(cards[i]->pos() - QPoint(kStageFrameMargin, kStageFrameMargin));
            const QRectF written(layout.x, layout.y, layout.width, layout.height);
            EXPECT_NEAR(box.left(), written.left(), 1);
            EXPECT_NEAR(box.top(), written.top(), 1);
            EXPECT_NEAR(box.width(), written.width(), 1);
            EXPECT_NEAR(box.height(), written.height(), 1);
            boxes.push_back(written);

            // The same snapshot drives both, and the same clip times.
            ASSERT_TRUE(layout.snapshot);
            EXPECT_DOUBLE_EQ(config.visual.snapshot.speedMph, layout.snapshot->speedMph);
            EXPECT_DOUBLE_EQ(config.visual.snapshot.altitudeFt, layout.snapshot->altitudeFt);
            EXPECT_TRUE(config.visual.snapshot == *layout.snapshot);
            EXPECT_EQ(config.visual.stopwatchTimeMs, layout.clipLocalMs);
            EXPECT_EQ(config.visual.textTiming, layout.textTiming);

            EXPECT_GT(inkInside(stage, written), 0) << "painted on the stage";
            EXPECT_GT(inkInside(exported.image, written), 0) << "painted in the export";
            // Glyph edges of the dial figures may fall differently on a widget than on the export's image.
            EXPECT_LT(differingShare(stage, exported.image, written), 0.05) << "the same picture";
        }
        EXPECT_EQ(inkOutside(stage, boxes), 0) << "the stage paints nothing the export leaves out";
        EXPECT_EQ(inkOutside(exported.image, boxes), 0);
        stage.save(screenshotPath(QString("stage-%1ms").arg(int(c.timelineMs))));
        exported.image.save(screenshotPath(QString("export-%1ms").arg(int(c.timelineMs))));
    }
}

// The fighter HUD's heading dial rises from below its box: the export draws that part, so the stage
// draws it too, with the same pixels.
TEST(StageAgainstExport, TheHudsHeadingDialBelowItsBoxShowsAsTheExportWritesIt) {
    SeveralClipStage s;
    OverlayAddOptions options;
    options.offset = {0.14, 0.3};
    options.size = {0.72, 0.4};
    options.timelineEndMs = 12000.0;
    s.project.addOverlayClip("fighterHud", std::nullopt, 4, 0, options);
    const double t = 9000;
    const SeveralClipStage::ExportedFrame exported = s.exportFrameAt(t);
    s.showTimelineMs(t);
    const auto hud = std::find_if(exported.frame.layouts.begin(), exported.frame.layouts.end(),
                                  [](const CompositeOverlayLayout& l) { return l.overlayId == "fighterHud"; });
    ASSERT_NE(hud, exported.frame.layouts.end());
    const QRectF written(hud->x, hud->y, hud->width, hud->height);
    const QRectF below(written.left(), written.bottom() + 1, written.width(), 0.1 * written.height());
    const QImage stage = s.paintStage();
    EXPECT_GT(inkInside(exported.image, below), 50) << "the export draws the dial below the box";
    EXPECT_GT(inkInside(stage, below), 50) << "the stage draws it there too";
    EXPECT_LT(differingShare(stage, exported.image, below), 0.05) << "the same picture";
    EXPECT_LT(differingShare(stage, exported.image, written), 0.05);
    VideoOverlayCard* card = s.layer().card(s.project.timeline().overlayClips.back().clipId);
    ASSERT_NE(card, nullptr);
    const QPoint underTheBox = card->boxToWidget({written.width() / 2, written.height() + 10});
    QMouseEvent press(QEvent::MouseButtonPress, underTheBox, card->mapToGlobal(underTheBox), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(card, &press);
    EXPECT_FALSE(press.isAccepted()) << "a press on the dial below the box is not the card's";
    stage.save(screenshotPath("stage-hud-9000ms"));
    exported.image.save(screenshotPath("export-hud-9000ms"));
}

// Each clip's telemetry reaches the stage: the three clips drive at 5, 12 and 20 m/s.
TEST(StageAgainstExport, TheSpeedGaugeReadsTheTelemetryOfTheClipUnderThePlayhead) {
    SeveralClipStage s;
    const double mph = 2.2369362920544;
    for (const auto& [t, metresPerSecond] : std::vector<std::pair<double, double>>{{2500, 5}, {6010, 12}, {9000, 20}}) {
        s.showTimelineMs(t);
        const VideoOverlayCard* speed = s.layer().card("speed");
        ASSERT_NE(speed, nullptr) << t;
        EXPECT_NEAR(speed->config().visual.snapshot.speedMph, metresPerSecond * mph, 0.5) << t;
    }
}

// The framing tools and the 360 gestures act on the clip under the timeline time: on the 360 clip,
// whose file position (6 s) lies inside the first clip's timeline span, a drag keys the 360 clip.
TEST(StageAgainstExport, FramingToolsTakeTheClipUnderTheTimelineTime) {
    SeveralClipStage s;
    s.showTimelineMs(9000);
    StageFramingTools& tools = s.layers->framingTools();
    ASSERT_NE(tools.stageClip(), nullptr);
    EXPECT_EQ(tools.stageClip()->clipId, "c");
    tools.reframeStart();
    ASSERT_TRUE(s.state->dragOverride());
    EXPECT_EQ(s.state->dragOverride()->clipId, "c");
    EXPECT_NEAR(s.state->dragOverride()->sourceMs, 6000, 1e-9) << "the 360 clip's source time for 9 s";
    tools.reframeUpdate({100, 0}, 1, false);
    tools.reframeEnd();
    const VideoClip* pano = s.project.videoClipById("c");
    ASSERT_TRUE(pano && pano->insta360);
    ASSERT_FALSE(pano->insta360->keyframes.empty()) << "the drag keyed the 360 clip";
    EXPECT_NEAR(pano->insta360->keyframes.front().sourceTimeMs, 6000, 1e-9);
    EXPECT_FALSE(s.project.hasOpenTransaction());
}

}  // namespace stage_against_export
}  // namespace kestrovan::testkit
