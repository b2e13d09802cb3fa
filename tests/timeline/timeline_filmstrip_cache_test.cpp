/*
 * Tests the filmstrip tile cache from its keys and file names up to scheduling, eviction, pausing
 * and folder cleanup. A view registers the tile times it wants, the cache queues them, an
 * extractor writes them as image files in batches, and the cache then holds the decoded images in
 * memory until they are evicted or the view is released. Most tests put fakes in place of the
 * extractors and run the event loop until the cache settles; the pausing test starts real
 * processes and the spherical one answers through a fake host channel. Tests that use tile files
 * first open a scoped support directory, which keeps their files apart.
 */
#include "app/timeline/timeline_filmstrip_cache.h"

#include "engine/engine.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <qcoro/qcorotimer.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using namespace kestrovan;

namespace {

using testkit::waitUntil;

// Creates the parent folder first because QImage::save does not. The result is false when saving
// fails, and the fake extractor passes it on as the result of that tile.
bool writeJpeg(const QString& path, int width, int height, QColor color = Qt::red) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path, "JPG");
}

// The fixed size and modification time make the cache key predictable without a real file. The
// duration is not part of the key; it only limits how far a tile may seek.
FilmstripAssetIdentity flatIdentity(const QString& path = QStringLiteral("clips/a.mp4"), double durationMs = 60'000) {
    FilmstripAssetIdentity identity;
    identity.path = path;
    identity.fileSizeBytes = 1'048'576;
    identity.fileMtimeMs = 1'700'000'000'000;
    identity.durationMs = durationMs;
    return identity;
}

// Writes every requested tile with Qt (or fails the ones listed) and records each batch.
class FakeFrameExtractor : public FilmstripFrameExtractor {
public:
    // One recorded call. It is stored before the delay, so a batch that is still running or fails
    // later is listed too.
    struct Batch {
        std::vector<FilmstripFrameRequest> requests;
        int tileHeight;
        QString sourcePath;
    };
    std::vector<Batch> batches;
    // Counts the batches between their start and the end of their delay; the peak shows how many
    // the cache ran side by side.
    int running = 0, maxRunning = 0;
    int delayMs = 20;
    // Compared with the seek time after clamping, not with the tile time, so one entry can fail
    // several tiles.
    QSet<double> failingSeeks;
    // A batch still waiting when its test ends resumes later; it must not touch the fake by then.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    ~FakeFrameExtractor() override { *alive = false; }

    QCoro::Task<std::vector<bool>> extractFrames(std::vector<FilmstripFrameRequest> requests, int tileHeight,
                                                 FilmstripCancelled, QString sourcePath) override {
        batches.push_back({requests, tileHeight, sourcePath});
        maxRunning = std::max(maxRunning, ++running);
        // This copy lives in the coroutine's own frame, so the flag can still be read after the
        // fake is destroyed. It has to be taken before the wait, because afterwards the member
        // itself may be gone.
        const std::shared_ptr<bool> stillHere = alive;
        co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
        // Uses only the parameters, which the coroutine owns, and still returns one result per
        // request. The lines below touch members, so the check must come before them.
        if (!*stillHere) co_return std::vector<bool>(requests.size(), false);
        --running;
        std::vector<bool> results;
        for (const auto& request : requests) {
            const bool fail = failingSeeks.contains(request.seekMs);
            // Integer arithmetic gives a 64 px tile a width of 64 × 16 / 9 = 113, which the memory
            // count in the sharing test relies on.
            results.push_back(!fail && writeJpeg(request.outputPath, tileHeight * 16 / 9, tileHeight));
        }
        co_return results;
    }
};

// Fails every still at once. The flat assets that these tests use take their tiles from the frame
// extractor instead.
class NoStills : public FilmstripSphericalStillExtractor {
public:
    QCoro::Task<std::vector<bool>> extractStills(FilmstripAssetIdentity, std::vector<FilmstripSphericalFrameRequest> requests,
                                                 int, FilmstripCancelled) override {
        co_return std::vector<bool>(requests.size(), false);
    }
};

struct CacheWithFakes {
    // The cache owns the fake; this plain pointer only lets a test configure and inspect it. It
    // must be declared before the cache, because members are initialised in order and the cache
    // takes the pointer over.
    FakeFrameExtractor* frames = new FakeFrameExtractor;
    TimelineFilmstripCache cache{std::unique_ptr<FilmstripFrameExtractor>(frames), std::make_unique<NoStills>()};
};

