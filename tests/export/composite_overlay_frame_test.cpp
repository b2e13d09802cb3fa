/*
 * Follows overlays from their layout to the bytes ffmpeg receives. Clips or placed overlays become
 * pixel layouts, the layouts give a region or an atlas of parts, and a painter fills that area as
 * straight RGBA or yuva420p. Most painting tests use fake painters that fill plain shapes, so
 * single pixels and the number of paint calls can be predicted; others use the real painters or
 * have ffmpeg composite the frame. Layouts are in output pixels, while the painted bytes start at
 * the region's corner.
 */
#include "app/export/composite_overlay_frame.h"
#include "app/export/timeline_composite_segments.h"
#include "app/timeline/timeline_resolver.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_overlay_painters.h"
#include "tests/support/fake_program.h"

#include <QFile>
#include <QFont>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// The row is added to the clip id so that the same overlay can stand on several rows with distinct
// clips, while the overlay id stays what the painters look up.
OverlayClip overlayClip(const QString& id, int row, double startMs, double endMs, QPointF offset = {}, QSizeF size = {0.1, 0.1}) {
    OverlayClip clip;
    clip.clipId = id + QString::number(row);
    clip.overlayId = id;
    clip.trackIndex = row;
    clip.timelineStartMs = startMs;
    clip.timelineEndMs = endMs;
    clip.offset = offset;
    clip.size = size;
    return clip;
}

TEST(OverlayLayouts, SquareGaugesTrayOverlaysAndTheRegion) {
    // Only the first entry is both enabled and on the video; the tray overlay and the disabled one
    // are dropped. Its box would be 0.2 x 1920 = 384 wide and 0.1 x 1080 = 108 high, but a gauge
    // is square, so the height follows the width. The position is 0.1 x 1920 = 192 and 0.5 x 1080
    // = 540.
    const auto single = compositeOverlayLayouts(
        1080, 1920,
        {{QStringLiteral("airspeed"), true, OverlaySurface::video, {0.1, 0.5}, {0.2, 0.1}},
         {QStringLiteral("map"), true, OverlaySurface::tray, {0, 0}, {0.3, 0.3}},
         {QStringLiteral("speed"), false, OverlaySurface::video, {0, 0}, {0.3, 0.3}}});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].width, 384);
    EXPECT_EQ(single[0].height, 384);
    EXPECT_EQ(single[0].x, 192);
    EXPECT_EQ(single[0].y, 540);

    OverlayClip tray = overlayClip(QStringLiteral("map"), 0, 0, 1000);
    tray.surface = OverlaySurface::tray;
    const auto timeline = timelineOverlayLayouts({tray, overlayClip(QStringLiteral("speed"), 1, 0, 1000, {0.9, 0.95}, {0.2, 0.1})}, 1080, 1920);
    ASSERT_EQ(timeline.size(), 1u);
    // Hangs past the right and bottom edges: the region stops there.
    EXPECT_EQ(overlayRegionFor(timeline, 1080, 1920), (OverlayRegion{1728, 1026, 192, 54}));
    // An empty region still yields four zero bytes, one transparent RGBA pixel, so there is a
    // frame to send even without overlays.
    EXPECT_EQ(EmptyOverlayFrame(OverlayRegion{}).bytes(), QByteArray(4, '\0'));
}

TEST(OverlayLayouts, TextClipTimingAndRowOrder) {
    TextOverlayData text;
    OverlayClip title = overlayClip(QStringLiteral("textOverlay"), 2, 10000, 14000);
    title.text = text;
    Timeline timeline;
    // The title is listed first but sits on row 2, so the result below shows sorting by row and
    // not by list order. The clip on row 1 starts at 12000 and is left out at 11500.
    timeline.overlayClips = {title, overlayClip(QStringLiteral("speed"), 0, 0, 20000), overlayClip(QStringLiteral("g"), 1, 12000, 13000)};
    const auto active = activeOverlayClipsAt(TimelineResolver(timeline), 11500);
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].trackIndex, 0);
    EXPECT_EQ(active[1].trackIndex, 2);

    const auto layouts = timelineOverlayLayouts(active, 720, 1280, {.timelineMs = 11500.0});
    // Local time counts from the clip's own start: 11500 - 10000 = 1500, within a length of 14000
    // - 10000 = 4000. The other clip starts at 0, so its local time equals the timeline's.
    EXPECT_EQ(layouts[1].clipLocalMs, 1500);
    EXPECT_EQ(layouts[1].textTiming, (TextClipTiming{1500, 4000}));
    // Only text carries a reference height, here the output height of 720; other overlays leave it
    // unset.
    EXPECT_EQ(layouts[1].textReferenceHeight, 720);
    EXPECT_FALSE(layouts[0].textReferenceHeight);
    EXPECT_EQ(layouts[0].clipLocalMs, 11500);
}

