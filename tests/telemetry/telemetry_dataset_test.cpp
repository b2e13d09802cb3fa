#include "app/telemetry/telemetry_dataset.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrovan;
using json = nlohmann::ordered_json;

namespace {

json sample(double cts, std::vector<double> value) { return json{{"cts", cts}, {"value", value}}; }

json denseArray(std::size_t n) {
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(json{{"cts", double(i)}});
    return list;
}

QString writeFile(const QTemporaryDir& dir, const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("doc.json"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

TEST(TelemetryDataset, EmptyObjectGivesDefaults) {
    const auto d = TelemetryDataset::fromJson(json::object());
    EXPECT_EQ(d.durationSeconds, 0);
    EXPECT_EQ(d.frameRate, 30);
    EXPECT_TRUE(d.gps.empty() && d.accl.empty() && d.gyro.empty() && d.grav.empty() && d.magn.empty());
    EXPECT_TRUE(d.trackPoints.empty() && d.headingSeries.empty() && d.altitudeProfile.empty() && d.tiltSamples.empty());
    EXPECT_FALSE(d.repairSummary.has_value());
    EXPECT_EQ(d.effectiveDurationSeconds(), 0);
}

TEST(TelemetryDataset, ReadsSamplesLeniently) {
    const auto d = TelemetryDataset::fromJson(json::parse(R"({"streams": {
        "gps": [1, "x", {"value": [1, null, 2.5]}],
        "accl": [{"cts": null, "value": null}]}})"));
    ASSERT_EQ(d.gps.size(), 1u);
    EXPECT_EQ(d.gps[0].value, (std::vector<double>{1.0, 0.0, 2.5}));
    EXPECT_EQ(d.gps[0].cts, 0);
    EXPECT_EQ(d.accl[0].cts, 0);
    EXPECT_TRUE(d.accl[0].value.empty());
}

TEST(TelemetryDataset, DatesFromNumbersAndTexts) {
    const auto d = TelemetryDataset::fromJson(json::parse(R"({"streams": {"gps": [
        {"date": 1714558830000},
        {"date": "2024-05-01T10:20:30Z"},
        {"date": "2024-05-01T10:20:30+02:00"},
        {"date": "no date"},
        {"date": true}]}})"));
    ASSERT_EQ(d.gps.size(), 5u);
    EXPECT_EQ(d.gps[0].date, 1714558830000.0);
    EXPECT_EQ(d.gps[1].date, d.gps[0].date);
    EXPECT_EQ(*d.gps[2].date, *d.gps[0].date - 2 * 3600 * 1000);
    EXPECT_FALSE(d.gps[3].date.has_value());
    EXPECT_FALSE(d.gps[4].date.has_value());
}

TEST(TelemetryDataset, WrongTypesRejectTheWholeDocument) {
    for (const char* text : {R"({"streams": 5})", R"({"video": []})", R"({"repaired": "x"})",
                             R"({"streams": {"gps": {}}})", R"({"streams": {"accl": [{"cts": "1"}]}})",
                             R"({"streams": {"gps": [{"value": [1, "2"]}]}})", R"({"streams": {"gps": [{"value": 3}]}})",
                             R"({"video": {"duration": "12"}})", R"({"video": {"frameRate": true}})",
                             R"({"repaired": {"gps": [], "summary": {"heldSamples": "3"}}})"}) {
        EXPECT_THROW(TelemetryDataset::fromJson(json::parse(text)), std::invalid_argument) << text;
    }
    // Thin data is no failure.
    const auto d = TelemetryDataset::fromJson(json::parse(
        R"({"repaired": {"summary": {"warnings": 3, "totalSamples": 4.9}}, "streams": {"gps": [{"value": [1]}]}})"));
    ASSERT_TRUE(d.repairSummary.has_value());
    EXPECT_EQ(d.repairSummary->totalSamples, 4);
    EXPECT_TRUE(d.repairSummary->warnings.isEmpty());
    EXPECT_FALSE(TelemetryDataset::fromJson(json::parse(R"({"repaired": {"summary": []}})")).repairSummary.has_value());
}

