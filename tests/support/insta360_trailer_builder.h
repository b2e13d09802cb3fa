#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <vector>

namespace kestrovan::testkit {

// Builders of Insta360 .insv files and `inst` boxes with the binary GPS trailer at their end, for tests.

QByteArray le16(uint16_t v);
QByteArray le32(uint32_t v);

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

struct TrailerRecord {
    uint16_t id;
    QByteArray data;
};
using Record = TrailerRecord;

extern const QByteArray kInsta360Magic;

// 53-byte GPS entries.
QByteArray gpsEntries(const std::vector<Fix>& fixes);

// An `inst` box holding `padding` and then the trailer built from `records` in file order; the last
// record's footer opens the 78-byte tail. `lengthDelta` changes the stored trailer length.
QByteArray instBoxWithTrailer(const std::vector<TrailerRecord>& records, const QByteArray& padding, qint64 lengthDelta = 0,
                              const QByteArray& magic = kInsta360Magic);

// An .insv-like file: ftyp, then an `inst` box holding some padding and the trailer. Returns the offset of
// the trailer start within the file through `trailerStart`.
QByteArray insvFile(const std::vector<Record>& records, qint64* trailerStart = nullptr, qint64 lengthDelta = 0,
                    QByteArray magic = kInsta360Magic);

// A directory record's data: 10-byte entries (id, size, offset from the trailer start).
QByteArray trailerDirectory(const std::vector<std::array<uint32_t, 3>>& entries);
inline QByteArray directory(const std::vector<std::array<uint32_t, 3>>& entries) { return trailerDirectory(entries); }

}  // namespace kestrovan::testkit
