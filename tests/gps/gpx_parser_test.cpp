/*
 * Checks how GPX text becomes time-sorted points, bounds and a telemetry document, how a track
 * file gets its key, and which tracks are found beside a recording. The parser tests pass literal
 * text to GpxParser::parse and read the result or the JSON made from it. The scanning reader is
 * also held to a pattern-based reference kept here, and to huge unclosed input. One key test and
 * the sidecar test write real files into a temporary directory, because file times and
 * neighbouring names are what they depend on.
 */
#include "app/gps/gpx_parser.h"
#include "app/insta360/insta360_companion_files.h"
#include "app/telemetry/telemetry_cache.h"
#include "app/telemetry/telemetry_series.h"

#include "tests/support/mp4_box_builder.h"
#include "tests/support/qt_printers.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <tuple>
#include <nlohmann/json.hpp>

using namespace kestrovan;
using json = nlohmann::ordered_json;

namespace {

constexpr int64_t kNoonUtc = 1714564800000;  // 2024-05-01T12:00:00Z

TEST(GpxParser, ReadsPrefixedUpperCaseAndQuotedPointsSortedByTime) {
    const QString text = QStringLiteral(R"(<?xml version="1.0"?>
<gpx:gpx xmlns:gpx="http://www.topografix.com/GPX/1/1" creator="Tom &amp;amp; Jerry">
 <gpx:trk><gpx:trkseg>
  <gpx:trkpt lat='47.2' lon='8.6'><gpx:ele>410</gpx:ele><gpx:time>2024-05-01T14:00:02+02:00</gpx:time><gpx:speed>4.5</gpx:speed></gpx:trkpt>
  <TRKPT LAT="47.1" LON="8.5"><TIME>2024-05-01T12:00:00Z</TIME></TRKPT>
  <trkpt lat="47.3" lon="8.7"><timestamp>2024-05-01T12:00:09Z</timestamp></trkpt>
  <trkpt lat="x" lon="8.7"><time>2024-05-01T12:00:05Z</time></trkpt>
  <trkpt lat="47.4" lon="8.7"><time>not a time</time></trkpt>
 </gpx:trkseg></gpx:trk>
</gpx:gpx>)");
    const GpxParseResult result = GpxParser::parse(text);
    // Two of five points are kept. The others have a timestamp element in place of time, a
    // latitude that is no number, and a time that cannot be read.
    ASSERT_EQ(result.points.size(), 2u);
    // The earliest point stands second in the text, so this holds only after sorting.
    EXPECT_EQ(result.firstTimestampMs(), kNoonUtc);
    EXPECT_EQ(result.points[0].latitude, 47.1);
    EXPECT_FALSE(result.points[0].elevation.has_value());
    // +02:00 and Z name the same instant scale: 14:00:02+02:00 is 12:00:02Z.
    EXPECT_EQ(result.points[1].timestampMs, kNoonUtc + 2000);
    EXPECT_EQ(result.points[1].elevation, 410.0);
    EXPECT_EQ(result.points[1].speed, 4.5);
    // Entities are decoded once: the escaped ampersand is not decoded a second time into a bare
    // one.
    EXPECT_EQ(result.creator, QStringLiteral("Tom &amp; Jerry"));
    EXPECT_EQ(result.durationMs(), 2000.0);
    EXPECT_EQ(result.minLat, 47.1);
    // There is no bounds element, so the limits come from the kept points. Longitude 8.7 occurs on
    // dropped points alone and must not count.
    EXPECT_EQ(result.maxLon, 8.6);
}

TEST(GpxParser, BoundsComeFromTheElementWhenNumericElseFromThePoints) {
    const QString text = QStringLiteral(R"(<gpx><metadata><bounds minlat="abc" minlon="1.5" maxlat="50" maxlon="9"/></metadata>
<trkpt lat="47.1" lon="8.5"><time>2024-05-01T12:00:00Z</time></trkpt>
<trkpt lat="47.3" lon="8.7"><time>2024-05-01T12:00:01Z</time></trkpt></gpx>)");
    const auto result = GpxParser::parse(text);
    // Each limit falls back by itself: the unreadable minlat is replaced by the lowest point
    // latitude, while the other three keep the element's values although the points span less.
    EXPECT_EQ(result.minLat, 47.1);
    EXPECT_EQ(result.minLon, 1.5);
    EXPECT_EQ(result.maxLat, 50.0);
    EXPECT_EQ(result.maxLon, 9.0);
}

TEST(GpxParser, TextThatIsNotGpxGivesNoPointsAndNoBounds) {
    const auto result = GpxParser::parse(QStringLiteral("{\"not\": \"gpx\"}"));
    EXPECT_TRUE(result.points.empty());
    EXPECT_FALSE(result.minLat.has_value());
    EXPECT_FALSE(result.firstTimestampMs().has_value());
    // Comparing the dumped text fixes key order and number types as well. Without points the
    // duration is the integer 0, whereas a single point gives a floating 0.0, as
    // SinglePointHasNoDuration checks.
    EXPECT_EQ(result.toTelemetryJson().dump(), R"({"video":{"duration":0,"frameRate":30.0},"streams":{"gps":[]}})");
}

TEST(GpxParser, TelemetryDocumentDerivesMissingSpeedAndElevation) {
    const QString text = QStringLiteral(R"(<gpx>
<trkpt lat="47.0" lon="8.0"><time>2024-05-01T12:00:00Z</time></trkpt>
<trkpt lat="47.001" lon="8.0"><ele>500</ele><time>2024-05-01T12:00:02Z</time></trkpt>
<trkpt lat="47.002" lon="8.0"><time>2024-05-01T12:00:02Z</time></trkpt>
<trkpt lat="47.003" lon="8.0"><time>2024-05-01T12:00:04Z</time><speed>7</speed></trkpt>
</gpx>)");
    const json doc = GpxParser::parse(text).toTelemetryJson();
    // The document is an ordered_json, so the first key is the one inserted first.
    EXPECT_EQ(doc.begin().key(), "video");
    // The duration is in seconds, while cts and date below are in milliseconds.
    EXPECT_DOUBLE_EQ(doc["video"]["duration"].get<double>(), 4.0);
    EXPECT_TRUE(doc["video"]["frameRate"].is_number_float());
    const json& gps = doc["streams"]["gps"];
    ASSERT_EQ(gps.size(), 4u);
    // In each value array index 2 is the elevation and index 3 the speed. A step of 0.001 degrees
    // of latitude is about 111 m, so over 2 s the derived speed is about 55.6 m/s.
    const double step = haversineMeters(47.0, 8.0, 47.001, 8.0);
    // The first point takes its speed from the second.
    EXPECT_NEAR(gps[0]["value"][3].get<double>(), step / 2.0, 1e-9);
    // A missing elevation becomes 0; it is not borrowed from the next point, which has 500.
    EXPECT_EQ(gps[0]["value"][2].get<double>(), 0.0);
    EXPECT_NEAR(gps[1]["value"][3].get<double>(), step / 2.0, 1e-9);
    EXPECT_EQ(gps[1]["value"][2].get<double>(), 500.0);
    // The third shares its time with the second: no speed can be derived.
    EXPECT_EQ(gps[2]["value"][3].get<double>(), 0.0);
    // A speed given in the file wins over the derived one, which would be about 55.6 here as well.
    EXPECT_EQ(gps[3]["value"][3].get<double>(), 7.0);
    EXPECT_TRUE(gps[1]["cts"].is_number_float());
    EXPECT_EQ(gps[1]["cts"].get<double>(), 2000.0);
    // cts counts from the first point, date from the Unix epoch; both describe the same instant.
    EXPECT_EQ(gps[1]["date"].get<double>(), double(kNoonUtc + 2000));
}

// The points as the earlier pattern-based reader picked them, to hold the scanning reader to the same
// results on awkward text.
std::vector<std::tuple<QString, QString, QString>> pointsByPattern(const QString& text) {
    const auto options = QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;
    // The body is matched lazily, so a point ends at the first closing tag, whatever prefix either
    // tag has. The word boundary keeps out longer names such as trkpts.
    const QRegularExpression point(QStringLiteral("<(?:\\w+:)?trkpt\\b([^>]*)>(.*?)<\\/(?:\\w+:)?trkpt>"), options);
    const QRegularExpression time(QStringLiteral("<(?:\\w+:)?time\\b[^>]*>(.*?)</(?:\\w+:)?time>"), options);
    // There is no word boundary before lat, so the end of minlat matches too, and the first hit in
    // the tag wins.
    const QRegularExpression lat(QStringLiteral("lat\\s*=\\s*[\"']([^\"']*)[\"']"), QRegularExpression::CaseInsensitiveOption);
    std::vector<std::tuple<QString, QString, QString>> points;
    // Matching resumes behind the previous match, so an opening swallowed by an earlier unclosed
    // point yields no point of its own.
    for (auto it = point.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        // A latitude or time that was not found is an empty string here; the caller filters those
        // out. The third element stays empty.
        points.emplace_back(lat.match(match.captured(1)).captured(1), time.match(match.captured(2)).captured(1).trimmed(), QString());
    }
    return points;
}

TEST(GpxParser, ScanningReaderPicksThePointsThePatternsPicked) {
    // The argument fills the last digit of the seconds, so each point can be told apart by its
    // time.
    const QString time = QStringLiteral("<time>2024-05-01T12:00:0%1Z</time>");
    // By the pattern, the first text gives latitude 1 at second 1 and latitude 5 at second 3. The
    // second gives latitude 1 at second 4, the third latitude 7, the fourth nothing, since a
    // closing tag with a space is not one. The fifth gives nothing either: its time is captured
    // with a stray tag in front. The sixth gives latitude 2 alone.
    const QStringList texts = {
        // A point left open runs on to the next closing tag, taking the points between with it.
        "<trkpt lat=\"1\" lon=\"2\">" + time.arg(1) + "<trkpt lat=\"3\" lon=\"4\">" + time.arg(2) + "</trkpt>" +
            "<trkpt lat=\"5\" lon=\"6\">" + time.arg(3) + "</trkpt>",
        // Self-closing points, prefixes on either tag, a prefix that repeats the name, no closing at all.
        "<trkpt lat=\"1\" lon=\"2\"/><a:trkpt lat=\"3\" lon=\"4\">" + time.arg(4) + "</b:TrkPt>",
        "<trkpt:trkpt lat=\"7\" lon=\"2\">" + time.arg(5) + "</trkpt:trkpt><trkpts lat=\"8\" lon=\"2\">" + time.arg(6) +
            "</trkpt>",
        "<trkpt lat=\"1\" lon=\"2\">" + time.arg(7) + "</trkpt ><trkpt lat=\"9\" lon=\"2\">" + time.arg(8),
        // Attributes found inside longer names, spaced out, or left unquoted; a time element opened twice.
        "<trkpt minlat='5' lat = \"1\" lon=\"2\"><time><time>2024-05-01T12:00:09Z</time></trkpt>",
        "<trkpt lat=1 lon=\"2\">" + time.arg(1) + "</trkpt><trkpt lat='2\" lon='3'>" + time.arg(2) + "</trkpt>",
    };
    for (const QString& text : texts) {
        const auto expected = pointsByPattern(text);
        const GpxParseResult result = GpxParser::parse(text);
        std::vector<std::tuple<QString, QString, QString>> kept;
        for (const auto& [latitude, when, unused] : expected) {
            // The reference picks raw strings, so the parser's own conditions, a numeric latitude
            // and a readable time, are applied before comparing.
            bool ok = false;
            latitude.toDouble(&ok);
            if (ok && QDateTime::fromString(when, Qt::ISODate).isValid()) kept.emplace_back(latitude, when, unused);
        }
        // parse() sorts by time while the reference keeps text order. Comparing by index works
        // because the kept times rise within each text; a new text has to respect that.
        ASSERT_EQ(result.points.size(), kept.size()) << text.toStdString();
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(result.points[i].latitude, std::get<0>(kept[i]).toDouble()) << text.toStdString();
        }
    }
}

