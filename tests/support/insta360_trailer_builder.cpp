/*
 * Assembles the trailer as plain bytes, with numbers in little-endian order. Each record is its
 * data followed by a 6-byte footer of id and size, so a reader can walk the records backwards from
 * the end of the file. A fixed block with the total length and the magic closes the trailer.
 */
#include "tests/support/insta360_trailer_builder.h"

#include "tests/support/mp4_box_builder.h"

#include <cstring>

namespace kestrovan::testkit {

const QByteArray kInsta360Magic = QByteArrayLiteral("8db42d694ccc418790edff439fe026bf");

QByteArray le16(uint16_t v) { return QByteArray(1, char(v & 0xff)) + QByteArray(1, char(v >> 8)); }
QByteArray le32(uint32_t v) { return le16(uint16_t(v & 0xffff)) + le16(uint16_t(v >> 16)); }

namespace {

QByteArray leDouble(double v) {
    QByteArray b(8, 0);
    std::memcpy(b.data(), &v, 8);
    return b;
}

}  // namespace

QByteArray gpsEntries(const std::vector<Fix>& fixes) {
    QByteArray out;
    for (const auto& f : fixes) {
        out += le32(f.seconds) + QByteArray(4, 0) + le16(f.millis) + QByteArray(1, f.status) + leDouble(f.lat) +
               QByteArray(1, f.ns) + leDouble(f.lon) + QByteArray(1, f.ew) + leDouble(f.speed) + leDouble(f.course) +
               leDouble(f.altitude);
    }
    return out;
}

QByteArray instBoxWithTrailer(const std::vector<TrailerRecord>& records, const QByteArray& padding, qint64 lengthDelta,
                              const QByteArray& magic) {
    QByteArray trailer;
    for (const auto& record : records) trailer += record.data + le16(record.id) + le32(uint32_t(record.data.size()));
    // Without records, six zero bytes take the footer's place so the tail keeps its size.
    if (records.empty()) trailer += QByteArray(6, 0);
    // 72 is 32 zero bytes, the 4-byte length, 4 more zeros and a 32-character magic. One 53-byte
    // record gives 53 + 6 + 72 = 131.
    const qint64 length = trailer.size() + 72;
    trailer += QByteArray(32, 0) + le32(uint32_t(length + lengthDelta)) + QByteArray(4, 0) + magic;
    return box("inst", padding + trailer);
}

QByteArray insvFile(const std::vector<Record>& records, qint64* trailerStart, qint64 lengthDelta, QByteArray magic) {
    const QByteArray padding(40, 'p');
    const QByteArray head = box("ftyp", "isom");
    // The 8 is the `inst` box header, so the trailer starts at 12 + 8 + 40 = 60.
    if (trailerStart) *trailerStart = head.size() + 8 + padding.size();
    return head + instBoxWithTrailer(records, padding, lengthDelta, magic);
}

QByteArray trailerDirectory(const std::vector<std::array<uint32_t, 3>>& entries) {
    QByteArray out;
    for (const auto& e : entries) out += le16(uint16_t(e[0])) + le32(e[1]) + le32(e[2]);
    return out;
}

}  // namespace kestrovan::testkit
