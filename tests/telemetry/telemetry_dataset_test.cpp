/*
 * Exercises the reading, thinning and writing of telemetry JSON, both from a parsed document and
 * from a file on disk. Small builders make samples, dense lists and temporary files, and the tests
 * check the resulting TelemetryDataset or the exception. The largest test sends the same bytes
 * through two routes, a local reader built on a whole document tree and the streaming file reader,
 * and demands the same dataset or the same error. Later tests cover writing back to JSON, the
 * choice between original and repaired series, and restoring several datasets at once. Each file
 * test has its own temporary directory.
 */
#include "app/util/bounded_json.h"
#include "app/telemetry/telemetry_dataset.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <typeinfo>
#include <nlohmann/json.hpp>

using namespace kestrovan;
using json = nlohmann::ordered_json;

namespace {

// Both inner pairs start with a string, so nlohmann builds an object from them rather than an
// array of pairs. The date is left out, as the tests that need one write their JSON as text.
json sample(double cts, std::vector<double> value) { return json{{"cts", cts}, {"value", value}}; }

// Each entry carries its own index as cts, so a test can tell from the surviving values which
// entries thinning kept.
json denseArray(std::size_t n) {
    // Starting from an explicit array makes n = 0 give [] and not null, which is what a default
    // json value would be.
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(json{{"cts", double(i)}});
    return list;
}

// The name is fixed, so every call on the same directory replaces the previous document. A caller
// must be done reading one file before it writes the next. The local QFile closes and flushes when
// the function returns, so the bytes are on disk before the path is used.
QString writeFile(const QTemporaryDir& dir, const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("doc.json"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Pins the fallbacks for a document that names nothing: 30 frames per second, zero duration, empty
// streams and derived series, and no summary. A changed default shows up here first.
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
    // The number and the text in the gps list are skipped, not rejected, so only the object
    // counts. Inside its value list null becomes 0.0 and keeps its place, since dropping it would
    // move 2.5 from slot 2 to slot 1.
    ASSERT_EQ(d.gps.size(), 1u);
    EXPECT_EQ(d.gps[0].value, (std::vector<double>{1.0, 0.0, 2.5}));
    EXPECT_EQ(d.gps[0].cts, 0);
    // An explicit null cts reads as 0, just like the absent one in the gps sample, and a null
    // value reads as an empty list.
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
    // An unusable date costs only the date: the samples with "no date" and true still count
    // towards the five.
    ASSERT_EQ(d.gps.size(), 5u);
    EXPECT_EQ(d.gps[0].date, 1714558830000.0);
    EXPECT_EQ(d.gps[1].date, d.gps[0].date);
    // Dates are in milliseconds since the epoch. 10:20:30 at +02:00 is 08:20:30 UTC, hence
    // 7,200,000 ms less than the first sample, or 1714551630000.
    EXPECT_EQ(*d.gps[2].date, *d.gps[0].date - 2 * 3600 * 1000);
    EXPECT_FALSE(d.gps[3].date.has_value());
    EXPECT_FALSE(d.gps[4].date.has_value());
}

// Draws the line between leniency and failure. A field that is present with the wrong kind of
// value throws for the whole document, while missing fields, nulls and list entries that are not
// objects are tolerated.
TEST(TelemetryDataset, WrongTypesRejectTheWholeDocument) {
    for (const char* text : {R"({"streams": 5})", R"({"video": []})", R"({"repaired": "x"})",
                             R"({"streams": {"gps": {}}})", R"({"streams": {"accl": [{"cts": "1"}]}})",
                             R"({"streams": {"gps": [{"value": [1, "2"]}]}})", R"({"streams": {"gps": [{"value": 3}]}})",
                             R"({"video": {"duration": "12"}})", R"({"video": {"frameRate": true}})",
                             R"({"repaired": {"gps": [], "summary": {"heldSamples": "3"}}})"}) {
        // The text is streamed into the message because all the inputs share this one assertion.
        EXPECT_THROW(TelemetryDataset::fromJson(json::parse(text)), std::invalid_argument) << text;
    }
    // Thin data is no failure.
    const auto d = TelemetryDataset::fromJson(json::parse(
        R"({"repaired": {"summary": {"warnings": 3, "totalSamples": 4.9}}, "streams": {"gps": [{"value": [1]}]}})"));
    // Inside the summary a fractional count is cut to its whole part, 4.9 to 4, and warnings that
    // are not a list become an empty list.
    ASSERT_TRUE(d.repairSummary.has_value());
    EXPECT_EQ(d.repairSummary->totalSamples, 4);
    EXPECT_TRUE(d.repairSummary->warnings.isEmpty());
    // A summary that is an array counts as no summary at all, unlike a "repaired" that is itself
    // of the wrong type, which throws.
    EXPECT_FALSE(TelemetryDataset::fromJson(json::parse(R"({"repaired": {"summary": []}})")).repairSummary.has_value());
}

TEST(TelemetryDataset, ParseFromFileRejectsErrorsAndNonObjects) {
    QTemporaryDir dir;
    // The exact messages are part of the contract here, so rewording them in the reader breaks
    // this test.
    struct Case { QByteArray text; const char* message; } cases[] = {
        {"[1, 2]", "Invalid telemetry JSON payload."},
        {R"({"error": true})", "Telemetry extraction reported an error."},
    };
    for (const auto& c : cases) {
        try {
            parseTelemetryDatasetFromFile(writeFile(dir, c.text));
            // Reached only when the parser returned normally. Without it a reader that accepts the
            // document would pass the test silently.
            ADD_FAILURE() << c.message;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Only a boolean true marks a failed extraction. The text "true" and a boolean false both
    // leave the document readable.
    EXPECT_NO_THROW(parseTelemetryDatasetFromFile(writeFile(dir, R"({"error": "true"})")));
    EXPECT_NO_THROW(parseTelemetryDatasetFromFile(writeFile(dir, R"({"error": false})")));
    // The byte 0xff can't occur in UTF-8, and it makes the read fail even though it sits in a
    // field no sample uses.
    EXPECT_ANY_THROW(parseTelemetryDatasetFromFile(writeFile(dir, "{\"streams\": {\"gps\": [{\"x\": \"\xff\"}]}}")));
    EXPECT_ANY_THROW(parseTelemetryDatasetFromFile(writeFile(dir, "{not json")));
    EXPECT_ANY_THROW(parseTelemetryDatasetFromFile(dir.filePath(QStringLiteral("missing.json"))));
}

TEST(TelemetryDataset, ThinsDenseStreamsOnly) {
    // The step is the count divided by 90000, rounded up, and the last entry is kept as well.
    // 90001 gives step 2 and indexes 0 to 90000, so 45001 entries. 180000 also gives step 2, but
    // its 90000 even indexes end at 179998, so 179999 is added for 90001. 270001 gives step 4 and
    // 67501 entries, the last of them index 270000.
    struct Case { std::size_t n, kept; } cases[] = {{90000, 90000}, {90001, 45001}, {180000, 90001}, {270001, 67501}};
    for (const auto& c : cases) {
        json doc = {{"streams", {{"accl", denseArray(c.n)}}}};
        thinDenseSensorStreams(doc);
        const auto& list = doc["streams"]["accl"];
        ASSERT_EQ(list.size(), c.kept) << c.n;
        EXPECT_EQ(list.back()["cts"].get<double>(), double(c.n - 1)) << "last entry kept for " << c.n;
        // Since cts equals the original index, the second survivor shows the step itself: 2 for
        // 90001 and 180000, 4 for 270001. At 90000 nothing is thinned and the check doesn't apply.
        if (c.n > 90000) EXPECT_EQ(list[1]["cts"].get<double>(), double((c.n + 89999) / 90000));
    }
    // The gps list is far past the limit and must stay whole, while magn, one entry past it, is
    // halved in the same call.
    json doc = {{"streams", {{"gps", denseArray(500000)}, {"magn", denseArray(90001)}}}};
    thinDenseSensorStreams(doc);
    EXPECT_EQ(doc["streams"]["gps"].size(), 500000u);
    EXPECT_EQ(doc["streams"]["magn"].size(), 45001u);
}

// Thinning belongs to the file route only. The same 90001 samples come out as 45001 through the
// file and complete through fromJson, so code that builds a dataset from a document must call
// thinDenseSensorStreams itself if it wants the smaller list.
TEST(TelemetryDataset, FileReaderThinsButDocumentReaderDoesNot) {
    QTemporaryDir dir;
    const json doc = {{"streams", {{"gyro", denseArray(90001)}}}};
    const QString path = writeFile(dir, QByteArray::fromStdString(doc.dump()));
    EXPECT_EQ(parseTelemetryDatasetFromFile(path).gyro.size(), 45001u);
    EXPECT_EQ(TelemetryDataset::fromJson(doc).gyro.size(), 90001u);
}

// The file reader as it was before it decoded while reading: the whole document as a JSON tree,
// thinned in place, then read. The streaming reader must agree with it on every document.
TelemetryDataset parseWithDocumentTree(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("unreadable");
    // The bytes need a named variable because the string_view below only points into them and must
    // not outlive them.
    const QByteArray bytes = file.readAll();
    // The editor reads whole documents through the bounded reader, whose errors the streaming one matches.
    auto document = parseBoundedJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    // The order of these checks decides which error a document with several faults reports: syntax
    // first, then the top-level type, then the error flag, and only then wrong types inside the
    // streams. A document with a text as cts and "error":true must therefore report the extraction
    // error.
    if (!document.is_object()) throw TelemetryFormatError("Invalid telemetry JSON payload.");
    if (const auto error = document.find("error"); error != document.end() && error->is_boolean() && error->get<bool>()) {
        throw std::runtime_error("Telemetry extraction reported an error.");
    }
    // Thinning has to come before fromJson. A wrong type in an entry that thinning drops is then
    // never seen, and the streaming reader must overlook the same entries.
    thinDenseSensorStreams(document);
    return TelemetryDataset::fromJson(document);
}

// Either dataset is set and both strings are empty, or dataset is empty and the strings describe
// the exception. This lets success and failure be compared in the same way.
struct ParseOutcome {
    std::optional<TelemetryDataset> dataset;
    std::string errorType;
    std::string message;
};

// Turns a parser's return or throw into a value, so that two parsers can be compared on one path.
// Exceptions not derived from std::exception pass through and end the test.
template <typename Parse>
ParseOutcome outcomeOf(Parse&& parse, const QString& path) {
    ParseOutcome outcome;
    try {
        outcome.dataset = parse(path);
    } catch (const std::exception& e) {
        // Catching by reference keeps the dynamic type, so typeid names the class that was really
        // thrown and not std::exception. The name differs between compilers, but both sides are
        // compared within one run.
        outcome.errorType = typeid(e).name();
        outcome.message = e.what();
    }
    return outcome;
}

// A dense list of n samples, with `special` entries put in at chosen indexes.
std::string denseText(std::size_t n, const std::vector<std::pair<std::size_t, std::string>>& special = {}) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) text += ',';
        // The first entry with a matching index wins, and an index of n or more is never used.
        // Other positions get a generated sample: index 8 becomes {"cts":40,"value":[0.1,1,-9.8]}.
        const auto it = std::find_if(special.begin(), special.end(), [&](const auto& s) { return s.first == i; });
        text += it != special.end() ? it->second
                                    : "{\"cts\":" + std::to_string(i * 5) + ",\"value\":[0.1," + std::to_string(i % 7) +
                                          ",-9.8]}";
    }
    return text + "]";
}

TEST(TelemetryDataset, StreamingReaderAgreesWithTheDocumentTree) {
    // Packs ordinary data together with the awkward parts: unknown keys, list entries that are not
    // samples, repeated keys within one sample, dates in several forms, and integers at both ends
    // of the 64-bit range.
    const std::string full = R"({"video":{"duration":12.078,"frameRate":29.97,"extra":[1,{"a":null}]},
        "source":"insta360_embedded",
        "streams":{
            "gps":[{"cts":0,"value":[47.1,8.5,400,10,90,0,0,0.9,3],"date":1714558830000},
                   {"cts":250.25,"value":[47.1001,8.5001,401,11,91,0,0,0.9,3],"date":"2024-05-01T10:20:30.5Z"},
                   {"cts":500,"value":[47.1002,8.5002,402,12.5,null],"date":"20240501T102031+0200"},
                   {"cts":750,"value":[47.1003,8.5003,403,13],"date":true,"note":{"deep":[[[]]]}},
                   7, "x", null, [1,2,{"cts":"nested is never read"}]],
            "accl":[{"cts":0,"value":[0.1,9.8,-0.2]},{"cts":5,"value":[1e-3,-2E+2,18446744073709551615]},
                    {"value":[-9223372036854775808]},{"cts":null,"value":null}],
            "gyro":[], "grav":null,
            "magn":[{"cts":1,"value":[1,2,3],"value":[4],"cts":2,"date":5,"date":"no date"}],
            "other":[{"cts":"never read"}]},
        "repaired":{"gps":[{"cts":0,"value":[47.1,8.5,400,10]}],
            "summary":{"totalSamples":4.9,"heldSamples":2,"confidenceScore":0.5,"warnings":["w",3]}}})";

    // A case holds no expected result, because the tree reader supplies it; a new one needs only a
    // name and a text. Texts given as literals end at the first NUL byte. The special indexes rely
    // on the thinning step: lists of 90001 and 90003 entries use step 2, so indexes 1 and 3 are
    // dropped, while 0, 2 and the last ones, 90000 and 90002, are kept and must be read.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"full document", full},
        {"empty object", "{}"},
        {"whitespace around", " \n\t{\"streams\" : { \"gps\" : [ ] } }\r\n "},
        {"dense streams", "{\"streams\":{\"accl\":" + denseText(90001) + ",\"gyro\":" + denseText(180000) +
                              ",\"grav\":" + denseText(90000) + ",\"magn\":" + denseText(270001) + "}}"},
        {"dense with entries that are no samples",
         "{\"streams\":{\"accl\":" + denseText(90003, {{0, "5"}, {2, "[{\"cts\":1}]"}, {90002, "null"}}) + "}}"},
        {"type errors only in entries thinning drops",
         "{\"streams\":{\"gyro\":" + denseText(90001, {{1, "{\"cts\":\"x\"}"}, {3, "{\"value\":[\"y\"]}"}}) + "}}"},
        {"type error in the kept last entry",
         "{\"streams\":{\"gyro\":" + denseText(90001, {{90000, "{\"value\":4}"}}) + "}}"},
        {"repeated keys replace, last wins",
         R"({"streams":{"gps":[{"cts":1}]},"streams":{"accl":[{"cts":2}],"accl":[{"cts":3},{"cts":4}]},
             "video":{"duration":1},"video":{"frameRate":25}})"},
        {"a list replaced by a wrong type", R"({"streams":{"gps":[{"cts":1}],"gps":5}})"},
        {"a wrong type replaced by a list", R"({"streams":{"gps":5,"gps":[{"cts":1}]}})"},
        {"a bad cts replaced by a good one", R"({"streams":{"gps":[{"cts":"1","cts":2}]}})"},
        {"a good cts replaced by a bad one", R"({"streams":{"gps":[{"cts":1,"cts":{}}]}})"},
        {"bad cts and bad value: cts wins", R"({"streams":{"gps":[{"value":"v","cts":true}]}})"},
        {"structured value element", R"({"streams":{"gps":[{"value":[1,[2]]}]}})"},
        {"object value element", R"({"streams":{"gps":[{"value":[1,{"a":2}]}]}})"},
        {"boolean value element", R"({"streams":{"gps":[{"value":[false]}]}})"},
        {"value as an object", R"({"streams":{"gps":[{"value":{"0":1}}]}})"},
        {"date as an object or array", R"({"streams":{"gps":[{"date":{"a":1}},{"date":[1]},{"date":null}]}})"},
        {"stream as an object", R"({"streams":{"gps":{}}})"},
        {"streams as a number", R"({"streams":5})"},
        {"streams as an array holding lists", R"({"streams":[{"gps":[{"cts":"x"}]}]})"},
        {"video as an array", R"({"video":[],"streams":{"gps":[{"cts":"x"}]}})"},
        {"repaired as a text", R"({"repaired":"x"})"},
        {"repaired gps as a number", R"({"repaired":{"gps":3}})"},
        {"list error before video error", R"({"video":{"duration":"12"},"streams":{"accl":[{"cts":"1"}]}})"},
        {"summary count as a text", R"({"repaired":{"gps":[],"summary":{"heldSamples":"3"}}})"},
        {"frame rate as a boolean", R"({"video":{"frameRate":true}})"},
        {"error true", R"({"streams":{"gps":[{"cts":"x"}]},"error":true})"},
        {"error true then false", R"({"error":true,"error":false})"},
        {"error as a text", R"({"error":"true"})"},
        {"top-level array", "[1,2]"},
        {"top-level number", "5"},
        {"top-level text", "\"x\""},
        {"empty file", ""},
        {"truncated", R"({"streams":{"gps":[{"cts":1)"},
        {"trailing bytes", R"({"streams":{}} x)"},
        {"two documents", "{}{}"},
        {"bad UTF-8 in a sample's text", "{\"streams\":{\"gps\":[{\"x\":\"\xff\"}]}}"},
        {"bad UTF-8 in a key", "{\"stre\xc3\":1}"},
        {"bytes outside texts", "{\"streams\":\x01{}}"},
        {"not JSON", "{not json"},
        {"a number past a double", R"({"streams":{"gps":[{"cts":1e999}]}})"},
        {"deep nesting inside a sample", "{\"streams\":{\"gps\":[{\"note\":" + std::string(500, '[') +
                                             std::string(500, ']') + ",\"cts\":3}]}}"},
        // What the quick reader takes itself and where it leaves the document to the JSON reader.
        {"numbers of every form", R"({"streams":{"gps":[{"cts":-0,"value":[0,-0.0,0.5e-3,1.0E+2,-1e-2,123456789012345678,
             -9223372036854775808,18446744073709551615,2.2250738585072011e-308,1.7976931348623157e308,0.1,
             33.1253706,-117.3310662,4503599627370497.5,9007199254740993]}]}})"},
        {"integers past 64 bits", R"({"streams":{"gps":[{"cts":18446744073709551616,"value":[-9223372036854775809]}]}})"},
        {"a subnormal and an underflow", R"({"streams":{"gps":[{"cts":5e-324,"value":[4e-320,1e-400,-1e-400]}]}})"},
        {"a number longer than the quick reader keeps",
         R"({"streams":{"gps":[{"cts":0.1000000000000000055511151231257827021181583404541015625000001,"value":[1]}]}})"},
        {"a key written with an escape", R"({"streams":{"gps":[{"\u0063ts":"x","value":[1]}]}})"},
        {"a stream name written with an escape", R"({"streams":{"g\u0070s":[{"cts":"x"}]}})"},
        {"escapes and non-ASCII in texts", "{\"source\":\"a\\\"b\\n\",\"streams\":{\"gps\":[{\"cts\":1,\"date\":\"2024\u00e9\"}]}}"},
        {"valid UTF-8 in a text", "{\"source\":\"caf\xc3\xa9\",\"streams\":{\"gps\":[{\"cts\":1}]}}"},
        {"a byte order mark", "\xef\xbb\xbf{\"streams\":{\"gps\":[{\"cts\":1}]}}"},
        {"a control character in a text", "{\"source\":\"a\tb\",\"streams\":{}}"},
        {"DEL in a text", "{\"source\":\"a\x7f\",\"streams\":{\"gps\":[{\"cts\":1}]}}"},
        {"leading zero", R"({"streams":{"gps":[{"cts":01}]}})"},
        {"a point without digits", R"({"streams":{"gps":[{"cts":1.}]}})"},
        {"a fraction without its zero", R"({"streams":{"gps":[{"cts":.5}]}})"},
        {"an exponent without digits", R"({"streams":{"gps":[{"cts":1e+}]}})"},
        {"a plus sign", R"({"streams":{"gps":[{"cts":+1}]}})"},
        {"a lone minus", R"({"streams":{"gps":[{"cts":-}]}})"},
        {"a number run into a word", R"({"streams":{"gps":[{"cts":1true}]}})"},
        {"words cut short", R"({"streams":{"gps":[tru,nul,fals]}})"},
        {"a trailing comma in a list", R"({"streams":{"gps":[{"cts":1},]}})"},
        {"a trailing comma in an object", R"({"streams":{"gps":[{"cts":1,}]}})"},
        {"a missing colon", R"({"streams":{"gps":[{"cts" 1}]}})"},
        {"a missing comma", R"({"streams":{"gps":[{"cts":1} {"cts":2}]}})"},
        {"a key that is no text", R"({"streams":{"gps":[{cts:1}]}})"},
        {"a list closed as an object", R"({"streams":{"gps":[{"cts":1}}})"},
        {"an unclosed text", "{\"streams\":{\"gps\":[{\"cts"},
        {"spaces everywhere", " { \"streams\" :\n{ \"gps\" :\r[ { \"cts\" : 1 , \"value\" : [ 1 , 2 ] , \"date\" : 5 } ,\t7 ] } } "},
        {"generated doubles", [] {
             // Values of every magnitude, written shortest and with 17 digits: each must read as strtod reads it.
             std::string text = "{\"streams\":{\"accl\":[";
             // The seed is fixed, so every run builds the same text and a failure can be repeated.
             // It must not be zero, because the shifts and XORs below would then yield zero for
             // ever.
             uint64_t bits = 0x9E3779B97F4A7C15ull;
             char buffer[64];
             for (int i = 0; i < 4000; ++i) {
                 bits ^= bits << 13;
                 bits ^= bits >> 7;
                 bits ^= bits << 17;
                 double v = 0;
                 // Reinterpreting random bits spreads the values over the whole exponent range,
                 // which a random number scaled to an interval would not do. Copying the bytes
                 // avoids the undefined behaviour of a pointer cast.
                 std::memcpy(&v, &bits, sizeof v);
                 // An exponent of all ones means infinity or NaN, which JSON can't express. The
                 // replacement keeps the top 53 bits as an integer, which a double holds exactly.
                 if (!std::isfinite(v)) v = double(bits >> 11);
                 if (i) text += ',';
                 // Odd indexes print 17 significant digits, enough to recover the exact double;
                 // even ones print six, which usually names a nearby double instead. Either way
                 // both readers get the same text.
                 std::snprintf(buffer, sizeof buffer, i % 2 ? "%.17g" : "%.6g", v);
                 text += "{\"cts\":" + std::to_string(i) + ",\"value\":[" + buffer + ",";
                 // Scaling by 1e-300 pushes small values below the normal range: 1e-10 becomes the
                 // subnormal 1e-310, and 1e-30 becomes zero.
                 std::snprintf(buffer, sizeof buffer, "%.17g", v * 1e-300);
                 text += std::string(buffer) + ",";
                 // Gives signed values up to about 9.2e12 with nine digits. From 1e9 upwards %g
                 // switches to exponent form, so this adds texts with a positive exponent.
                 std::snprintf(buffer, sizeof buffer, "%.9g", double(int64_t(bits)) / 1e6);
                 text += std::string(buffer) + "]}";
             }
             return text + "]}}";
         }()},
    };

    QTemporaryDir dir;
    for (const auto& c : cases) {
        const QString path = writeFile(dir, QByteArray::fromStdString(c.text));
        // Both readers run on the same file before the next case overwrites it.
        const ParseOutcome expected = outcomeOf(parseWithDocumentTree, path);
        const ParseOutcome actual = outcomeOf(parseTelemetryDatasetFromFile, path);
        // Type and message are compared separately, so a reader that fails for a different reason
        // is caught even where both throw. On success both strings are empty and these checks pass
        // trivially.
        EXPECT_EQ(actual.errorType, expected.errorType) << c.name;
        EXPECT_EQ(actual.message, expected.message) << c.name;
        EXPECT_EQ(actual.dataset.has_value(), expected.dataset.has_value()) << c.name;
        // Datasets can be compared only when both readers succeeded; a one-sided success has
        // already failed the check above.
        if (actual.dataset && expected.dataset) EXPECT_TRUE(*actual.dataset == *expected.dataset) << c.name;
    }
}