TEST(OverlayLayouts, ClipLastFrameSamplesBeforeItsEnd) {
    VideoClip clip;
    clip.clipId = QStringLiteral("c");
    clip.assetId = QStringLiteral("a");
    clip.sourceOutMs = 100;
    Timeline timeline;
    timeline.videoClips = {clip};
    MediaAsset asset;
    asset.assetId = QStringLiteral("a");
    const auto segments = buildTimelineCompositeSegments({{asset.assetId, asset}}, TimelineResolver(timeline), {}, 40);
    // 100 ms at 40 ms a frame is 2.5 frames, rounded up to 3 so that the clip's tail is not lost.
    // They fall at 0, 40 and 80 ms, and index 3 lies past the last segment and gives no time.
    ASSERT_EQ(segments[0].frameCount, 3);
    EXPECT_DOUBLE_EQ(timelineFrameTime(segments, 1, 40)->timelineMs, 40);
    EXPECT_FALSE(timelineFrameTime(segments, 3, 40));
    // A frame that would fall at or past the clip's end samples just before it.
    auto shortened = segments;
    // The frame count stays at 3 while the clip now ends at 60, so frame 2 at 80 ms falls beyond
    // it and is pulled back to 59.999.
    shortened[0].clip.sourceOutMs = 60;
    EXPECT_DOUBLE_EQ(timelineFrameTime(shortened, 2, 40)->timelineMs, 60 - 0.001);
}

// Hands out a small blue basemap and notes each request with its project and consumer. Comparing
// the two counters shows whether each lease was given back. A lease calls back into this object,
// so the provider has to outlive the leases it gave out.
class RecordingBasemaps final : public MapBasemapProvider {
public:
    QCoro::Task<std::shared_ptr<MapBasemapLease>> acquire(MapBasemapRequest request, QString projectId,
                                                          const void* consumer) override {
        ++acquired;
        requests.push_back(request);
        projectIds.push_back(projectId);
        consumers.push_back(consumer);
        auto basemap = std::make_shared<MapBasemap>();
        basemap->image = QImage(8, 8, QImage::Format_RGBA8888);
        basemap->image.fill(Qt::blue);
        basemap->zoom = request.zoom;
        // The origin is the first tile's index times 256 pixels per tile; the fake map painter
        // draws only when it is above 0.
        basemap->originX = request.firstTileX() * 256.0;
        basemap->originY = request.firstTileY() * 256.0;
        basemap->scale = 2;
        co_return std::make_shared<MapBasemapLease>(basemap, [this] { ++released; });
    }
    int acquired = 0, released = 0;
    std::vector<MapBasemapRequest> requests;
    QStringList projectIds;
    std::vector<const void*> consumers;
};

// A painter setup whose atlas is one 40x20 region at 100,50. Tests change the fields first and
// then call render or paint, which read them at that moment.
struct PaintedFixture {
    testkit::FakeOverlayPainters factory;
    AviationOverlaySettings settings;
    OverlayAtlas atlas = OverlayRegion{100, 50, 40, 20};
    QString projectId;
    TimelineCompositeFrame frame;

