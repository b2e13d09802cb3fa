/*
 * Exercises the fetching of map tiles over HTTP and the disk cache laid over it, from the
 * request's address and bearer to the file left on disk. Several tests share TileServer, which
 * wires a test server, an account, a usage log and the two sources together: a test signs in, sets
 * a fault rule, fetches, and reads back what the server and the log recorded. A failed fetch gives
 * no bytes rather than an error, so the logged status and the count of requests tell failures
 * apart. The disk source asks the server when it has no usable file.
 */
#include "app/map/map_api_usage_logger.h"
#include "app/map/map_tile_source.h"

#include "app/account/billing_state.h"
#include "app/util/durable_files.h"
#include "tests/support/await_task.h"
#include "tests/support/painted_images.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/stalling_http_server.h"
#include "tests/support/standin_server.h"
#include "tests/support/stored_session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;
using testkit::awaitTask;

const MapTileCoord kTile{QStringLiteral("streets"), 15, 5371, 12400, 2};

// The stand-in signed in through a real account state, a tile source on it, and a log of its own.
struct TileServer {
    // The server must be running before its base URL is handed to the account. The HTTP source
    // reads address and token through a callback, so a later sign-in reaches it. The callbacks
    // capture this, so the object must stay where it was built.
    TileServer() {
        password = server.addUser(email);
        EXPECT_TRUE(server.start());
        account = std::make_unique<BillingState>(
            &analytics, BillingState::Services{.store = std::make_shared<testkit::MemoryCredentialStore>(),
                                               .supportDirectory = support.path(), .serverBaseUrl = server.baseUrl()});
        logger = std::make_unique<MapApiUsageLogger>(support.filePath("logs/map_api_usage.jsonl"));
        http = std::make_shared<HttpMapTileSource>(
            [this]() -> MapTileCredentials { return {account->serverBaseUrl(), account->accessToken()}; },
            [this]() -> QCoro::Task<void> {
                // Counted before the renewal is awaited, so one that fails counts too.
                ++refreshes;
                QCoro::Task<void> renewing = account->renewSession();
                co_await renewing;
            },
            logger.get());
        disk = std::make_shared<DiskCachedMapTileSource>(http, support.filePath("map_cache"));
    }
    bool signIn() { return awaitTask(account->signIn(email, password)); }
    // Keeps just the tile requests, in the order recorded, so that other calls to the server do
    // not disturb the counts.
    std::vector<Json> tileRequests() const {
        std::vector<Json> tiles;
        for (const Json& line : server.readJsonLines("requests.jsonl"))
            if (line.value("target", std::string()).starts_with("/api/desktop/maptiler/tile")) tiles.push_back(line);
        return tiles;
    }
    std::vector<Json> logLines() {
        // The logger writes in the background. An empty queue alone is not enough, as the last
        // lines may still be on their way to the file.
        EXPECT_TRUE(testkit::waitUntil([this] { return !logger->isWriting() && logger->queuedLines() == 0; }));
        std::vector<Json> lines;
        QFile file(logger->logFilePath());
        if (!file.open(QIODevice::ReadOnly)) return lines;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty()) lines.push_back(Json::parse(line.toStdString()));
        return lines;
    }
    // Replaces the whole rule set; a null rule leaves an empty one, which turns faults off. Rules
    // are bound to the tile address, so sign-in and renewal keep working while tiles fail.
    void fault(Json rule) {
        Json rules = Json::array();
        if (!rule.is_null()) {
            rule["method"] = "GET";
            rule["path"] = "/api/desktop/maptiler/tile";
            rules.push_back(rule);
        }
        server.writeFaults(rules);
    }

    // Members are destroyed in reverse order: the sources before the logger and account they use,
    // the account before the analytics it points to, and the temporary folder last.
    testkit::ScopedSupportDir support;
    testkit::StandinServer server;
    QString email = QStringLiteral("mapper@example.com");
    QString password;
    testkit::RecordingAnalytics analytics;
    std::unique_ptr<BillingState> account;
    std::unique_ptr<MapApiUsageLogger> logger;
    std::shared_ptr<HttpMapTileSource> http;
    std::shared_ptr<DiskCachedMapTileSource> disk;
    int refreshes = 0;
};

// The picture is 256 pixels wide though kTile asks for scale 2: either tile size is accepted
// whatever the scale.
QByteArray encodedTile(const char* format, QColor color) { return testkit::encodedColorImage(color, 256, format); }

