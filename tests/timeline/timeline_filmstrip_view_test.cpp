/*
 * Tests the filmstrip's layout arithmetic, its painting and the widget that joins the two. The
 * layout turns scale, tile width and visible window into a time step and a list of placements; the
 * painter draws these from the cache, or a placeholder when it has no cache or asset; the widget
 * registers the times of its placements as wants and repaints as tiles arrive. The painter tests
 * rely on stored frames or empty tiles, while the widget test extracts a real clip with ffmpeg and
 * checks that wants and placements stay equal through scrolling and resizing.
 */
#include "app/timeline/timeline_filmstrip_layout.h"
#include "app/timeline/timeline_filmstrip_painter.h"
#include "app/timeline/timeline_filmstrip_view.h"

#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrovan;

namespace {

// As window bounds, infinite values leave the strip unlimited, and so does NaN.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs events for a fixed time, for effects such as layout after a resize. The loop body comes
// first, so events are handled once even for 0 ms.
void pumpEvents(int ms) {
    QElapsedTimer clock;
    clock.start();
    do QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (clock.elapsed() < ms);
}

using testkit::waitUntil;

// Satisfies the cache's constructor; the assets in these tests are flat, so their tiles don't come
// from stills.
class TimelineFilmstripViewNoStills : public FilmstripSphericalStillExtractor {
public:
    QCoro::Task<std::vector<bool>> extractStills(FilmstripAssetIdentity, std::vector<FilmstripSphericalFrameRequest> r, int,
                                                 FilmstripCancelled) override {
        co_return std::vector<bool>(r.size(), false);
    }
};

// Fails every frame at once, so the only images a painter test can see are those it stored itself.
class NoFrames : public FilmstripFrameExtractor {
public:
    QCoro::Task<std::vector<bool>> extractFrames(std::vector<FilmstripFrameRequest> r, int, FilmstripCancelled, QString) override {
        co_return std::vector<bool>(r.size(), false);
    }
};

TEST(FilmstripLayout, StepsAndTileHeights) {
    // A width of 113.8 px at 0.05 px/ms covers 2,276 ms. The step is rounded up to the next
    // allowed value, 2,500, so a tile is not narrower than asked. The coarse steps lie further
    // apart, which gives 5,000.
    EXPECT_EQ(filmstripTileStepMs(0.05, 113.8), 2500);
    EXPECT_EQ(coarseFilmstripTileStepMs(0.05, 113.8), 5000);
    // Widths and scales that can't be used fall back to the longest step, 120,000, as does a scale
    // so small that a tile would cover more than that. An exact fit is kept: 40 px at 1 px/ms
    // gives 40, while 40.5 moves on to 50.
    struct Case { double scale, width; int64_t fine, coarse; } cases[] = {
        {0.05, 0, 120'000, 120'000}, {0.05, kNaN, 120'000, 120'000}, {0.05, kInf, 120'000, 120'000},
        {0, 100, 120'000, 120'000},  {-1, 100, 120'000, 120'000},   {1e-6, 100, 120'000, 120'000},
        {1, 40, 40, 250},            {1, 40.5, 50, 250},            {0.1, 100, 1000, 1000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filmstripTileStepMs(c.scale, c.width), c.fine) << c.scale << " " << c.width;
        EXPECT_EQ(coarseFilmstripTileStepMs(c.scale, c.width), c.coarse) << c.scale << " " << c.width;
    }
    // Two heights are in use. Anything above 64 gets 128, and 128 is also the ceiling, so a 500 px
    // strip enlarges its tiles.
    EXPECT_EQ(filmstripTileHeightPx(70 * 2), 128);
    EXPECT_EQ(filmstripTileHeightPx(30 * 2), 64);
    EXPECT_EQ(filmstripTileHeightPx(64), 64);
    EXPECT_EQ(filmstripTileHeightPx(500), 128);
}

TEST(FilmstripLayout, Placements) {
    auto times = [](const std::vector<FilmstripTilePlacement>& placements) {
        std::vector<int64_t> out;
        for (const auto& p : placements) out.push_back(p.index * p.stepMs);
        return out;
    };
    // Exactly 3,000 ms from 0 at 1,000 ms steps: the tile at 3,000 would start at the out point.
    const auto three = filmstripTilePlacements(1000, 0.1, 0, 3000, -kInf, kInf);
    EXPECT_EQ(times(three), (std::vector<int64_t>{0, 1000, 2000}));
    // The fields are index, step, left edge and width, the last two in pixels: 1,000 ms × 0.1 =
    // 100.
    EXPECT_EQ(three[1], (FilmstripTilePlacement{1, 1000, 100, 100}));
    EXPECT_EQ(three[1].toString(), QStringLiteral("FilmstripTilePlacement(k=1, D=1000ms, left=100, width=100)"));
    // Tiles are aligned to the step: a source in of 1,500 starts with the tile at 1,000, sticking out.
    const auto offset = filmstripTilePlacements(1000, 0.1, 1500, 3200, kNaN, kNaN);
    EXPECT_EQ(times(offset), (std::vector<int64_t>{1000, 2000, 3000}));
    // The left edge is measured from the source in point: (1,000 − 1,500) × 0.1 = −50.
    EXPECT_DOUBLE_EQ(offset[0].left, -50);
    // A window from 1,000 to 1,500 px over a 100 s clip at 0.1 px/ms: one tile beyond each edge.
    const auto windowed = filmstripTilePlacements(1000, 0.1, 0, 100'000, 1000, 1500);
    // The window covers 10,000 to 15,000 ms. A tile that only touches an edge counts as visible:
    // the one at 9,000 ends at 1,000 px and the one at 15,000 starts at 1,500 px. The extra tiles
    // are therefore 8,000 and 16,000.
    EXPECT_EQ(times(windowed).front(), 8000);
    EXPECT_EQ(times(windowed).back(), 16000);
    // A zero step, a zero scale, an empty range and a reversed range each give no tiles.
    for (const auto& c : {std::tuple{0, 0.1, 0.0, 1000.0}, std::tuple{1000, 0.0, 0.0, 1000.0}, std::tuple{1000, 0.1, 500.0, 500.0},
                          std::tuple{1000, 0.1, 900.0, 100.0}})
        EXPECT_TRUE(filmstripTilePlacements(std::get<0>(c), std::get<1>(c), std::get<2>(c), std::get<3>(c), -kInf, kInf).empty());
    // A window to the left of a long clip finds its tiles without walking every one before it.
    const auto far = filmstripTilePlacements(40, 1.0, 0, 3.6e9, 3.0e9, 3.0e9 + 200);
    ASSERT_FALSE(far.empty());
    // The tile 40 ms before the window touches its edge and one more is added, which makes 80. The
    // index is about 75 million here, so a loop from zero would be slow.
    EXPECT_EQ(far.front().index * 40, int64_t(3.0e9) - 80);
}

QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

TEST(FilmstripPainter, PlaceholderColourAndHill) {
    // The label alone picks the colours, so a clip keeps its look between paints. The corner
    // colours checked below are those of entry 4.
    EXPECT_EQ(VideoThumbnailPlaceholderPainter::paletteIndexFor("clip"), 4);
    EXPECT_EQ(VideoThumbnailPlaceholderPainter::paletteIndexFor(""), 0);
    QImage image = canvas(200, 100);
    QPainter painter(&image);
    // Neither a cache nor an asset is given, so the label's placeholder is drawn.
    TimelineFilmstripPainter(nullptr, std::nullopt, {}, 64, {}, 0, "clip").paint(painter, QSizeF(200, 100));
    painter.end();
    const QColor topLeft = image.pixelColor(0, 0);
    EXPECT_NEAR(topLeft.red(), 0xE1, 6);
    EXPECT_NEAR(topLeft.green(), 0x1D, 6);
    EXPECT_NEAR(topLeft.blue(), 0x48, 6);
    EXPECT_NEAR(topLeft.alpha(), 242, 3);
    const QColor bottomRight = image.pixelColor(199, 99);
    EXPECT_NEAR(bottomRight.red(), 0x02, 6);
    EXPECT_NEAR(bottomRight.blue(), 0x17, 6);
    // The hill's peak at (0.86 w, 0.32 h) is lighter than the gradient just above it.
    const QColor peak = image.pixelColor(172, 33), above = image.pixelColor(172, 20);
    EXPECT_GT(peak.lightness(), above.lightness());
    // A size without width must leave the canvas untouched.
    QImage empty = canvas(10, 10);
    QPainter p2(&empty);
    VideoThumbnailPlaceholderPainter("clip").paint(p2, QSizeF(0, 10));
    p2.end();
    EXPECT_EQ(empty.pixelColor(5, 5).alpha(), 0);
}

TEST(FilmstripPainter, QuarterTurnCoversTileAndStaysInsideClip) {
    testkit::ScopedSupportDir support;
    TimelineFilmstripCache cache{std::make_unique<NoFrames>(), std::make_unique<TimelineFilmstripViewNoStills>()};
    FilmstripAssetIdentity identity;
    identity.path = "/m/a.mp4";
    int view = 0;
    // Registering makes the cache keep the stored tiles, and pausing beforehand stops it from
    // requesting its own.
    cache.setPaused(true);
    cache.registerView(&view, identity, 64, {0, 1000, 2000});
    // A landscape frame: top half red, bottom half blue.
    QImage frame(160, 90, QImage::Format_RGB32);
    frame.fill(Qt::red);
    // The temporary painter ends with this statement, so the frame is free again before it is
    // stored.
    QPainter(&frame).fillRect(0, 45, 160, 45, Qt::blue);
    for (int64_t t : {0, 1000, 2000}) cache.storeTileForTesting(TileWant{identity, 64, t, std::nullopt}, frame);

    // The first tile starts 20 px before the clip and the last one ends 20 px after it, so the
    // painter has to cut both sides.
    const std::vector<FilmstripTilePlacement> placements{{0, 1000, -20, 40}, {1, 1000, 20, 40}, {2, 1000, 80, 40}};
    QImage image = canvas(200, 60);  // the clip is 100 wide; the rest must stay untouched
    QPainter painter(&image);
    // One quarter turn makes the 160 × 90 frame 90 × 160. To cover a 40 × 60 tile it is scaled by
    // 40 / 90 to about 40 × 71, and the surplus height is cut off.
    TimelineFilmstripPainter(&cache, identity.cacheKey(), {}, 64, placements, 1, "clip").paint(painter, QSizeF(100, 60));
    painter.end();
    image.save(QStringLiteral(KESTROVAN_BINARY_DIR "/filmstrip_painter_quarter_turn.png"));

    // Turned clockwise, the frame's top lands on the tile's right: blue left, red right, covering it.
    EXPECT_EQ(image.pixelColor(24, 30), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(56, 30), QColor(Qt::red));
    // Samples near the top and bottom show that the turned frame leaves no gap there.
    EXPECT_EQ(image.pixelColor(24, 1), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(56, 58), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(5, 30), QColor(Qt::red));  // the first tile's visible part
    for (int x : {101, 110, 150, 199}) EXPECT_EQ(image.pixelColor(x, 30).alpha(), 0) << x;
    // Separators strictly inside: at 20 and 80, none at -20.
    for (int x : {20, 80}) {
        // Both samples lie in the same colour half of a tile, so only the separator can make them
        // differ.
        const QColor line = image.pixelColor(x, 10);
        EXPECT_NE(line, image.pixelColor(x + 2, 10)) << x;
    }
    cache.releaseView(&view);
}

TEST(FilmstripPainter, SeparatorColourOverEmptyTiles) {
    testkit::ScopedSupportDir support;
    TimelineFilmstripCache cache{std::make_unique<NoFrames>(), std::make_unique<TimelineFilmstripViewNoStills>()};
    const std::vector<FilmstripTilePlacement> placements{{0, 1000, 0, 40}, {1, 1000, 40, 40}, {2, 1000, 80, 40}};
    QImage image = canvas(100, 20);
    QPainter painter(&image);
    // The cache holds nothing for this key, so the tiles stay transparent and the separator's own
    // colour and alpha can be read directly.
    TimelineFilmstripPainter(&cache, QStringLiteral("a|1|2"), {}, 64, placements, 0, "clip").paint(painter, QSizeF(100, 20));
    painter.end();
    const QColor line = image.pixelColor(40, 5);
    EXPECT_EQ(line.alpha(), 0x66);
    // Blending at partial alpha rounds the colour channels, hence the small margin.
    EXPECT_NEAR(line.red(), 0x2B, 2);
    EXPECT_NEAR(line.green(), 0x3A, 2);
    EXPECT_NEAR(line.blue(), 0x55, 2);
    EXPECT_EQ(image.pixelColor(0, 5).alpha(), 0);   // no line on the left edge
    EXPECT_EQ(image.pixelColor(41, 5).alpha(), 0);  // one pixel wide
    EXPECT_EQ(image.pixelColor(80, 5).alpha(), 0x66);
}

TEST(TimelineFilmstripViewWidget, RegistersVisibleTilesAndPaintsThem) {
    testkit::ScopedSupportDir support;
    const QString clip = support.filePath("clip.mp4");
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=10:duration=20", "-pix_fmt", "yuv420p", clip}));
    testkit::ScopedFfmpegBinaryPath ffmpeg(testkit::systemFfmpegPath());
    TimelineFilmstripCache cache{std::make_unique<FfmpegFilmstripFrameExtractor>(), std::make_unique<TimelineFilmstripViewNoStills>()};

    FilmstripAssetIdentity identity;
    identity.path = clip;
    identity.fileSizeBytes = QFileInfo(clip).size();
    identity.fileMtimeMs = 1;
    identity.durationMs = 20'000;
    TimelineFilmstripViewInputs inputs;
    inputs.clipId = "c1";
    inputs.identity = identity;
    inputs.placeholderLabel = "clip";
    inputs.sourceOutMs = 20'000;
    inputs.timelineScalePxPerMs = 0.05;  // 1,000 px for the clip
    inputs.visibleLeftPx = 0;
    inputs.visibleRightPx = 400;

    // Declared after the cache so that the window and its view are destroyed first; the view may
    // still hold wants in the cache.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new TimelineFilmstripView(inputs, &window, [&] { return &cache; });
    layout->addWidget(view);
    window.resize(600, 30);
    window.show();
    pumpEvents(20);
    EXPECT_EQ(view->objectName(), "video-filmstrip-c1");

    // Finds the wants by probing every 100 ms, which is enough because the steps in this test,
    // 1,200 and 2,500, are multiples of 100. The height is a parameter so that it also works once
    // the view is gone.
    auto registeredTimesAt = [&](int tileHeightPx) {
        std::vector<int64_t> wanted;
        for (int64_t t = 0; t < 20'000; t += 100)
            if (cache.wantCountOf(TimelineFilmstripCache::tileKey(identity.cacheKey(), {}, tileHeightPx, t)) > 0)
                wanted.push_back(t);
        return wanted;
    };
    auto registeredTimes = [&] { return registeredTimesAt(view->tileHeightPx()); };
    auto placementTimes = [&] {
        std::vector<int64_t> times;
        for (const auto& p : view->placements()) times.push_back(p.index * p.stepMs);
        return times;
    };
    // 30 px high at ratio 1: 64 px tiles, 53.3 px wide → 1,200 ms steps (60 px) at 0.05 px/ms, up to
    // one tile beyond the window's right edge at 400 px.
    EXPECT_EQ(view->tileHeightPx(), 64);
    EXPECT_EQ(view->stepMs(), 1200);
    // The tile at 7,200 spans 360 to 420 px and contains the window's edge at 400, so 8,400 is the
    // extra one.
    EXPECT_EQ(placementTimes(), (std::vector<int64_t>{0, 1200, 2400, 3600, 4800, 6000, 7200, 8400}));
    EXPECT_EQ(registeredTimes(), placementTimes());

    // Scrolling: a changed visible window moves the wants with it.
    inputs.visibleLeftPx = 500;
    inputs.visibleRightPx = 900;
    view->setInputs(inputs);
    // The window now starts at 500 px, or 10,000 ms, inside the tile at 9,600; one tile earlier is
    // 8,400.
    EXPECT_EQ(placementTimes().front(), 8400);
    EXPECT_EQ(registeredTimes(), placementTimes());

    // A taller strip asks for taller tiles at a coarser step.
    window.resize(600, 70);
    pumpEvents(20);
    EXPECT_EQ(view->tileHeightPx(), 128);
    // 70 × 16 / 9 = 124.4 px covers 2,489 ms at this scale, which rounds up to 2,500.
    EXPECT_EQ(view->stepMs(), 2500);
    EXPECT_EQ(registeredTimes(), placementTimes());

    auto allTilesArrived = [&] {
        for (const auto& p : view->placements())
            if (!cache.hasMemoryTile(TimelineFilmstripCache::tileKey(identity.cacheKey(), {}, 128, p.index * p.stepMs))) return false;
        return true;
    };
    ASSERT_TRUE(waitUntil(allTilesArrived));
    // Tiles in memory are not enough: the view must also have been told to repaint.
    ASSERT_TRUE(waitUntil([&] { return view->repaintRequests() > 0; }));
    pumpEvents(50);
    const QImage shot = view->grab().toImage();
    shot.save(QStringLiteral(KESTROVAN_BINARY_DIR "/timeline_filmstrip_view.png"));
    // testsrc frames are colourful bars, not the red placeholder gradient.
    const QImage placeholder = [&] {
        QImage image(shot.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        VideoThumbnailPlaceholderPainter("clip").paint(p, QSizeF(shot.size()));
        return image;
    }();
    // Compares one pixel in every ten along the middle row. At a width of 600 that is 60 samples,
    // of which more than 30 must differ from the placeholder.
    int differing = 0;
    for (int x = 5; x < shot.width(); x += 10)
        if (shot.pixelColor(x, shot.height() / 2) != placeholder.pixelColor(x, shot.height() / 2)) ++differing;
    EXPECT_GT(differing, shot.width() / 20);

    // Two pixels high: nothing is wanted and an empty box shows.
    window.resize(600, 2);
    pumpEvents(20);
    EXPECT_TRUE(view->showsEmptyBox());
    EXPECT_TRUE(registeredTimes().empty());
    EXPECT_EQ(view->registeredCache(), nullptr);

    // Growing back from the empty box must register the view again, without new inputs.
    window.resize(600, 30);
    pumpEvents(20);
    EXPECT_FALSE(registeredTimes().empty());
    // Read before the deletion, because the wants can then only be looked up with a remembered
    // height.
    const int lastTileHeight = view->tileHeightPx();
    delete view;  // dispose releases the view
    EXPECT_TRUE(registeredTimesAt(lastTileHeight).empty());
}

}  // namespace
