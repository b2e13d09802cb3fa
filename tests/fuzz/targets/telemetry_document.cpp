// Telemetry documents: the tool's output file and the cache (read in chunks), the extractor's JSON
// text, the Insta360 cache and the project's per-asset telemetry maps.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/fake_telemetry_sources.h"
#include "tests/support/sample_projects.h"

#include "app/insta360/insta360_telemetry_extractor.h"
#include "app/telemetry/telemetry_dataset.h"
#include "app/telemetry/telemetry_errors.h"
#include "app/util/bounded_json.h"
#include "app/util/parse_failure.h"

#include <nlohmann/json.hpp>

namespace kestrovan::fuzz {
namespace {

// Sends the input to one of four telemetry readers, chosen by selectReader: the dataset file, the
// dataset text, the Insta360 text or the per-asset map. Each runs inside
// readTelemetryExpectingOwnErrors, which decides what counts as a normal refusal. Results are
// dropped, so a run fails only through an exception outside that set or a crash. Every reader has
// at least one seed in its own format.
constexpr const char* kTelemetryTarget = "telemetry_document";

// Runs one reader; the parser's errors and the readers' own ones are expected answers to bad bytes.
template <typename Read>
void readTelemetryExpectingOwnErrors(Read&& read) {
    // The library's type_error is not a parse_error, so a reader that takes a field of the wrong
    // type without checking it lets an exception out of the run.
    try {
        read();
    } catch (const ParseFailureMarker&) {
    } catch (const nlohmann::json::parse_error&) {
    } catch (const std::invalid_argument&) {
    }
}

void runTelemetryDocumentTarget(const uint8_t* data, size_t size) {
    const SelectedInput input = selectReader(data, size, 4);
    const QByteArray bytes = inputBytes(input.data, input.size);
    switch (input.reader) {
    case 0:
        readTelemetryExpectingOwnErrors([&] {
            // This reader opens the file itself, so it gets a path and not the bytes.
            const QString path = writeScratchFile(QStringLiteral("telemetry.json"), bytes);
            (void)parseTelemetryDatasetFromFile(path);
        });
        break;
    case 1:
        readTelemetryExpectingOwnErrors([&] {
            // This parse can report bad syntax as a discarded value instead of an exception, so
            // that has to be tested before fromJson sees it.
            const nlohmann::ordered_json document = parseBoundedJsonOrDiscarded(inputText(input.data, input.size));
            if (!document.is_discarded()) (void)TelemetryDataset::fromJson(document);
        });
        break;
    case 2:
        readTelemetryExpectingOwnErrors([&] { (void)parseInsta360TelemetryDatasetFromJsonString(bytes); });
        break;
    default:
        // Reader 3 lands here. Its parse has no discarded value to test; bad syntax arrives as an
        // exception, which the wrapper catches.
        readTelemetryExpectingOwnErrors([&] {
            const nlohmann::ordered_json document = parseBoundedJson(inputText(input.data, input.size));
            (void)restoreProjectTelemetryFromJson(document);
        });
        break;
    }
}

std::vector<QByteArray> telemetryDocumentSeeds() {
    const QByteArray driving = QByteArray::fromStdString(testkit::drivingDataset(3000, 250).toJson().dump());
    const QByteArray small = QByteArray::fromStdString(testkit::sampleDatasetJson(3).dump());
    nlohmann::ordered_json byAsset = nlohmann::ordered_json::object();
    // The text is parsed again so that the map holds an object under this key and not one long
    // string.
    byAsset["asset-1"] = nlohmann::ordered_json::parse(driving.toStdString());
    byAsset["asset-2"] = testkit::sampleTelemetry(2);
    const QByteArray insta(
        R"({"gps":[{"timestamp":1700000000000,"latitude":47.1,"longitude":8.5,"altitude":400,"speed":3,"course":90}],)"
        R"("accelerometer":[{"timestamp":0,"x":0.1,"y":9.8,"z":0.2}],"video":{"duration":1000}})");
    // The same driving document goes to the file reader and the text reader, so both start from
    // equal content.
    return {selectorSeed(0, driving), selectorSeed(1, driving), selectorSeed(1, small), selectorSeed(2, insta),
            selectorSeed(3, QByteArray::fromStdString(byAsset.dump()))};
}

KESTROVAN_REGISTER_FUZZ_TARGET(kTelemetryTarget, InputShape::json, runTelemetryDocumentTarget, telemetryDocumentSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
