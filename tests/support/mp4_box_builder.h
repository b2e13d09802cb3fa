#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace kestrovan::testkit {

// Small builders of ISO media boxes for tests of the box readers.
QByteArray be32(uint32_t value);
QByteArray be64(uint64_t value);
QByteArray box(const char* type, const QByteArray& payload);
// A box with a 64-bit size field (size 1) whose declared size is `declaredSize`; only the header and
// `payload` are returned.
QByteArray largeBoxHeader(const char* type, uint64_t declaredSize);
// tkhd payload of version 0 or 1 with the first two matrix entries a and b (16.16) and a picture size.
QByteArray tkhdPayload(int version, int32_t a, int32_t b, double width, double height);
QByteArray mdhdPayload(int version, uint32_t timescale, uint64_t duration);
// A trak with tkhd, and mdia holding mdhd and hdlr of the handler type.
QByteArray trak(const char* handler, uint32_t timescale, uint64_t duration, double width, double height,
                int32_t a = 65536, int32_t b = 0);
void writeFile(const QString& path, const QByteArray& bytes);

}  // namespace kestrovan::testkit
