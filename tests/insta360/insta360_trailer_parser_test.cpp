/*
 * Checks the reading of GPS fixes from the inst box that closes an .insv file, on files built in a
 * temporary folder. The parser first follows the directory, a record with id 0 that lists byte
 * ranges; when that yields nothing, it walks the records backward from the end of the file and
 * collects those with id 0x700. The decoded fixes are then turned into a JSON document and read
 * back as a telemetry dataset. Missing or damaged files give an empty result, while bad JSON text
 * throws.
 */
#include "app/insta360/insta360_inst_box.h"
#include "app/insta360/insta360_telemetry_extractor.h"
#include "app/insta360/insta360_trailer_parser.h"

#include "tests/support/insta360_trailer_builder.h"
#include "tests/support/mp4_box_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

class Insta360Trailer : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes) {
        // The counter gives every file of a test its own name, so a later write can't replace an
        // earlier one.
        const QString path = dir_.filePath(QStringLiteral("VID_%1.insv").arg(++count_));
        writeFile(path, bytes);
        return path;
    }
    std::vector<Insta360GpsSample> parse(const QByteArray& bytes) { return Insta360TrailerParser().parse(write(bytes)).samples; }

private:
    QTemporaryDir dir_;
    int count_ = 0;
};

TEST_F(Insta360Trailer, FindsTheInstBox) {
    const QByteArray file = insvFile({{0x700, gpsEntries({Fix{}})}});
    const auto range = findInstBox(write(file));
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->end, file.size());
    EXPECT_FALSE(findInstBox(write(box("ftyp", "isom") + box("moov", "x"))).has_value());
}

TEST_F(Insta360Trailer, RejectsABrokenTail) {
    // The intact file comes first: it shows that the record itself is good, so the empty results
    // below are due to the damaged tail.
    EXPECT_EQ(parse(insvFile({{0x700, gpsEntries({Fix{}})}})).size(), 1u);
    EXPECT_TRUE(parse(insvFile({{0x700, gpsEntries({Fix{}})}}, nullptr, 10000)).empty());  // L above the box
    EXPECT_TRUE(parse(insvFile({{0x700, gpsEntries({Fix{}})}}, nullptr, 0, QByteArray(32, 'x'))).empty());
    EXPECT_TRUE(Insta360TrailerParser().parse(QStringLiteral("/nonexistent/x.insv")).samples.empty());
    EXPECT_TRUE(parse(box("ftyp", "isom") + box("inst", "short")).empty());
}

TEST_F(Insta360Trailer, DirectoryListsTheGpsRecord) {
    // File order: GPS data (as record 5), directory; offsets are from the trailer start.
    const QByteArray gps = gpsEntries({Fix{}, Fix{.seconds = 1700000001}});
    // Two entries of 53 bytes. The sizes and offsets in the directories below depend on this
    // length.
    ASSERT_EQ(gps.size(), 106);
    // A directory entry is id, size, offset. The data sits in a record with id 5, which the
    // backward scan would not take, so both fixes can only have come through the directory, where
    // GPS has id 7.
    const auto viaDirectory = parse(insvFile({{5, gps}, {0, directory({{7, 106, 0}})}}));
    EXPECT_EQ(viaDirectory.size(), 2u);
    // Size 100 is no multiple of 53: nothing from the directory, and the backward scan finds no 0x700.
    EXPECT_TRUE(parse(insvFile({{5, gps}, {0, directory({{7, 100, 0}})}})).empty());
}

TEST_F(Insta360Trailer, BackwardScanStopsAfterTheFirstIdZeroRecord) {
    const QByteArray before = gpsEntries({Fix{.seconds = 1700000100}});
    const QByteArray after = gpsEntries({Fix{.seconds = 1700000200}});
    // Size 100 makes the directory useless, which forces the backward scan. From the end it meets
    // the later record first, then id 0, and stops before it reaches the earlier one.
    const auto samples = parse(insvFile({{0x700, before}, {0, directory({{7, 100, 0}})}, {0x700, after}}));
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].epochMs, 1700000200000LL);
    // Without any directory every 0x700 record is found.
    EXPECT_EQ(parse(insvFile({{0x700, before}, {0x123, "zz"}, {0x700, after}})).size(), 2u);
}

