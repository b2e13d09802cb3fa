/*
 * Checks a logger that queues one JSON line per tile request, writes the lines in batches from the
 * event loop and counts what it has to drop. The tests log requests, wait until queue and writer
 * are both idle, and only then read the file back, since a line still waiting is not on disk yet.
 * The rotation test calls the batch writer directly instead, which makes the size limit checkable
 * to the byte without any waiting.
 */
#include "app/map/map_api_usage_logger.h"

#include "app/util/durable_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

const MapTileCoord kLoggedTile{QStringLiteral("streets"), 15, 5371, 12400, 2};

// Both conditions are needed: the queue can already be empty while its last batch is still being
// written.
bool drained(const MapApiUsageLogger& logger) {
    return testkit::waitUntil([&logger] { return !logger.isWriting() && logger.queuedLines() == 0; });
}

// A file that cannot be opened gives an empty list, so the caller's size check fails instead of
// this helper. The piece after the final newline is empty and is skipped, as it would not parse.
std::vector<Json> jsonLines(const QString& path) {
    std::vector<Json> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty()) lines.push_back(Json::parse(line.toStdString()));
    return lines;
}

TEST(MapApiUsageLogger, AFullQueuePushesOutTheOldestAndCountsIt) {
    testkit::ScopedSupportDir support;
    MapApiUsageLogger logger(support.filePath("logs/map_api_usage.jsonl"));
    // No event loop runs in between, as with a disk that does not keep up.
    for (int i = 0; i < 257; ++i) logger.logTileRequest(i, kLoggedTile, i == 0 ? 404 : 200);
    EXPECT_EQ(logger.queuedLines(), 256);
    EXPECT_EQ(logger.dropped(), 1);
    ASSERT_TRUE(drained(logger));
    // Logged after the drain, so this line carries the totals: 257 + 1 attempts, and 256
    // successes, because neither the 404 nor this status 0 counts as one. The file holds the 256
    // lines that survived plus this one.
    logger.logTileRequest(7, kLoggedTile, 0);
    ASSERT_TRUE(drained(logger));
    const auto lines = jsonLines(logger.logFilePath());
    ASSERT_EQ(lines.size(), 257u);
    EXPECT_EQ(lines.front()["bytes"], 1);  // the first line went
    EXPECT_EQ(lines.back()["sessionDroppedEvents"], 1);
    EXPECT_EQ(lines.back()["sessionAttempts"], 258);
    EXPECT_EQ(lines.back()["sessionSuccesses"], 256);
    EXPECT_EQ(lines.back()["status"], 0);
}

TEST(MapApiUsageLogger, OverlongLinesAndFailedWritesAreDroppedAndCounted) {
    testkit::ScopedSupportDir support;
    MapApiUsageLogger logger(support.filePath("logs/map_api_usage.jsonl"));
    // The 9000-character style makes the line too long by itself, so it is counted at once and
    // never enters the queue.
    logger.logTileRequest(1, {QString(9000, QLatin1Char('s')), 1, 0, 0, 1}, 200);
    EXPECT_EQ(logger.queuedLines(), 0);
    EXPECT_EQ(logger.dropped(), 1);

    // The log folder cannot be made: a plain file stands where it should be.
    writeFileDurably(support.filePath("blocked"), "x");
    MapApiUsageLogger blocked(support.filePath("blocked/map_api_usage.jsonl"));
    blocked.logTileRequest(1, kLoggedTile, 200);
    blocked.logTileRequest(1, kLoggedTile, 200);
    // Failed lines leave the queue as well; otherwise this wait would not end.
    ASSERT_TRUE(drained(blocked));
    EXPECT_EQ(blocked.dropped(), 2);
}

TEST(MapApiUsageLogger, RotatesBeforeALineThatWouldPassFiveMebibytes) {
    testkit::ScopedSupportDir support;
    const QString path = support.filePath("map_api_usage.jsonl");
    MapApiUsageLogger logger(path);
    // The limit is 5 × 1048576 = 5242880 bytes. The first 500-byte line brings the file to 5242500
    // and still fits; the second would make 5243000, so the file moves to ".1" and that line
    // starts a new one.
    writeFileDurably(path, QByteArray(5'242'000, 'a'));
    const QByteArray first = QByteArray(499, '1') + '\n', second = QByteArray(499, '2') + '\n';
    logger.writeBatch({first, second});
    EXPECT_EQ(fileSizeOrMinusOne(path + ".1"), 5'242'500);
    EXPECT_TRUE(readWholeFile(path + ".1").endsWith(first));
    EXPECT_EQ(readWholeFile(path), second);

    // Later rotations keep ".1" and ".2" only.
    for (char fill : {'b', 'c'}) {
        writeFileDurably(path, QByteArray(5'242'800, fill));
        // 5242800 + 500 passes the limit, so each round rotates: 'b' goes to ".1", then 'c' takes
        // its place and pushes 'b' to ".2", where the older 'a' file is lost.
        logger.writeBatch({second});
    }
    EXPECT_TRUE(readWholeFile(path + ".1").startsWith('c'));
    EXPECT_TRUE(readWholeFile(path + ".2").startsWith('b'));
    EXPECT_FALSE(QFile::exists(path + ".3"));

    // A log already over the limit is emptied, and rotated files over it are deleted.
    writeFileDurably(path, QByteArray(5'242'881, 'd'));
    writeFileDurably(path + ".2", QByteArray(5'242'881, 'e'));
    logger.writeBatch({first});
    EXPECT_EQ(readWholeFile(path), first);
    EXPECT_FALSE(QFile::exists(path + ".2"));
}

}  // namespace
}  // namespace kestrovan