// Hidden files are listed too, so that a leftover temporary file cannot go unseen.
QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

// A tile is a picture of 256 or 512 pixels square in a file of a few megabytes: a small file that
// declares (or decodes to) a large picture, an odd size, or a huge file is no tile, and is refused
// from its header without being decoded.
TEST(MapTileImages, OnlyTilesOf256Or512PixelsSquareWithinTheCapAreAccepted) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool tile;
    };
    // Decoded at four bytes a pixel, 60000 × 60000 would take 14.4 GB. 256 × 512 has two allowed
    // sides yet is not square, and the 5 MB file is a whole picture refused for its length.
    const Case cases[] = {
        {"256 PNG", testkit::encodedColorImage(Qt::green, 256), true},
        {"512 PNG", testkit::encodedColorImage(Qt::green, 512), true},
        {"256 JPEG", testkit::encodedColorImage(Qt::green, 256, "JPEG"), true},
        {"300 PNG", testkit::encodedColorImage(Qt::green, 300), false},
        {"2048 PNG", testkit::encodedColorImage(Qt::green, 2048), false},  // 16 MiB of pixels from a few kilobytes
        {"declares 60000 square", testkit::pngDeclaringSize(60000, 60000), false},
        {"declares 256 × 512", testkit::pngDeclaringSize(256, 512), false},
        {"5 MB", testkit::paddedWholePng(5 * 1024 * 1024), false},
        {"empty", QByteArray(), false},
    };
    for (const Case& c : cases) {
        // The header check, the whole-file check and the decoder have to agree on each case, so
        // that none of them accepts what another refuses.
        EXPECT_EQ(hasMapTileHeader(c.bytes), c.tile) << c.name;
        EXPECT_EQ(isWholeMapTile(c.bytes), c.tile) << c.name;
        const QImage image = decodeTileImage(c.bytes);
        EXPECT_EQ(!image.isNull(), c.tile) << c.name;
        if (c.tile) EXPECT_TRUE(image.width() == 256 || image.width() == 512) << c.name;
    }
}

// Upstream tiles answered by the test.
class AnsweringTiles final : public MapTileSource {
public:
    QCoro::Task<std::optional<QByteArray>> fetch(MapTileCoord) override {
        ++fetches;
        co_return answer;
    }
    std::optional<QByteArray> answer;
    int fetches = 0;
};

// A cached tile file of gigabytes (here five megabytes past the cap) that passes the whole-file check
// is never read whole: it is dropped and fetched again; a fetched tile that is no tile is not stored.
TEST(DiskCachedMapTileSource, FilesAndAnswersBeyondATilesSizeAreRefused) {
    testkit::ScopedSupportDir support;
    auto upstream = std::make_shared<AnsweringTiles>();
    const QByteArray good = testkit::encodedColorImage(Qt::blue, 256);
    upstream->answer = good;
    DiskCachedMapTileSource disk(upstream, support.filePath("map_cache"));
    const QString file = disk.fileFor(kTile);
    // Nothing has been fetched yet, so the cache folder has to be made before a file can be
    // planted in it.
    createFolders(support.filePath("map_cache"));
    writeFileDurably(file, testkit::paddedWholePng(kMaxMapTileBytes + 5 * 1024 * 1024));
    EXPECT_EQ(awaitTask(disk.fetch(kTile)), good);
    EXPECT_EQ(upstream->fetches, 1);
    EXPECT_EQ(readWholeFile(file), good);

    for (const QByteArray& hostile : {testkit::encodedColorImage(Qt::red, 2048), testkit::pngDeclaringSize(60000, 60000)}) {
        // With the good tile still on disk, the fetch would be served from there and would not see
        // the oversized answer.
        QFile::remove(file);
        upstream->answer = hostile;
        EXPECT_FALSE(awaitTask(disk.fetch(kTile)));
        EXPECT_FALSE(QFile::exists(file));
    }
}