// No time limit is asserted: a reader that rescans from each opening would show up as a test that
// runs far too long.
TEST(GpxParser, UnclosedTagsTakeOneForwardScan) {
    // 1 MiB of openings never closed, then ones with no '>' or no closing quote: the pattern rescanned
    // the rest of the text from each of them.
    const QString unclosed = QStringLiteral("<trkpt lat=\"1\" lon=\"2\">").repeated(43'690);
    EXPECT_TRUE(GpxParser::parse(unclosed).points.empty());
    const QString closedAtTheEnd = unclosed + QStringLiteral("<time>2024-05-01T12:00:00Z</time></trkpt>");
    // The first opening claims the single closing tag, so all 43,690 openings make one point.
    ASSERT_EQ(GpxParser::parse(closedAtTheEnd).points.size(), 1u);
    EXPECT_TRUE(GpxParser::parse(QStringLiteral("<gpx <bounds <trkpt ").repeated(50'000)).points.empty());
    // A value runs to the next quote of either kind, as the pattern read it.
    const QString quotes = QStringLiteral("<gpx creator='") + QStringLiteral("creator='").repeated(100'000) + QStringLiteral(">");
    EXPECT_EQ(GpxParser::parse(quotes).creator, QStringLiteral("creator="));
    const QString unquoted = QStringLiteral("<gpx creator=\"") + QStringLiteral("creator=").repeated(100'000) + QStringLiteral(">");
    // The double quote is never closed, so there is no creator at all, not the rest of the text.
    EXPECT_FALSE(GpxParser::parse(unquoted).creator.has_value());
}

TEST(GpxParser, SinglePointHasNoDuration) {
    const auto result = GpxParser::parse(QStringLiteral(R"(<trkpt lat="1" lon="2"><time>2024-05-01T12:00:00Z</time></trkpt>)"));
    ASSERT_EQ(result.points.size(), 1u);
    EXPECT_EQ(result.durationMs(), 0.0);
    const json doc = result.toTelemetryJson();
    EXPECT_TRUE(doc["video"]["duration"].is_number_float());
    EXPECT_EQ(doc["video"]["duration"].get<double>(), 0.0);
    // With no neighbour to measure against, the speed is 0.
    EXPECT_EQ(doc["streams"]["gps"][0]["value"][3].get<double>(), 0.0);
}

TEST(GpxPaths, RecognisesGpxByExtension) {
    struct Case { const char* path; bool gpx; } cases[] = {
        {"/data/ride.gpx", true}, {"/data/RIDE.GPX", true}, {"/data/ride.gpx.bak", false}, {"gpx", false}};
    for (const auto& c : cases) EXPECT_EQ(isGpxPath(QString::fromUtf8(c.path)), c.gpx) << c.path;
}

TEST(GpxPaths, ContentKeyHashesPathSizeAndTime) {
    // sha256("/a/b.gpx|12|1700000000123")
    EXPECT_EQ(gpsAssetIdFor(QStringLiteral("/a/b.gpx"), 12, 1700000000123),
              QString::fromLatin1(QCryptographicHash::hash("/a/b.gpx|12|1700000000123", QCryptographicHash::Sha256).toHex()));
    // One byte more in size is enough for another key, even with path and time equal.
    EXPECT_NE(gpsAssetIdFor(QStringLiteral("/a/b.gpx"), 12, 1), gpsAssetIdFor(QStringLiteral("/a/b.gpx"), 13, 1));
}

TEST(GpxPaths, ContentKeyIsTheTelemetryCacheKeyOfTheSameFile) {
    // A GPX track and an extracted recording of one file version must share a key.
    QTemporaryDir dir;
    // The cases cover an upper-case extension, a non-ASCII name, an empty file and one of 70,000
    // bytes. Two times carry milliseconds, so a key built from whole seconds would differ.
    struct Case { const char* name; QByteArray content; int64_t mtimeMs; } cases[] = {
        {"ride.gpx", "<gpx/>", 1714564800123},
        {"Fahrt über den Pass.GPX", QByteArray(70000, 'x'), 1700000000999},
        {"empty.gpx", "", 1600000000000},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        // Stamped after the content is written, or the flush would move the time again.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(c.mtimeMs, Qt::UTC), QFileDevice::FileModificationTime));
        file.close();
        const QFileInfo info(path);
        // Shows that the file system kept the milliseconds; otherwise a failure below could not be
        // blamed on the keys.
        EXPECT_EQ(info.lastModified().toMSecsSinceEpoch(), c.mtimeMs) << c.name;
        EXPECT_EQ(gpsAssetIdFor(path, info.size(), info.lastModified().toMSecsSinceEpoch()), telemetryCacheKey(path)) << c.name;
    }
}

TEST(GpxSidecars, FindsClipAndRecordingTracksBesideAnInsv) {
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("VID_20240501_102030_00_001.insv"));
    // The video does not exist yet, and asking about it must give an empty list.
    EXPECT_TRUE(Insta360CompanionFiles::sidecarGpxFiles(video).isEmpty());
    testkit::writeFile(video, "v");
    EXPECT_TRUE(Insta360CompanionFiles::sidecarGpxFiles(video).isEmpty());
    testkit::writeFile(dir.filePath(QStringLiteral("VID_20240501_102030.gpx")), "g");
    // The recording's track is named without the trailing _00_001, so it belongs to the whole
    // recording and not to one clip.
    EXPECT_EQ(Insta360CompanionFiles::sidecarGpxFiles(video), QStringList{dir.filePath(QStringLiteral("VID_20240501_102030.gpx"))});
    testkit::writeFile(dir.filePath(QStringLiteral("VID_20240501_102030_00_001.gpx")), "g");
    // The clip's own track comes first although it was written last: the order is by closeness to
    // the clip.
    EXPECT_EQ(Insta360CompanionFiles::sidecarGpxFiles(video),
              (QStringList{dir.filePath(QStringLiteral("VID_20240501_102030_00_001.gpx")),
                           dir.filePath(QStringLiteral("VID_20240501_102030.gpx"))}));
}

}  // namespace
