#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <vector>

namespace kestrovan::testkit {

// Builders of Insta360 `inst` boxes with the binary trailer at their end.
QByteArray le16(uint16_t v);
QByteArray le32(uint32_t v);

struct TrailerRecord {
    uint16_t id;
    QByteArray data;
};

extern const QByteArray kInsta360TrailerMagic;

// An `inst` box holding `padding` and then the trailer built from `records` in file order; the last
// record's footer opens the 78-byte tail. `lengthDelta` changes the stored trailer length.
QByteArray instBoxWithTrailer(const std::vector<TrailerRecord>& records, const QByteArray& padding, qint64 lengthDelta = 0,
                              const QByteArray& magic = kInsta360TrailerMagic);
// A directory record's data: 10-byte entries (id, size, offset from the trailer start).
QByteArray trailerDirectory(const std::vector<std::array<uint32_t, 3>>& entries);

}  // namespace kestrovan::testkit