std::vector<int64_t> times(std::initializer_list<int64_t> values) { return values; }

TEST(TimelineFilmstripCache, KeysAndFileNames) {
    testkit::ScopedSupportDir support;
    const auto identity = flatIdentity();
    EXPECT_EQ(identity.cacheKey(), QStringLiteral("clips/a.mp4|1048576|1700000000000"));
    // The parts are the asset key, the viewport key, the tile height and the tile time. A flat
    // asset leaves the viewport part blank, which gives the two bars in a row.
    EXPECT_EQ(TimelineFilmstripCache::tileKey(identity.cacheKey(), identity.viewportKey(), 64, 40'000),
              QStringLiteral("clips/a.mp4|1048576|1700000000000||64|40000"));
    const QString folder = TimelineFilmstripCache::directory() + "/";
    EXPECT_TRUE(folder.startsWith(support.path()));
    EXPECT_TRUE(folder.endsWith("/timeline_filmstrips/"));
    // The name is pinned as a literal because tiles on disk are found again by name: a changed
    // scheme would leave tiles that were already stored unused.
    EXPECT_EQ(TimelineFilmstripCache::tileFilePath(TileWant{identity, 64, 40'000, std::nullopt}),
              folder + "cbdd214511dfd506cd253a412ae84e801e972008.jpg");
    // The same asset, height and time with a viewport key must give another file, or tiles of
    // different viewports would overwrite each other.
    auto spherical = identity;
    spherical.spherical = FilmstripSphericalTileSpec{};
    spherical.spherical->viewportKey = QStringLiteral("abc");
    EXPECT_EQ(TimelineFilmstripCache::tileFilePath(TileWant{spherical, 64, 40'000, SphericalViewport{}}),
              folder + "bccda99f6236abed67072a16377ee27b49ab13b9.jpg");
    EXPECT_FALSE(spherical == identity);
    EXPECT_TRUE(flatIdentity() == identity);

    // Seeks are kept between 0 and 100 ms before the end: 70,000 in a 60,000 ms asset becomes
    // 59,900, and a 50 ms asset gives 0 instead of a negative time. A duration of zero or less
    // sets no upper limit, so 70,000 stays as it is.
    struct Case { double durationMs; int64_t tileMs; double seekMs; } cases[] = {
        {60'000, 40'000, 40'000}, {60'000, 70'000, 59'900}, {60'000, -5, 0}, {50, 1'000, 0}, {0, 70'000, 70'000}, {-1, 5, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimelineFilmstripCache::seekMsFor(flatIdentity("x", c.durationMs), c.tileMs), c.seekMs) << c.durationMs << " " << c.tileMs;
}

// One ffmpeg run makes several tiles. Each request opens the source again with its own -ss, which
// applies to the -i after it, and each output picks its input by index through -map. The order
// therefore matters: all inputs come first, then the outputs in the same sequence. Times are
// passed in seconds with six decimals, so 1500.25 ms becomes 1.500250.
TEST(TimelineFilmstripCache, FfmpegArgumentsOneInputPerTile) {
    const std::vector<FilmstripFrameRequest> requests{{1500.25, "/t/a.jpg"}, {0, "/t/b.jpg"}};
    const QStringList expected{"-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                               "-ss", "1.500250", "-max_pixels", "67108864", "-protocol_whitelist", "file", "-i", "/m/a.mp4",
                               "-ss", "0.000000", "-max_pixels", "67108864", "-protocol_whitelist", "file", "-i", "/m/a.mp4",
                               "-map", "0:v:0", "-frames:v", "1", "-an", "-sn", "-dn", "-vf", "scale=-2:64", "-q:v", "4", "/t/a.jpg",
                               "-map", "1:v:0", "-frames:v", "1", "-an", "-sn", "-dn", "-vf", "scale=-2:64", "-q:v", "4", "/t/b.jpg"};
    EXPECT_EQ(FfmpegFilmstripFrameExtractor::arguments(requests, 64, "/m/a.mp4"), expected);
    // The width follows 16:9 and comes out even: 64 × 16 / 9 = 113.8 gives 114, and 1.8 gives 2.
    EXPECT_EQ(NativeFilmstripSphericalStillExtractor::tileWidthFor(64), 114);
    EXPECT_EQ(NativeFilmstripSphericalStillExtractor::tileWidthFor(1), 2);
}

TEST(TimelineFilmstripCache, TwoViewsShareWantsAndTiles) {
    testkit::ScopedSupportDir support;
    CacheWithFakes fakes;
    auto& cache = fakes.cache;
    const auto identity = flatIdentity(support.filePath("a.mp4"));
    // Creates an empty file; the fake extractor does not open the source, so its content does not
    // matter.
    QFile(identity.path).open(QIODevice::WriteOnly);
    // A view is known to the cache by its address alone, so any distinct variables will do and
    // their values are not used.
    int viewA = 0, viewB = 0;
    int announcements = 0;
    const auto notifier = cache.assetNotifier(identity.cacheKey());
    const int listener = notifier->addListener([&] { ++announcements; });
    cache.registerView(&viewA, identity, 64, times({0, 1000, 2000}));
    // The second view raises the want count of the same three tiles and adds no queue entries: six
    // wants, three queued keys.
    cache.registerView(&viewB, identity, 64, times({0, 1000, 2000}));
    const QString key0 = TimelineFilmstripCache::tileKey(identity.cacheKey(), {}, 64, 0);
    EXPECT_EQ(cache.wantCountOf(key0), 2);
    // The event loop has not run since the registration, so no tile has moved on from the queue
    // yet.
    EXPECT_EQ(cache.statusOf(key0), TileStatus::queued);
    EXPECT_EQ(cache.queuedKeys().size(), 3);

    ASSERT_TRUE(waitUntil([&] { return cache.memoryTileCount() == 3; }));
    EXPECT_EQ(fakes.frames->batches.size(), 1u);  // shared tiles are extracted once
    EXPECT_GE(announcements, 1);
    // Once a tile is in memory it has no status any more; an empty result is therefore not a
    // failure.
    EXPECT_FALSE(cache.statusOf(key0).has_value());
    // Memory is counted as decoded pixels of four bytes, not as file size: 113 × 64 × 4 = 28,928
    // bytes for each tile.
    EXPECT_EQ(cache.memoryBytes(), 3 * 113 * 64 * 4);

    cache.releaseView(&viewA);
    EXPECT_EQ(cache.wantCountOf(key0), 1);
    // A view that moves to fewer times releases the rest.
    cache.registerView(&viewB, identity, 64, times({0}));
    EXPECT_EQ(cache.wantCountOf(TimelineFilmstripCache::tileKey(identity.cacheKey(), {}, 64, 1000)), 0);
    cache.releaseView(&viewB);
    EXPECT_EQ(cache.wantCountOf(key0), 0);
    // The notifier has to outlast the views while a listener is attached; removing the last
    // listener is what finally drops it.
    EXPECT_TRUE(cache.hasNotifier(identity.cacheKey()));  // still listened to
    notifier->removeListener(listener);
    EXPECT_FALSE(cache.hasNotifier(identity.cacheKey()));

    // Files on disk come back without extraction; an empty file is deleted and extracted again.
    CacheWithFakes second;
    // Empties the file that the first cache wrote for 2,000 ms and leaves those for 0 and 1,000
    // intact, so the new cache should extract exactly one tile.
    QFile empty(TimelineFilmstripCache::tileFilePath(TileWant{identity, 64, 2000, std::nullopt}));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly | QIODevice::Truncate));
    empty.close();
    // The new cache starts with no tiles in memory but uses the same folder, so whatever it
    // doesn't extract must come from disk.
    second.cache.registerView(&viewA, identity, 64, times({0, 1000, 2000}));
    ASSERT_TRUE(waitUntil([&] { return second.cache.memoryTileCount() == 3; }));
    ASSERT_EQ(second.frames->batches.size(), 1u);
    ASSERT_EQ(second.frames->batches[0].requests.size(), 1u);
    EXPECT_EQ(second.frames->batches[0].requests[0].seekMs, 2000);
    second.cache.releaseView(&viewA);
}

TEST(TimelineFilmstripCache, BatchesOfEightTwoAtATimeAndFailures) {
    testkit::ScopedSupportDir support;
    CacheWithFakes fakes;
    fakes.frames->delayMs = 60;
    // At 10,000 ms the seek limit is 9,900. The asset b has duration 0 and so no limit, which the
    // check of its 70,000 ms seek depends on.
    const auto a = flatIdentity(support.filePath("a.mp4"), 10'000);
    const auto b = flatIdentity(support.filePath("b.mp4"), 0);
    const auto c = flatIdentity(support.filePath("c.mp4"), 10'000);
    std::vector<int64_t> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(i * 1000);  // beyond 9,900 ms: clamped
    // The tiles from 10,000 to 19,000 ms are all clamped to this seek, so ten tiles fail together,
    // while the one at 9,000 succeeds.
    fakes.frames->failingSeeks = {9900};
    int va = 0, vb = 0, vc = 0;
    fakes.cache.registerView(&va, a, 64, twenty);
    fakes.cache.registerView(&vb, b, 64, times({70'000}));
    fakes.cache.registerView(&vc, c, 128, times({0}));
    // Waits for the pump to stop as well as for the queue to empty, so that the results of the
    // last batches are in before the checks.
    ASSERT_TRUE(waitUntil([&] { return fakes.cache.queuedKeys().isEmpty() && !fakes.cache.isPumping(); }));
    std::vector<size_t> sizes;
    for (const auto& batch : fakes.frames->batches) sizes.push_back(batch.requests.size());
    // The 20 tiles of a go out as 8, 8 and 4. The single tiles of b and c run beside the first two
    // of these, which puts a batch of 1 after each batch of 8. The delay in the fake keeps both
    // workers busy long enough for this order to show.
    EXPECT_EQ(sizes, (std::vector<size_t>{8, 1, 8, 1, 4}));  // two workers take groups in order
    EXPECT_EQ(fakes.frames->maxRunning, 2);
    EXPECT_EQ(fakes.frames->batches[1].requests[0].seekMs, 70'000);  // no duration: unchanged
    EXPECT_EQ(fakes.frames->batches[1].sourcePath, b.path);
    for (int i = 10; i < 20; ++i) {
        const QString key = TimelineFilmstripCache::tileKey(a.cacheKey(), {}, 64, i * 1000);
        EXPECT_EQ(fakes.cache.statusOf(key), TileStatus::failed) << i;
    }
    EXPECT_TRUE(fakes.cache.hasMemoryTile(TimelineFilmstripCache::tileKey(a.cacheKey(), {}, 64, 9000)));
    // A failed tile shows the nearest frame.
    const auto shown = fakes.cache.imageForTile(a.cacheKey(), {}, 64, 15'000);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->height(), 64);
    for (const void* v : {static_cast<const void*>(&va), static_cast<const void*>(&vb), static_cast<const void*>(&vc)})
        fakes.cache.releaseView(v);
}

TEST(TimelineFilmstripCache, NearestFrameAndEviction) {
    testkit::ScopedSupportDir support;
    CacheWithFakes fakes;
    auto& cache = fakes.cache;
    const auto identity = flatIdentity();
    int view = 0;
    // Wanted, so stored tiles are kept; paused, so nothing is extracted.
    cache.setPaused(true);
    cache.registerView(&view, identity, 64, times({1000, 3000, 5000, 7000}));
    // Puts a finished image straight into the cache. The solid colour tells which tile a lookup
    // returned, and the side length sets how much memory it uses, regardless of the 64 px height
    // in its key.
    auto tile = [&](int64_t ms, int side, QColor color) {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(color);
        cache.storeTileForTesting(TileWant{identity, 64, ms, std::nullopt}, image);
    };
    tile(1000, 8, Qt::red);
    tile(3000, 8, Qt::blue);
    // Only 1,000 and 3,000 are stored at this point. The midpoint 2,000 is a tie and goes to the
    // earlier frame, 2,100 is closer to the later one, and times outside the range get the frame
    // at that end.
    struct Case { int64_t at; QRgb expected; } cases[] = {
        {1000, qRgb(255, 0, 0)}, {2000, qRgb(255, 0, 0)}, {2100, qRgb(0, 0, 255)}, {500, qRgb(255, 0, 0)}, {9000, qRgb(0, 0, 255)},
    };
    for (const auto& c : cases) {
        const auto image = cache.nearestFrame(identity.cacheKey(), 64, c.at);
        ASSERT_TRUE(image.has_value()) << c.at;
        EXPECT_EQ(image->pixel(0, 0), c.expected) << c.at;
    }
    // The search stays within one tile height; frames stored at 64 px don't stand in for 128 px.
    EXPECT_FALSE(cache.nearestFrame(identity.cacheKey(), 128, 1000).has_value());

    // 48 MiB: three 2048² tiles (16 MiB each) fit; a fourth evicts the least recently used.
    tile(5000, 2048, Qt::green);
    tile(7000, 2048, Qt::green);
    // Without this lookup the tile at 1,000 would be the oldest, and dropping its 256 bytes would
    // be enough to fit the budget, so the tile at 5,000 would stay.
    ASSERT_TRUE(cache.imageForTile(identity.cacheKey(), {}, 64, 1000).has_value());  // painting touches it
    // Brings the total to three times 16 MiB plus the 256 bytes of the small tile at 1,000, just
    // over 48 MiB. The oldest tile is now the one at 5,000, so that one goes.
    tile(3000, 2048, Qt::green);  // replaces the small tile at 3000
    EXPECT_FALSE(cache.hasMemoryTile(TimelineFilmstripCache::tileKey(identity.cacheKey(), {}, 64, 5000)));
    EXPECT_TRUE(cache.hasMemoryTile(TimelineFilmstripCache::tileKey(identity.cacheKey(), {}, 64, 1000)));
    EXPECT_LE(cache.memoryBytes(), TimelineFilmstripCache::memoryBudgetBytes);
    // What remains is the large tiles at 3,000 and 7,000 and the small one at 1,000. The bytes of
    // the replaced small tile must have been subtracted, or the sum would be 256 too high.
    EXPECT_EQ(cache.memoryBytes(), 2 * 2048 * 2048 * 4 + 8 * 8 * 4);
    cache.releaseView(&view);
}

TEST(TimelineFilmstripCache, PostersCountButAreNeverEvicted) {
    testkit::ScopedSupportDir support;
    CacheWithFakes fakes;
    auto& cache = fakes.cache;
    // Pausing holds back frame extraction but not posters, which still load below.
    cache.setPaused(true);
    // Four posters of 60,000 × 256, decoded at 128 px high (30,000 × 128): 61.4 MB, above the
    // budget on their own.
    constexpr int posters = 4;
    // One poster takes 15,360,000 bytes. Three stay under the 48 MiB budget of 50,331,648 bytes,
    // and the fourth goes over it.
    constexpr int64_t posterBytes = int64_t(30'000) * 128 * 4;
    std::vector<FilmstripAssetIdentity> identities;
    int views[posters];
    for (int i = 0; i < posters; ++i) {
        // A separate path for each asset gives it a cache key, and so a poster, of its own.
        auto identity = flatIdentity(support.filePath(QStringLiteral("v%1.mp4").arg(i)));
        identity.posterPath = support.filePath(QStringLiteral("poster%1.jpg").arg(i));
        ASSERT_TRUE(writeJpeg(*identity.posterPath, 60'000, 256, Qt::yellow));
        identities.push_back(identity);
        cache.registerView(&views[i], identity, 64, times({0}));
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(identities.begin(), identities.end(), [&](const auto& id) { return cache.hasPoster(id.cacheKey()); });
    }));
    EXPECT_EQ(cache.memoryBytes(), posters * posterBytes);
    // This tile is only 400 bytes, but the posters already exceed the budget and can't be evicted,
    // so there is no room for any tile.
    cache.storeTileForTesting(TileWant{identities[0], 64, 0, std::nullopt}, QImage(10, 10, QImage::Format_RGB32));
    EXPECT_EQ(cache.memoryTileCount(), 0);  // evicted at once; the posters stay
    EXPECT_EQ(cache.memoryBytes(), posters * posterBytes);
    // The poster stands in for a tile that has no frame yet.
    const auto shown = cache.imageForTile(identities[1].cacheKey(), {}, 64, 0);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->size(), QSize(30'000, 128));

    // This was the asset's only view, so its poster leaves memory together with the view, and its
    // bytes leave the count.
    cache.releaseView(&views[0]);
    EXPECT_FALSE(cache.hasPoster(identities[0].cacheKey()));
    EXPECT_EQ(cache.memoryBytes(), (posters - 1) * posterBytes);

    // A poster whose asset's last view left before it was decoded is dropped.
    auto late = flatIdentity(support.filePath("late.mp4"));
    // Reuses an existing poster file under a new asset key, so the poster itself can be decoded
    // and only the released view can keep it out.
    late.posterPath = *identities[1].posterPath;
    int lateView = 0;
    cache.registerView(&lateView, late, 64, times({0}));
    cache.releaseView(&lateView);
    // There is no condition to wait for when something must not happen, so the events run for a
    // fixed time in which the decoding can finish.
    testkit::settleEvents(50);
    EXPECT_FALSE(cache.hasPoster(late.cacheKey()));
    for (int i = 1; i < posters; ++i) cache.releaseView(&views[i]);
    EXPECT_EQ(cache.memoryBytes(), 0);
}

TEST(TimelineFilmstripCache, PausingStopsFfmpegAndResumesAfterwards) {
    testkit::ScopedSupportDir support;
    const QString clip = support.filePath("clip.mp4");
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=10:duration=3", "-pix_fmt", "yuv420p", clip}));
    auto identity = flatIdentity(clip, 3000);
    identity.fileSizeBytes = QFileInfo(clip).size();

    // An ffmpeg that takes its time: it records its process id and waits.
    const QString pidFile = support.filePath("ffmpeg.pid");
    // The shell writes its own process id before it sleeps, so a pid file with content proves that
    // the program has started. The 30 seconds are far longer than the test waits, so an early end
    // can only come from the pause.
    const QString slow = testkit::writeFakeProgram(support.filePath("slow-ffmpeg"),
                                                   QStringLiteral("echo $$ > '%1'\nsleep 30").arg(pidFile));
    TimelineFilmstripCache cache{std::make_unique<FfmpegFilmstripFrameExtractor>(), std::make_unique<NoStills>()};
    int view = 0;
    {
        // The block ends this override before the real ffmpeg is set further down.
        testkit::ScopedFfmpegBinaryPath ffmpeg(slow);
        cache.registerView(&view, identity, 64, times({0, 1000, 2000}));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(pidFile).size() > 0; }));
        const QString key = TimelineFilmstripCache::tileKey(identity.cacheKey(), {}, 64, 1000);
        EXPECT_EQ(cache.statusOf(key), TileStatus::working);
        QElapsedTimer clock;
        clock.start();
        cache.setPaused(true);
        ASSERT_TRUE(waitUntil([&] { return !cache.isPumping(); }, 3000));
        EXPECT_LT(clock.elapsed(), 1500);  // one 200 ms check and the exit; generous for a busy machine
        // Interrupted tiles go back to the queue and are not marked failed; otherwise resuming
        // would not fetch them.
        EXPECT_EQ(cache.statusOf(key), TileStatus::queued);
        EXPECT_EQ(cache.queuedKeys().size(), 3);
        QFile file(pidFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const qint64 pid = file.readAll().trimmed().toLongLong();
        // Signal 0 sends nothing and only asks whether the process exists. A process that has
        // ended but was not yet waited for still counts as existing, so this also shows that it
        // was reaped.
        EXPECT_NE(::kill(pid_t(pid), 0), 0) << "the slow ffmpeg should be gone";
    }
    testkit::ScopedFfmpegBinaryPath ffmpeg(testkit::systemFfmpegPath());
    // The view is still registered, so resuming is enough to work off the three queued tiles.
    cache.setPaused(false);
    ASSERT_TRUE(waitUntil([&] { return cache.memoryTileCount() == 3; }, 60000));
    const auto image = cache.imageForTile(identity.cacheKey(), {}, 64, 2000);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->height(), 64);
    EXPECT_EQ(image->width(), 114);  // 16:9 at 64 px, rounded to even by ffmpeg
    cache.releaseView(&view);

    // A missing source fails its batch quietly.
    TimelineFilmstripCache other{std::make_unique<FfmpegFilmstripFrameExtractor>(), std::make_unique<NoStills>()};
    const auto missing = flatIdentity(support.filePath("missing.mp4"));
    // The file is not created, so ffmpeg itself fails here. The tile must end as failed instead of
    // staying in the queue, or the wait below would time out.
    other.registerView(&view, missing, 64, times({0}));
    const QString key = TimelineFilmstripCache::tileKey(missing.cacheKey(), {}, 64, 0);
    ASSERT_TRUE(waitUntil([&] { return other.statusOf(key) == TileStatus::failed; }));
    other.releaseView(&view);
}

TEST(TimelineFilmstripCache, SphericalTilesThroughSnapshotStills) {
    testkit::ScopedSupportDir support;
    Engine engine;
    testkit::FakeHostChannel host{engine.messenger(), QStringLiteral("kestrovan/native_preview")};
    // The host writes the first still only.
    host.answers.insert(QStringLiteral("snapshotStills"), [](const MethodCall& call) {
        const auto frames = call.arguments.toMap().value("frames").toList();
        writeJpeg(frames.first().toMap().value("outputPath").toString(), 114, 64, Qt::cyan);
        // Three frames are requested but only one result comes back; the tiles without a result
        // must count as failed.
        return MethodResult::success(QVariantMap{{"results", QVariantList{true}}});
    });
    TimelineFilmstripCache cache{std::make_unique<FakeFrameExtractor>(),
                                 std::make_unique<NativeFilmstripSphericalStillExtractor>(engine.messenger())};
    const QString source = support.filePath("VID_1.insv");
    QFile(source).open(QIODevice::WriteOnly);
    auto identity = flatIdentity(source, 10'000);
    identity.spherical = FilmstripSphericalTileSpec{};
    identity.spherical->viewportKey = QStringLiteral("vp1");
    identity.spherical->calibration.radiusScale = 0.6;
    identity.spherical->lrvPath = QStringLiteral("/m/LRV_1.lrv");
    // The viewport is looked up by tile time, so a time without an entry can't be rendered and is
    // left out of the queue.
    std::map<int64_t, SphericalViewport> viewports{{0, SphericalViewport{.yawDeg = 10}}, {1000, {}}, {2000, {}}};
    int view = 0;
    cache.registerView(&view, identity, 64, times({0, 1000, 2000, 3000}), viewports);
    EXPECT_EQ(cache.queuedKeys().size(), 3);  // 3,000 ms has no viewport: nothing requested
    // The last condition makes sure that the request has reached the host before its content is
    // examined.
    ASSERT_TRUE(waitUntil([&] { return cache.queuedKeys().isEmpty() && !cache.isPumping() && !host.calls.isEmpty(); }));
    ASSERT_EQ(host.callsOf("snapshotStills").size(), 1);
    const QVariantMap request = host.callsOf("snapshotStills").first().arguments.toMap();
    EXPECT_EQ(request.value("width").toInt(), 114);
    EXPECT_EQ(request.value("height").toInt(), 64);
    EXPECT_EQ(request.value("assetId").toString(), identity.cacheKey());
    EXPECT_EQ(request.value("lrvPath").toString(), "/m/LRV_1.lrv");
    EXPECT_EQ(request.value("calibration").toMap(), identity.spherical->calibration.toMap());
    const auto frames = request.value("frames").toList();
    ASSERT_EQ(frames.size(), 3);
    // The host is told to write directly to the tile's final path, which is where the cache looks
    // for the file.
    EXPECT_EQ(frames[0].toMap().value("outputPath").toString(),
              TimelineFilmstripCache::tileFilePath(TileWant{identity, 64, 0, viewports[0]}));
    EXPECT_EQ(cache.memoryTileCount(), 1);
    EXPECT_TRUE(cache.hasMemoryTile(TimelineFilmstripCache::tileKey(identity.cacheKey(), "vp1", 64, 0)));
    EXPECT_EQ(cache.statusOf(TimelineFilmstripCache::tileKey(identity.cacheKey(), "vp1", 64, 1000)), TileStatus::failed);
    cache.releaseView(&view);
}

TEST(TimelineFilmstripCache, FirstPumpTrimsTheFolder) {
    testkit::ScopedSupportDir support;
    CacheWithFakes fakes;
    const QString folder = TimelineFilmstripCache::directory();
    QDir().mkpath(folder);
    // An old, large tile (sparse) and a file the pattern does not match.
    const QString big = folder + "/0123456789abcdef0123456789abcdef01234567.jpg";
    const QString other = folder + "/notes.jpg";
    for (const QString& path : {big, other}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Extends the file without writing data, so both files report 300 MiB while taking up
        // little disk space.
        ASSERT_TRUE(file.resize(300LL * 1024 * 1024));
        // QFile can set the time only while the file is open. Both files get the same size and
        // age, so the name alone decides which one is removed.
        file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime);
    }
    int view = 0;
    // Registering a view starts the first pump, and the trimming comes with it; nothing asks for
    // the cleanup directly.
    fakes.cache.registerView(&view, flatIdentity(support.filePath("a.mp4")), 64, times({0}));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(big); }));
    EXPECT_TRUE(QFileInfo::exists(other));
    fakes.cache.releaseView(&view);
}

}  // namespace
