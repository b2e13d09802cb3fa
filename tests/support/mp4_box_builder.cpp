/*
 * Composes big-endian media boxes from the inside out. The payload builders fill a buffer of the
 * final size with zeros and overwrite just the fields a test cares about, then `box` puts size and
 * type in front, and `trak` nests the results.
 */
#include "tests/support/mp4_box_builder.h"

#include <QFile>

namespace kestrovan::testkit {

QByteArray be32(uint32_t v) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (24 - 8 * i)) & 0xff);
    return b;
}

QByteArray be64(uint64_t v) { return be32(uint32_t(v >> 32)) + be32(uint32_t(v)); }

QByteArray box(const char* type, const QByteArray& payload) {
    // The size counts its own 8 header bytes, so a 4-byte payload is stored as 12. Exactly four
    // characters of `type` are read.
    return be32(uint32_t(payload.size() + 8)) + QByteArray(type, 4) + payload;
}

QByteArray largeBoxHeader(const char* type, uint64_t declaredSize) { return be32(1) + QByteArray(type, 4) + be64(declaredSize); }

QByteArray tkhdPayload(int version, int32_t a, int32_t b, double width, double height) {
    // Version 1 widens two times and the duration to 64 bits, which moves the matrix 12 bytes on.
    const int matrixAt = version == 1 ? 52 : 40;
    QByteArray p(matrixAt + 36 + 8, 0);
    p[0] = char(version);
    p.replace(matrixAt, 4, be32(uint32_t(a)));
    p.replace(matrixAt + 4, 4, be32(uint32_t(b)));
    // The picture size is 16.16 fixed point and follows the 36-byte matrix; a width of 2 is stored
    // as 131072.
    p.replace(matrixAt + 36, 4, be32(uint32_t(width * 65536)));
    p.replace(matrixAt + 40, 4, be32(uint32_t(height * 65536)));
    return p;
}

QByteArray mdhdPayload(int version, uint32_t timescale, uint64_t duration) {
    if (version == 1) {
        QByteArray p(36, 0);
        p[0] = 1;
        p.replace(20, 4, be32(timescale));
        p.replace(24, 8, be64(duration));
        return p;
    }
    QByteArray p(24, 0);
    p.replace(12, 4, be32(timescale));
    // Version 0 has a 32-bit duration, so higher bits are dropped.
    p.replace(16, 4, be32(uint32_t(duration)));
    return p;
}

QByteArray trak(const char* handler, uint32_t timescale, uint64_t duration, double width, double height, int32_t a,
                int32_t b) {
    QByteArray hdlr(24, 0);
    hdlr.replace(8, 4, QByteArray(handler, 4));
    const QByteArray mdia = box("mdia", box("mdhd", mdhdPayload(0, timescale, duration)) + box("hdlr", hdlr));
    return box("trak", box("tkhd", tkhdPayload(0, a, b, width, height)) + mdia);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

}  // namespace kestrovan::testkit