TEST(TelemetryDataset, StreamingReaderKeepsTheSamplesOfTheFullDocument) {
    // Not merely equal to the old reader: the values themselves, so both cannot drift together.
    QTemporaryDir dir;
    const auto d = parseTelemetryDatasetFromFile(writeFile(dir, R"({"video":{"duration":3,"frameRate":25},
        "streams":{"gps":[{"cts":10,"value":[1,null,2.5],"date":"2024-05-01T10:20:30Z"},4,{"cts":20}],
                   "magn":[{"cts":1,"value":[1,2,3],"value":[4],"cts":2}]}})"));
    EXPECT_EQ(d.durationSeconds, 3);
    EXPECT_EQ(d.frameRate, 25);
    // The bare 4 between the two gps objects is skipped and leaves no empty sample behind.
    ASSERT_EQ(d.gps.size(), 2u);
    EXPECT_EQ(d.gps[0].cts, 10);
    EXPECT_EQ(d.gps[0].value, (std::vector<double>{1.0, 0.0, 2.5}));
    EXPECT_EQ(d.gps[0].date, 1714558830000.0);
    EXPECT_EQ(d.gps[1].cts, 20);
    EXPECT_TRUE(d.gps[1].value.empty());
    ASSERT_EQ(d.magn.size(), 1u);
    EXPECT_EQ(d.magn[0].cts, 2);
    // The second "value" key replaces the first list and isn't appended to it; [1,2,3,4] would
    // mean the reader failed to clear its earlier values.
    EXPECT_EQ(d.magn[0].value, (std::vector<double>{4.0}));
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
    // The input leaves out gyro and magn and carries an unknown "source" key, so the key checks
    // below show what the writer adds and what it drops.
    const auto d = TelemetryDataset::fromJson(doc);
    const json written = d.toJson();
    std::vector<std::string> keys;
    for (const auto& [k, v] : written.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"video", "streams", "repaired"}));
    keys.clear();
    for (const auto& [k, v] : written["streams"].items()) keys.push_back(k);
    // All five streams are written in this fixed order, including the two that were absent from
    // the input.
    EXPECT_EQ(keys, (std::vector<std::string>{"gps", "accl", "gyro", "grav", "magn"}));
    // The input had the integer 0, but cts is stored as a double and is written back as a
    // floating-point number.
    EXPECT_TRUE(written["streams"]["gps"][0]["cts"].is_number_float());
    // A sample without a date gets no "date" key at all, not a null.
    EXPECT_FALSE(written["streams"]["gps"][1].contains("date"));
    EXPECT_EQ(TelemetryDataset::fromJson(written), d);
    // Reading the tree directly and reading its printed text are checked apart, since only the
    // second would reveal digits lost in printing.
    EXPECT_EQ(TelemetryDataset::fromJson(json::parse(written.dump())), d);

    // A summary without a repaired stream is dropped on writing.
    const auto summaryOnly = TelemetryDataset::fromJson(json::parse(R"({"repaired": {"summary": {}}})"));
    EXPECT_TRUE(summaryOnly.repairSummary.has_value());
    EXPECT_FALSE(summaryOnly.hasRepairedSeries());
    EXPECT_FALSE(summaryOnly.toJson().contains("repaired"));
}