TEST_F(Insta360Trailer, DirectoryTakesEachByteRangeOnce) {
    std::vector<Fix> fixes;
    for (uint32_t i = 0; i < 2000; ++i) fixes.push_back(Fix{.seconds = 1700000000 + i});
    const QByteArray gps = gpsEntries(fixes);
    const uint32_t size = uint32_t(gps.size());

    // One 2,000-fix record listed 2,000 times (a file of 126 KB) gives its 2,000 fixes, not 4 million.
    const std::vector<std::array<uint32_t, 3>> looping(2000, {7, size, 0});
    const QString path = write(insvFile({{5, gps}, {0, directory(looping)}}));
    EXPECT_EQ(Insta360TrailerParser().parse(path).samples.size(), 2000u);
    const auto document = extractInsta360TelemetryJsonFromFile(path);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ((*document)["streams"]["gps"].size(), 2000u);
    // The ids come from the directory here: its 7 is reported as 0x700, once, and the data
    // record's own id 5 does not appear.
    EXPECT_EQ(Insta360TrailerParser().recordIds(path), std::vector<uint16_t>{0x700});

    struct Case {
        const char* what;
        std::vector<std::array<uint32_t, 3>> entries;
        std::size_t samples;
    };
    // The data is three fixes, bytes 0 to 159. An entry that touches a claimed range is dropped
    // whole, not trimmed: in the second case bytes 53 to 159 overlap 0 to 106, so the third fix is
    // lost and 2 remain. In the last case 0x300 claims 0 to 53, which rules out the entry for all
    // 159 bytes, and only the fix at 53 is read. Ranges that merely meet, as in the first case, do
    // not overlap.
    const std::vector<Case> cases = {
        {"two records side by side", {{7, 53, 0}, {7, 53, 53}}, 2},
        {"the second overlaps the first", {{7, 106, 0}, {7, 106, 53}}, 2},
        {"the second lies inside the first", {{7, 159, 0}, {7, 53, 53}}, 3},
        {"an entry of another id holds the range first", {{0x300, 53, 0}, {7, 159, 0}, {7, 53, 53}}, 1},
    };
    const QByteArray three = gpsEntries({Fix{.seconds = 1700000001}, Fix{.seconds = 1700000002}, Fix{.seconds = 1700000003}});
    for (const Case& c : cases) EXPECT_EQ(parse(insvFile({{5, three}, {0, directory(c.entries)}})).size(), c.samples) << c.what;
}