// A tile trickled a byte at a time (the idle limit restarts on every byte) or sent without end holds
// its fetch slot no longer than the whole exchange's limit.
TEST(HttpMapTileSource, TricklingAndEndlessAnswersEndWithNone) {
    using Mode = testkit::StallingHttpServer::Mode;
    for (Mode mode : {Mode::trickle, Mode::endless, Mode::announcesHuge}) {
        testkit::StallingHttpServer server(mode, 100);
        testkit::ScopedSupportDir support;
        MapApiUsageLogger logger(support.filePath("logs/map_api_usage.jsonl"));
        const QString base = server.baseUrl();
        HttpMapTileSource http([base] { return MapTileCredentials{base, QStringLiteral("t")}; },
                               []() -> QCoro::Task<void> { co_return; }, &logger);
        // The idle limit is longer than the whole limit, so an answer that keeps sending bytes can
        // be ended by the whole limit alone.
        http.setTimeout(std::chrono::milliseconds(5000));
        http.setWholeLimit(std::chrono::milliseconds(1000));
        const qint64 peakBefore = testkit::peakResidentBytes();
        // fetchOnce makes a single exchange and gives its status next to the bytes; 0 stands for
        // an exchange that did not complete.
        const MapTileAnswer answer = awaitTask(http.fetchOnce(kTile, http.credentials()));
        EXPECT_FALSE(answer.bytes) << int(mode);
        EXPECT_EQ(answer.status, 0) << int(mode);
        // An endless or huge body must not be gathered up first and refused afterwards. A peak
        // does not fall again, so the starting value is taken anew for each mode.
        EXPECT_LT(testkit::peakResidentBytes() - peakBefore, 256 * 1024 * 1024) << int(mode);
    }
}

TEST(HttpMapTileSource, AddressHasOneSlashAndTheTilesQuery) {
    for (const char* base : {"http://127.0.0.1:9", "http://127.0.0.1:9/"})
        EXPECT_EQ(HttpMapTileSource::tileAddress(QString::fromLatin1(base), kTile),
                  "http://127.0.0.1:9/api/desktop/maptiler/tile?style=streets&z=15&x=5371&y=12400&scale=2");
    // An unescaped & in the style would start a new query parameter and cut the style to "a b".
    EXPECT_EQ(HttpMapTileSource::tileAddress("http://h", {QStringLiteral("a b&c"), 1, 0, 0, 1}),
              "http://h/api/desktop/maptiler/tile?style=a%20b%26c&z=1&x=0&y=0&scale=1");
}

TEST(HttpMapTileSource, SignedInFetchesTheServersTilesWithTheBearerAndLogsThem) {
    TileServer s;
    ASSERT_TRUE(s.signIn());
    for (int scale : {1, 2}) {
        const auto bytes = awaitTask(s.http->fetch({QStringLiteral("streets"), 15, 5371, 12400, scale}));
        ASSERT_TRUE(bytes);
        EXPECT_EQ(decodeTileImage(*bytes).width(), 256 * scale);
    }
    const auto requests = s.tileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["target"], "/api/desktop/maptiler/tile?style=streets&z=15&x=5371&y=12400&scale=2");
    // The server records the first 12 hex digits of the token's SHA-256 in place of the token, so
    // the same digest is built here.
    const QByteArray digest =
        QCryptographicHash::hash(s.account->accessToken()->toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    EXPECT_EQ(requests[1]["headers"]["authorization"], "Bearer " + digest.toStdString());

    const auto lines = s.logLines();
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> keys;
    // ordered_json keeps keys in the order of the file, so comparing this list pins their order as
    // well as their names.
    for (const auto& [key, value] : lines[1].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ts", "type", "coord", "status", "bytes", "sessionAttempts",
                                              "sessionSuccesses", "sessionDroppedEvents"}));
    EXPECT_EQ(lines[1]["type"], "map_tile_api_request");
    EXPECT_EQ(lines[1]["coord"].dump(), R"({"style":"streets","z":15,"x":5371,"y":12400,"scale":2})");
    EXPECT_EQ(lines[1]["status"], 200);
    EXPECT_GT(lines[1]["bytes"].get<int>(), 0);
    EXPECT_EQ(lines[1]["sessionAttempts"], 2);
    EXPECT_EQ(lines[1]["sessionSuccesses"], 2);
    EXPECT_EQ(lines[1]["sessionDroppedEvents"], 0);
    EXPECT_TRUE(QString::fromStdString(lines[1]["ts"].get<std::string>()).endsWith('Z'));
}