TEST(TelemetryDataset, EffectiveDurationTakesTheLongerOfVideoAndStreams) {
    // cts is in milliseconds, so the last gps sample at 12500 stands for 12.5 seconds, which beats
    // the negative video duration. Raising the duration to 20 makes the video the longer one.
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
    // Two values give a position but no altitude. The repaired series counts as complete only with
    // both track points and altitude profile, so this half-filled one must not be used.
    ASSERT_FALSE(d.repairedTrackPoints.empty());
    ASSERT_TRUE(d.repairedAltitudeProfile.empty());
    EXPECT_FALSE(d.hasRepairedSeries());
    const auto mode = TelemetryDataMode::repaired;
    // Addresses are compared because the accessors return references to members; equal contents
    // alone wouldn't show which series was chosen. All four fall back together, so repaired and
    // original data are never mixed.
    EXPECT_EQ(&d.gpsSamplesFor(mode), &d.gps);
    EXPECT_EQ(&d.trackPointsFor(mode), &d.trackPoints);
    EXPECT_EQ(&d.headingSeriesFor(mode), &d.headingSeries);
    EXPECT_EQ(&d.altitudeProfileFor(mode), &d.altitudeProfile);

    const auto full = TelemetryDataset::fromJson(json{
        {"streams", {{"gps", {sample(0, {1, 1, 5, 3})}}}},
        {"repaired", {{"gps", {sample(0, {2, 2, 7, 3}), sample(1000, {2, 2.001, 7, 3})}}}}});
    EXPECT_TRUE(full.hasRepairedSeries());
    EXPECT_EQ(&full.altitudeProfileFor(mode), &full.repairedAltitudeProfile);
    // Asking for the original mode returns the original series even when a complete repaired one
    // exists.
    EXPECT_EQ(&full.altitudeProfileFor(TelemetryDataMode::original), &full.altitudeProfile);
}