    PaintedFixture() {
        // White at alpha 128 tells straight alpha from premultiplied: straight bytes keep 255 in
        // the colour channels, premultiplied ones would hold 128.
        factory.define(QStringLiteral("box"), [](QPainter& p, QSizeF size, const OverlayPainterRequest&) {
            p.fillRect(QRectF(QPointF(0, 0), size), QColor(255, 255, 255, 128));
        });
        factory.define(QStringLiteral("red"), [](QPainter& p, QSizeF size, const OverlayPainterRequest&) {
            p.fillRect(QRectF(QPointF(0, 0), size), Qt::red);
        });
        factory.define(QStringLiteral("map"), [](QPainter& p, QSizeF size, const OverlayPainterRequest& in) {
            // Only a basemap that says where it lies can place a route.
            if (in.mapBasemap && in.mapBasemap->zoom > 0 && in.mapBasemap->originX > 0)
                p.drawImage(QRectF(QPointF(0, 0), size), in.mapBasemap->image);
        });
        // Throws in the middle of a frame, to see what is cleaned up when painting fails.
        factory.define(QStringLiteral("broken"), [](QPainter&, QSizeF, const OverlayPainterRequest&) { throw std::runtime_error("painter broke"); });
    }
    OverlayFramePainter painter() const { return OverlayFramePainter(settings, atlas, projectId, factory.maker()); }
    // Each call builds a new painter from the current fields, so no picture is carried over from
    // an earlier call. The painter is a local because it has to live until the task has finished.
    QByteArray render(MapBasemapProvider* basemaps = nullptr) {
        OverlayFramePainter framePainter = painter();
        return testkit::awaitTask(renderCompositeOverlayFrame(framePainter, frame, basemaps));
    }
    // The direct route without a task, which takes no basemap provider.
    QByteArray paint() {
        OverlayFramePainter framePainter = painter();
        return paintCompositeOverlayFrame(framePainter, frame);
    }
    static CompositeOverlayLayout layout(const char* id, double x, double y, double w, double h) {
        return testkit::overlayLayoutAt(id, x, y, w, h);
    }
    // Coordinates count from the region's corner, not the output's, and width is the region's. The
    // bytes are read as unsigned, since a plain char may turn 255 into -1.
    static QColor pixel(const QByteArray& bytes, int width, int x, int y) {
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + (y * width + x) * 4;
        return QColor(p[0], p[1], p[2], p[3]);
    }
};

TEST(OverlayFrame, PaintsStraightAlphaInPaintOrderAtRegionOffsets) {
    PaintedFixture f;
    // Measured from the region, red covers x 0 to 20 and the box x 10 to 40. So x 5 is red alone,
    // x 35 the box alone and x 15 the overlap. The last layout covers everything but has no
    // painter, so it must neither draw nor count as a call.
    f.frame.layouts = {PaintedFixture::layout("red", 100, 50, 20, 20), PaintedFixture::layout("box", 110, 50, 30, 20),
                       PaintedFixture::layout("unknown", 100, 50, 40, 20)};
    const QByteArray bytes = f.render();
    ASSERT_EQ(bytes.size(), 40 * 20 * 4);
    EXPECT_EQ(PaintedFixture::pixel(bytes, 40, 5, 10), QColor(255, 0, 0, 255));
    // The box painted after the red one: straight white at half alpha, not premultiplied grey.
    EXPECT_EQ(PaintedFixture::pixel(bytes, 40, 35, 10), QColor(255, 255, 255, 128));
    const QColor overRed = PaintedFixture::pixel(bytes, 40, 15, 10);
    EXPECT_EQ(overRed.alpha(), 255);
    // White at 128/255 over opaque red lifts green from 0 to about 128; the tolerance allows for
    // rounding in the blend.
    EXPECT_NEAR(overRed.green(), 128, 2);
    EXPECT_EQ(f.factory.calls().size(), 2);
}

