// The Insta360 trailer road: the GPS records, the record ids, the inst box and the telemetry JSON.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/insta360_trailer_builder.h"

#include "app/insta360/insta360_inst_box.h"
#include "app/insta360/insta360_telemetry_extractor.h"
#include "app/insta360/insta360_trailer_parser.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace kestrovan::fuzz {
namespace {

// Writes the input to one scratch file and runs four readers on its path: the trailer parser, the
// record ids, the inst box search and the telemetry extraction. They share a try block, so a
// runtime_error from one skips the readers after it for that input. The first three have their
// results checked; the extracted JSON is dropped.
constexpr const char* kTrailerTarget = "insta360_trailer";

void runInsta360TrailerTarget(const uint8_t* data, size_t size) {
    const QString path = writeScratchFile(QStringLiteral("input.insv"), inputBytes(data, size));
    try {
        const Insta360TrailerParseResult result = Insta360TrailerParser().parse(path);
        for (size_t i = 0; i < result.samples.size(); ++i) {
            const Insta360GpsSample& sample = result.samples[i];
            KESTROVAN_FUZZ_CHECK(kTrailerTarget, std::isfinite(sample.latitude) && std::isfinite(sample.longitude));
            if (i > 0) KESTROVAN_FUZZ_CHECK(kTrailerTarget, result.samples[i - 1].epochMs <= sample.epochMs);
        }
        const std::vector<uint16_t> ids = Insta360TrailerParser().recordIds(path);
        // The strict comparison demands rising ids without duplicates. With no id or just one, the
        // loop does nothing.
        for (size_t i = 1; i < ids.size(); ++i) KESTROVAN_FUZZ_CHECK(kTrailerTarget, ids[i - 1] < ids[i]);
        // Finding no inst box is a valid outcome. The input's size serves as the file's length, so
        // a box may end exactly there but not beyond.
        if (const std::optional<Insta360InstBoxRange> range = findInstBox(path))
            KESTROVAN_FUZZ_CHECK(kTrailerTarget, range->size >= 0 && range->end <= static_cast<qint64>(size));
        (void)extractInsta360TelemetryJsonFromFile(path);
    } catch (const std::runtime_error&) {
        // File-system errors are the readers' own.
    }
}

std::vector<QByteArray> insta360TrailerSeeds() {
    using namespace testkit;
    // This fix differs from the default one in both hemisphere letters and is one second later, so
    // the first seed has two samples to put in order.
    Fix south;
    south.ns = 'S';
    south.ew = 'W';
    south.seconds += 1;
    return {insvFile({{0x700, gpsEntries({Fix{}, south})}}),
            insvFile({{0x700, gpsEntries({Fix{}})}, {0x101, QByteArray(40, 'p')}}),
            insvFile({{0x700, gpsEntries({Fix{}})}, {0x0, trailerDirectory({{7, 53, 0}})}}),
            insvFile({{0x700, gpsEntries({Fix{}})}}, nullptr, 10000)};
}

KESTROVAN_REGISTER_FUZZ_TARGET(kTrailerTarget, InputShape::boxes, runInsta360TrailerTarget, insta360TrailerSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
