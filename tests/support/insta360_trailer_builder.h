#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <vector>

namespace kestrovan::testkit {

// Builders of Insta360 .insv files with a GPS trailer, for tests.

struct Fix {
    uint32_t seconds = 1700000000;
    uint16_t millis = 0;
    char status = 'A';
    double lat = 47.1;
    char ns = 'N';
    double lon = 8.5;
    char ew = 'E';
    double speed = 3, course = 90, altitude = 400;
};

struct Record {
    uint16_t id;
    QByteArray data;
};

extern const QByteArray kInsta360Magic;

// 53-byte GPS entries.
QByteArray gpsEntries(const std::vector<Fix>& fixes);
// An .insv-like file: ftyp, then an `inst` box holding some padding and the trailer built from
// `records` in file order; the last record's footer opens the 78-byte tail. `lengthDelta` changes
// the stored trailer length.
QByteArray insvFile(const std::vector<Record>& records, qint64* trailerStart = nullptr, qint64 lengthDelta = 0,
                    QByteArray magic = kInsta360Magic);
// Directory record data: (id, size, offset from the trailer start) entries.
QByteArray directory(const std::vector<std::array<uint32_t, 3>>& entries);

}  // namespace kestrovan::testkit
