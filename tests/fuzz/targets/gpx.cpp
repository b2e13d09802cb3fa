// GPX tracks as the project's GPS import reads them: the file's bytes as UTF-8 text.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

#include "app/gps/gpx_parser.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace kestrovan::fuzz {
namespace {

// Decodes the input as UTF-8, parses it as GPX and checks the points, then converts the result to
// telemetry JSON. No try block surrounds this, so malformed text has to come back as a result and
// not as an exception.
constexpr const char* kGpxTarget = "gpx";

void runGpxTarget(const uint8_t* data, size_t size) {
    const GpxParseResult result = GpxParser::parse(QString::fromUtf8(inputBytes(data, size)));
    for (size_t i = 0; i < result.points.size(); ++i) {
        const GpxTrackPoint& point = result.points[i];
        KESTROVAN_FUZZ_CHECK(kGpxTarget, std::isfinite(point.latitude) && std::isfinite(point.longitude));
        // Comparing neighbours is enough to prove the whole list is in time order; equal
        // timestamps are allowed.
        if (i > 0) KESTROVAN_FUZZ_CHECK(kGpxTarget, result.points[i - 1].timestampMs <= point.timestampMs);
    }
    // A point needs some text to come from, so empty input must give no points.
    KESTROVAN_FUZZ_CHECK(kGpxTarget, result.points.size() <= size);
    (void)result.toTelemetryJson();
}

std::vector<QByteArray> gpxSeeds() {
    // The third time, 12:00:02+02:00, is 10:00:02 UTC and so lies 750 ms after the second.
    return {QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="Kestrovan seed"><metadata><bounds minlat="47.1" minlon="8.5" maxlat="47.2" maxlon="8.6"/></metadata>
<trk><name>ride</name><trkseg>
<trkpt lat="47.1000" lon="8.5000"><ele>410.5</ele><time>2024-05-01T10:00:00Z</time><extensions><speed>3.2</speed></extensions></trkpt>
<trkpt lat="47.1005" lon="8.5004"><ele>411.0</ele><time>2024-05-01T10:00:01.250Z</time></trkpt>
<trkpt lat='47.1010' lon='8.5009'><time>2024-05-01T12:00:02+02:00</time></trkpt>
</trkseg></trk></gpx>
)"),
            QByteArray(R"(<gpx><wpt lat="1" lon="2"><time>2024-01-01T00:00:00Z</time></wpt><rte><rtept lat="-33.9" lon="151.2"/></rte></gpx>)")};
}

KESTROVAN_REGISTER_FUZZ_TARGET(kGpxTarget, InputShape::bytes, runGpxTarget, gpxSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