TEST(OverlayFrame, MapLeasesAreReleasedOnceOnEveryPath) {
    PaintedFixture f;
    RecordingBasemaps basemaps;
    f.frame.layouts = {PaintedFixture::layout("map", 100, 50, 40, 20)};
    // No track to place the map: no request, the map paints without a basemap.
    QByteArray bytes = f.render(&basemaps);
    EXPECT_EQ(PaintedFixture::pixel(bytes, 40, 20, 10), QColor(0, 0, 0, 0));
    EXPECT_EQ(basemaps.acquired, 0);

    TelemetryTrackPoint point;
    point.latitude = 47;
    point.longitude = 8;
    // One point is enough to place the map, so from here on a frame asks for a basemap.
    f.frame.trackPoints = std::vector<TelemetryTrackPoint>{point};
    f.projectId = QStringLiteral("p1");
    f.settings.mapSettings.mode = MapViewMode::follow;
    bytes = f.render(&basemaps);
    EXPECT_EQ(PaintedFixture::pixel(bytes, 40, 20, 10), QColor(0, 0, 255, 255));
    EXPECT_EQ(basemaps.acquired, 1);
    // The lease is back by the time the frame is returned; one kept any longer would leave this at
    // 0.
    EXPECT_EQ(basemaps.released, 1);
    ASSERT_EQ(basemaps.requests.size(), 1u);
    EXPECT_EQ(basemaps.requests[0].scale, 2);  // exported frames always ask for high-density tiles
    EXPECT_EQ(basemaps.requests[0].zoom, 15);
    EXPECT_EQ(basemaps.projectIds, QStringList{QStringLiteral("p1")});
    EXPECT_EQ(basemaps.consumers, std::vector<const void*>{nullptr});  // the export asks without a consumer

    f.frame.layouts.push_back(PaintedFixture::layout("broken", 100, 50, 10, 10));
    // The map comes first in the list and its lease is already taken when the broken painter
    // throws, so the second release has to happen while the exception leaves the renderer.
    EXPECT_THROW(f.render(&basemaps), std::runtime_error);
    EXPECT_EQ(basemaps.acquired, 2);
    EXPECT_EQ(basemaps.released, 2);

}

// ffmpeg's overlay of the frame, read back as RGB.
QImage ffmpegComposite(const QTemporaryDir& dir, const QByteArray& frame, OverlayFrameFormat format, const OverlayRegion& region,
                       const char* background, int width, int height) {
    // Raw video has no header, so the pixel format and size given before the input must describe
    // these bytes exactly.
    QFile raw(dir.filePath(QStringLiteral("frame.raw")));
    raw.open(QIODevice::WriteOnly);
    raw.write(frame);
    raw.close();
    const QString size = QStringLiteral("%1x%2");
    // Both inputs are brought to 4:2:0 before the blend, so the RGBA frame and the yuva420p frame
    // go through the same overlay step and can be held to the same expected pixels.
    const QString graph = QStringLiteral("[0:v]format=yuv420p[base];[1:v]format=yuva420p[ovl];[base][ovl]overlay=x=%1:y=%2:format=yuv420[out]")
                              .arg(region.x)
                              .arg(region.y);
    const QString out = dir.filePath(QStringLiteral("out.rgb"));
    const bool ok = testkit::runSystemFfmpeg(
        {"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=%2x%3").arg(QString::fromLatin1(background)).arg(width).arg(height),
         "-f", "rawvideo", "-pix_fmt", ffmpegPixelFormatName(format), "-s", size.arg(region.width).arg(region.height), "-i", raw.fileName(),
         "-filter_complex", graph, "-map", "[out]", "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo", out});
    // A null image tells the caller that ffmpeg failed.
    if (!ok) return {};
    QFile result(out);
    result.open(QIODevice::ReadOnly);
    const QByteArray rgb = result.readAll();
    QImage image(width, height, QImage::Format_RGB888);
    // The rgb24 output is packed without gaps, while QImage pads each line to a multiple of four
    // bytes, so the picture is copied line by line.
    for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), rgb.constData() + y * width * 3, size_t(width) * 3);
    return image;
}

