#include "tests/support/insta360_trailer_builder.h"

#include "tests/support/mp4_box_builder.h"

namespace kestrovan::testkit {

const QByteArray kInsta360TrailerMagic = QByteArrayLiteral("8db42d694ccc418790edff439fe026bf");

QByteArray le16(uint16_t v) { return QByteArray(1, char(v & 0xff)) + QByteArray(1, char(v >> 8)); }
QByteArray le32(uint32_t v) { return le16(uint16_t(v & 0xffff)) + le16(uint16_t(v >> 16)); }

QByteArray instBoxWithTrailer(const std::vector<TrailerRecord>& records, const QByteArray& padding, qint64 lengthDelta,
                              const QByteArray& magic) {
    QByteArray trailer;
    for (const auto& record : records) trailer += record.data + le16(record.id) + le32(uint32_t(record.data.size()));
    if (records.empty()) trailer += QByteArray(6, 0);
    const qint64 length = trailer.size() + 72;
    trailer += QByteArray(32, 0) + le32(uint32_t(length + lengthDelta)) + QByteArray(4, 0) + magic;
    return box("inst", padding + trailer);
}

QByteArray trailerDirectory(const std::vector<std::array<uint32_t, 3>>& entries) {
    QByteArray out;
    for (const auto& e : entries) out += le16(uint16_t(e[0])) + le32(e[1]) + le32(e[2]);
    return out;
}

}  // namespace kestrovan::testkit
