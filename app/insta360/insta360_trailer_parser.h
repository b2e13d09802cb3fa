#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace kestrovan {

// One GPS fix from an Insta360 trailer.
struct Insta360GpsSample {
    int64_t epochMs = 0;
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double speed = 0;
    double course = 0;
    bool operator==(const Insta360GpsSample&) const = default;
};

struct Insta360TrailerParseResult {
    std::vector<Insta360GpsSample> samples;  // ascending epochMs
    bool hasSamples() const { return !samples.empty(); }
};

// Reads the GPS records of the binary trailer at the end of an .insv file's `inst` box. Structural
// problems give an empty result; file-system errors throw std::runtime_error.
class Insta360TrailerParser {
public:
    Insta360TrailerParseResult parse(const QString& path) const;
    // The ids of the trailer's records, ascending without repeats: from the directory when it lists
    // any (id 7 read as 0x700), else from the backward walk of the footers. Only the tail, the
    // footers and the directory are read.
    std::vector<uint16_t> recordIds(const QString& path) const;
};

}  // namespace kestrovan