TEST(OverlayFrame, FfmpegCompositeMatchesThePreview) {
    PaintedFixture f;
    f.factory.define(QStringLiteral("title"), [](QPainter& p, QSizeF size, const OverlayPainterRequest&) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(int(size.height() * 0.8));
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(QPointF(0, 0), size), Qt::AlignCenter, QStringLiteral("Ride"));
    });
    const int width = 160, height = 96;
    f.atlas = OverlayRegion{16, 16, 128, 64};
    // The box fills the left half of the 128x64 region and the title the right half, each 64x64.
    f.frame.layouts = {PaintedFixture::layout("box", 16, 16, 64, 64), PaintedFixture::layout("title", 80, 16, 64, 64)};
    const QByteArray frame = f.paint();
    // The image only wraps the frame's bytes, so the frame has to stay alive and unchanged as long
    // as the image is used.
    const QImage overlay(reinterpret_cast<const uchar*>(frame.constData()), 128, 64, 128 * 4, QImage::Format_RGBA8888);

    // Points to compare: the box's middle and the title's soft edge pixels.
    QList<QPoint> points{{48, 48}};
    for (int y = 0; y < 64 && points.size() < 12; ++y) {
        for (int x = 64; x < 128 && points.size() < 12; x += 3) {
            const int alpha = overlay.pixelColor(x, y).alpha();
            // Half-covered pixels show a wrong alpha treatment best; near 0 or 255 straight and
            // premultiplied colours give almost the same result.
            if (alpha > 40 && alpha < 215) points.append(QPoint(16 + x, 16 + y));
        }
    }
    // Without enough soft pixels, for instance when the text was not drawn, the comparison would
    // pass while testing little more than the box.
    ASSERT_GT(points.size(), 4);

    // The same frame in the pipe's yuva420p, converted by the editor: ffmpeg lays it over unchanged.
    OverlayFramePainter yuvaPainter = f.painter();
    const QByteArray yuva = paintCompositeOverlayFrame(yuvaPainter, f.frame, {}, OverlayFrameFormat::yuva420p);
    ASSERT_EQ(f.atlas.pipeFormat(), OverlayFrameFormat::yuva420p);
    ASSERT_EQ(yuva.size(), f.atlas.frameBytes());

    QTemporaryDir dir;
    for (const auto& [format, piped] : {std::pair{OverlayFrameFormat::straightRgba, frame}, std::pair{OverlayFrameFormat::yuva420p, yuva}}) {
        for (const char* background : {"black", "0x808080"}) {
            const QImage encoded = ffmpegComposite(dir, piped, format, f.atlas.parts.front().target, background, width, height);
            ASSERT_FALSE(encoded.isNull());
            QImage preview(width, height, QImage::Format_RGB888);
            // ffmpeg writes the grey as 0x808080 and QColor wants #808080; the name black contains
            // no 0x and passes unchanged.
            preview.fill(QColor(QString::fromLatin1(background).replace(QStringLiteral("0x"), QStringLiteral("#"))));
            QPainter painter(&preview);
            painter.drawImage(16, 16, overlay);
            // The painter must be finished before the image it draws on is read.
            painter.end();
            for (const QPoint& point : points) {
                // Three steps of tolerance cover the rounding on the way through YUV and back.
                EXPECT_NEAR(encoded.pixelColor(point).green(), preview.pixelColor(point).green(), 3)
                    << ffmpegPixelFormatName(format).toStdString() << " over " << background << " at " << point.x() << ","
                    << point.y();
            }
        }
        // Over black the half-transparent white box reads mid grey, not a quarter.
        const QImage overBlack = ffmpegComposite(dir, piped, format, f.atlas.parts.front().target, "black", width, height);
        // White at alpha 128 over black gives 255 x 128 / 255 = 128. Applying the alpha twice
        // would give about 64.
        EXPECT_NEAR(overBlack.pixelColor(48, 48).green(), 128, 3);
    }
}

// Counts the pixels with an alpha above 0, so faint ones count as much as solid ones. The fourth
// byte of each RGBA pixel is its alpha, hence the start at 3.
int opaquePixels(const QByteArray& rgba) {
    int count = 0;
    for (qsizetype i = 3; i < rgba.size(); i += 4) count += uchar(rgba[i]) > 0;
    return count;
}