TEST(TelemetryDataset, ParseFromFileRejectsErrorsAndNonObjects) {
    QTemporaryDir dir;
    struct Case { QByteArray text; const char* message; } cases[] = {
        {"[1, 2]", "Invalid telemetry JSON payload."},
        {R"({"error": true})", "Telemetry extraction reported an error."},
    };
    for (const auto& c : cases) {
        try {
            parseTelemetryDatasetFromFile(writeFile(dir, c.text));
            ADD_FAILURE() << c.message;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_NO_THROW(parseTelemetryDatasetFromFile(writeFile(dir, R"({"error": "true"})")));
    EXPECT_NO_THROW(parseTelemetryDatasetFromFile(writeFile(dir, R"({"error": false})")));
    EXPECT_ANY_THROW(parseTelemetryDatasetFromFile(writeFile(dir, "{\"streams\": {\"gps\": [{\"x\": \"\xff\"}]}}")));
    EXPECT_ANY_THROW(parseTelemetryDatasetFromFile(writeFile(dir, "{not json")));
    EXPECT_ANY_THROW(parseTelemetryDatasetFromFile(dir.filePath(QStringLiteral("missing.json"))));
}

TEST(TelemetryDataset, ThinsDenseStreamsOnly) {
    struct Case { std::size_t n, kept; } cases[] = {{90000, 90000}, {90001, 45001}, {180000, 90001}, {270001, 67501}};
    for (const auto& c : cases) {
        json doc = {{"streams", {{"accl", denseArray(c.n)}}}};
        thinDenseSensorStreams(doc);
        const auto& list = doc["streams"]["accl"];
        ASSERT_EQ(list.size(), c.kept) << c.n;
        EXPECT_EQ(list.back()["cts"].get<double>(), double(c.n - 1)) << "last entry kept for " << c.n;
        if (c.n > 90000) EXPECT_EQ(list[1]["cts"].get<double>(), double((c.n + 89999) / 90000));
    }
    json doc = {{"streams", {{"gps", denseArray(500000)}, {"magn", denseArray(90001)}}}};
    thinDenseSensorStreams(doc);
    EXPECT_EQ(doc["streams"]["gps"].size(), 500000u);
    EXPECT_EQ(doc["streams"]["magn"].size(), 45001u);
}

TEST(TelemetryDataset, FileReaderThinsButDocumentReaderDoesNot) {
    QTemporaryDir dir;
    const json doc = {{"streams", {{"gyro", denseArray(90001)}}}};
    const QString path = writeFile(dir, QByteArray::fromStdString(doc.dump()));
    EXPECT_EQ(parseTelemetryDatasetFromFile(path).gyro.size(), 45001u);
    EXPECT_EQ(TelemetryDataset::fromJson(doc).gyro.size(), 90001u);
}

TEST(TelemetryDataset, JsonRoundTripKeepsEveryField) {
    json doc = json::parse(R"({
        "video": {"duration": 12.5, "frameRate": 59.94},
        "streams": {
            "gps": [{"cts": 0, "value": [47.1, 8.5, 400, 10, 90], "date": 1714558830000},
                    {"cts": 1000, "value": [47.1001, 8.5001, 401, 11, 90]}],
            "accl": [{"cts": 0, "value": [0, 9.8, 0.1]}],
            "grav": [{"cts": 0, "value": [0, 1, 0]}]},
        "repaired": {"gps": [{"cts": 0, "value": [47.1, 8.5, 400, 10]}, {"cts": 1000, "value": [47.1, 8.5002, 400, 10]}],
                     "summary": {"totalSamples": 2, "confidenceScore": 0.5, "warnings": ["a", 1]}},
        "source": "ignored"})");
    const auto d = TelemetryDataset::fromJson(doc);
    const json written = d.toJson();
    std::vector<std::string> keys;
    for (const auto& [k, v] : written.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"video", "streams", "repaired"}));
    keys.clear();
    for (const auto& [k, v] : written["streams"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"gps", "accl", "gyro", "grav", "magn"}));
    EXPECT_TRUE(written["streams"]["gps"][0]["cts"].is_number_float());
    EXPECT_FALSE(written["streams"]["gps"][1].contains("date"));
    EXPECT_EQ(TelemetryDataset::fromJson(written), d);
    EXPECT_EQ(TelemetryDataset::fromJson(json::parse(written.dump())), d);

    // A summary without a repaired stream is dropped on writing.
    const auto summaryOnly = TelemetryDataset::fromJson(json::parse(R"({"repaired": {"summary": {}}})"));
    EXPECT_TRUE(summaryOnly.repairSummary.has_value());
    EXPECT_FALSE(summaryOnly.hasRepairedSeries());
    EXPECT_FALSE(summaryOnly.toJson().contains("repaired"));
}