// Requests add up as 1 signed out, then 2 for a 401 with a renewal and a retry that succeeds, then
// 2 for a 401 whose retry is refused too: 1 + 2 + 2 = 5. The second 401 in a row brings no further
// renewal, so refreshes ends at 2.
TEST(HttpMapTileSource, UnauthorisedAnswersRenewOnceAndOnlyWithAToken) {
    TileServer s;
    // Signed out: no header, a 401, no renewal.
    EXPECT_FALSE(awaitTask(s.http->fetch(kTile)));
    EXPECT_EQ(s.refreshes, 0);
    auto requests = s.tileRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0]["headers"].contains("authorization"));

    ASSERT_TRUE(s.signIn());
    s.fault(Json{{"name", "stale"}, {"status", 401}, {"times", 1}, {"body", "{\"error\":\"expired\"}"}});
    EXPECT_TRUE(awaitTask(s.http->fetch(kTile)));
    EXPECT_EQ(s.refreshes, 1);
    EXPECT_EQ(s.tileRequests().size(), 3u);

    s.fault(Json{{"name", "refused"}, {"status", 401}, {"times", 2}, {"body", "{}"}});
    EXPECT_FALSE(awaitTask(s.http->fetch(kTile)));
    EXPECT_EQ(s.refreshes, 2);
    EXPECT_EQ(s.tileRequests().size(), 5u);
    const auto lines = s.logLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3]["status"], 401);
    EXPECT_EQ(lines[4]["status"], 401);
    EXPECT_EQ(lines[4]["bytes"], 0);
}

TEST(HttpMapTileSource, ARenewalThatFailsUnexpectedlyGivesNone) {
    TileServer s;
    ASSERT_TRUE(s.signIn());
    s.fault(Json{{"name", "stale"}, {"status", 401}, {"times", 1}, {"body", "{}"}});
    auto failing = std::make_shared<HttpMapTileSource>(
        [&s]() -> MapTileCredentials { return {s.account->serverBaseUrl(), s.account->accessToken()}; },
        []() -> QCoro::Task<void> {
            // The co_return below is not reached but makes the lambda a coroutine, so the
            // exception surfaces where the task is awaited and not at the call itself.
            throw std::runtime_error("keychain gone");
            co_return;
        },
        s.logger.get());
    EXPECT_FALSE(awaitTask(failing->fetch(kTile)));
    // Without a renewed token the request is not sent a second time.
    EXPECT_EQ(s.tileRequests().size(), 1u);
}

TEST(DiskCachedMapTileSource, KeepsOnlyWholeImagesAndServesThemFromDisk) {
    TileServer s;
    ASSERT_TRUE(s.signIn());
    const QString file = s.disk->fileFor(kTile);
    EXPECT_EQ(file, s.support.filePath("map_cache/") + mapTileFileName(kTile));

    struct Case {
        const char* name;
        Json fault;
        int loggedStatus;
    };
    const QByteArray png = encodedTile("PNG", Qt::green);
    // The status logged is that of the exchange, not a verdict on the tile: HTML and half a PNG
    // are logged as 200 yet give no tile. An answer cut off after 100 bytes is logged as 0.
    const Case failures[] = {
        {"404", Json{{"status", 404}, {"body", "missing"}}, 404},
        {"html", Json{{"status", 200}, {"headers", {{"content-type", "text/html"}}}, {"body", "<html>oops</html>"}}, 200},
        {"truncated png", Json{{"status", 200}, {"bodyBase64", png.left(png.size() / 2).toBase64().toStdString()}}, 200},
        {"cut short", Json{{"passThrough", true}, {"cutAfterBytes", 100}}, 0},
    };
    for (const Case& c : failures) {
        Json rule = c.fault;
        rule["name"] = c.name;
        rule["times"] = 1;
        s.fault(rule);
        EXPECT_FALSE(awaitTask(s.disk->fetch(kTile))) << c.name;
        EXPECT_FALSE(QFile::exists(file)) << c.name;
        EXPECT_EQ(s.logLines().back()["status"], c.loggedStatus) << c.name;
        if (c.loggedStatus != 200) EXPECT_EQ(s.logLines().back()["bytes"], 0) << c.name;
    }

    // A JPEG answer is a tile like any other; once on disk it is served without a request or a log line.
    const QByteArray jpeg = encodedTile("JPEG", Qt::red);
    s.fault(Json{{"name", "jpeg"}, {"times", 1}, {"status", 200}, {"bodyBase64", jpeg.toBase64().toStdString()}});
    const auto fetched = awaitTask(s.disk->fetch(kTile));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(*fetched, jpeg);
    EXPECT_EQ(readWholeFile(file), jpeg);
    const auto requestsBefore = s.tileRequests().size();
    const auto linesBefore = s.logLines().size();
    EXPECT_EQ(awaitTask(s.disk->fetch(kTile)), jpeg);
    EXPECT_EQ(s.tileRequests().size(), requestsBefore);
    EXPECT_EQ(s.logLines().size(), linesBefore);

    // A cached file cut short is fetched again and replaced.
    writeFileDurably(file, jpeg.left(jpeg.size() / 3));
    // Clears the rules, so the answer is now the server's own tile. That is why the file is
    // compared with what this fetch returned and not with the JPEG.
    s.fault(Json());
    const auto refetched = awaitTask(s.disk->fetch(kTile));
    ASSERT_TRUE(refetched);
    EXPECT_EQ(s.tileRequests().size(), requestsBefore + 1);
    EXPECT_EQ(readWholeFile(file), *refetched);
    EXPECT_FALSE(decodeTileImage(readWholeFile(file)).isNull());
    EXPECT_EQ(filesIn(s.support.filePath("map_cache")), QStringList{mapTileFileName(kTile)});  // no ".tmp" left
}