TEST_F(Insta360Trailer, WalksManyEmptyRecordsThroughOneOpenFile) {
    // A 1 MiB trailer of 174,762 empty records: each footer used to open the file again.
    const std::vector<TrailerRecord> empty(174'762, TrailerRecord{0x300, {}});
    const QString path = write(insvFile(empty));
    // Repeated ids are reported once.
    EXPECT_EQ(Insta360TrailerParser().recordIds(path), std::vector<uint16_t>{0x300});
    EXPECT_TRUE(Insta360TrailerParser().parse(path).samples.empty());
}

TEST_F(Insta360Trailer, DecodesEntries) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Status V, a latitude above 90 and a position that is not a number each drop the fix. A bad
    // speed, course or altitude does not, so three of the seven remain. They are given out of
    // order to show that the result is sorted by time.
    const auto samples = parse(insvFile({{0x700, gpsEntries({
        Fix{.seconds = 1700000003, .status = 'V'},
        Fix{.seconds = 1700000004, .lat = 91},
        Fix{.seconds = 1700000002, .millis = 1250, .lon = 8.5, .ew = 'W'},
        Fix{.seconds = 1700000001, .lat = -47.1, .ns = 'N', .speed = inf},
        Fix{.seconds = 1700000005, .lat = nan},
        Fix{.seconds = 1700000006, .lon = nan},
        Fix{.seconds = 1700000007, .course = nan, .altitude = inf},
    })}}));
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].epochMs, 1700000001000LL);
    // N leaves the sign as stored, so a negative latitude stays negative. W turns 8.5 into -8.5.
    EXPECT_EQ(samples[0].latitude, -47.1);
    // Of the 1250 in the milliseconds field only 250 is added to the second.
    EXPECT_EQ(samples[1].epochMs, 1700000002250LL);
    EXPECT_EQ(samples[1].longitude, -8.5);

    const auto doc = insta360SamplesToTelemetryJson(samples, 0);
    const auto& gps = doc["streams"]["gps"];
    // cts counts from the first fix, while date keeps the absolute time in milliseconds.
    EXPECT_EQ(gps[0]["cts"].get<double>(), 0.0);
    // JSON has no infinity or NaN, so such values have to be replaced before the document is
    // written.
    EXPECT_EQ(gps[0]["value"][3].get<double>(), 0.0);  // infinite speed
    EXPECT_EQ(gps[2]["value"][2].get<double>(), 0.0);  // infinite altitude
    EXPECT_EQ(gps[2]["value"][4].get<double>(), 0.0);  // course not a number
    EXPECT_EQ(gps[1]["date"].get<double>(), 1700000002250.0);
    // No fix lands at (0, 0) once written and read back.
    const auto dataset = TelemetryDataset::fromJson(nlohmann::ordered_json::parse(doc.dump()));
    for (const auto& s : dataset.gps) EXPECT_FALSE(s.value[0] == 0 && s.value[1] == 0);
}

TEST_F(Insta360Trailer, DocumentFromAFile) {
    const auto doc = extractInsta360TelemetryJsonFromFile(
        write(insvFile({{0x700, gpsEntries({Fix{}, Fix{.seconds = 1700000090, .millis = 500}})}})));
    ASSERT_TRUE(doc.has_value());
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc->items()) keys.push_back(k);
    // Compares the order of the keys too; sorted by name, source would come first.
    EXPECT_EQ(keys, (std::vector<std::string>{"video", "streams", "source"}));
    // Seconds from the first fix to the last: 1700000090.5 less 1700000000.
    EXPECT_EQ((*doc)["video"]["duration"].get<double>(), 90.5);
    EXPECT_EQ((*doc)["video"]["frameRate"].get<double>(), 59.94);
    EXPECT_EQ((*doc)["source"], "insta360_embedded");
    EXPECT_FALSE(extractInsta360TelemetryJsonFromFile(write(insvFile({{0x700, gpsEntries({Fix{.status = 'V'}})}}))));
    EXPECT_FALSE(extractInsta360TelemetryJsonFromFile(QStringLiteral("/nonexistent/x.insv")));

    const auto dataset = parseInsta360TelemetryDatasetFromJsonString(QByteArray::fromStdString(doc->dump()));
    EXPECT_EQ(dataset.gps.size(), 2u);
    EXPECT_TRUE(gpsSamplesCarryCourse(dataset));
    // Valid JSON that is not an object gets the parser's own message, which EXPECT_THROW could not
    // compare. Text that is not JSON at all lets the library's parse_error through.
    try {
        parseInsta360TelemetryDatasetFromJsonString("[1, 2]");
        // Reached only if nothing was thrown. It records the failure without throwing, so the
        // handler below does not see it.
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Invalid Insta360 telemetry JSON payload.");
    }
    EXPECT_THROW(parseInsta360TelemetryDatasetFromJsonString("{oops"), nlohmann::ordered_json::parse_error);
}

}  // namespace