TEST(TelemetryDataset, EffectiveDurationTakesTheLongerOfVideoAndStreams) {
    json doc = {{"video", {{"duration", -5}}}, {"streams", {{"gps", {sample(0, {0, 0}), sample(12500, {0, 0})}}}}};
    EXPECT_DOUBLE_EQ(TelemetryDataset::fromJson(doc).effectiveDurationSeconds(), 12.5);
    doc["video"]["duration"] = 20;
    EXPECT_DOUBLE_EQ(TelemetryDataset::fromJson(doc).effectiveDurationSeconds(), 20);
}

TEST(TelemetryDataset, RepairedModeFallsBackWithoutACompleteRepairedSeries) {
    // Repaired samples with two values: track points exist, the altitude profile does not.
    const auto d = TelemetryDataset::fromJson(json{
        {"streams", {{"gps", {sample(0, {1, 1, 5, 3}), sample(1000, {1, 1.001, 5, 3})}}}},
        {"repaired", {{"gps", {sample(0, {2, 2}), sample(1000, {2, 2.001})}}}}});
    ASSERT_FALSE(d.repairedTrackPoints.empty());
    ASSERT_TRUE(d.repairedAltitudeProfile.empty());
    EXPECT_FALSE(d.hasRepairedSeries());
    const auto mode = TelemetryDataMode::repaired;
    EXPECT_EQ(&d.gpsSamplesFor(mode), &d.gps);
    EXPECT_EQ(&d.trackPointsFor(mode), &d.trackPoints);
    EXPECT_EQ(&d.headingSeriesFor(mode), &d.headingSeries);
    EXPECT_EQ(&d.altitudeProfileFor(mode), &d.altitudeProfile);

    const auto full = TelemetryDataset::fromJson(json{
        {"streams", {{"gps", {sample(0, {1, 1, 5, 3})}}}},
        {"repaired", {{"gps", {sample(0, {2, 2, 7, 3}), sample(1000, {2, 2.001, 7, 3})}}}}});
    EXPECT_TRUE(full.hasRepairedSeries());
    EXPECT_EQ(&full.altitudeProfileFor(mode), &full.repairedAltitudeProfile);
    EXPECT_EQ(&full.altitudeProfileFor(TelemetryDataMode::original), &full.altitudeProfile);
}

TEST(TelemetryDataset, RestoreSkipsDamagedEntries) {
    json map = json::object();
    map["a"] = json::object();
    map["b"] = json{{"streams", 5}};
    map["c"] = json{{"repaired", {{"gps", {sample(0, {2, 2, 7, 3}), sample(1000, {2, 2.001, 7, 3})}}}}};
    const auto restored = restoreProjectTelemetryFromJson(map);
    EXPECT_EQ(restored.restoredCount, 2);
    ASSERT_EQ(restored.datasets.size(), 2u);
    EXPECT_EQ(restored.datasets[0].first, QStringLiteral("a"));
    EXPECT_EQ(restored.datasets[1].first, QStringLiteral("c"));
    EXPECT_TRUE(restored.hasRepaired);
    map.erase("c");
    EXPECT_FALSE(restoreProjectTelemetryFromJson(map).hasRepaired);

    const json written = telemetryByAssetIdToJson(restored.datasets);
    EXPECT_EQ(written.begin().key(), "a");
    EXPECT_EQ(restoreProjectTelemetryFromJson(written).datasets, restored.datasets);
}

TEST(TelemetryDataset, CourseCarriedWhenAnyFiniteSlotFour) {
    EXPECT_TRUE(gpsSamplesCarryCourse(TelemetryDataset::fromJson(json::object())));
    EXPECT_FALSE(gpsSamplesCarryCourse(TelemetryDataset::fromJson(json{{"streams", {{"gps", {sample(0, {1, 2, 3, 4})}}}}})));
    EXPECT_TRUE(gpsSamplesCarryCourse(TelemetryDataset::fromJson(
        json{{"streams", {{"gps", {sample(0, {1, 2, 3, 4}), sample(1, {1, 2, 3, 4, 270})}}}}})));
}

}  // namespace