TEST(OverlayFrame, ExportFramesUseThePreviewPainters) {
    // No painter maker is passed, so this painter uses the built-in ones and not the fakes.
    OverlayFramePainter painter(AviationOverlaySettings::defaults(), OverlayRegion{0, 0, 200, 200});
    TimelineCompositeFrame frame;
    CompositeOverlayLayout gauge;
    gauge.overlayId = QStringLiteral("airspeed");
    gauge.width = gauge.height = 200;
    frame.layouts = {gauge};
    const QByteArray painted = paintCompositeOverlayFrame(painter, frame);
    ASSERT_EQ(painted.size(), 200 * 200 * 4);
    EXPECT_GT(opaquePixels(painted), 200 * 200 / 4);  // a round dial fills most of its square

    frame.layouts[0].overlayId = QStringLiteral("noSuchOverlay");
    // An id without a painter leaves the frame fully transparent and does not throw. It also shows
    // that the dial painted just before does not linger in the reused painter.
    EXPECT_EQ(opaquePixels(paintCompositeOverlayFrame(painter, frame)), 0);

    // An AI title moves in the export as on the stage: glyph by glyph in, then held.
    CompositeOverlayLayout title;
    title.overlayId = QStringLiteral("textOverlay");
    title.width = 200;
    title.height = 100;
    TextOverlayData text;
    text.content = QStringLiteral("HHHH");
    TextAiAnim anim;
    anim.inPhase = TextAiPhase::withPreset(QStringLiteral("fadeIn"));
    anim.inPhase.unit = TextAiUnit::character;
    anim.inPhase.durationMs = 1000;
    anim.inPhase.timing = TextAiPhaseTiming{200, 100};
    text.aiAnim = std::make_shared<const TextAiAnim>(anim);
    title.text = text;
    title.textReferenceHeight = 200;
    // Paints the title alone at a given time within a 10 second clip and measures how much of it
    // shows. All the calls share one painter, so a picture kept from another time would give a
    // wrong count.
    const auto titleAt = [&](double ms) {
        frame.layouts = {title};
        frame.layouts[0].textTiming = TextClipTiming{ms, 10000};
        return opaquePixels(paintCompositeOverlayFrame(painter, frame));
    };
    // At 5000 ms the 1000 ms entrance is long over, so this is the full title and the measure for
    // the other counts.
    const int held = titleAt(5000);
    const int half = titleAt(350);  // two of the four glyphs are in
    EXPECT_GT(held, 100);
    // The glyphs are all the same letter, so each adds about a quarter of the pixels. Two of them
    // make about a half, and the bounds leave a quarter either way.
    EXPECT_GT(half, held / 4);
    EXPECT_LT(half, held * 3 / 4);
    // Asked last although it is the earliest time, so time also runs backwards for the painter
    // here.
    EXPECT_EQ(titleAt(0), 0);
}