TEST(HttpMapTileSource, AStalledAnswerEndsWithNoneAndStatusZero) {
    TileServer s;
    ASSERT_TRUE(s.signIn());
    s.fault(Json{{"name", "stall"}, {"noAnswer", true}, {"times", 1}});
    s.http->setTimeout(std::chrono::milliseconds(400));
    EXPECT_FALSE(awaitTask(s.disk->fetch(kTile)));
    EXPECT_EQ(s.logLines().back()["status"], 0);
    EXPECT_EQ(s.logLines().back()["bytes"], 0);
    EXPECT_FALSE(QFile::exists(s.disk->fileFor(kTile)));

    // Nobody listening at all.
    s.server.stop();
    EXPECT_FALSE(awaitTask(s.disk->fetch(kTile)));
    EXPECT_EQ(s.logLines().back()["status"], 0);
}

// A tile answer that goes silent after its head ends at the idle limit; a server silent or gone marks
// the source as out of reach (for the map to say so), and the next answer clears it.
TEST(HttpMapTileSource, ASilentOrGoneServerIsOutOfReachUntilItAnswers) {
    TileServer s;
    ASSERT_TRUE(s.signIn());
    s.http->setTimeout(std::chrono::milliseconds(1000));
    // Far above the idle limit, so the end seen below must come from the second of silence after
    // the head.
    s.http->setWholeLimit(std::chrono::milliseconds(60'000));
    s.fault(Json{{"name", "silent after the head"}, {"times", 1}, {"headers", {{"content-type", "image/png"}}},
                 {"chunks", Json::array({Json{{"data", "PNG"}, {"delayMs", 60'000}}})}});
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(awaitTask(s.disk->fetch(kTile)));
    EXPECT_LT(clock.elapsed(), 1000 + 2000);
    EXPECT_TRUE(s.disk->serverUnreachable());
    // The tiles asked for right after it are not each sent to wait out the idle limit again.
    clock.restart();
    // Tile x + 2 is not on disk, so it would need the server; ending within 500 ms, half the idle
    // limit, shows that it was turned away without waiting.
    EXPECT_FALSE(awaitTask(s.disk->fetch({kTile.style, kTile.z, kTile.x + 2, kTile.y, kTile.scale})));
    EXPECT_LT(clock.elapsed(), 500);

    s.fault(nullptr);
    // Waits out the hold after which the server is tried again, with 100 ms to spare.
    QTest::qWait(int(HttpMapTileSource::kUnreachableHold.count()) + 100);
    EXPECT_TRUE(awaitTask(s.disk->fetch(kTile)));
    EXPECT_FALSE(s.disk->serverUnreachable());

    s.server.stop();
    // kTile is on disk by now and would be answered without the server, hence another tile.
    EXPECT_FALSE(awaitTask(s.disk->fetch({kTile.style, kTile.z, kTile.x + 1, kTile.y, kTile.scale})));
    EXPECT_TRUE(s.disk->serverUnreachable());
}

}  // namespace
}  // namespace kestrovan