// Each entry is read on its own: "b" has a number as streams, which rejects that dataset but not
// its neighbours. The empty object "a" is valid and counts as restored.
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
    // Only "c" carried a complete repaired series, so the flag falls once it is gone.
    map.erase("c");
    EXPECT_FALSE(restoreProjectTelemetryFromJson(map).hasRepaired);

    const json written = telemetryByAssetIdToJson(restored.datasets);
    EXPECT_EQ(written.begin().key(), "a");
    // Writing the restored pairs and reading them again must give the same ids, order and
    // datasets.
    EXPECT_EQ(restoreProjectTelemetryFromJson(written).datasets, restored.datasets);
}

TEST(TelemetryDataset, CourseCarriedWhenAnyFiniteSlotFour) {
    // With no gps samples at all the answer is true, so an empty dataset isn't reported as lacking
    // a course.
    EXPECT_TRUE(gpsSamplesCarryCourse(TelemetryDataset::fromJson(json::object())));
    EXPECT_FALSE(gpsSamplesCarryCourse(TelemetryDataset::fromJson(json{{"streams", {{"gps", {sample(0, {1, 2, 3, 4})}}}}})));
    // The course sits at index 4, the fifth value. One sample that has it is enough, even though
    // the first stops after four.
    EXPECT_TRUE(gpsSamplesCarryCourse(TelemetryDataset::fromJson(
        json{{"streams", {{"gps", {sample(0, {1, 2, 3, 4}), sample(1, {1, 2, 3, 4, 270})}}}}})));
}

}  // namespace