// One request serves every overlay of every frame: each overlay gets its own inputs, the frame's
// where it has none, and nothing left over from the overlay before it.
TEST(OverlayFrame, EachPainterRequestCarriesItsLayoutsInputsAndNothingOfTheOneBefore) {
    PaintedFixture f;
    f.settings = f.settings.copyWith({.hudGlowStrength = 0.3});
    f.frame.snapshot.speedMph = 40;
    f.frame.trackPoints = std::vector<TelemetryTrackPoint>{{.ctsMs = 0}, {.ctsMs = 10}};
    f.frame.altitudeProfile = std::vector<TelemetryAltitudePoint>{{0, 100}};

    // The first layout brings its own snapshot, track and stopwatch but no altitude profile, so
    // that one has to come from the frame.
    CompositeOverlayLayout stopwatch = PaintedFixture::layout("box", 100, 50, 10, 10);
    stopwatch.snapshot = TelemetrySnapshot::zero;
    stopwatch.snapshot->speedMph = 7;
    stopwatch.trackPoints = SharedList<TelemetryTrackPoint>(std::vector<TelemetryTrackPoint>{{.ctsMs = 5}});
    stopwatch.stopwatch = StopwatchOverlayData::defaults();
    stopwatch.clipLocalMs = 1500;
    CompositeOverlayLayout title = PaintedFixture::layout("red", 110, 50, 10, 10);
    title.text = TextOverlayData();
    title.textTiming = TextClipTiming{200, 4000};
    title.textReferenceHeight = 720;
    // Sets no inputs of its own and comes after the other two, so whatever they left behind would
    // show up in its request.
    const CompositeOverlayLayout plain = PaintedFixture::layout("box", 120, 50, 10, 10);
    f.frame.layouts = {stopwatch, title, plain};

    for (int frame = 0; frame < 2; ++frame) f.render();  // the second frame reuses the request
    const auto calls = f.factory.calls();
    // Two frames of three overlays each, recorded in paint order, so frame n starts at call 3 x n.
    ASSERT_EQ(calls.size(), 6);
    for (int frame = 0; frame < 2; ++frame) {
        const OverlayPainterRequest& first = calls[3 * frame].request;
        const OverlayPainterRequest& second = calls[3 * frame + 1].request;
        const OverlayPainterRequest& third = calls[3 * frame + 2].request;
        EXPECT_EQ(first.settings.hudGlowStrength, 0.3);
        EXPECT_EQ(third.settings, f.settings);
        EXPECT_EQ(first.snapshot.speedMph, 7);
        EXPECT_EQ(first.trackPoints.size(), 1u);
        // The layout has no profile, so this single point is the frame's.
        EXPECT_EQ(first.altitudeProfile.size(), 1u);
        EXPECT_EQ(first.stopwatchData, StopwatchOverlayData::defaults());
        EXPECT_EQ(first.stopwatchTimeMs, 1500);
        EXPECT_EQ(second.overlayId, QStringLiteral("red"));
        // The value 7 of the overlay before must not stay; without a snapshot of its own the title
        // reads the frame's 40, and likewise the frame's two track points.
        EXPECT_EQ(second.snapshot.speedMph, 40);
        EXPECT_EQ(second.trackPoints.size(), 2u);
        EXPECT_FALSE(second.stopwatchData);
        EXPECT_EQ(second.textData, TextOverlayData());
        EXPECT_EQ(second.textTiming, (TextClipTiming{200, 4000}));
        EXPECT_EQ(second.referenceHeight, 720);
        EXPECT_FALSE(third.textData);
        EXPECT_FALSE(third.textTiming);
        EXPECT_FALSE(third.referenceHeight);
        EXPECT_FALSE(third.stopwatchTimeMs);
        EXPECT_FALSE(third.mapBasemap);
        // The painter is told the size of the layout's box, not that of the region.
        EXPECT_EQ(calls[3 * frame + 2].size, QSizeF(10, 10));
    }
}

