#pragma once

#include "app/gps/gpx_parser.h"

#include <functional>

namespace kestrovan::testkit {

// Gives the same parse result for any text and counts the calls.
struct FakeGpxParser {
    GpxParseResult result;
    int calls = 0;

    std::function<GpxParseResult(const QString&)> function() {
        return [this](const QString&) {
            ++calls;
            return result;
        };
    }

    // A track of `count` points `stepMs` apart from `startEpochMs`, moving north.
    static GpxParseResult track(int64_t startEpochMs, int count, int64_t stepMs = 1000) {
        GpxParseResult r;
        r.creator = QStringLiteral("Test Logger");
        for (int i = 0; i < count; ++i) {
            GpxTrackPoint p;
            p.latitude = 47.0 + i * 0.0001;
            p.longitude = 8.0;
            p.elevation = 400;
            p.timestampMs = startEpochMs + i * stepMs;
            r.points.push_back(p);
        }
        if (count > 0) {
            r.minLat = 47.0;
            r.maxLat = 47.0 + (count - 1) * 0.0001;
            r.minLon = r.maxLon = 8.0;
        }
        return r;
    }
};

}  // namespace kestrovan::testkit