// A part of the piped frame whose overlays keep their boxes and their picture is taken from the frame
// that painted it last; the frames still read exactly as if each had been painted on its own, also
// when several are in flight at once.
TEST(OverlayFrame, PartsThatKeepTheirPictureAreNotPaintedAgain) {
    testkit::FakeOverlayPainters factory;
    // A bar as long as the overlay's speed reading, soft at its end; it repaints when the reading moves.
    factory.define(QStringLiteral("bar"), [](QPainter& p, QSizeF size, const OverlayPainterRequest& in) {
        // At a reading of 10 a 90 pixel wide box is filled up to pixel 9, so each change of the
        // reading changes the picture.
        p.fillRect(QRectF(0, 0, size.width() * in.snapshot.speedMph / 100, size.height()), QColor(40, 200, 90, 170));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(size.width() * in.snapshot.speedMph / 100 - 3.5, 2.5, 7, 7));
    });
    // The fake counterpart of a painter's own rule: a picture may be kept as long as the speed
    // reading is the same.
    factory.setRepaintRule([](const OverlayPainterRequest& now, const OverlayPainterRequest& before) {
        return now.snapshot.speedMph != before.snapshot.speedMph;
    });
    const auto bar = [](double x, double y, double speed) {
        CompositeOverlayLayout layout = testkit::overlayLayoutAt("bar", x, y, 90, 13);
        layout.snapshot = TelemetrySnapshot::zero;
        layout.snapshot->speedMph = speed;
        return layout;
    };
    // A gauge pair in the top left (overlapping, so one part) and a title far off in the bottom right.
    struct Step {
        double first, second, title;
        double firstX = 16;
        // Counts overlays and not parts: a part is painted as a whole, so one changed gauge costs
        // both gauges of its part.
        int paints;  // overlays painted for this frame
    };
    const std::vector<Step> steps{
        {10, 50, 1, 16, 3},  // the first frame paints all
        {10, 50, 2, 16, 1},  // only the title moved
        {10, 50, 2, 16, 0},  // nothing moved
        {30, 50, 2, 16, 2},  // one gauge moved: its part, both overlapping gauges, is painted again
        {30, 50, 2, 21, 2},  // the same readings in a moved box
        {30, 50, 2, 21, 0},
    };
    const auto frameAt = [&](const Step& step) {
        TimelineCompositeFrame frame;
        frame.layouts = {bar(step.firstX, 16, step.first), bar(60, 20, step.second), bar(520, 320, step.title)};
        return frame;
    };
    // The atlas is built once from the first step and serves all of them. The gauges span x 16 to
    // 106 and 60 to 150, which joins them into one part. The box moved to 21 ends at 111 and still
    // fits in it.
    const OverlayAtlas atlas = overlayAtlasFor(frameAt(steps[0]).layouts, 360, 640);
    ASSERT_EQ(atlas.parts.size(), 2u);
    ASSERT_EQ(atlas.pipeFormat(), OverlayFrameFormat::yuva420p);

    // Each frame painted on its own, by a painter without history.
    std::vector<QByteArray> alone;
    for (const Step& step : steps) {
        OverlayFramePainter fresh(AviationOverlaySettings::defaults(), atlas, {}, factory.maker());
        alone.push_back(paintCompositeOverlayFrame(fresh, frameAt(step), {}, OverlayFrameFormat::yuva420p));
    }
    // The references must differ where the title changes and where the box moves, or a painter
    // that wrongly kept its old picture would still match.
    ASSERT_NE(alone[0], alone[1]);
    ASSERT_NE(alone[3], alone[4]);

    for (const bool inFlight : {false, true}) {
        SCOPED_TRACE(inFlight ? "all frames in flight at once" : "one frame after the other");
        // One painter serves all steps of a round, so it can take parts from earlier frames; each
        // round starts with a new one and therefore paints the first frame in full.
        OverlayFramePainter painter(AviationOverlaySettings::defaults(), atlas, {}, factory.maker());
        std::vector<QCoro::Task<QByteArray>> started;
        std::vector<qsizetype> callsBefore;
        std::vector<QByteArray> rendered;
        for (const Step& step : steps) {
            callsBefore.push_back(factory.calls().size());
            auto task = renderCompositeOverlayFrame(painter, frameAt(step), nullptr, OverlayFrameFormat::yuva420p);
            // In the first round each frame is finished before the next begins. In the second all
            // are started first and collected afterwards, so a frame may need a part from one that
            // has not been collected yet.
            if (inFlight) started.push_back(std::move(task));
            else rendered.push_back(testkit::awaitTask(std::move(task)));
        }
        // Collected in the order they were started, so the index still matches the step.
        for (auto& task : started) rendered.push_back(testkit::awaitTask(std::move(task)));
        // One more entry than there are steps, so the last frame has an end to subtract from.
        callsBefore.push_back(factory.calls().size());
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(rendered[i], alone[i]) << "frame " << i;
            // With several frames in flight a paint may happen after a later frame was started, so
            // the calls cannot be split by frame and only the total is checked.
            if (!inFlight) EXPECT_EQ(callsBefore[i + 1] - callsBefore[i], steps[i].paints) << "frame " << i;
        }
        int paints = 0;
        for (const Step& step : steps) paints += step.paints;
        // The total is 3 + 1 + 0 + 2 + 2 + 0 = 8 in both rounds, against 18 if every frame painted
        // its three overlays. Frames in flight must therefore share parts as well and not fall
        // back to painting them again.
        EXPECT_EQ(callsBefore.back() - callsBefore.front(), paints);
    }
}

}  // namespace
}  // namespace kestrovan
